#include "collaborators/collaborators.hpp"

#include "runtime/call.hpp"
#include "runtime/globals.hpp"
#include "runtime/names.hpp"
#include "runtime/text.hpp"

namespace collaborators {

using rt::Ref;

namespace {

// The collaborators' vocabulary: the methods called on the index client, the
// package cache and the logger, and the names they are reached by.
#define COLLABORATORS_NAME_LIST(X)                                                                 \
    X(client) X(check_specifier_in_dist) X(get_versions) X(get_dependencies) X(get_cached_package) \
    X(logger) X(debug) X(info) X(warning) X(error)

struct Names {
    COLLABORATORS_NAME_LIST(RT_NAME_FIELD)
};

Names N;

}  // namespace

void init_names() {
    if (N.error) return;
    COLLABORATORS_NAME_LIST(RT_NAME_INTERN)
}

Ref check_specifier_in_dist(PyObject* resolver, PyObject* name, PyObject* version_spec, PyObject* extras) {
    Ref client = rt::getattr(resolver, N.client);
    return rt::call_method(client.get(), N.check_specifier_in_dist, name, version_spec, extras);
}

Ref get_versions(PyObject* resolver, PyObject* name) {
    Ref client = rt::getattr(resolver, N.client);
    return rt::call_method(client.get(), N.get_versions, name);
}

Ref get_dependencies(PyObject* resolver, PyObject* name, PyObject* version) {
    Ref client = rt::getattr(resolver, N.client);
    return rt::call_method(client.get(), N.get_dependencies, name, version);
}

Ref get_cached_package(PyObject* cache, PyObject* name, PyObject* version, PyObject* extras_key) {
    return rt::call_method(cache, N.get_cached_package, name, version, extras_key);
}

namespace {

PyObject* method_of(Level level) {
    switch (level) {
        case Level::debug: return N.debug;
        case Level::info: return N.info;
        case Level::warning: return N.warning;
        case Level::error: break;
    }
    return N.error;
}

}  // namespace

void log(const rt::FunctionObject* fn, Level level, PyObject* message) {
    Ref logger = rt::global(fn, N.logger);
    rt::call_method(logger.get(), method_of(level), message);
}

void log(const rt::FunctionObject* fn, Level level, std::initializer_list<PyObject*> parts) {
    Ref message = parts.size() == 1 ? Ref::borrow(*parts.begin()) : rt::concat(parts);
    log(fn, level, message.get());
}

}  // namespace collaborators
