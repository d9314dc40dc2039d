// The Linux registry store over a file and a clock that the test scripts
// (fake_store_file.h): which version of the file a lookup answers from while
// the file is being edited, down to writes within one timestamp tick and
// changes in the middle of a read.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "host/host.h"
#include "host/linux/fake_store_file.h"
#include "host/linux/linux.h"
#include "regfile.h"

namespace marlit {
namespace {

using test::store_file;

constexpr int64_t kMs = 1'000'000;
// Not a whole second: timestamps of whole seconds settle later.
constexpr int64_t kStart = 1'700'000'000'123'456'789;

std::string file(const std::string &lines) {
    return "Windows Registry Editor Version 5.00\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n" +
           lines;
}

std::string value(const std::string &text) { return file("\"A\"=\"" + text + "\"\n"); }

const uint16_t *w(const char16_t *s) { return reinterpret_cast<const uint16_t *>(s); }

constexpr os::LONG kInvalidHandle = 6;  // ERROR_INVALID_HANDLE

class StoreTest : public ::testing::Test {
protected:
    // A path of each test's own: the store has read none of them before.
    void SetUp() override {
        store_file = {};
        store_file.path = std::string("/fake/") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".reg";
        store_file.now = kStart;
        ASSERT_EQ(setenv("MARLIT_REGISTRY", store_file.path.c_str(), 1), 0);
    }
    void TearDown() override { (void)unsetenv("MARLIT_REGISTRY"); }

    static void pass(int64_t ms) { store_file.now += ms * kMs; }

    // The value A as getenv looks it up, or "<none>".
    static std::string lookup() {
        os::HKEY key = 0;
        if (os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"SOFTWARE\\Quorlane\\Environment"), 0,
                              os::KEY_READ, &key) != os::ERROR_SUCCESS) {
            return "<none>";
        }
        std::array<char16_t, 128> text{};
        uint32_t size = sizeof text - sizeof text[0];
        const os::LONG queried = os::RegQueryValueExW(
            key, w(u"A"), nullptr, nullptr, reinterpret_cast<uint8_t *>(text.data()), &size);
        EXPECT_EQ(os::RegCloseKey(key), os::ERROR_SUCCESS);
        if (queried != os::ERROR_SUCCESS) return "<none>";
        std::string narrow;
        for (size_t i = 0; text[i] != 0; ++i) narrow += static_cast<char>(text[i]);
        return narrow;
    }
};

// What the lookups right after an edit, and once the edit has settled,
// answer from: the old text is kept until the new one is whole and good.
TEST_F(StoreTest, EditsShowOnceTheNewTextIsGood) {
    struct Case {
        const char *name;
        std::function<void()> edit;
        const char *at_once;
        const char *settled;
    };
    const std::string cut = value("new text");
    const Case cases[] = {
        {"renamed over", [] { store_file.replace(value("new")); }, "new", "new"},
        {"rewritten in place", [] { store_file.write_in_place(value("new")); }, "old", "new"},
        {"cut off in place", [&] { store_file.write_in_place(cut.substr(0, cut.size() - 6)); },
         "old", "old"},
        {"malformed, renamed over", [] { store_file.replace("not a registry file"); }, "old",
         "old"},
        // The values of a key nobody opens are checked all the same.
        {"a bad value in another key, renamed over",
         [] { store_file.replace(value("new") + "[HKEY_LOCAL_MACHINE\\Other]\n\"x\"=dword:zz\n"); },
         "old", "old"},
        {"a bad value after the one asked for, renamed over",
         [] { store_file.replace(value("new") + "\"B\"=hex:0\n"); }, "old", "old"},
        // A key's values are parsed from each of its sections, in order.
        {"defined again in a later section of the key, renamed over",
         [] {
             store_file.replace(value("first") + "[HKEY_LOCAL_MACHINE\\Other]\n\"A\"=\"other\"\n" +
                                "[hkey_local_machine\\software\\quorlane\\ENVIRONMENT]\n"
                                "\"B\"=\"b\"\n\"a\"=\"new\"\n");
         },
         "new", "new"},
        {"unreadable",
         [] {
             store_file.replace(value("new"));
             store_file.open_errno = EACCES;
         },
         "old", "old"},
        {"too large", [] { store_file.replace(std::string(size_t{64} * 1024 * 1024 + 1, ' ')); },
         "old", "old"},
        {"removed", [] { store_file.remove(); }, "<none>", "<none>"},
        {"a directory now",
         [] {
             store_file.replace("");
             store_file.current().regular = false;
         },
         "<none>", "<none>"},
    };
    int n = 0;
    for (const Case &c : cases) {
        store_file = {};
        store_file.path = "/fake/edit" + std::to_string(n++) + ".reg";
        store_file.now = kStart;
        ASSERT_EQ(setenv("MARLIT_REGISTRY", store_file.path.c_str(), 1), 0);
        store_file.replace(value("old"));
        pass(1000);
        ASSERT_EQ(lookup(), "old") << c.name;
        c.edit();
        EXPECT_EQ(lookup(), c.at_once) << c.name;
        pass(1000);
        EXPECT_EQ(lookup(), c.settled) << c.name;
    }
}

// A new file read as soon as it appears, with timestamps no later write could
// be told from, is read again once they have settled: a write in the same
// tick, of the same size, is seen then.
TEST_F(StoreTest, FileReadTooSoonIsReadAgainOnceSettled) {
    store_file.replace(value("zero"));
    pass(1000);
    ASSERT_EQ(lookup(), "zero");
    store_file.replace(value("one"));
    EXPECT_EQ(lookup(), "one");
    store_file.write_same_tick(value("two"));
    EXPECT_EQ(lookup(), "one");  // not settled: nothing newer can be trusted yet
    pass(1000);
    EXPECT_EQ(lookup(), "two");
    EXPECT_EQ(lookup(), "two");
}

// A write that leaves the timestamps alone while the file is read, between
// two of its reads, leaves a copy that is half old and half new; the second
// read of a file whose timestamps are that fresh finds the difference.
TEST_F(StoreTest, SecondReadCatchesAWriteTheTimestampsMissed) {
    const std::string old_text(40, 'a');
    const std::string new_text(40, 'b');
    store_file.replace(value("before"));
    pass(1000);
    ASSERT_EQ(lookup(), "before");
    store_file.read_size = 16;
    store_file.reads = 0;
    store_file.replace(value(old_text));
    // The read that starts halfway through the value's text.
    const auto halfway = static_cast<int>((value(old_text).find(old_text) + 20) / 16);
    bool written = false;
    store_file.before_read = [&](int reads) {
        if (reads == halfway && !written) {
            written = true;
            store_file.write_same_tick(value(new_text));
        }
    };
    EXPECT_EQ(lookup(), new_text);
}

// A read during which the file is replaced (the old file's change time moves
// as it loses its name) is repeated, and finds the new file.
TEST_F(StoreTest, ReadThatSawTheFileChangeIsRepeated) {
    for (const bool had_good : {false, true}) {
        store_file = {};
        store_file.path = std::string("/fake/repeated") + (had_good ? "1" : "0") + ".reg";
        store_file.now = kStart;
        ASSERT_EQ(setenv("MARLIT_REGISTRY", store_file.path.c_str(), 1), 0);
        if (had_good) {
            store_file.replace(value("zero"));
            pass(1000);
            ASSERT_EQ(lookup(), "zero");
        }
        store_file.replace(value("one"));
        pass(had_good ? 1 : 1000);
        // Without an earlier file, the store waits for the new one to settle,
        // a pause of 1 ms at a time, while the clock moves by 3 readings.
        if (!had_good) store_file.step = kMs / 5;
        bool renamed = false;
        store_file.before_read = [&](int /*reads*/) {
            if (!renamed) {
                renamed = true;
                store_file.replace(value("two"));
            }
        };
        EXPECT_EQ(lookup(), "two") << (had_good ? "with" : "without") << " an earlier file";
    }
}

// A file that changes during every read leaves the last good text in use.
TEST_F(StoreTest, FileChangingThroughEveryReadKeepsTheLastGoodText) {
    store_file.replace(value("old"));
    pass(1000);
    ASSERT_EQ(lookup(), "old");
    store_file.replace(value("new"));
    store_file.before_read = [](int /*reads*/) {
        store_file.now += kMs;
        store_file.current().ctime = store_file.now;
    };
    EXPECT_EQ(lookup(), "old");
}

// Without a good version, a file changed less than the settling time ago is
// waited for until it stands still, then taken whole; one that never stands
// still gives no keys, never the part of it written so far.
TEST_F(StoreTest, WithoutAGoodVersionAnUnsettledFileIsWaitedFor) {
    const std::string whole = file("\"K\"=\"k\"\n\"A\"=\"first\"\n\"W\"=\"w\"\n\"A\"=\"last\"\n");
    const std::string prefix = whole.substr(0, whole.find("\"W\""));  // line-aligned
    struct Case {
        const char *name;
        bool whole_at_first;
        int64_t rewrite_every;  // ms; 0: never
        int rewrites;           // how many; -1: for ever
        const char *expected;
    };
    const Case cases[] = {
        {"written whole a moment ago", true, 0, 0, "last"},
        {"the rest written 20 ms later", false, 20, 1, "last"},
        {"rewritten, whole or cut off, every 10 ms for ever", false, 10, -1, "<none>"},
    };
    int n = 0;
    for (const Case &c : cases) {
        store_file = {};
        store_file.path = "/fake/unsettled" + std::to_string(n++) + ".reg";
        store_file.now = kStart;
        ASSERT_EQ(setenv("MARLIT_REGISTRY", store_file.path.c_str(), 1), 0);
        store_file.replace(c.whole_at_first ? whole : prefix);
        const int64_t since = store_file.now;
        int64_t last = since;
        int rewrites = 0;
        // The store pauses 1 ms at a time and reads the clock about three
        // times between pauses.
        store_file.step = kMs / 3;
        store_file.on_clock = [&] {
            if (c.rewrite_every == 0 || rewrites == c.rewrites ||
                store_file.now - last < c.rewrite_every * kMs) {
                return;
            }
            last = store_file.now;
            ++rewrites;
            store_file.write_in_place(store_file.current().bytes == whole ? prefix : whole);
        };
        EXPECT_EQ(lookup(), c.expected) << c.name;
        // Not for longer than twice the settling time, from the first wait.
        EXPECT_LE(store_file.now - since, 110 * kMs) << c.name;
        store_file.on_clock = nullptr;
    }
}

// A file system gives a freed inode number to the next new file at once. A
// file replaced, replaced by an empty (malformed) file, and replaced again,
// over and over, is taken at once each time: never mistaken for the good
// file changed in place, which would wait for it to settle.
TEST_F(StoreTest, ReplacedEmptiedAndReplacedAgainIsTakenAtOnce) {
    store_file.replace(value("start"));
    pass(1000);
    ASSERT_EQ(lookup(), "start");
    for (int i = 0; i < 200; ++i) {
        const std::string text = "v" + std::to_string(i);
        store_file.replace(value(text));
        ASSERT_EQ(lookup(), text) << i;
        store_file.replace("");
        ASSERT_EQ(lookup(), text) << i;
    }
    EXPECT_EQ(store_file.now, kStart + 1000 * kMs);  // the clock never had to move
}

// A key opened against one version, whose first query finds a newer one
// where the key lies elsewhere in the key table, answers from the newer one.
TEST_F(StoreTest, AKeyMovedToANewerVersionFindsItsValuesThere) {
    store_file.replace(value("old"));
    pass(1000);
    ASSERT_EQ(lookup(), "old");
    os::HKEY key = 0;
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"SOFTWARE\\Quorlane\\Environment"), 0,
                                os::KEY_READ, &key),
              0);
    std::string many = "Windows Registry Editor Version 5.00\n";
    for (int i = 0; i < 1000; ++i) many += "[HKEY_LOCAL_MACHINE\\K" + std::to_string(i) + "]\n";
    store_file.replace(many +
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n\"A\"=\"new\"\n");
    char16_t text[8] = {};
    uint32_t size = sizeof text;
    ASSERT_EQ(os::RegQueryValueExW(key, w(u"A"), nullptr, nullptr,
                                   reinterpret_cast<uint8_t *>(text), &size),
              0);
    EXPECT_EQ(std::u16string(text), u"new");
    EXPECT_EQ(os::RegCloseKey(key), 0);
}

// Runs `child` in a child of fork, killed by an alarm if it hangs; true when
// it returned true.
bool in_child(const std::function<bool()> &child) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        _exit(child() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A child forked while another thread reads the file (the read stops
// halfway until the test lets it go) reads the file itself: the read that
// was under way will never end there.
TEST_F(StoreTest, ForkWhileAnotherThreadReadsTheFile) {
    store_file.replace(value("one"));
    pass(1000);
    const pid_t parent = getpid();
    std::mutex m;
    std::condition_variable cv;
    bool reading = false;
    bool release = false;
    store_file.before_read = [&](int) {
        if (getpid() != parent) return;
        std::unique_lock lock(m);
        reading = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    std::string seen;
    std::thread reader([&] { seen = lookup(); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return reading; });
    }
    EXPECT_TRUE(in_child([] { return lookup() == "one"; }));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    reader.join();
    EXPECT_EQ(seen, "one");
}

// Keys whose values are entered one after another into one table, by
// threads opening them for the first time at once, in different orders: a
// later key's values move earlier ones' along, and a key defined in two
// sections takes the later definitions. Every value of every key is right.
TEST_F(StoreTest, KeysFirstOpenedByManyThreadsAtOnceEachHaveTheirValues) {
    constexpr int kKeys = 64;
    constexpr int kNames = 20;
    constexpr int kThreads = 8;
    const auto expected = [](int key, int name) {
        return "k" + std::to_string(key) + "v" + std::to_string(name) + (name % 3 == 0 ? "b" : "");
    };
    std::string text = "Windows Registry Editor Version 5.00\n";
    for (int k = 0; k < kKeys; ++k) {
        text += "[HKEY_LOCAL_MACHINE\\K" + std::to_string(k) + "]\n";
        for (int n = 0; n < kNames; ++n) {
            text += "\"N" + std::to_string(n) + "\"=\"k" + std::to_string(k) + "v" +
                    std::to_string(n) + "\"\n";
        }
    }
    // Every third name of every key defined again, further on.
    for (int k = 0; k < kKeys; ++k) {
        text += "[HKEY_LOCAL_MACHINE\\k" + std::to_string(k) + "]\n";
        for (int n = 0; n < kNames; n += 3)
            text += "\"n" + std::to_string(n) + "\"=\"" + expected(k, n) + "\"\n";
    }
    store_file.replace(text);
    pass(1000);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kKeys; ++i) {
                const int k = (i * 7 + t * 13) % kKeys;
                const std::string path = "K" + std::to_string(k);
                const std::u16string wide(path.begin(), path.end());
                os::HKEY key = 0;
                if (os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(wide.c_str()), 0, os::KEY_READ,
                                      &key) != os::ERROR_SUCCESS) {
                    ++wrong;
                    continue;
                }
                for (int n = 0; n < kNames; ++n) {
                    const std::string name = "N" + std::to_string(n);
                    const std::u16string wide_name(name.begin(), name.end());
                    std::array<char16_t, 32> value{};
                    uint32_t size = sizeof value - sizeof value[0];
                    const bool found =
                        os::RegQueryValueExW(key, w(wide_name.c_str()), nullptr, nullptr,
                                             reinterpret_cast<uint8_t *>(value.data()),
                                             &size) == os::ERROR_SUCCESS;
                    const std::string want = expected(k, n);
                    wrong += !found || std::u16string(value.data()) !=
                                           std::u16string(want.begin(), want.end());
                }
                wrong += os::RegCloseKey(key) != os::ERROR_SUCCESS;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Keys across fork: the forking thread's key answers in the child as in the
// parent; another thread's key, which nothing will close in the child, is
// freed there, and in the parent stays open and answers.
TEST_F(StoreTest, KeysHeldAcrossFork) {
    store_file.replace(value("one"));
    pass(1000);
    const auto open = [] {
        os::HKEY key = 0;
        EXPECT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"SOFTWARE\\Quorlane\\Environment"),
                                    0, os::KEY_READ, &key),
                  0);
        return key;
    };
    const auto query = [](os::HKEY key) {
        uint32_t size = 0;
        return os::RegQueryValueExW(key, w(u"A"), nullptr, nullptr, nullptr, &size);
    };
    const os::HKEY mine = open();
    os::HKEY theirs = 0;
    std::thread([&] { theirs = open(); }).join();
    EXPECT_TRUE(in_child([&] {
        // The freed slot is the next one taken.
        os::HKEY again = 0;
        return query(mine) == os::ERROR_SUCCESS && query(theirs) == kInvalidHandle &&
               os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"SOFTWARE\\Quorlane\\Environment"), 0,
                                 os::KEY_READ, &again) == 0 &&
               again == theirs && query(again) == os::ERROR_SUCCESS;
    }));
    EXPECT_EQ(query(mine), os::ERROR_SUCCESS);
    EXPECT_EQ(query(theirs), os::ERROR_SUCCESS);
    EXPECT_EQ(os::RegCloseKey(mine), 0);
    EXPECT_EQ(os::RegCloseKey(theirs), 0);
}

// The setting is read from the environment entry each time: an entry that
// putenv put in place and that its owner then rewrote to another variable
// names no registry file any longer.
TEST_F(StoreTest, PutenvEntryRewrittenToAnotherVariable) {
    store_file.replace(value("one"));
    pass(1000);
    (void)unsetenv("MARLIT_REGISTRY");
    static char entry[256];
    std::snprintf(entry, sizeof entry, "MARLIT_REGISTRY=%s", store_file.path.c_str());
    ASSERT_EQ(putenv(entry), 0);
    EXPECT_EQ(lookup(), "one");
    entry[std::strlen("MARLIT_REGISTR")] = 'X';  // now MARLIT_REGISTRX
    EXPECT_EQ(lookup(), "<none>");               // the default path, which has nothing
    entry[std::strlen("MARLIT_REGISTR")] = 'Y';  // so that unsetenv takes it out
    ASSERT_EQ(unsetenv("MARLIT_REGISTRY"), 0);
}

// ---- The snapshot against the format component's own reading ----

// Each value of a file as the format component reads it: the last
// definition of each folded name of each key.
struct Reference {
    std::map<std::u16string, std::pair<uint32_t, std::string>> values;  // of the one key
    std::u16string name;
    std::string scratch = std::string(1 << 16, '\0');
};

std::u16string folded(const uint16_t *units, uint32_t n) {
    std::u16string out(n, u'\0');
    regfile::fold_units(units, n, reinterpret_cast<uint16_t *>(out.data()));
    return out;
}

Reference read_reference(const std::string &bytes) {
    Reference ref;
    regfile::Visitor v{&ref, [](void *, regfile::Root, const uint16_t *, uint32_t) { return true; },
                       [](void *c, const uint16_t *name, uint32_t units, uint32_t *capacity) {
                           auto &r = *static_cast<Reference *>(c);
                           r.name = folded(name, units);
                           *capacity = static_cast<uint32_t>(r.scratch.size());
                           return reinterpret_cast<uint8_t *>(r.scratch.data());
                       },
                       [](void *c, uint32_t type, uint32_t size) {
                           auto &r = *static_cast<Reference *>(c);
                           std::pair<uint32_t, std::string> later{type, r.scratch.substr(0, size)};
                           regfile::redefine(r.values[r.name], later);
                       }};
    EXPECT_TRUE(
        regfile::parse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &v).ok);
    return ref;
}

host::Snapshot *snapshot_of(const std::string &bytes) {
    bool malformed = true;
    host::Snapshot *s = host::parse_snapshot(reinterpret_cast<const uint8_t *>(bytes.data()),
                                             bytes.size(), host::Stamp{}, true, &malformed);
    EXPECT_FALSE(malformed);
    return s;
}

// Looks every name of `names` up in the one key K of `s`; the values found,
// by name.
std::map<std::u16string, std::pair<uint32_t, std::string>> look_up(
    host::Snapshot &s, const std::vector<std::u16string> &names) {
    const std::u16string path = u"k";
    const int64_t key = host::find_key(s, regfile::Root::kLocalMachine,
                                       reinterpret_cast<const uint16_t *>(path.data()), 1);
    EXPECT_GE(key, 0);
    if (key >= 0) host::enter_values(s, static_cast<uint32_t>(key));
    std::map<std::u16string, std::pair<uint32_t, std::string>> found;
    for (const std::u16string &name : names) {
        const auto *units = reinterpret_cast<const uint16_t *>(name.data());
        const auto n = static_cast<uint32_t>(name.size());
        host::Value v{};
        if (host::find_value(s, static_cast<uint32_t>(key),
                             host::hash_units(static_cast<uint32_t>(key), units, n), units, n,
                             &v)) {
            found[name] = {v.type, std::string(reinterpret_cast<const char *>(v.data), v.size)};
        }
    }
    return found;
}

std::string hex_of(const std::string &bytes) {
    std::string out;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : ",%02x",
                      static_cast<unsigned char>(bytes[i]));
        out += pair;
    }
    return out;
}

// Every name of a file of 100,000 values, a tenth of them defined again
// (with another type or length) and many longer than a table slot holds,
// is looked up, and so are names the file lacks: each answer is the format
// component's own reading.
TEST(SnapshotTest, EveryNameOfALargeFileAsTheFormatReadsIt) {
    std::mt19937 random(25);
    std::string text = "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\K]\r\n";
    std::vector<std::u16string> names;
    const auto define = [&](int i) {
        const std::string name = "Name" + std::to_string(i);
        switch (random() % 4) {
            case 0:
                text += "\"" + name + "\"=\"" + std::string(random() % 80, 'a' + i % 26) + "\"\r\n";
                break;
            case 1:
                text += "\"" + name + "\"=dword:" + std::to_string(random() % 100000) + "\r\n";
                break;
            case 2:
                text +=
                    "\"" + name + "\"=hex:" + hex_of(std::string(random() % 120, char(i))) + "\r\n";
                break;
            default:
                text += "\"" + name + "\"=hex(0):\r\n";
                break;
        }
    };
    constexpr int kValues = 100'000;
    for (int i = 0; i < kValues; ++i) {
        define(i);
        if (i % 10 == 3) define(static_cast<int>(random() % (i + 1)));
        const std::string upper = "NAME" + std::to_string(i);  // folded, as lookups are
        names.push_back(folded(
            reinterpret_cast<const uint16_t *>(std::u16string(upper.begin(), upper.end()).data()),
            static_cast<uint32_t>(upper.size())));
        const std::string absent = "NAMEX" + std::to_string(i);
        if (i % 10 == 0) names.emplace_back(absent.begin(), absent.end());
    }
    // The absent ones, folded too.
    for (std::u16string &n : names)
        n = folded(reinterpret_cast<const uint16_t *>(n.data()), static_cast<uint32_t>(n.size()));
    const Reference ref = read_reference(text);
    ASSERT_EQ(ref.values.size(), static_cast<size_t>(kValues));
    host::Snapshot *s = snapshot_of(text);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(look_up(*s, names) == ref.values);
    host::unmap_snapshot(s);
}

// Thousands of names whose hashes all pick one of a few home slots, so that
// each insertion moves others along: every one is found, and none of the
// absent names of the same homes is.
TEST(SnapshotTest, ThousandsOfNamesWithCollidingHashes) {
    constexpr uint32_t kNames = 3000;
    const std::string head = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n";
    host::Snapshot *probe = snapshot_of(head + "\"x\"=\"\"\n");
    ASSERT_NE(probe, nullptr);
    const std::u16string path = u"k";
    const auto key = static_cast<uint32_t>(host::find_key(
        *probe, regfile::Root::kLocalMachine, reinterpret_cast<const uint16_t *>(path.data()), 1));
    host::unmap_snapshot(probe);
    // The value table of kNames values has 4,096 slots; names are kept
    // whose home is one of 4 of them.
    std::vector<std::u16string> present;
    std::vector<std::u16string> absent;
    for (uint32_t i = 0; present.size() < kNames || absent.size() < 100; ++i) {
        const std::string name = "n" + std::to_string(i);
        const std::u16string wide(name.begin(), name.end());
        const uint32_t h = host::hash_units(key, reinterpret_cast<const uint16_t *>(wide.data()),
                                            static_cast<uint32_t>(wide.size()));
        if ((h & 4095U) >= 4) continue;
        (present.size() < kNames ? present : absent).push_back(wide);
    }
    std::string text = head;
    for (size_t i = 0; i < present.size(); ++i) {
        text += "\"" + std::string(present[i].begin(), present[i].end()) +
                "\"=dword:" + std::to_string(i) + "\n";
    }
    host::Snapshot *s = snapshot_of(text);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->slot_mask, 4095U);
    std::vector<std::u16string> all = present;
    all.insert(all.end(), absent.begin(), absent.end());
    EXPECT_TRUE(look_up(*s, all) == read_reference(text).values);
    host::unmap_snapshot(s);
}

}  // namespace
}  // namespace marlit

namespace marlit {
namespace {

// Sections that go deeper, come back up to a key of the one before, change
// root and share only part of a name with the one before: each section's key
// and every key above it are found by their folded paths, give those paths
// back, and have their own values; paths the file lacks are not found.
TEST(SnapshotTest, KeysOfSectionsThatShareNamesWithTheOneBefore) {
    const std::vector<std::pair<std::string, std::string>> sections = {
        {"HKEY_LOCAL_MACHINE", R"(A\B\C)"},   {"HKEY_LOCAL_MACHINE", R"(A\B)"},
        {"HKEY_LOCAL_MACHINE", R"(A\B\D)"},   {"HKEY_LOCAL_MACHINE", R"(A\BC\F)"},
        {"HKEY_CURRENT_USER", R"(A\B\E)"},    {"HKEY_LOCAL_MACHINE", R"(A\B\CD)"},
        {"HKEY_LOCAL_MACHINE", R"(a\b\c\G)"}, {"HKEY_LOCAL_MACHINE", "X"},
        {"HKEY_LOCAL_MACHINE", "A"},          {"HKEY_LOCAL_MACHINE", R"(A\B\C\H\I)"},
    };
    std::string text = "Windows Registry Editor Version 5.00\n";
    for (size_t i = 0; i < sections.size(); ++i) {
        text += "[" + sections[i].first + R"(\)" + sections[i].second +
                "]\n\"v\"=dword:" + std::to_string(i) + "\n";
    }
    host::Snapshot *s = snapshot_of(text);
    ASSERT_NE(s, nullptr);
    const auto lower = [](std::string p) {
        for (char &c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return std::u16string(p.begin(), p.end());
    };
    const auto find = [&](regfile::Root root, const std::u16string &path) {
        return host::find_key(*s, root, reinterpret_cast<const uint16_t *>(path.data()),
                              static_cast<uint32_t>(path.size()));
    };
    const auto root_of = [](const std::string &name) {
        return name == "HKEY_CURRENT_USER" ? regfile::Root::kCurrentUser
                                           : regfile::Root::kLocalMachine;
    };
    std::map<std::pair<int, std::u16string>, int64_t> keys;
    for (size_t i = 0; i < sections.size(); ++i) {
        const regfile::Root root = root_of(sections[i].first);
        const std::u16string path = lower(sections[i].second);
        for (size_t end = 1; end <= path.size(); ++end) {
            if (end < path.size() && path[end] != u'\\') continue;
            const std::u16string above = path.substr(0, end);
            const int64_t key = find(root, above);
            ASSERT_GE(key, 0) << std::string(above.begin(), above.end()) << " of section " << i;
            std::array<uint16_t, regfile::kMaxKeyPath> back{};
            host::key_path(*s, static_cast<uint32_t>(key), back.data());
            EXPECT_EQ(std::u16string(back.begin(), back.begin() + above.size()), above);
            const auto [at, added] = keys.try_emplace({static_cast<int>(root), above}, key);
            EXPECT_EQ(at->second, key);
        }
        const auto key = static_cast<uint32_t>(find(root, path));
        host::enter_values(*s, key);
        const std::u16string v = u"v";
        host::Value value{};
        ASSERT_TRUE(host::find_value(
            *s, key, host::hash_units(key, reinterpret_cast<const uint16_t *>(v.data()), 1),
            reinterpret_cast<const uint16_t *>(v.data()), 1, &value));
        uint32_t got = 0;
        std::memcpy(&got, value.data, sizeof got);
        EXPECT_EQ(got, i);
    }
    std::set<int64_t> distinct;
    for (const auto &[path, key] : keys) distinct.insert(key);
    EXPECT_EQ(distinct.size(), keys.size());
    for (const std::string absent : {R"(A\B\C\D)", R"(A\BC\D)", "B", R"(A\B\E)", R"(X\A)"}) {
        EXPECT_LT(find(regfile::Root::kLocalMachine, lower(absent)), 0) << absent;
    }
    EXPECT_LT(find(regfile::Root::kCurrentUser, lower(R"(A\B\C)")), 0);
    host::unmap_snapshot(s);
}

}  // namespace
}  // namespace marlit
