// HandOver/TakeOver: mark a hand-over of data between threads that goes
// through Qt's event queue (a queued or blocking queued call). Qt is not
// built with ThreadSanitizer and waits on futexes that the sanitizer cannot
// see, so without the mark the hand-over looks like a race. What a thread
// wrote before HandOver(key) is, for the sanitizer, visible to a thread that
// calls TakeOver(key) after it; the real ordering comes from Qt. Outside a
// ThreadSanitizer build both compile to nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace ostrel {

inline void HandOver([[maybe_unused]] void* key) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(key);
#endif
}

inline void TakeOver([[maybe_unused]] void* key) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(key);
#endif
}

}  // namespace ostrel
