#include "collaborators/collaborators.hpp"

#include "runtime/call.hpp"
#include "runtime/globals.hpp"

namespace collaborators {

using rt::N;
using rt::Ref;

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

void log(const rt::FunctionObject* fn, PyObject* level, PyObject* message) {
    Ref logger = rt::global(fn, N.logger);
    rt::call_method(logger.get(), level, message);
}

}  // namespace collaborators
