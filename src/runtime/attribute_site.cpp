#include "runtime/attribute_site.hpp"

#include "runtime/lifetime.hpp"

#include <array>
#include <utility>

namespace rt {

namespace {

bool layout_confirmed = false;
detail::SiteKey* listed_keys = nullptr;

// The slot number of `name` among the keys the class's instances share, or
// -1. Keys are compared by identity first (attribute names are interned),
// then by value, so that a key equal to `name` is never missed.
Py_ssize_t shared_slot(internals::DictKeysHead* keys, PyObject* name) {
    if (!keys || keys->kind != internals::kSplitKeys) return -1;
    internals::UnicodeEntry* entries = internals::key_entries(keys);
    for (Py_ssize_t i = 0; i < keys->nentries; ++i) {
        PyObject* key = entries[i].key;
        if (key == name) return i;
        if (key && PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name) == 0) return i;
    }
    return -1;
}

// Whether a class attribute found for an instance attribute's name leaves
// the instance's own value in charge, now and for as long as the class keeps
// its version: none at all, or one whose type has no __set__ and can never
// be given one.
bool yields_to_instance(PyObject* class_attribute) {
    if (!class_attribute) return true;
    PyTypeObject* type = Py_TYPE(class_attribute);
    return (type->tp_flags & Py_TPFLAGS_IMMUTABLETYPE) && !type->tp_descr_set;
}

// The class of `obj` if a site may cache it for `name`: instances keep
// their attributes inline, the name is an exact str, the layout was
// confirmed, and the class has a version tag. Null otherwise.
PyTypeObject* cacheable_class(Borrowed obj, Borrowed name) {
    PyTypeObject* type = Py_TYPE(obj.get());
    if (!layout_confirmed || !internals::has_inline_values(type) || !PyUnicode_CheckExact(name)) return nullptr;
    if (!internals::assign_type_version_tag(type)) return nullptr;
    return type;
}

}  // namespace

// A class that lost its tag while being inspected leaves the key empty: a
// tag of 0 would match the class again after any change to it.
void detail::SiteKey::fill(PyTypeObject* type, PyObject* name) noexcept {
    version_ = internals::type_version_tag(type);
    type_ = version_ ? type : nullptr;
    name_ = name;
    if (!listed_) {
        listed_ = true;
        next_listed_ = std::exchange(listed_keys, this);
    }
}

void prepare_attribute_sites() {
    for (detail::SiteKey* key = listed_keys; key; key = key->next_listed()) key->empty();
    if (layout_confirmed) return;
    // A class with two attributes set on one instance: the mirrors must find
    // both keys in order, both values in their slots and in the insertion
    // order, no dictionary, and then the one the instance is asked for.
    auto probe = []() -> bool {
        Ref namespace_ = Ref::steal(PyDict_New());
        if (!namespace_) return false;
        Ref cls = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s()O",
                                                   "_inline_layout_probe", namespace_.get()));
        if (!cls) return false;
        Ref obj = Ref::steal(PyObject_CallNoArgs(cls.get()));
        Ref first = Ref::steal(PyUnicode_InternFromString("_probe_first"));
        Ref second = Ref::steal(PyUnicode_InternFromString("_probe_second"));
        if (!obj || !first || !second) return false;
        if (PyObject_SetAttr(obj.get(), first.get(), Py_True) < 0) return false;
        if (PyObject_SetAttr(obj.get(), second.get(), Py_False) < 0) return false;

        PyTypeObject* type = Py_TYPE(obj.get());
        if (!internals::has_inline_values(type) || internals::managed_dict(obj.get())) return false;
        internals::DictKeysHead* keys = internals::shared_keys(type);
        if (!keys || keys->kind != internals::kSplitKeys || keys->nentries != 2) return false;
        internals::UnicodeEntry* entries = internals::key_entries(keys);
        if (entries[0].key != first.get() || entries[1].key != second.get()) return false;
        internals::InlineValuesHead* values = internals::inline_values(obj.get());
        PyObject** slots = internals::inline_slots(values);
        const uint8_t* order = reinterpret_cast<const uint8_t*>(slots + values->capacity);
        if (!values->valid || values->size != 2 || values->capacity < 2) return false;
        if (slots[0] != Py_True || slots[1] != Py_False || order[0] != 0 || order[1] != 1) return false;
        Ref dict = Ref::steal(PyObject_GenericGetDict(obj.get(), nullptr));
        if (!dict || internals::managed_dict(obj.get()) != dict.get()) return false;

        // A dictionary of its own with str keys, the first one deleted: the
        // second in the second entry, the first entry emptied.
        Ref record = Ref::steal(PyDict_New());
        if (!record || PyDict_SetItem(record.get(), first.get(), Py_True) < 0) return false;
        if (PyDict_SetItem(record.get(), second.get(), Py_False) < 0) return false;
        if (PyDict_DelItem(record.get(), first.get()) < 0) return false;
        Py_ssize_t count = 0;
        internals::UnicodeEntry* items = internals::str_key_entries(record.get(), &count);
        return items && count == 2 && !items[0].key && items[1].key == second.get() && items[1].value == Py_False;
    };
    const bool matches = probe();
    PyErr_Clear();
    layout_confirmed = matches;
}

bool KeyRead::miss(Borrowed dict, Borrowed key, Ref& value) {
    PyObject* found = nullptr;
    if (!check(PyDict_GetItemRef(dict, key, &found))) return false;
    value = Ref::steal(found);
    Py_ssize_t count = 0;
    internals::UnicodeEntry* entries = layout_confirmed ? internals::str_key_entries(dict, &count) : nullptr;
    constexpr Py_ssize_t kLongestScan = 32;  // records are small; a large dict is not scanned
    for (Py_ssize_t i = 0; entries && i < count && i < kLongestScan; ++i) {
        if (entries[i].key == key.get()) {
            entry_ = i;
            break;
        }
    }
    return true;
}

Ref AttributeRead::miss(Borrowed obj, Borrowed name) {
    Ref value = check(PyObject_GetAttr(obj, name));
    PyTypeObject* type = cacheable_class(obj, name);
    if (!type || type->tp_getattro != PyObject_GenericGetAttr) return value;
    if (!yields_to_instance(internals::class_attribute(type, name))) return value;
    Py_ssize_t slot = shared_slot(internals::shared_keys(type), name);
    if (slot < 0) return value;
    key_.fill(type, name);
    slot_ = slot;
    return value;
}

void AttributeStore::miss(Borrowed obj, Borrowed name, Borrowed value) {
    check(PyObject_SetAttr(obj, name, value));
    PyTypeObject* type = cacheable_class(obj, name);
    if (!type || type->tp_setattro != PyObject_GenericSetAttr) return;
    if (!yields_to_instance(internals::class_attribute(type, name))) return;
    Py_ssize_t slot = shared_slot(internals::shared_keys(type), name);
    if (slot < 0) return;
    key_.fill(type, name);
    slot_ = slot;
}

int MethodSite::miss(Borrowed obj, Borrowed name, PyObject** method) {
    const int unbound = internals::get_method(obj, name, method);
    if (unbound != 1) return unbound;
    PyTypeObject* type = cacheable_class(obj, name);
    if (!type || type->tp_getattro != PyObject_GenericGetAttr) return unbound;
    PyObject* function = internals::class_attribute(type, name);
    if (!function || function != *method) return unbound;
    PyTypeObject* function_type = Py_TYPE(function);
    if (!(function_type->tp_flags & Py_TPFLAGS_METHOD_DESCRIPTOR) ||
        !(function_type->tp_flags & Py_TPFLAGS_IMMUTABLETYPE)) {
        return unbound;
    }
    internals::DictKeysHead* keys = internals::shared_keys(type);
    if (!keys || shared_slot(keys, name) >= 0) return unbound;
    key_.fill(type, name);
    keys_ = keys;
    nentries_ = keys->nentries;
    function_ = function;
    return unbound;
}

int find_method(Borrowed obj, Borrowed name, PyObject** method) {
    // Each name is held for good, so that its address keeps naming it.
    struct Named {
        ProcessRef name;
        MethodSite site;
    };
    static std::array<Named, 8> sites;
    for (Named& entry : sites) {
        if (entry.name.get() == name.get()) return entry.site.find(obj, name, method);
        if (!entry.name.get()) {
            entry.name.set(name.ref());
            return entry.site.find(obj, name, method);
        }
    }
    return internals::get_method(obj, name, method);
}

}  // namespace rt
