// Every call the resolver makes on the application's components: the index
// client, the package cache and the module logger. Arguments are passed
// positionally, exactly as the components expect them.
#pragma once
#include "runtime/function.hpp"

#include <initializer_list>

namespace collaborators {

// self.client.check_specifier_in_dist(name, version_spec, extras): synchronous.
rt::Ref check_specifier_in_dist(rt::Borrowed resolver, rt::Borrowed name, rt::Borrowed version_spec,
                                rt::Borrowed extras);

// self.client.get_versions(name): the awaitable it returns.
rt::Ref get_versions(rt::Borrowed resolver, rt::Borrowed name);

// self.client.get_dependencies(name, version): the awaitable it returns.
rt::Ref get_dependencies(rt::Borrowed resolver, rt::Borrowed name, rt::Borrowed version);

// cache.get_cached_package(name, version, extras_key): synchronous.
rt::Ref get_cached_package(rt::Borrowed cache, rt::Borrowed name, rt::Borrowed version, rt::Borrowed extras_key);

enum class Level { debug, info, warning, error };

// logger.<level>(message), with the module-level `logger` looked up now.
void log(const rt::FunctionObject* fn, Level level, rt::Borrowed message);

// The same with the message joined from str parts, as an f-string joins its
// pieces (the caller formats each value first).
void log(const rt::FunctionObject* fn, Level level, std::initializer_list<PyObject*> parts);

}  // namespace collaborators
