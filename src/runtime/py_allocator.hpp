// A standard-library allocator on the interpreter's memory allocator, so
// that working containers show up in tracemalloc like Python objects do.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <new>

namespace rt {

template <class T>
struct PyAllocator {
    using value_type = T;
    PyAllocator() noexcept = default;
    template <class U>
    PyAllocator(const PyAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        void* p = PyMem_Malloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { PyMem_Free(p); }

    template <class U>
    bool operator==(const PyAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace rt
