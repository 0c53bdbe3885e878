// Caches for one place in the module's code that reads `obj.name`, stores
// `obj.name = value` or looks up the method `obj.name(...)`: what the eval
// loop's specialised attribute instructions do for Python code.
//
// Each cache remembers one class (exact type), the class's version tag and
// where `name` lives for that class's instances: the number of its slot in
// the attributes an instance keeps inline (interpreter_internals.hpp), or,
// for a method, the function found on the class. It is filled only when the
// generic look-up could not answer differently for that class:
//
// - the class uses the generic attribute functions (no __getattr__,
//   __getattribute__ or __setattr__ of its own or its bases');
// - for a read or store: no class attribute of that name could take over
//   (none, or one whose type can never become a data descriptor);
// - for a method: the class attribute is a method descriptor of an
//   unchangeable type, and no instance of the class has an attribute of that
//   name (it is not among the keys the instances share).
//
// The interpreter renews a class's version tag on every change to the class
// or its bases and never hands out a tag twice, so an equal nonzero tag on
// the same type means the same answers; a tag of 0 is never cached. At each
// use the instance's own state is checked too: its inline attributes must
// still be valid (no dictionary replaced or detached), the slot filled, and
// for a store no dictionary made yet. Anything else takes the generic path,
// which then refills the cache.
//
// A site compares names by identity: the names given to it must live as
// long as the process (the module's interned vocabulary).
#pragma once
#include "runtime/call.hpp"
#include "runtime/interpreter_internals.hpp"

namespace rt {

// Called at each load of the module: checks the interpreter's inline
// attribute layout on a throwaway instance (until it has, and if it does not
// match, every site stays empty) and empties every site, since a new
// interpreter numbers its classes' versions afresh.
void prepare_attribute_sites();

namespace detail {

// What a site is filled for. Every key ever filled is listed, so that a load
// can empty them all without a check at each use.
class SiteKey {
public:
    bool matches(PyTypeObject* t, PyObject* n) const noexcept {
        return t == type_ && n == name_ && internals::type_version_tag(t) == version_;
    }
    // For `type` as it is now (its version tag nonzero) and `name`.
    void fill(PyTypeObject* type, PyObject* name) noexcept;
    void empty() noexcept { type_ = nullptr; }
    SiteKey* next_listed() const noexcept { return next_listed_; }

private:
    PyTypeObject* type_ = nullptr;
    PyObject* name_ = nullptr;
    unsigned int version_ = 0;
    SiteKey* next_listed_ = nullptr;
    bool listed_ = false;
};

}  // namespace detail

// `obj.name`, as PyObject_GetAttr gives it.
class AttributeRead {
public:
    Ref get(Borrowed obj, Borrowed name) {
        PyTypeObject* type = Py_TYPE(obj.get());
        if (key_.matches(type, name)) {
            internals::InlineValuesHead* values = internals::inline_values(obj);
            if (values->valid) {
                if (PyObject* value = internals::inline_slots(values)[slot_]) return Ref::borrow(value);
            }
            // Same class, but the attribute is not inline on this instance:
            // the generic look-up answers, and the cache stays.
            return check(PyObject_GetAttr(obj, name));
        }
        return miss(obj, name);
    }

private:
    Ref miss(Borrowed obj, Borrowed name);
    detail::SiteKey key_;
    Py_ssize_t slot_ = 0;
};

// `obj.name = value`, as PyObject_SetAttr does it.
class AttributeStore {
public:
    void set(Borrowed obj, Borrowed name, Borrowed value) {
        PyTypeObject* type = Py_TYPE(obj.get());
        if (key_.matches(type, name) && !internals::managed_dict(obj)) {
            internals::InlineValuesHead* values = internals::inline_values(obj);
            if (values->valid && slot_ < values->capacity) {
                PyObject** slot = internals::inline_slots(values) + slot_;
                PyObject* old = *slot;
                if (old || values->size < values->capacity) {
                    *slot = Py_NewRef(value.get());
                    if (old) {
                        Py_DECREF(old);  // last: its finalizer may run Python code
                    } else {
                        internals::append_insertion_order(values, slot_);
                    }
                    return;
                }
            }
        }
        miss(obj, name, value);
    }

private:
    void miss(Borrowed obj, Borrowed name, Borrowed value);
    detail::SiteKey key_;
    Py_ssize_t slot_ = 0;
};

// The method look-up `obj.name(...)` does: the contract of
// internals::get_method (1 with the unbound function, 0 with the attribute
// itself, -1 with an error set), the first answer given from the cache.
class MethodSite {
public:
    int find(Borrowed obj, Borrowed name, PyObject** method) {
        PyTypeObject* type = Py_TYPE(obj.get());
        if (key_.matches(type, name) && internals::inline_values(obj)->valid) {
            internals::DictKeysHead* keys = internals::shared_keys(type);
            if (keys == keys_ && keys->nentries == nentries_) {
                *method = Py_NewRef(function_);
                return 1;
            }
        }
        return miss(obj, name, method);
    }

private:
    int miss(Borrowed obj, Borrowed name, PyObject** method);
    detail::SiteKey key_;
    internals::DictKeysHead* keys_ = nullptr;
    Py_ssize_t nentries_ = 0;
    PyObject* function_ = nullptr;  // borrowed: the class holds it while its tag is unchanged
};

// Calls what a method look-up on `obj` found (`unbound` as the look-up
// answered it), as PyObject_VectorcallMethod calls it.
template <class... A>
Ref call_found(const Ref& method, int unbound, Borrowed obj, const A&... args) {
    PyObject* stack[] = {obj, raw(args)...};
    if (unbound) return check(PyObject_Vectorcall(method.get(), stack, 1 + sizeof...(A), nullptr));
    return check(
        PyObject_Vectorcall(method.get(), stack + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// obj.name(args...), looked up through `site`; called as
// PyObject_VectorcallMethod calls what it finds.
template <class... A>
Ref call_method(MethodSite& site, Borrowed obj, Borrowed name, const A&... args) {
    PyObject* found = nullptr;
    const int unbound = site.find(obj, name, &found);
    if (unbound < 0) throw_error();
    return call_found(Ref::steal(found), unbound, obj, args...);
}

// `dict[key]` for an exact dict and an exact str key, as PyDict_GetItemRef
// answers it: true with the value, false when the key is absent. The site
// remembers the entry it last found `key` in; while the dictionary's entry
// of that number holds that very key object, its value is the answer (a key
// is in one entry only). Dictionaries built alike (records from one source)
// keep their keys in the same entries, so one look-up serves them all.
class KeyRead {
public:
    bool get(Borrowed dict, Borrowed key, Ref& value) {
        if (const internals::UnicodeEntry* entry = remembered_entry(dict, key)) {
            value = Ref::borrow(entry->value);
            return true;
        }
        return miss(dict, key, value);
    }

    // The value get() would answer from the remembered entry, borrowed, or
    // null: for asking the processor for it ahead of the read.
    PyObject* remembered_value(Borrowed dict, Borrowed key) const noexcept {
        const internals::UnicodeEntry* entry = remembered_entry(dict, key);
        return entry ? entry->value : nullptr;
    }

private:
    // The remembered entry, while it holds `key` itself.
    const internals::UnicodeEntry* remembered_entry(Borrowed dict, Borrowed key) const noexcept {
        Py_ssize_t count = 0;
        const internals::UnicodeEntry* entries = internals::str_key_entries(dict, &count);
        if (!entries || entry_ < 0 || entry_ >= count || entries[entry_].key != key.get()) return nullptr;
        return &entries[entry_];
    }
    bool miss(Borrowed dict, Borrowed key, Ref& value);
    Py_ssize_t entry_ = -1;
};

// The method look-up for a call site that calls methods of several names
// (one cache per name, for the first few names met; the rest look up
// generically).
int find_method(Borrowed obj, Borrowed name, PyObject** method);

}  // namespace rt
