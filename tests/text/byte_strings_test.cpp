/*
 * Holds the cstdlib_ byte-string routines to exact results: tables of inputs give the expected
 * length, comparison value, buffer contents or match position, and each test loops over its table.
 * Slices of kLong feed the tests that run through every length up to kMaxLength. Writes go into
 * Guarded buffers, mostly prefilled with 'X' so that an untouched byte can be told from a written
 * one. The last group repeats the calls on data placed by PageEnd directly before inaccessible
 * memory, where reading one byte too many faults instead of passing unnoticed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"

namespace {

using marlit::test::Guarded;
using marlit::test::PageEnd;

// Longer than a few words, so the word-at-a-time paths are crossed too.
const std::string kLong = "the quick brown fox jumps over the lazy dog";

// Strings of every length up to a few words; at the page end their starts
// fall on every alignment.
std::string of_length(size_t n) { return kLong.substr(0, n); }
// Must not exceed the 43 characters of kLong: substr() quietly returns a shorter string beyond
// that, and the tests that expect exactly n characters would then check the wrong length.
constexpr size_t kMaxLength = 40;

// ---- Measuring and comparing ----

TEST(StrlenTest, CountsBytesBeforeTheTerminator) {
    EXPECT_EQ(cstdlib_strlen(""), 0U);
    EXPECT_EQ(cstdlib_strlen("a"), 1U);
    // Bytes of 0x80 and above count like any others; only a zero byte ends the string.
    EXPECT_EQ(cstdlib_strlen("\xE9\xFF\x80"), 3U);
    EXPECT_EQ(cstdlib_strlen(kLong.c_str()), kLong.size());
    // The literal goes on after its embedded zero, so a count of 3 shows that the first zero ends
    // the scan.
    EXPECT_EQ(cstdlib_strlen("abc\0def"), 3U);
}

// One pair of strings judged by both comparison routines. They report differently: strcmp gives
// exactly -1, 0 or 1, while strncmp gives the difference of the two unsigned bytes where it
// stopped, or 0 once n bytes have matched.
struct CompareCase {
    const char *name;
    std::string a;
    std::string b;
    uint32_t n;  // strncmp only
    int32_t strcmp_result;
    int32_t strncmp_result;
};

// Rows that use kLong rely on it being defined above, since objects in one source file are
// initialised in order of definition. For "prefix_is_smaller" the terminator of "ab" meets 'c', so
// strncmp yields 0 - 99 = -99 while strcmp yields -1. For "high_byte_after_z" the bytes are 233
// and 122, giving 111; signed bytes would turn the order round.
const CompareCase kCompareCases[] = {
    {"last_byte_smaller", "abc", "abd", 3, -1, -1},
    {"last_byte_greater", "abd", "abc", 3, 1, 1},
    {"equal", "abc", "abc", 3, 0, 0},
    {"both_empty", "", "", 1, 0, 0},
    {"empty_before_a", "", "a", 5, -1, -97},
    {"a_after_empty", "a", "", 5, 1, 97},
    {"high_byte_after_z", "\xE9", "z", 1, 1, 0xE9 - 'z'},
    {"high_byte_minus_a", "\xE9", "a", 1, 1, 136},
    {"ff_after_01", "\xFF", "\x01", 1, 1, 254},
    {"prefix_is_smaller", "ab", "abc", 5, -1, -'c'},
    {"longer_is_greater", "abc", "ab", 5, 1, 'c'},
    {"difference_beyond_n", "abc", "abd", 2, -1, 0},
    {"difference_after_words", kLong + "a", kLong + "z", 100, -1, 'a' - 'z'},
    {"equal_long", kLong, kLong, 100, 0, 0},
    {"difference_inside_word", "abcdefghijklmnop", "abcdefghiJklmnop", 16, 1, 'j' - 'J'},
    {"high_byte_inside_word", "abcdefghij\x80", "abcdefghij\x7F", 20, 1, 1},
    {"n_stops_exactly_before_difference", kLong + "a", kLong + "z",
     static_cast<uint32_t>(kLong.size()), -1, 0},
};

TEST(StrcmpTest, ReturnsExactlyTheSignOfTheFirstDifference) {
    for (const CompareCase &c : kCompareCases) {
        // Equality with -1 or 1 is intended: a routine returning some other negative or positive
        // number would fail here, although standard strcmp permits it.
        EXPECT_EQ(cstdlib_strcmp(c.a.c_str(), c.b.c_str()), c.strcmp_result) << c.name;
    }
}

TEST(StrncmpTest, ReturnsTheUnsignedByteDifferenceWhereItStopped) {
    for (const CompareCase &c : kCompareCases) {
        EXPECT_EQ(cstdlib_strncmp(c.a.c_str(), c.b.c_str(), c.n), c.strncmp_result) << c.name;
    }
}

TEST(StrncmpTest, ZeroCountReadsNeither) {
    PageEnd pe;
    // Both arguments point at the boundary itself, so the count has to be tested before the first
    // load.
    const char *beyond = static_cast<const char *>(pe.place("", 0));  // first inaccessible byte
    EXPECT_EQ(cstdlib_strncmp(beyond, beyond, 0), 0);
    EXPECT_EQ(cstdlib_strncmp("a", "b", 0), 0);
}

TEST(StrncmpTest, LargestCountActsLikeStrcmpWithADifference) {
    // With equal strings only the shared terminator can end the scan, as the count is practically
    // endless. Treating n as signed would make it -1.
    EXPECT_EQ(cstdlib_strncmp("abc", "abc", UINT32_MAX), 0);
    // The third bytes differ, 99 - 122 = -23, so the large count does not alter the result.
    EXPECT_EQ(cstdlib_strncmp("abc", "abz", UINT32_MAX), 'c' - 'z');
}

// ---- Copying and joining ----

TEST(StrcpyTest, CopiesWithTerminatorAndNothingMore) {
    for (size_t len = 0; len <= kMaxLength; ++len) {
        const std::string s = of_length(len);
        // Room for the text, its terminator and three spare bytes that must keep their 'X'.
        Guarded<char> dst(len + 4);
        dst.fill('X');
        EXPECT_EQ(cstdlib_strcpy(dst.data(), s.c_str()), dst.data());
        // Compares the text, the zero and the first spare byte. The explicit length 2 is needed
        // because building a string from "\0X" alone would stop at the zero and give an empty one.
        EXPECT_EQ(std::string(dst.data(), len + 2), s + std::string("\0X", 2)) << len;
        EXPECT_TRUE(dst.guards_intact());
    }
}

TEST(StrcatTest, AppendsAtTheTerminator) {
    Guarded<char> dst(12);
    dst.fill('X');
    // Three bytes bring the terminator along; without it strcat would run on through the 'X'
    // filling in search of an end.
    std::memcpy(dst.data(), "ab", 3);
    EXPECT_EQ(cstdlib_strcat(dst.data(), "cde"), dst.data());
    // Seven bytes are the five letters, the new terminator and one 'X' that must survive.
    EXPECT_EQ(std::string(dst.data(), 7), std::string("abcde\0X", 7));
    cstdlib_strcat(dst.data(), "");
    EXPECT_STREQ(dst.data(), "abcde");
    EXPECT_TRUE(dst.guards_intact());
}

// One call of a count-limited routine. The length of expected also sets the size of the buffer, so
// trailing 'X' characters in it stand for bytes the call must leave alone, and it must be at least
// as long as dst.
struct BoundedCopyCase {
    const char *name;
    std::string dst;  // initial contents, terminator included where wanted
    std::string src;
    uint32_t n;
    std::string expected;  // the whole usable buffer afterwards
};

// Serves strncpy and strncat alike, since both have this signature. The buffer is filled with 'X',
// the initial contents go on top, and the whole buffer is compared after the call.
void run_bounded(const BoundedCopyCase &c, char *(*fn)(char *, const char *, uint32_t)) {
    Guarded<char> dst(c.expected.size());
    dst.fill('X');
    // Copies only the bytes held in c.dst, without an implied terminator. That is why the strncat
    // rows spell out "\0" in theirs, while the strncpy rows can start from pure 'X'.
    std::memcpy(dst.data(), c.dst.data(), c.dst.size());
    EXPECT_EQ(fn(dst.data(), c.src.c_str(), c.n), dst.data()) << c.name;
    EXPECT_EQ(std::string(dst.data(), dst.size()), c.expected) << c.name;
    EXPECT_TRUE(dst.guards_intact()) << c.name;
}

using namespace std::string_literals;

// Exactly n bytes change, whatever the source length. With "ab" and n = 5 there are two letters
// and three zeros, then the 'X' bytes; with "abcdef" and n = 3 there are three letters and no
// terminator. The s suffix keeps zeros embedded in the expected text, which a plain literal would
// lose.
TEST(StrncpyTest, WritesExactlyNBytes) {
    const BoundedCopyCase cases[] = {
        {"short_source_is_zero_filled", "", "ab", 5, "ab\0\0\0XX"s},
        {"long_source_is_cut_without_terminator", "", "abcdef", 3, "abcXX"},
        {"exact_length_has_no_terminator", "", "abc", 3, "abcXX"},
        {"terminator_fits_exactly", "", "abc", 4, "abc\0XX"s},
        {"zero_count_writes_nothing", "", "abc", 0, "XXXX"},
        {"empty_source_fills_zeros", "", "", 3, "\0\0\0X"s},
        {"long_fill", "", "ab", 20, "ab"s + std::string(18, '\0') + "X"},
    };
    for (const BoundedCopyCase &c : cases) run_bounded(c, cstdlib_strncpy);
}

// Here n limits the source characters and the terminator comes on top, so up to n + 1 bytes are
// written from the old terminator onwards. Appending "abc" to "x" with n = 2 gives "xab", a zero,
// and then untouched bytes.
TEST(StrncatTest, AppendsAtMostNAndAlwaysTerminates) {
    const BoundedCopyCase cases[] = {
        {"cut_and_terminated", "x\0"s, "abc", 2, "xab\0XX"s},
        {"zero_count_rewrites_terminator", "x\0"s, "abc", 0, "x\0XX"s},
        {"short_source_is_not_filled", "x\0"s, "ab", 5, "xab\0XXXX"s},
        {"exact_length_gets_terminator", "x\0"s, "abc", 3, "xabc\0X"s},
        {"onto_empty", "\0"s, "abc", 9, "abc\0X"s},
        {"long_source", "x\0"s, kLong, 20, "x" + kLong.substr(0, 20) + "\0X"s},
    };
    for (const BoundedCopyCase &c : cases) run_bounded(c, cstdlib_strncat);
}

// ---- Searching ----

struct SearchCase {
    const char *name;
    std::string s;
    int32_t c;
    long first;  // offset, or -1 for null
    long last;
};

// The sought value is cut to one byte before matching: 0x162 becomes 0x62, 'b', found first at 1
// and last at 3 in "abcb", and -23 becomes 0xE9. A value whose low byte is zero finds the
// terminator, which counts as part of the string.
TEST(StrchrTest, FindsTheLowEightBitsOfC) {
    const SearchCase cases[] = {
        {"zero_finds_terminator", "abc", 0, 3, 3},
        {"zero_with_high_bits", "abc", 0x300, 3, 3},
        {"high_bits_ignored", "abcb", 0x162, 1, 3},
        {"unsigned_e9", "x\xE9y\xE9", 0xE9, 1, 3},
        {"negative_e9", "x\xE9y\xE9", -23, 1, 3},
        {"missing", "abc", 'z', -1, -1},
        {"empty_and_zero", "", 0, 0, 0},
        {"empty_and_other", "", 'a', -1, -1},
        {"only_first_byte", "bxyz", 'b', 0, 0},
        {"ff_byte", "a\xFF", -1, 1, 1},
        {"far_into_string", kLong, 'g', 42, 42},
        {"several_words_apart", kLong, 'o', 12, 41},
    };
    for (const SearchCase &c : cases) {
        const char *s = c.s.c_str();
        const char *first = cstdlib_strchr(s, c.c);
        const char *last = cstdlib_strrchr(s, c.c);
        // These are pointer comparisons, so the result has to lie in the string passed in, not
        // merely show equal text.
        EXPECT_EQ(first, c.first < 0 ? nullptr : s + c.first) << c.name;
        EXPECT_EQ(last, c.last < 0 ? nullptr : s + c.last) << c.name;
    }
}

// The "repeated_prefix" row needs a proper restart: in "aaab" the needle "aab" matches two bytes
// at offset 0, fails on the third, and must be tried again at offset 1 rather than after the
// failed stretch. An empty needle matches at the start, even in an empty haystack.
TEST(StrstrTest, FindsTheFirstOccurrence) {
    const struct {
        const char *name;
        std::string haystack;
        std::string needle;
        long at;
    } cases[] = {
        {"overlapping_start", "aab", "ab", 1},
        {"empty_needle_empty_haystack", "", "", 0},
        {"empty_needle", "abc", "", 0},
        {"needle_in_empty_haystack", "", "a", -1},
        {"needle_longer", "ab", "abc", -1},
        {"repeated_prefix", "aaab", "aab", 1},
        {"first_of_two", "xabcabc", "cab", 3},
        {"at_the_end", "xyzab", "ab", 3},
        {"high_bytes", "a\xE9\xFF\xE9\xFF", "\xFF\xE9", 2},
        {"absent", "abcabc", "abd", -1},
        {"whole", "abc", "abc", 0},
        {"far_in", kLong, "lazy", 35},
    };
    for (const auto &c : cases) {
        const char *h = c.haystack.c_str();
        EXPECT_EQ(cstdlib_strstr(h, c.needle.c_str()), c.at < 0 ? nullptr : h + c.at) << c.name;
    }
}

// ---- Nothing is read past a terminator or beyond n bytes ----

TEST(ByteStringsPageEndTest, MeasuringAndSearchingStopAtTheTerminator) {
    for (size_t len = 0; len <= kMaxLength; ++len) {
        const std::string text = of_length(len);
        PageEnd pe;
        char *s = pe.string(text.c_str());
        EXPECT_EQ(cstdlib_strlen(s), len);
        EXPECT_EQ(cstdlib_strchr(s, 0), s + len);
        EXPECT_EQ(cstdlib_strchr(s, '#'), nullptr);
        EXPECT_EQ(cstdlib_strrchr(s, 0), s + len);
        EXPECT_EQ(cstdlib_strrchr(s, '#'), nullptr);
        EXPECT_EQ(cstdlib_strstr(s, "#"), nullptr);
        // No slice of up to 40 characters contains a 'd', so this needle fails at its first byte
        // at every position up to the end.
        EXPECT_EQ(cstdlib_strstr(s, "dogs"), nullptr);
        EXPECT_EQ(cstdlib_strstr(s, ""), s);
        // An empty string has no last character: s - 1 and text.back() would both be invalid.
        if (len > 0) {
            // The needle is the tail of the haystack itself, a single character ending at the
            // page. For the ten characters "the quick " it is a space, and the expected match is
            // the earlier one at offset 3.
            EXPECT_EQ(cstdlib_strstr(s, s + len - 1), s + text.find(text.back()));
        }
    }
}

TEST(ByteStringsPageEndTest, ComparingStopsAtBothTerminators) {
    for (size_t len = 0; len <= kMaxLength; ++len) {
        const std::string text = of_length(len);
        PageEnd pa;
        PageEnd pb;
        const char *a = pa.string(text.c_str());
        const char *b = pb.string(text.c_str());
        EXPECT_EQ(cstdlib_strcmp(a, b), 0) << len;
        EXPECT_EQ(cstdlib_strncmp(a, b, 1000), 0) << len;
        // Only b ends at the page.
        const std::string longer = text + "z";
        // The extra 'z' meets b's terminator, the last readable byte, so the result must be
        // settled there without loading more of b.
        EXPECT_EQ(cstdlib_strcmp(longer.c_str(), b), 1) << len;
        EXPECT_EQ(cstdlib_strncmp(longer.c_str(), b, 1000), 'z') << len;
        EXPECT_EQ(cstdlib_strcmp(b, longer.c_str()), -1) << len;
    }
}

// With no terminator present, n is the only thing that can end the read. Counting starts at 1
// because the zero count has its own test.
TEST(ByteStringsPageEndTest, CountedRoutinesReadAtMostNBytes) {
    for (uint32_t n = 1; n <= kMaxLength; ++n) {
        const std::string text = of_length(n);  // exactly n readable bytes, no terminator
        PageEnd pa;
        PageEnd pb;
        const char *a = static_cast<const char *>(pa.place(text.data(), n));
        const char *b = static_cast<const char *>(pb.place(text.data(), n));
        EXPECT_EQ(cstdlib_strncmp(a, b, n), 0) << n;

        Guarded<char> dst(n + 2);
        dst.fill('X');
        cstdlib_strncpy(dst.data(), a, n);
        EXPECT_EQ(std::string(dst.data(), n + 1), text + "X") << n;

        dst.fill('X');
        // An empty destination makes strncat append at offset 0. It then writes n characters and a
        // terminator, leaving the last of the n + 2 bytes as 'X'.
        dst.data()[0] = '\0';
        cstdlib_strncat(dst.data(), a, n);
        EXPECT_EQ(std::string(dst.data(), n + 2), text + "\0X"s) << n;
        EXPECT_TRUE(dst.guards_intact());
    }
}

TEST(ByteStringsPageEndTest, CopyingAndJoiningStopAtTheTerminators) {
    for (size_t len = 0; len <= kMaxLength; ++len) {
        const std::string text = of_length(len);
        PageEnd src_page;
        const char *src = src_page.string(text.c_str());
        // Holds the longest text twice, 80 characters, plus a terminator and some spare room.
        Guarded<char> dst(2 * kMaxLength + 8);
        cstdlib_strcpy(dst.data(), src);
        EXPECT_STREQ(dst.data(), text.c_str());
        cstdlib_strcat(dst.data(), src);
        EXPECT_EQ(std::string(dst.data()), text + text);
        // The buffer still holds the doubled text, so the five zeros after the copy have to be
        // written by the call.
        cstdlib_strncpy(dst.data(), src, static_cast<uint32_t>(len + 5));
        EXPECT_EQ(std::string(dst.data(), len + 5), text + std::string(5, '\0'));
        EXPECT_TRUE(dst.guards_intact());

        // The destination's own terminator is the last byte of its page.
        PageEnd dst_page;
        char *end_dst = dst_page.string(text.c_str());
        // Appending nothing may touch the terminator but not the byte after it, which is already
        // inaccessible.
        EXPECT_EQ(cstdlib_strcat(end_dst, ""), end_dst);
        EXPECT_EQ(cstdlib_strncat(end_dst, "abc", 0), end_dst);
        EXPECT_STREQ(end_dst, text.c_str());
    }
}

}  // namespace
