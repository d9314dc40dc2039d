// The signals that end a program on a fault or an abort: the module's
// handler shows the calls each interrupts (signal_came), then puts the
// default action back and lets the signal take its course, so the program
// ends as it would untraced. A program that sets a handler of its own
// replaces this one.
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "trace.h"

namespace marlit::trace {

namespace {

constexpr std::array<int, 5> kFaults = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

const char *signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        default:
            return "SIGABRT";
    }
}

// A fault comes again when its instruction runs again, under the default
// action; a signal that was sent is sent again, and comes once this
// handler returns.
void on_fault(int sig, siginfo_t *info, void * /*context*/) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    const int saved = errno;
    const bool fault = info->si_code > 0;
    signal_came(signal_name(sig), fault, info->si_addr);
    if (!fault) syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
    errno = saved;
}

}  // namespace

void watch_faults() {
    struct sigaction watch {};
    watch.sa_sigaction = on_fault;
    watch.sa_flags = SA_SIGINFO;
    sigemptyset(&watch.sa_mask);
    for (const int sig : kFaults) sigaction(sig, &watch, nullptr);
}

}  // namespace marlit::trace
