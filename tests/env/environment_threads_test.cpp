// getenv and the debug files of the built library called from many threads at
// once, in children forked while they are called, and getenv while another
// process edits the registry file.
// Run under AddressSanitizer and ThreadSanitizer as well: there the test
// passes only when the sanitizer finds nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "env/library_fixture.h"

namespace {

using marlit::test::Getenv;
using marlit::test::kHeader;
using marlit::test::kSection;
using Open = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, const char *, uint32_t);
using Close = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, const char *);
using Puts = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, const char *, const char *);

class ThreadsTest : public marlit::test::LibraryFixture {
protected:
    ThreadsTest() : LibraryFixture("marlit_threads_XXXXXX") {}

    static void SetUpTestSuite() {
        LibraryFixture::SetUpTestSuite();
        getenv_ = symbol<Getenv>("getenv");
        open_ = symbol<Open>("dbg_fopen_");
        close_ = symbol<Close>("dbg_fclose_");
        puts_ = symbol<Puts>("dbg_fputs_");
        ASSERT_TRUE(getenv_ != nullptr && open_ != nullptr && close_ != nullptr &&
                    puts_ != nullptr);
    }

    static inline Open open_ = nullptr;
    static inline Close close_ = nullptr;
    static inline Puts puts_ = nullptr;
};

std::string repeat(const std::string &piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Long values of both code pages: whether each fits the result buffer is
// fixed by the file, whichever thread asks and whatever the others do. A
// result is one buffer for every caller, so only its terminator, which no
// text reaches, may be relied on while other threads call getenv.
TEST_F(ThreadsTest, GetenvAndDebugFilesFromSixteenThreads) {
    const std::string e_acute = "\xC3\xA9";  // é, one byte in 1252, two in UTF-8
    write_environment("\"Plain\"=\"" + std::string(1023, 'p') + "\"\r\n" +   //
                      "\"Accents\"=\"" + repeat(e_acute, 1000) + "\"\r\n" +  //
                      "\"Half\"=\"" + repeat(e_acute, 511) + "\"\r\n" +      //
                      "\"Short\"=\"s\"\r\n");
    struct Name {
        const char *name;
        bool found_1252;
        bool found_utf8;
    };
    const Name names[] = {
        {"Plain", true, true}, {"Accents", true, false},  // 2000 bytes of UTF-8
        {"Half", true, true},  {"Short", true, true},    {"Missing", false, false},
    };
    constexpr int kThreads = 16;
    constexpr int kRounds = 300;
    for (const char *code_page : {"1252", "65001"}) {
        ASSERT_EQ(setenv("MARLIT_CODEPAGE", code_page, 1), 0);
        const bool utf8 = std::strcmp(code_page, "65001") == 0;
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const std::string file = dir_ + "/debug" + std::to_string(t) + ".txt";
                for (int i = 0; i < kRounds; ++i) {
                    const Name &n = names[(t + i) % std::size(names)];
                    const char *text = getenv_(n.name);
                    wrong += (text != nullptr) != (utf8 ? n.found_utf8 : n.found_1252);
#ifndef MARLIT_UNDER_TSAN
                    wrong += text != nullptr && strnlen(text, 1024) == 1024;
#endif
                    // With four slots for sixteen threads an open may be
                    // refused; one that succeeds keeps its slot until closed.
                    if (i % 10 == 0 && open_(0, 0, 0, file.c_str(), 2) == 1) {
                        wrong += puts_(0, 0, 0, file.c_str(), "line\n") != 5;
                        wrong += close_(0, 0, 0, file.c_str()) != 1;
                    }
                }
                (void)std::remove(file.c_str());
            });
        }
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(wrong.load(), 0) << "code page " << code_page;
    }
}

// getenv never misses because the library is busy: 1,024 threads calling it
// at once all find a variable that is in the file.
TEST_F(ThreadsTest, ThousandThreadsNeverMissAVariableThatIsThere) {
    write_environment("\"Here\"=\"yes\"\r\n");
    ASSERT_NE(getenv_("Here"), nullptr);  // once the file has settled
    constexpr int kThreads = 1024;
    constexpr int kCalls = 200;
    static std::atomic<int> misses{0};
    static std::atomic<int> started{0};
    misses = 0;
    started = 0;
    // Small stacks, so that 1,024 threads fit a 32-bit address space too.
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{256} * 1024), 0);
    std::vector<pthread_t> threads(kThreads);
    for (pthread_t &t : threads) {
        ASSERT_EQ(pthread_create(
                      &t, &attr,
                      [](void *) -> void * {
                          ++started;
                          while (started < kThreads) std::this_thread::yield();
                          for (int i = 0; i < kCalls; ++i) misses += getenv_("Here") == nullptr;
                          return nullptr;
                      },
                      nullptr),
                  0);
    }
    for (const pthread_t t : threads) pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(misses.load(), 0);
}

// A child of fork has one thread, and a lock that any other thread held at
// the fork would be held in it for ever. Threads of this process keep calling
// getenv and the debug-file operations while it forks again and again; each
// child looks a variable up and writes a debug file of its own, and is killed
// by an alarm if anything hangs.
TEST_F(ThreadsTest, ForkedChildrenFindEveryLockFree) {
#if MARLIT_UNDER_EMULATOR
    // qemu's user mode can hang the child itself, on one of its own locks,
    // when a threaded program forks; its alarm is then never delivered. The
    // locks are the same code on every Linux target: the native runs test
    // them.
    GTEST_SKIP() << "a forked child of a threaded program can hang inside the emulator";
#endif
    write_environment("\"A\"=\"" + std::string(100, 'a') + "\"\r\n");
    // Three debug files at most are open at once, so a child finds a free slot.
    constexpr int kThreads = 8;
    constexpr int kDebugThreads = 3;
#if defined(MARLIT_UNDER_TSAN) || defined(__SANITIZE_ADDRESS__)
    constexpr int kForks = 60;
#else
    constexpr int kForks = 300;
#endif
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string file = dir_ + "/thread" + std::to_string(t) + ".txt";
            while (!stop.load()) {
                (void)getenv_("A");
                if (t < kDebugThreads && open_(0, 0, 0, file.c_str(), 2) == 1) {
                    (void)puts_(0, 0, 0, file.c_str(), "line\n");
                    (void)close_(0, 0, 0, file.c_str());
                }
            }
            (void)std::remove(file.c_str());
        });
    }
    const std::string child_file = dir_ + "/child.txt";
    int hung = 0;
    int wrong = 0;
    for (int i = 0; i < kForks && hung < 3; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(5);
            const char *value = getenv_("A");
            const bool found = value != nullptr && std::strlen(value) == 100;
            const bool wrote = open_(0, 0, 0, child_file.c_str(), 0) == 1 &&
                               puts_(0, 0, 0, child_file.c_str(), "child\n") == 6 &&
                               close_(0, 0, 0, child_file.c_str()) == 1;
            _exit(found && wrote ? 0 : 1);
        }
        // A child that its alarm cannot stop is killed, so that the test
        // fails rather than waits for ever.
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pid_t waited = 0;
        while ((waited = waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool killed = waited == 0;
        if (killed) {
            (void)kill(child, SIGKILL);
            waited = waitpid(child, &status, 0);
        }
        ASSERT_EQ(waited, child);
        hung += killed || (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) ? 1 : 0;
        wrong += WIFEXITED(status) && WEXITSTATUS(status) != 0 ? 1 : 0;
    }
    stop = true;
    for (std::thread &t : threads) t.join();
    (void)std::remove(child_file.c_str());
    EXPECT_EQ(hung, 0) << "of " << kForks << " children";
    EXPECT_EQ(wrong, 0) << "of " << kForks << " children";
}

// Another process edits the file while this one looks up a variable that
// every version of the file holds, with a value that crosses a page: an
// editor that saves by truncating and writing the whole text, a writer that
// rewrites the file in place a page at a time with pauses between the pages,
// and renames of new files, one after the other. No lookup misses, and no
// value is part one version, part another; each writer pauses now and then
// for longer than the store's settling time, so newer versions are seen too.
// A writer that the machine held up mid-write for longer than that time has
// left a half-written file at rest, which the store may rightly take: such
// a run is made again rather than judged.
TEST_F(ThreadsTest, EditsByAnotherProcessNeverShowAMissingOrMixedValue) {
    constexpr size_t kPage = 4096;
    constexpr size_t kLength = 1000;  // getenv's longest is 1023
    constexpr size_t kStart = kPage - kLength / 2;
    const auto text = [&](char letter) {
        std::string t = std::string(kHeader) + kSection;
        // The value's first half ends the first page, its second half starts the next.
        t += ";" + std::string(kStart - t.size() - 3 - sizeof "\"V\"=\"" + 1, '-') + "\r\n";
        return t + "\"V\"=\"" + std::string(kLength, letter) + "\"\r\n";
    };
    ASSERT_EQ(text('a').find(std::string(kLength, 'a')), kStart);
    enum class Writer { kEditor, kPages, kRenames };
    struct Case {
        const char *name;
        Writer writer;
    };
    // In memory where there is a tmpfs: a rename there is over in an instant.
    std::string shm;
    if (access("/dev/shm", W_OK) == 0) {
        shm = "/dev/shm/marlit_edits_XXXXXX";
        ASSERT_NE(mkdtemp(shm.data()), nullptr);
        use_path(shm + "/registry.reg");
    }
    // What one run of a writer against the lookups gave.
    struct Run {
        int lookups = 0;
        int missing = 0;
        int mixed = 0;
        std::set<char> seen;
        std::vector<std::string> mixed_values;
        int status = 0;
    };
    // The writer's own exit status when it was held up in the middle of a
    // write for longer than the store's settling time: a file left half
    // written that long may rightly be taken, so that run proves nothing.
    constexpr int kHeldUp = 3;
    constexpr auto kHeldUpAfter = std::chrono::milliseconds(40);
    const auto run = [&](Writer kind) {
        Run r;
        write(text('a'));
        EXPECT_NE(getenv_("V"), nullptr);
        // The reader says through this pipe when it has seen a newer version:
        // on a loaded machine it may sleep through a writer's pauses, so the
        // writer goes on past its time until then, within a bound.
        std::array<int, 2> told{};
        EXPECT_EQ(pipe2(told.data(), O_CLOEXEC), 0);
        const pid_t writer = fork();
        EXPECT_GE(writer, 0);
        if (writer < 0) return r;
        if (writer == 0) {
            close(told[1]);
            (void)fcntl(told[0], F_SETFL, O_NONBLOCK);
            const auto start = std::chrono::steady_clock::now();
            const auto end = start + std::chrono::milliseconds(900);
            const auto bound = start + std::chrono::seconds(20);
            bool newer_seen = false;
            bool held_up = false;
            const auto go_on = [&] {
                const auto now = std::chrono::steady_clock::now();
                char byte = 0;
                newer_seen = newer_seen || read(told[0], &byte, 1) == 1;
                return now < end || (!newer_seen && now < bound);
            };
            // Marks the writer held up when more than kHeldUpAfter passed
            // since `since`, in the middle of one write.
            const auto check = [&](std::chrono::steady_clock::time_point since) {
                held_up = held_up || std::chrono::steady_clock::now() - since > kHeldUpAfter;
            };
            const std::string temp = registry_ + ".new";
            for (int round = 1; go_on(); ++round) {
                const std::string bytes = text("abc"[round % 3]);
                if (kind == Writer::kEditor) {
                    const auto began = std::chrono::steady_clock::now();
                    const int fd = open(registry_.c_str(), O_WRONLY | O_TRUNC);
                    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) < 0) _exit(2);
                    check(began);
                    close(fd);
                    // Now and then a pause of three settling times, long
                    // enough to be read after the file has settled.
                    usleep(round % 8 == 0 ? 150000 : 20000);
                } else if (kind == Writer::kPages) {
                    const int fd = open(registry_.c_str(), O_WRONLY);
                    // From before the first page to after the last: a writer
                    // held up anywhere in between, inside a write included,
                    // left the file half written for that long.
                    const auto began = std::chrono::steady_clock::now();
                    for (size_t at = 0; fd >= 0 && at < bytes.size(); at += kPage) {
                        const size_t n = std::min(kPage, bytes.size() - at);
                        if (pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) < 0) _exit(2);
                        if (at + n < bytes.size()) usleep(3000);
                    }
                    check(began);
                    usleep(3000);
                    if (fd < 0) _exit(2);
                    close(fd);
                    if (round % 4 == 0) usleep(150000);
                } else {
                    {
                        std::ofstream out(temp, std::ios::binary);
                        out << bytes;
                    }
                    if (std::rename(temp.c_str(), registry_.c_str()) != 0) _exit(2);
                }
            }
            _exit(held_up ? kHeldUp : 0);
        }
        // The read end stays open here too, so that a write after the
        // writer has ended is no SIGPIPE.
        bool told_writer = false;
        while (waitpid(writer, &r.status, WNOHANG) == 0) {
            if (!told_writer && r.seen.size() >= 2) {
                told_writer = ::write(told[1], "y", 1) == 1;
            }
            const char *value = getenv_("V");
            ++r.lookups;
            if (value == nullptr) {
                ++r.missing;
                continue;
            }
            const std::string v(value);
            if (v.size() != kLength || v.find_first_not_of(v[0]) != std::string::npos) {
                if (++r.mixed <= 3) r.mixed_values.push_back(v.substr(0, 80));
                continue;
            }
            r.seen.insert(v[0]);
        }
        close(told[0]);
        close(told[1]);
        (void)std::remove((registry_ + ".new").c_str());
        return r;
    };
    for (const Case c :
         {Case{"editor saves", Writer::kEditor}, Case{"page by page in place", Writer::kPages},
          Case{"renames", Writer::kRenames}}) {
        // A writer held up mid-write (a machine too busy to schedule it) is
        // run again, a few times at most.
        Run r;
        int held_up = 0;
        for (; held_up < 5; ++held_up) {
            r = run(c.writer);
            if (!(WIFEXITED(r.status) && WEXITSTATUS(r.status) == kHeldUp)) break;
        }
        if (held_up == 5) {
            std::cout << c.name << ": the writer was held up mid-write in every run; not judged\n";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << c.name;
        EXPECT_EQ(r.missing, 0) << c.name << ", of " << r.lookups << " lookups";
        EXPECT_EQ(r.mixed, 0) << c.name << ", of " << r.lookups << " lookups";
        for (const std::string &v : r.mixed_values) ADD_FAILURE() << c.name << ": " << v << "...";
        EXPECT_GE(r.seen.size(), 2U) << c.name << ": newer versions were never seen";
        std::cout << c.name << ": " << r.lookups << " lookups"
                  << (held_up > 0 ? " (after " + std::to_string(held_up) + " held-up runs)" : "")
                  << "\n";
    }
    if (!shm.empty()) {
        (void)std::remove(registry_.c_str());
        (void)rmdir(shm.c_str());
    }
}

}  // namespace
