// The library's lock under heavy contention: many threads taking one lock
// again and again, some of them asleep in the kernel, each woken in turn. A
// lost wake-up hangs, so the threads run in a child that an alarm ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/host.h"

namespace marlit {
namespace {

TEST(LockTest, HeavyContentionOnOneLockEndsWithEveryTurnTaken) {
    constexpr int kThreads = 16;
    constexpr int kTurns = 20'000;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);  // a waiter never woken shows as a hang
        static os::Lock lock;
        static int64_t count = 0;
        // Threads asleep on the lock while it is held: each that wakes and
        // takes it must wake the next when it lets go, or the rest sleep on.
        os::AcquireLock(&lock);
        std::vector<std::thread> sleepers;
        for (int t = 0; t < kThreads; ++t) {
            sleepers.emplace_back([] {
                os::AcquireLock(&lock);
                ++count;
                os::ReleaseLock(&lock);
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        os::ReleaseLock(&lock);
        for (std::thread &t : sleepers) t.join();
        count -= kThreads;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([] {
                for (int i = 0; i < kTurns; ++i) {
                    os::AcquireLock(&lock);
                    ++count;
                    // Now and then the holder lingers, so that others sleep.
                    if (i % 64 == 0) std::this_thread::yield();
                    os::ReleaseLock(&lock);
                }
            });
        }
        for (std::thread &t : threads) t.join();
        _exit(count == int64_t{kThreads} * kTurns ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace marlit
