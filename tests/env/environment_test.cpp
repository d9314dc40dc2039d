// getenv and wce__wremove against the fake host layer: which platform calls
// they make, with which arguments, and what they make of the results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/fake/fake_os.h"
#include "host/host.h"
#include "marlit_platform.h"

namespace marlit {
namespace {

using fake::calls;
using fake::code_page;
using fake::registry;
using Calls = std::vector<std::string>;

constexpr int32_t kFileNotFound = 2;
constexpr int32_t kMoreData = 234;

class GetenvTest : public fake::FakeOsTest {
protected:
    void SetUp() override {
        FakeOsTest::SetUp();
        registry.open_result = 0;
    }
};

TEST_F(GetenvTest, LookupOpensQueriesAndClosesWithTheKeysArguments) {
    registry.set_text(u"value");
    const char *text = getenv("PATH");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "value");

    EXPECT_EQ(calls, (Calls{"MultiByteToWideChar", "RegOpenKeyExW", "RegQueryValueExW",
                            "RegCloseKey", "WideCharToMultiByte"}));
    ASSERT_EQ(code_page.to_wide.size(), 1U);
    const auto &widen = code_page.to_wide[0];
    EXPECT_EQ(widen.code_page, os::CP_ACP);
    EXPECT_EQ(widen.flags, os::MB_PRECOMPOSED);
    EXPECT_EQ(widen.length, -1);
    EXPECT_EQ(widen.out_size, 1024);

    EXPECT_EQ(registry.opened_root, os::HKEY_LOCAL_MACHINE);
    EXPECT_EQ(registry.opened_path, u"SOFTWARE\\Quorlane\\Environment");
    EXPECT_EQ(registry.open_options, 0U);
    EXPECT_EQ(registry.open_access, 0x20019U);
    EXPECT_EQ(registry.queried_handle, registry.handle);
    EXPECT_EQ(registry.queried_name, u"PATH");
    EXPECT_EQ(registry.query_reserved, nullptr);
    EXPECT_EQ(registry.query_size, 2048U);
    EXPECT_EQ(registry.closed, std::vector<uintptr_t>{registry.handle});

    // Converted into the result buffer with the lookup's arguments; text too
    // short to overflow it in any code page is not measured first.
    ASSERT_EQ(code_page.to_narrow.size(), 1U);
    const auto &narrow = code_page.to_narrow[0];
    EXPECT_EQ(narrow.code_page, os::CP_ACP);
    EXPECT_EQ(narrow.flags, os::WC_NO_BEST_FIT_CHARS);
    EXPECT_EQ(narrow.length, -1);
    EXPECT_EQ(narrow.default_char, nullptr);
    EXPECT_EQ(narrow.used_default, nullptr);
    EXPECT_EQ(narrow.out, text);
    EXPECT_EQ(narrow.out_size, 1024);
}

// 340 units of text fit the result buffer even at three bytes a unit; with
// one more the text is measured before anything is written.
TEST_F(GetenvTest, TextThatCouldOverflowIsMeasuredFirst) {
    struct Case {
        size_t units;
        size_t conversions;
    };
    for (const Case c : {Case{340, 1}, Case{341, 2}, Case{1000, 2}}) {
        fake::reset();
        registry.open_result = 0;
        registry.set_text(std::u16string(c.units, u'x'));
        const char *text = getenv("A");
        ASSERT_NE(text, nullptr) << c.units;
        EXPECT_EQ(std::strlen(text), c.units);
        ASSERT_EQ(code_page.to_narrow.size(), c.conversions) << c.units;
        EXPECT_EQ(code_page.to_narrow[0].out_size, c.conversions == 2 ? 0 : 1024) << c.units;
        EXPECT_EQ(code_page.to_narrow.back().out, text);
    }
}

TEST_F(GetenvTest, FailedOpenMissesWithNothingToClose) {
    registry.open_result = kFileNotFound;
    EXPECT_EQ(getenv("PATH"), nullptr);
    EXPECT_EQ(calls, (Calls{"MultiByteToWideChar", "RegOpenKeyExW"}));
}

TEST_F(GetenvTest, FailedQueryStillClosesTheKey) {
    for (const int32_t failure : {kFileNotFound, kMoreData}) {
        fake::reset();
        registry.open_result = 0;
        registry.query_result = failure;
        EXPECT_EQ(getenv("PATH"), nullptr) << failure;
        EXPECT_EQ(calls, (Calls{"MultiByteToWideChar", "RegOpenKeyExW", "RegQueryValueExW",
                                "RegCloseKey"}))
            << failure;
    }
}

TEST_F(GetenvTest, OnlyStringValuesCount) {
    registry.set_text(u"%HOME%");
    for (const uint32_t type : {os::REG_EXPAND_SZ, os::REG_BINARY, os::REG_DWORD, 7U}) {
        registry.type = type;
        EXPECT_EQ(getenv("PATH"), nullptr) << type;
    }
    EXPECT_EQ(registry.closed.size(), 4U);
}

TEST_F(GetenvTest, ValueBufferIsClearedBeforeEachQuery) {
    registry.set_text(u"first");
    ASSERT_NE(getenv("A"), nullptr);
    // A string value stored with no data at all reads as empty text.
    registry.data.clear();
    const char *text = getenv("A");
    EXPECT_EQ(registry.first_unit_at_query, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
}

TEST_F(GetenvTest, MissKeepsTheLastText) {
    registry.set_text(u"first");
    const char *kept = getenv("A");
    ASSERT_NE(kept, nullptr);
    registry.query_result = kFileNotFound;
    EXPECT_EQ(getenv("B"), nullptr);
    registry.query_result = 0;
    registry.type = os::REG_EXPAND_SZ;
    EXPECT_EQ(getenv("B"), nullptr);
    EXPECT_STREQ(kept, "first");

    registry.type = os::REG_SZ;
    registry.set_text(u"second");
    EXPECT_EQ(getenv("C"), kept);
    EXPECT_STREQ(kept, "second");
}

TEST_F(GetenvTest, NullNameTouchesNothing) {
    // Through a pointer: the C library's declaration, also in sight here,
    // says the name is never null.
    char *(*const volatile lookup)(const char *) = &getenv;
    EXPECT_EQ(lookup(nullptr), nullptr);
    EXPECT_TRUE(calls.empty());
}

TEST_F(GetenvTest, NameMustEndWithinTheNameBuffer) {
    const std::string longest(1023, 'n');
    registry.set_text(u"v");
    EXPECT_NE(getenv(longest.c_str()), nullptr);
    EXPECT_EQ(registry.queried_name.size(), 1023U);

    fake::reset();
    registry.open_result = 0;
    const std::string too_long(1024, 'n');
    EXPECT_EQ(getenv(too_long.c_str()), nullptr);
    EXPECT_EQ(calls, Calls{"MultiByteToWideChar"});
}

TEST_F(GetenvTest, UnterminatedValueEndsAtItsStoredSize) {
    // 1024 units with no terminator fill the whole value buffer.
    registry.data.assign(2048, 0);
    for (size_t i = 0; i < 2048; i += 2) registry.data[i] = 'x';
    // The fake would write 1024 bytes; room is needed for the terminator.
    const char *text = getenv("A");
    EXPECT_EQ(text, nullptr);
    ASSERT_FALSE(code_page.to_narrow.empty());
    EXPECT_EQ(code_page.to_narrow[0].length, 1024);

    // Three units stored without a terminator.
    fake::reset();
    registry.open_result = 0;
    registry.data = {'a', 0, 'b', 0, 'c', 0};
    text = getenv("A");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    ASSERT_EQ(code_page.to_narrow.size(), 1U);
    EXPECT_EQ(code_page.to_narrow[0].length, 3);
    EXPECT_EQ(code_page.to_narrow[0].out_size, 1024);
}

TEST_F(GetenvTest, UnterminatedValueOf1023UnitsFits) {
    registry.data.assign(2046, 0);
    for (size_t i = 0; i < 2046; i += 2) registry.data[i] = 'y';
    const char *text = getenv("A");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), 1023U);
}

TEST_F(GetenvTest, NarrowTextTooLongMissesAndKeepsTheResultBuffer) {
    registry.set_text(u"kept");
    const char *kept = getenv("A");
    ASSERT_NE(kept, nullptr);
    // 600 units of two bytes each: 1201 bytes with the terminator.
    code_page.wide_unit_bytes = 2;
    registry.set_text(std::u16string(600, u'\u65E5'));
    EXPECT_EQ(getenv("A"), nullptr);
    EXPECT_STREQ(kept, "kept");
    // 511 of them still fit with the terminator.
    registry.set_text(std::u16string(511, u'\u65E5'));
    ASSERT_EQ(getenv("A"), kept);
    EXPECT_EQ(std::strlen(kept), 1022U);
}

class RemoveTest : public fake::FakeOsTest {};

TEST_F(RemoveTest, MapsDeleteFileResult) {
    const uint16_t path[] = {'f', 0};
    struct Case {
        int32_t deleted;
        int32_t expected;
    };
    for (const Case c : {Case{1, 0}, Case{7, 0}, Case{-1, 0}, Case{0, 1}}) {
        fake::files.delete_result = c.deleted;
        EXPECT_EQ(wce__wremove(path), c.expected) << c.deleted;
    }
    EXPECT_EQ(calls, Calls(4, "DeleteFileW"));
    EXPECT_EQ(fake::files.deleted, std::vector<const uint16_t *>(4, path));
}

}  // namespace
}  // namespace marlit
