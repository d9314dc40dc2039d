// What the forwarding DLL asks of Windows to write its lines: one WriteFile a
// line on the handle marlit.exe gave it, the performance counter, the ids of
// the process and thread, a block for each thread, and reads of the
// program's memory that cannot fault.
//
// Unlike the Linux module, the DLL shares the program's C runtime: operator
// new is the runtime's own, and the arena marks give nothing back.
#include <windows.h>

#include <algorithm>
#include <new>

#include "forward.h"
#include "trace.h"

namespace marlit::trace {

namespace {

HANDLE g_out = INVALID_HANDLE_VALUE;
// The thread's block; TlsAlloc's index is taken when the DLL is loaded.
const DWORD g_block = TlsAlloc();

}  // namespace

void set_output(void *handle) { g_out = handle; }

bool write_out(const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        DWORD n = 0;
        const auto piece = static_cast<DWORD>(std::min<size_t>(left, 1U << 30U));
        if (WriteFile(g_out, p, piece, &n, nullptr) == 0 || n == 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

uint64_t now_ns() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    const auto ticks = static_cast<uint64_t>(c.QuadPart);
    return ticks / frequency * 1000000000U + ticks % frequency * 1000000000U / frequency;
}

int process_id() { return static_cast<int>(GetCurrentProcessId()); }

int thread_id() { return static_cast<int>(GetCurrentThreadId()); }

Thread &this_thread() {
    auto *t = static_cast<Thread *>(TlsGetValue(g_block));
    if (t == nullptr) {
        void *m = VirtualAlloc(nullptr, sizeof(Thread), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (m == nullptr) std::abort();
        t = new (m) Thread;
        t->pid.store(process_id(), std::memory_order_relaxed);
        t->tid.store(thread_id(), std::memory_order_relaxed);
        TlsSetValue(g_block, t);
    }
    return *t;
}

void thread_ended() {
    auto *t = static_cast<Thread *>(TlsGetValue(g_block));
    if (t == nullptr) return;
    TlsSetValue(g_block, nullptr);
    if (t->frames != t->inline_frames.data()) VirtualFree(t->frames, 0, MEM_RELEASE);
    t->~Thread();
    VirtualFree(t, 0, MEM_RELEASE);
}

bool grow_frames(Thread &t) {
    // Doubled each time: deep recursions are rare.
    const uint32_t capacity = t.capacity * 2;
    void *m =
        VirtualAlloc(nullptr, sizeof(Frame) * capacity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (m == nullptr) return false;
    auto *frames = static_cast<Frame *>(m);
    std::copy(t.frames, t.frames + t.depth, frames);
    if (t.frames != t.inline_frames.data()) VirtualFree(t.frames, 0, MEM_RELEASE);
    t.frames = frames;
    t.capacity = capacity;
    return true;
}

size_t arena_mark() { return 0; }

void arena_release(size_t /*mark*/) {}

// ReadProcessMemory on this process copies nothing of a range that is not
// all readable: the range is read a page at a time, up to the first page
// that cannot be.
size_t read_memory(const void *p, void *out, size_t n) {
    if (p == nullptr || n == 0) return 0;
    static const size_t page = [] {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        return static_cast<size_t>(info.dwPageSize);
    }();
    const auto *from = static_cast<const char *>(p);
    size_t done = 0;
    while (done < n) {
        const auto at = reinterpret_cast<uintptr_t>(from + done);
        const size_t piece = std::min<size_t>(n - done, page - at % page);
        SIZE_T got = 0;
        if (ReadProcessMemory(GetCurrentProcess(), from + done, static_cast<char *>(out) + done,
                              piece, &got) == 0) {
            break;
        }
        done += got;
        if (got < piece) break;
    }
    return done;
}

}  // namespace marlit::trace
