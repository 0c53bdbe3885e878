// Name normalisation as the resolution loop asks for it.
#pragma once
#include "runtime/attribute_site.hpp"

namespace resolver {

// self._normalize_name(name), the method looked up through `site`, for use
// as a key only. When the method found is the module's own, `name` an exact
// str already in normal form and `re` the standard module, the body would
// answer a new str equal to `name`: `name` itself is the answer then, with
// no call made.
rt::Ref normalized_key(rt::MethodSite& site, rt::Borrowed self, rt::Borrowed name);

}  // namespace resolver
