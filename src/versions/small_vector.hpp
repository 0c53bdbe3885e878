// A move-only vector that keeps its first N elements inline, so parsing
// ordinary versions never touches the heap. Growth reports failure instead of
// throwing.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace versions {

// Elements live at data_, which points either into the inline storage_ or at a malloc'd block;
// capacity_ is N whenever data_ is inline and larger once grow has moved the elements to the heap.
template <class T, std::size_t N>
class SmallVector {
    // grow and take move elements inside functions that cannot undo a half-finished move, so a
    // type whose move could throw is rejected at compile time.
    static_assert(std::is_nothrow_move_constructible_v<T>);

public:
    SmallVector() = default;
    SmallVector(const SmallVector&) = delete;
    SmallVector& operator=(const SmallVector&) = delete;
    // A freshly constructed vector is empty and inline, which is the state take expects.
    SmallVector(SmallVector&& other) noexcept { take(other); }
    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this != &other) {
            // Clearing and then releasing the heap block returns this vector to empty and inline
            // before take; without release_heap, take would overwrite data_ and lose the old
            // block.
            clear();
            release_heap();
            take(other);
        }
        return *this;
    }
    ~SmallVector() {
        clear();
        release_heap();
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    // Only destroys the elements; a heap block and its capacity are kept for reuse.
    void clear() {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (std::size_t i = 0; i < size_; ++i) data_[i].~T();
        }
        size_ = 0;
    }
    void pop_back() {
        --size_;
        if constexpr (!std::is_trivially_destructible_v<T>) data_[size_].~T();
    }

    // Appends a value-initialised element; nullptr when memory ran out.
    [[nodiscard]] T* emplace_back() {
        if (size_ == capacity_ && !grow()) return nullptr;
        // T() value-initialises, so arithmetic elements start at zero.
        return ::new (static_cast<void*>(data_ + size_++)) T();
    }
    // false when memory ran out (the vector is left unchanged).
    [[nodiscard]] bool push_back(const T& value) {
        T* slot = emplace_back();
        if (!slot) return false;
        *slot = value;
        return true;
    }

private:
    // Doubles the capacity, e.g. N = 4 and full: mallocs room for 8, moves the 4 elements across,
    // destroys the originals and frees the old block if it was on the heap. When malloc fails, the
    // vector is left untouched.
    bool grow() {
        std::size_t capacity = capacity_ * 2;
        T* bigger = static_cast<T*>(std::malloc(capacity * sizeof(T)));
        if (!bigger) return false;
        for (std::size_t i = 0; i < size_; ++i) {
            ::new (static_cast<void*>(bigger + i)) T(std::move(data_[i]));
            if constexpr (!std::is_trivially_destructible_v<T>) data_[i].~T();
        }
        release_heap();
        data_ = bigger;
        capacity_ = capacity;
        return true;
    }
    void release_heap() {
        if (data_ != inline_data()) std::free(data_);
        data_ = inline_data();
        capacity_ = N;
    }
    // Expects this vector empty and inline.
    void take(SmallVector& other) {
        // A heap block is handed over by pointer, and other is reset to empty and inline so that
        // its destructor frees nothing.
        if (other.data_ != other.inline_data()) {
            data_ = other.data_;
            capacity_ = other.capacity_;
            size_ = other.size_;
            other.data_ = other.inline_data();
            other.capacity_ = N;
            other.size_ = 0;
            return;
        }
        // Inline elements sit inside other's own storage_, so they must be moved one by one.
        for (std::size_t i = 0; i < other.size_; ++i) ::new (static_cast<void*>(data_ + i)) T(std::move(other.data_[i]));
        size_ = other.size_;
        other.clear();
    }
    T* inline_data() { return reinterpret_cast<T*>(storage_); }

    alignas(T) unsigned char storage_[N * sizeof(T)];
    // Declared after storage_, so it is initialised pointing at it and nothing is allocated until
    // element N+1.
    T* data_ = inline_data();
    std::size_t size_ = 0;
    std::size_t capacity_ = N;
};

}  // namespace versions
