// Faults and output on Windows: an access violation in a call of the
// library resumes where the call started; standard output is taken aside
// into a temporary file that goes away when it is closed.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>

#include <array>
#include <cstdio>

#include "os.h"

namespace marlit::tool::os {

using detail::failed;
using detail::utf8;
using detail::wide;

namespace {

// A fault cannot be left by longjmp from the exception handler itself, which
// runs on the system's dispatch frames. The handler instead points the
// faulting thread at land(), as if the faulting code had called it, and lets
// it go on: land() then runs as plain code and jumps back to where the call
// started. __builtin_longjmp restores the frame and nothing else, so it needs
// no unwind information of the frames it leaves.
std::array<void *, 5> g_jump{};
volatile LONG g_in_call = 0;
volatile DWORD g_call_thread = 0;
const void *volatile g_fault_address = nullptr;

[[noreturn]] __attribute__((noinline)) void land() { __builtin_longjmp(g_jump.data(), 1); }

LONG WINAPI on_fault(EXCEPTION_POINTERS *e) {
    if (g_in_call == 0 || ::GetCurrentThreadId() != g_call_thread ||
        e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    g_in_call = 0;
    // The second word of an access violation is the address it touched.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): an address, kept as a word
    g_fault_address = reinterpret_cast<const void *>(e->ExceptionRecord->ExceptionInformation[1]);
    CONTEXT *c = e->ContextRecord;
    // Below the faulting frame, aligned as a call leaves the stack.
#if defined(_WIN64)
    c->Rsp = ((c->Rsp - 256) & ~DWORD64{15}) - 8;
    c->Rip = reinterpret_cast<DWORD64>(&land);
#else
    c->Esp = ((c->Esp - 256) & ~DWORD{15}) - 4;
    c->Eip = reinterpret_cast<DWORD>(&land);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

std::optional<const void *> run_catching_faults(void (*fn)(void *), void *context) {
    static void *const handler = ::AddVectoredExceptionHandler(1, on_fault);
    (void)handler;
    if (__builtin_setjmp(g_jump.data()) != 0) return const_cast<const void *>(g_fault_address);
    g_call_thread = ::GetCurrentThreadId();
    g_in_call = 1;
    fn(context);
    g_in_call = 0;
    return std::nullopt;
}

Result<std::string> capture_stdout(void (*fn)(void *), void *context) {
    // The library writes through the same C runtime's standard output as the
    // tool (msvcrt.dll): its descriptor 1 is pointed at a file that goes away
    // when it is closed.
    std::array<wchar_t, MAX_PATH + 1> dir{};
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; n > 0 && file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        const std::wstring name =
            std::wstring(dir.data(), n) + L"marlit-" + wide(detail::random_suffix()) + L".out";
        file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        return failed("a temporary file for standard output", ::GetLastError());
    }
    const int aside = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    std::fflush(stdout);
    const int saved = ::_dup(1);
    if (aside < 0 || saved < 0 || ::_dup2(aside, 1) != 0) {
        if (saved >= 0) (void)::_close(saved);
        if (aside >= 0) (void)::_close(aside);
        return Error{kMissing, "standard output: cannot take it aside"};
    }
    fn(context);
    std::fflush(stdout);
    (void)::_dup2(saved, 1);
    (void)::_close(saved);
    std::string text;
    (void)::_lseek(aside, 0, SEEK_SET);
    std::array<char, 4096> chunk{};
    for (int got; (got = ::_read(aside, chunk.data(), chunk.size())) > 0;) {
        text.append(chunk.data(), static_cast<size_t>(got));
    }
    (void)::_close(aside);
    return text;
}

}  // namespace marlit::tool::os
