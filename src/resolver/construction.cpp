// DependencyResolver.__init__: the settings, the cache and an index client.
#include "resolver/resolver.hpp"

#include "runtime/call.hpp"
#include "runtime/globals.hpp"
#include "vocabulary/vocabulary.hpp"

namespace resolver {

using rt::Call;
using rt::Check;
using rt::Default;
using rt::Ref;
using vocabulary::N;

namespace {

// Stores the settings manager and package cache (None unless given) on self, then builds the index
// client from the same settings manager. PackageIndexClient is read from the module's globals at
// each call, so rebinding that name changes which class later instances get.
Ref init_body(const Call& c) {
    PyObject* self = c.arg(0);
    PyObject* settings_manager = c.arg(1);
    rt::setattr(self, N.settings_manager, settings_manager);
    rt::setattr(self, N.package_cache, c.arg(2));
    Ref client_class = rt::global(c.fn, N.PackageIndexClient);
    Ref client = rt::call(client_class.get(), settings_manager);
    rt::setattr(self, N.client, client.get());
    // `__init__` must answer None.
    return Ref::borrow(Py_None);
}

const rt::MethodSpec rows[] = {
    {
        .qualname = "DependencyResolver.__init__",
        .params = {{"self"}, {"settings_manager"}, {"package_cache", Default::none}},
        .doc = "DependencyResolver.__init__(self, settings_manager, package_cache=None)\n"
               "\n"
               "Initialize the DependencyResolver.\n"
               "\n"
               "Args:\n"
               "    settings_manager: Settings manager instance for configuration\n"
               "    package_cache: Optional PackageCache instance to check for cached packages",
        .plain = init_body,
    },
};

}  // namespace

const rt::MethodTable construction_methods = rows;

}  // namespace resolver
