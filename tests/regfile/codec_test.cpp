// The UTF-8 and UTF-16 coding shared by the registry format's readers and
// writers.
#include <gtest/gtest.h>

#include <string>

#include "regfile.h"
#include "support/memory_fixtures.h"

namespace marlit {
namespace {

// An overlong form is a second spelling of a character ('/' as E0 80 AF) that
// no check of the decoded text would see. Each length's smallest form is the
// first code point that needs that length; one below it is overlong.
TEST(Utf8Decode, EachCodePointHasOnlyItsShortestForm) {
    struct Case {
        const char *name;
        std::string bytes;
        uint32_t expected;  // 0xFFFD for a refused sequence
    };
    const Case cases[] = {
        {"largest one-byte", "\x7F", 0x7F},
        {"two-byte overlong", "\xC1\xBF", 0xFFFD},
        {"smallest two-byte", "\xC2\x80", 0x80},
        {"three-byte overlong slash", "\xE0\x80\xAF", 0xFFFD},
        {"largest three-byte overlong", "\xE0\x9F\xBF", 0xFFFD},
        {"smallest three-byte", "\xE0\xA0\x80", 0x800},
        {"four-byte overlong slash", "\xF0\x80\x80\xAF", 0xFFFD},
        {"largest four-byte overlong", "\xF0\x8F\xBF\xBF", 0xFFFD},
        {"smallest four-byte", "\xF0\x90\x80\x80", 0x10000},
        {"largest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF},
        {"above the largest code point", "\xF4\x90\x80\x80", 0xFFFD},
    };
    for (const Case &c : cases) {
        // The sequence ends at an inaccessible page: nothing is read past it.
        test::PageEnd page(c.bytes.size());
        const auto *text = static_cast<const uint8_t *>(page.place(c.bytes.data(), c.bytes.size()));
        size_t i = 0;
        bool bad = false;
        EXPECT_EQ(regfile::next_utf8(text, c.bytes.size(), &i, &bad), c.expected) << c.name;
        EXPECT_EQ(bad, c.expected == 0xFFFD) << c.name;
        if (bad) {
            EXPECT_GE(i, 1U) << c.name;
            EXPECT_LE(i, c.bytes.size()) << c.name;
        } else {
            EXPECT_EQ(i, c.bytes.size()) << c.name;
        }
    }
}

TEST(Utf16ToUtf8, StrictAndBounded) {
    const uint16_t ok[] = {'a', 0xE9, 0xD83D, 0xDE00};
    char out[8] = {};
    EXPECT_EQ(regfile::utf16_to_utf8(ok, 4, nullptr, 0), 7);
    EXPECT_EQ(regfile::utf16_to_utf8(ok, 4, out, 6), -1);
    EXPECT_EQ(regfile::utf16_to_utf8(ok, 4, out, 7), 7);
    EXPECT_EQ(std::string(out, 7), "a\xC3\xA9\xF0\x9F\x98\x80");
    const uint16_t lone[] = {'a', 0xDE00, 'b'};
    EXPECT_EQ(regfile::utf16_to_utf8(lone, 3, out, 8), -1);
    const uint16_t high_last[] = {'a', 0xD83D};
    EXPECT_EQ(regfile::utf16_to_utf8(high_last, 2, out, 8), -1);
}

}  // namespace
}  // namespace marlit
