/*
 * Forwards the resolver's calls to its collaborators and keeps one lookup cache for each call site
 * in a file-local `Sites` value. The three client calls first read `client` from the resolver
 * through one shared attribute cache. They then call the named method on it, passing the arguments
 * through positionally. `get_cached_package` calls straight on the cache it is given. `log` looks
 * up the module's `logger` on each call and picks the logger method for the level.
 */
#include "collaborators/collaborators.hpp"

#include "runtime/attribute_site.hpp"
#include "runtime/call.hpp"
#include "runtime/globals.hpp"
#include "runtime/text.hpp"
#include "vocabulary/vocabulary.hpp"

namespace collaborators {

using rt::Ref;
using vocabulary::N;

namespace {

// One cache per attribute read and method looked up here (attribute_site.hpp).
struct Sites {
    // One cache serves all three client calls, since each of them reads the same `client`
    // attribute.
    rt::AttributeRead client;
    rt::MethodSite check_specifier_in_dist, get_versions, get_dependencies, get_cached_package;
    // Indexed by the integer value of Level (debug 0 to error 3), so the size must match the
    // enum's four enumerators.
    rt::MethodSite log[4];  // by Level
} sites;

}  // namespace

Ref check_specifier_in_dist(rt::Borrowed resolver, rt::Borrowed name, rt::Borrowed version_spec, rt::Borrowed extras) {
    // The client is read again on each call, so replacing `resolver.client` takes effect at once.
    Ref client = sites.client.get(resolver, N.client);
    return rt::call_method(sites.check_specifier_in_dist, client.get(), N.check_specifier_in_dist, name, version_spec, extras);
}

Ref get_versions(rt::Borrowed resolver, rt::Borrowed name) {
    Ref client = sites.client.get(resolver, N.client);
    return rt::call_method(sites.get_versions, client.get(), N.get_versions, name);
}

Ref get_dependencies(rt::Borrowed resolver, rt::Borrowed name, rt::Borrowed version) {
    Ref client = sites.client.get(resolver, N.client);
    return rt::call_method(sites.get_dependencies, client.get(), N.get_dependencies, name, version);
}

Ref get_cached_package(rt::Borrowed cache, rt::Borrowed name, rt::Borrowed version, rt::Borrowed extras_key) {
    return rt::call_method(sites.get_cached_package, cache, N.get_cached_package, name, version, extras_key);
}

namespace {

// `error` breaks out of the switch to the final return, which also covers any value outside the
// four enumerators.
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

void log(const rt::FunctionObject* fn, Level level, rt::Borrowed message) {
    Ref logger = rt::global(fn, N.logger);
    rt::call_method(sites.log[static_cast<int>(level)], logger.get(), method_of(level), message);
}

void log(const rt::FunctionObject* fn, Level level, std::initializer_list<PyObject*> parts) {
    // A single part is used as the message itself, without copying; two or more parts are joined
    // by `rt::concat`.
    Ref message = parts.size() == 1 ? Ref::borrow(*parts.begin()) : rt::concat(parts);
    log(fn, level, message.get());
}

}  // namespace collaborators
