// getenv and the debug files of the built library called from many threads at
// once, in children forked while they are called, and getenv while another
// process rewrites the registry file in place.
// Run under AddressSanitizer and ThreadSanitizer as well: there the test
// passes only when the sanitizer finds nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A child of fork has one thread, and a lock that any other thread held at
// the fork would be held in it for ever. Threads of this process keep calling
// getenv and the debug-file operations while it forks again and again; each
// child looks a variable up and writes a debug file of its own, and is killed
// by an alarm if anything hangs.
TEST_F(ThreadsTest, ForkedChildrenFindEveryLockFree) {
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
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        hung += WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? 1 : 0;
        wrong += WIFEXITED(status) && WEXITSTATUS(status) != 0 ? 1 : 0;
    }
    stop = true;
    for (std::thread &t : threads) t.join();
    (void)std::remove(child_file.c_str());
    EXPECT_EQ(hung, 0) << "of " << kForks << " children";
    EXPECT_EQ(wrong, 0) << "of " << kForks << " children";
}

// Each value is one line of 1024 bytes, starting at a multiple of 1024, so no
// line crosses a page; the writer rewrites whole lines only, several (across
// pages) in one write. A write is copied into the file a page at a time, and
// a writer held up between two pages leaves the file half written for as long
// as it waits, which no reader can tell from the file; but each page, and so
// each value, is all old or all new letters at every moment. A value of mixed
// letters would be one the store put together from different reads.
TEST_F(ThreadsTest, InPlaceRewritesByAnotherProcessNeverShowAMixedValue) {
    constexpr int kValues = 48;
    constexpr int kLinesPerWrite = 8;
    constexpr size_t kLineSize = 1024;
    constexpr size_t kLength = kLineSize - (sizeof "\"V00\"=\"" - 1) - (sizeof "\"\r\n" - 1);
    const auto line = [](int i, char letter) {
        char name[16];
        std::snprintf(name, sizeof name, "\"V%02d\"=\"", i);
        return std::string(name) + std::string(kLength, letter) + "\"\r\n";
    };
    std::string text = std::string(kHeader) + kSection;
    // A comment fills the rest of the first 1024 bytes.
    text += ";" + std::string(kLineSize - text.size() - 3, '-') + "\r\n";
    const size_t first_line = text.size();
    ASSERT_EQ(first_line % kLineSize, 0U);
    for (int i = 0; i < kValues; ++i) text += line(i, 'a');
    write(text);
    const size_t line_size = line(0, 'a').size();
    ASSERT_EQ(line_size, kLineSize);

    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = open(registry_.c_str(), O_WRONLY);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        for (int round = 1; fd >= 0 && std::chrono::steady_clock::now() < end; ++round) {
            const char letter = "abc"[round % 3];
            for (int i = 0; i < kValues; i += kLinesPerWrite) {
                std::string piece;
                for (int k = i; k < i + kLinesPerWrite; ++k) piece += line(k, letter);
                if (pwrite(fd, piece.data(), piece.size(),
                           static_cast<off_t>(first_line + i * line_size)) < 0) {
                    _exit(2);
                }
            }
            // Quiet moments, in which a reader can find the file unchanged.
            if (round % 4 == 0) usleep(1000);
        }
        _exit(fd >= 0 ? 0 : 1);
    }

    const std::set<std::string> held = {std::string(kLength, 'a'), std::string(kLength, 'b'),
                                        std::string(kLength, 'c')};
    int hits = 0;
    int mixed = 0;
    int status = 0;
    for (int i = 0; waitpid(writer, &status, WNOHANG) == 0; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "V%02d", i % kValues);
        const char *value = getenv_(name);
        if (value == nullptr) continue;
        ++hits;
        if (held.count(value) == 0) {
            if (++mixed <= 3) ADD_FAILURE() << name << " = " << value;
        }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(mixed, 0) << "of " << hits << " values found";
    EXPECT_GT(hits, 0);
    std::cout << hits << " values found\n";
}

}  // namespace
