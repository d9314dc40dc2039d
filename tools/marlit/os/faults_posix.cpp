// Faults and output on POSIX: a fault (SIGSEGV, SIGBUS) in a call of the
// library jumps back to where the call started, on a stack of its own; and
// standard output is taken aside into a temporary file.
#include <unistd.h>

#include <array>
#include <csetjmp>
#include <csignal>
#include <cstdio>

#include "os.h"

namespace marlit::tool::os {

using detail::failed;

namespace {

sigjmp_buf g_fault_jump;
volatile sig_atomic_t g_in_call = 0;
void *volatile g_fault_address = nullptr;

void on_fault(int signal, siginfo_t *info, void * /*context*/) {
    if (g_in_call != 0) {
        g_in_call = 0;
        g_fault_address = info->si_addr;
        siglongjmp(g_fault_jump, 1);
    }
    // Not the library's call: the default action, as if no handler were set.
    ::signal(signal, SIG_DFL);
}

void catch_faults() {
    static bool caught = false;
    if (caught) return;
    caught = true;
    static std::vector<uint8_t> stack(size_t{64} * 1024);
    stack_t alt{};
    alt.ss_sp = stack.data();
    alt.ss_size = stack.size();
    (void)sigaltstack(&alt, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGSEGV, &sa, nullptr);
    (void)sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace

std::optional<const void *> run_catching_faults(void (*fn)(void *), void *context) {
    catch_faults();
    if (sigsetjmp(g_fault_jump, 1) != 0) return const_cast<const void *>(g_fault_address);
    g_in_call = 1;
    fn(context);
    g_in_call = 0;
    return std::nullopt;
}

Result<std::string> capture_stdout(void (*fn)(void *), void *context) {
    std::FILE *aside = std::tmpfile();
    if (aside == nullptr) return failed("a temporary file for standard output");
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    if (saved < 0 || ::dup2(::fileno(aside), STDOUT_FILENO) < 0) {
        const Error e = failed("standard output");
        if (saved >= 0) (void)::close(saved);
        (void)std::fclose(aside);
        return e;
    }
    fn(context);
    std::fflush(stdout);
    (void)::dup2(saved, STDOUT_FILENO);
    (void)::close(saved);
    std::string text;
    std::rewind(aside);
    std::array<char, 4096> chunk{};
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), aside)) > 0;) {
        text.append(chunk.data(), n);
    }
    (void)std::fclose(aside);
    return text;
}

}  // namespace marlit::tool::os
