// The tool core on its own: argument text (numbers and C-escaped strings as
// typed at a terminal), the quoted views it prints, and raw values by C type.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "core.h"

namespace marlit::tool {
namespace {

TEST(ToolArgs, IntegersInEveryForm) {
    struct Case {
        const char *text;
        bool ok;
        int64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"-255", true, -255},
        {"+7", true, 7},
        {"0x1f", true, 31},
        {"0XFF", true, 255},
        {"-0x80000000", true, INT32_MIN},
        {"4294967295", true, UINT32_MAX},
        {"4294967296", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
        {"'a'", true, 'a'},
        {"'\\n'", true, '\n'},
        {"'\\0'", true, 0},
        {"'\\xff'", true, 255},
        {"'\xc3\xbc'", true, 0xFC},  // one UTF-8 character is its code point
        {"'ab'", false, 0},
        {"''", false, 0},
        {"'", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"0x", false, 0},
        {"12x", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"--1", false, 0},
    };
    for (const Case &c : cases) {
        const Result<int64_t> v = parse_integer(c.text, INT32_MIN, UINT32_MAX);
        EXPECT_EQ(static_cast<bool>(v), c.ok) << c.text;
        if (c.ok && v) {
            EXPECT_EQ(*v, c.value) << c.text;
        }
    }
}

TEST(ToolArgs, NarrowStringsTakeCEscapes) {
    struct Case {
        const char *text;
        const char *error;  // null: parses to `bytes`
        std::string bytes;
    };
    const Case cases[] = {
        {"plain", nullptr, "plain"},
        {"a\\tb\\n", nullptr, "a\tb\n"},
        {"\\\\ \\\" \\' \\?", nullptr, "\\ \" ' ?"},
        {"\\x41\\x4a2", nullptr, "AJ2"},  // \x takes two digits, then text goes on
        {"\\101\\0z", nullptr, std::string("A\0z", 3)},
        {"\\u00fc\\U0001F600", nullptr, "\xc3\xbc\xf0\x9f\x98\x80"},
        {"\xff raw", nullptr, "\xff raw"},  // bytes pass as they are
        {"end\\", "backslash at the end", ""},
        {"\\q", "unknown escape", ""},
        {"\\x", "\\x needs hex digits", ""},
        {"\\u12", "\\u needs 4 hex digits", ""},
        {"\\ud800", "not a Unicode code point", ""},
        {"\\U00110000", "not a Unicode code point", ""},
        {"\\400", "octal escape above \\377", ""},
    };
    for (const Case &c : cases) {
        const Result<std::string> out = parse_string(c.text);
        EXPECT_STREQ(out ? nullptr : out.error().message.c_str(), c.error) << c.text;
        if (c.error == nullptr && out) {
            EXPECT_EQ(*out, c.bytes) << c.text;
        }
    }
}

TEST(ToolArgs, WideStringsAreUtf16Units) {
    struct Case {
        const char *text;
        bool ok;
        std::u16string units;
    };
    const Case cases[] = {
        {"h\xc3\xa9", true, u"h\u00e9"},
        {"\xf0\x9f\x98\x80", true, u"\U0001F600"},
        {"\\x20ac\\u20AC", true, u"\u20ac\u20ac"},
        {"\\ud800", true, std::u16string(1, char16_t{0xD800})},  // a lone surrogate unit
        {"\\U0001F600", true, u"\U0001F600"},
        {"\xff", false, u""},
        {"\xc3", false, u""},
        {"\xed\xa0\x80", false, u""},  // an encoded surrogate
        {"\xc0\x80", false, u""},      // overlong
    };
    for (const Case &c : cases) {
        const Result<std::u16string> out = parse_wide_string(c.text);
        EXPECT_EQ(static_cast<bool>(out), c.ok) << c.text;
        if (c.ok && out) {
            EXPECT_EQ(*out, c.units) << c.text;
        }
    }
}

TEST(ToolArgs, QuotedViewsShowEveryByte) {
    // The length 10 counts the bytes after the compiler has read the escapes. Control bytes
    // without a short escape appear as \x and two digits.
    EXPECT_EQ(quote(std::string("a\"b\\c\n\t\r\x01\x7f", 10)),
              "\"a\\\"b\\\\c\\n\\t\\r\\x01\\x7f\"");
    EXPECT_EQ(quote(std::string("Z\xfcrich")), "\"Z\\xfcrich\"");  // not UTF-8
    EXPECT_EQ(quote(std::string("Z\xc3\xbcrich")), "\"Z\xc3\xbcrich\"");
    EXPECT_EQ(quote(std::string("\0", 1)), "\"\\x00\"");
    EXPECT_EQ(quote(std::u16string(u"x\u20ac\U0001F600")), "L\"x\xe2\x82\xac\xf0\x9f\x98\x80\"");
    EXPECT_EQ(quote(std::u16string{char16_t{0xDC00}, u'\n'}), "L\"\\udc00\\u000a\"");
}

// How a tracer shows an argument from the bits a caller passed.
TEST(ToolArgs, RawValuesShowByTheirCTypes) {
    const char *text = "hello";
    const char16_t *wide = u"h\u00e9";
    const auto bits = [](const void *p) {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    };
    // The same 32 bits read differently by kind: 0xFFFFFFE6 as signed is 4294967270 - 4294967296 =
    // -26.
    EXPECT_EQ(show_raw(Kind::kInt32, 0xFFFFFFE6), "-26 (0xffffffe6)");
    EXPECT_EQ(show_raw(Kind::kUint32, 0xFFFFFFFF), "4294967295 (0xffffffff)");
    EXPECT_EQ(show_raw(Kind::kText, bits(text)), "\"hello\"");
    // The third argument limits how many characters are shown. Dots follow only when text remains:
    // 3 cuts "hello", while 5 fits it exactly.
    EXPECT_EQ(show_raw(Kind::kText, bits(text), 3), "\"hel\"...");
    EXPECT_EQ(show_raw(Kind::kText, bits(text), 5), "\"hello\"");
    EXPECT_EQ(show_raw(Kind::kWide, bits(wide)), "L\"h\xc3\xa9\"");
    EXPECT_EQ(show_raw(Kind::kText, 0), "null");
    // The address changes between runs, so only the prefix is checked; rfind from position 0
    // returns 0 only if the text starts with "0x".
    EXPECT_EQ(show_raw(Kind::kBuffer, bits(text)).rfind("0x", 0), 0U);
}

// Whatever the bytes, parsing their quoted view gives them back, and no
// input makes a parser fail other than by its result.
TEST(ToolArgs, RandomTextRoundTripsThroughItsQuotedView) {
    std::mt19937 random(20261223);
    const std::string alphabet =
        std::string("\\'\"xuU0123456789abcdefABCDEF \n\t", 32) + "\x80\xbf\xc3\xe2\xf0\xff";
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        std::u16string units;
        const auto length = random() % 12;
        for (size_t i = 0; i < length; ++i) {
            bytes.push_back(random() % 3 == 0 ? static_cast<char>(random())
                                              : alphabet[random() % alphabet.size()]);
            units.push_back(static_cast<char16_t>(random() % 2 == 0 ? random() : random() % 128));
        }
        const std::string view = quote(bytes);
        const Result<std::string> narrow = parse_string(view.substr(1, view.size() - 2));
        ASSERT_TRUE(narrow) << view;
        ASSERT_EQ(*narrow, bytes) << view;

        const std::string wide_view = quote(units);
        const Result<std::u16string> wide =
            parse_wide_string(wide_view.substr(2, wide_view.size() - 3));
        ASSERT_TRUE(wide) << wide_view;
        ASSERT_EQ(*wide, units) << wide_view;

        // Raw text into every parser: any result, no fault.
        (void)parse_integer(bytes, INT32_MIN, UINT32_MAX);
        (void)parse_string(bytes);
        (void)parse_wide_string(bytes);
    }
}

}  // namespace
}  // namespace marlit::tool
