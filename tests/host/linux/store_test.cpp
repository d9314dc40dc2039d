// The Linux registry store over a file and a clock that the test scripts
// (fake_store_file.h): which version of the file a lookup answers from while
// the file is being edited, down to writes within one timestamp tick and
// changes in the middle of a read.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "host/host.h"
#include "host/linux/fake_store_file.h"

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

}  // namespace
}  // namespace marlit
