// Frames of the C++ bodies (allocation and a small cache) and how a body
// hands control back when it ends.
#include "runtime/coroutine_object.hpp"

#include <cstddef>
#include <iterator>

namespace rt {

namespace {

// Recently freed frames, kept for reuse. Each body has one frame size, so a
// few size classes do; a class is found from its size, most often at the
// first place looked. The sanitizer build keeps none, so that a use after
// free is caught.
struct FrameCache {
    std::size_t size = 0;
    int count = 0;
    void* blocks[8] = {};
};

#ifdef DR_NO_FREE_LISTS
FrameCache* frame_cache_for(std::size_t) { return nullptr; }
#else
constexpr std::size_t kSizeClasses = 16;  // a power of two
FrameCache frame_caches[kSizeClasses];

FrameCache* frame_cache_for(std::size_t size) {
    const std::size_t start = size / alignof(std::max_align_t);
    for (std::size_t k = 0; k < kSizeClasses; ++k) {
        FrameCache& c = frame_caches[(start + k) % kSizeClasses];
        if (c.size == size) return &c;
        if (c.size == 0) {
            c.size = size;
            return &c;
        }
    }
    return nullptr;
}
#endif

}  // namespace

void* Task::promise_type::operator new(std::size_t size) noexcept {
    FrameCache* cache = frame_cache_for(size);
    if (cache && cache->count) return cache->blocks[--cache->count];
    return PyMem_Malloc(size);
}

void Task::promise_type::operator delete(void* p, std::size_t size) noexcept {
    FrameCache* cache = frame_cache_for(size);
    if (cache && cache->count < static_cast<int>(std::size(cache->blocks))) {
        cache->blocks[cache->count++] = p;
        return;
    }
    PyMem_Free(p);
}

// Called before the body's locals are destroyed. When the outermost body
// returns, the coroutine counts as finished from here on, as a Python
// coroutine's frame does while its locals are cleared.
void Task::promise_type::return_value(Ref value) noexcept {
    result = value.release();
    if (!continuation && owner->state == CoroState::running) owner->state = CoroState::finishing;
}

void Task::FinalAwaiter::await_suspend(Handle h) noexcept { h.promise().owner->current = h.promise().continuation; }

}  // namespace rt
