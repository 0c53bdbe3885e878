/*
 * Remembers a class with its interpreter-assigned version tag; it counts as untouched only while
 * the same class keeps that tag.
 */
#include "resolver/untouched.hpp"

#include "runtime/interpreter_internals.hpp"

namespace resolver {

void RememberedClass::remember(rt::Ref cls) {
    // Zero means no tag: a non-class or untaggable class is never untouched.
    version_tag_ = 0;
    if (cls && PyType_Check(cls.get())) {
        PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls.get());
        if (rt::internals::assign_type_version_tag(type)) version_tag_ = rt::internals::type_version_tag(type);
    }
    class_.remember(std::move(cls));
}

bool RememberedClass::is_untouched(rt::Borrowed current) const {
    return version_tag_ != 0 && class_.is(current) &&
           rt::internals::type_version_tag(reinterpret_cast<PyTypeObject*>(current.get())) == version_tag_;
}

}  // namespace resolver
