// What the forwarding DLL asks of Windows to write its lines: one WriteFile a
// line on the handle marlit.exe gave it, the performance counter, the ids of
// the process and thread, a block for each thread, and reads of the
// program's memory that stop before a page that cannot be read.
//
// Unlike the Linux module, the DLL shares the program's C runtime: operator
// new is the runtime's own, and the arena marks give nothing back.
#include <windows.h>

#include <algorithm>
#include <cstring>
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

// A page at a time, up to the first that VirtualQuery does not give as
// committed and readable (a guard page is not read: that would move the
// stack's guard). VirtualQuery of this process costs no call of the Wine
// server, where ReadProcessMemory costs one a page (10 to 20 us a shown
// text); a page that another thread frees between the query and the copy
// would fault, but the call being shown was reading that memory too.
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
        MEMORY_BASIC_INFORMATION m{};
        if (VirtualQuery(from + done, &m, sizeof m) == 0 || m.State != MEM_COMMIT ||
            (m.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 ||
            (m.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                          PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) == 0) {
            break;
        }
        std::memcpy(static_cast<char *>(out) + done, from + done, piece);
        done += piece;
    }
    return done;
}

}  // namespace marlit::trace
