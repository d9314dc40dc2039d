#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"
#include "support/text_cases.h"
#include "text/text.h"

namespace {

using marlit::test::each_placement;
using marlit::test::each_version;
using marlit::test::kMaxLength;
using marlit::test::PageEdge;
using marlit::test::PageEnd;
using marlit::test::Placed;
using marlit::test::Random;
namespace text = marlit::text;

// The three results are tied together: spn is the length of the leading run inside the set, cspn
// that of the leading run outside it, and pbrk equals cspn unless the scan reaches the terminator,
// when it is -1.
struct ScanCase {
    const char *name;
    const char *s;
    const char *control;
    uint32_t spn;
    uint32_t cspn;
    int pbrk;  // index found by strpbrk, or -1 for null
};

// Repeated members of the control string change nothing: "xxyz" against "xxxx" still spans 2. An
// empty set spans nothing and lets strcspn run to the end, 3 for "abc".
constexpr ScanCase kCases[] = {
    {"empty_control", "abc", "", 0, 3, -1},
    {"empty_s", "", "abc", 0, 0, -1},
    {"both_empty", "", "", 0, 0, -1},
    {"run_of_repeats", "aab", "a", 2, 0, 0},
    {"whole_string_in_set", "abc", "cba", 3, 0, 0},
    {"last_is_member", "abc", "c", 0, 2, 2},
    {"no_member", "abc", "x", 0, 3, -1},
    {"first_member_found", "abc", "cb", 0, 1, 1},
    {"repeats_in_control", "xxyz", "xxxx", 2, 0, 0},
    {"high_byte_member", "\xE9\xE9z", "\xE9", 2, 0, 0},
    {"high_byte_found", "ab\xE9", "\xE9", 0, 2, 2},
    {"high_byte_not_its_neighbour", "\xE8\xEA\xE9", "\xE9", 0, 2, 2},
    {"all_bits_of_a_byte", "\x80\x81\x82\x83\x84\x85\x86\x87\x88",
     "\x87\x86\x85\x84\x83\x82\x81\x80", 8, 0, 0},
    {"byte_255", "\xFF\x01", "\xFF", 1, 0, 0},
    {"byte_1", "\x01\xFF", "\x01", 1, 0, 0},
};

TEST(CharSetsTest, TableOfScans) {
    for (const ScanCase &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cstdlib_strspn(c.s, c.control), c.spn);
        EXPECT_EQ(cstdlib_strcspn(c.s, c.control), c.cspn);
        const char *want = c.pbrk < 0 ? nullptr : c.s + c.pbrk;
        EXPECT_EQ(cstdlib_strpbrk(c.s, c.control), want);
    }
}

// Every byte value, 1 to 255, can be a member and only its own bit is set.
TEST(CharSetsTest, EachByteValueIsItsOwnMember) {
    // Starts at 1 because a zero byte would be the terminator and leave the string empty.
    for (int v = 1; v < 256; ++v) {
        const char control[] = {static_cast<char>(v), '\0'};
        for (int w = 1; w < 256; ++w) {
            const char s[] = {static_cast<char>(w), '\0'};
            // With one character in each string the two spans are complementary: equal bytes give
            // 1 and 0, different ones 0 and 1.
            const uint32_t in = v == w ? 1U : 0U;
            ASSERT_EQ(cstdlib_strspn(s, control), in) << v << " " << w;
            ASSERT_EQ(cstdlib_strcspn(s, control), 1U - in) << v << " " << w;
        }
    }
}

// Both strings end at the last byte before an inaccessible page: a scan that
// reads one byte past either terminator crashes.
TEST(CharSetsTest, NeitherStringIsReadPastItsTerminator) {
    PageEnd s_page;
    PageEnd control_page;
    for (const ScanCase &c : kCases) {
        SCOPED_TRACE(c.name);
        const char *s = s_page.string(c.s);
        const char *control = control_page.string(c.control);
        EXPECT_EQ(cstdlib_strspn(s, control), c.spn);
        EXPECT_EQ(cstdlib_strcspn(s, control), c.cspn);
        // Has to be based on the copy in the page, since strpbrk returns a pointer into the string
        // it was given.
        const char *want = c.pbrk < 0 ? nullptr : s + c.pbrk;
        EXPECT_EQ(cstdlib_strpbrk(s, control), want);
    }
}

// ---- Every version against the byte walk ----

// The references: the control string searched for every byte of s.
bool ref_member(const char *control, char c) {
    for (const char *p = control; *p != '\0'; ++p) {
        if (*p == c) return true;
    }
    return false;
}
uint32_t ref_strspn(const char *s, const char *control) {
    uint32_t n = 0;
    while (s[n] != '\0' && ref_member(control, s[n])) ++n;
    return n;
}
uint32_t ref_strcspn(const char *s, const char *control) {
    uint32_t n = 0;
    while (s[n] != '\0' && !ref_member(control, s[n])) ++n;
    return n;
}

// Sets of 1 to 20 bytes (now and then more than the 16 that some versions
// compare one by one), of which s is mostly made, and sometimes every byte.
struct RandomSet {
    explicit RandomSet(Random &random) {
        const size_t size = random.below(8) == 0 ? 17 + random.below(60) : random.below(21);
        for (size_t k = 0; k < size; ++k) control += static_cast<char>(random.letter(0));
        alphabet = control + static_cast<char>(random.letter(0));
    }
    std::string text(Random &random, size_t length) const {
        std::string t(length, 'x');
        for (char &c : t) c = alphabet[random.below(alphabet.size())];
        return t;
    }
    std::string control;
    std::string alphabet;  // the members and one more
};

void expect_scans(const char *s, const char *control, const char *where) {
    ASSERT_EQ(cstdlib_strspn(s, control), ref_strspn(s, control)) << where;
    ASSERT_EQ(cstdlib_strcspn(s, control), ref_strcspn(s, control)) << where;
    const uint32_t n = ref_strcspn(s, control);
    ASSERT_EQ(cstdlib_strpbrk(s, control), s[n] == '\0' ? nullptr : s + n) << where;
}

// strpbrk goes through the span-complement, so each pair of versions covers
// all three.
template <typename Body>
void each_scan_version(Body body) {
    each_version(text::strspn_versions, [&](const auto &spn) {
        each_version(text::strcspn_versions, [&](const auto &cspn) {
            if (std::string(spn.name) == cspn.name) body(spn.name);
        });
    });
}

TEST(CharSetsVersionsTest, EveryVersionAgreesWithTheByteWalk) {
    each_scan_version([](const char *name) {
        Placed place;
        Placed control_place;
        Random random(42);
        each_placement([&](size_t offset, size_t length) {
            const RandomSet set(random);
            const char *s = place.string(set.text(random, length), offset);
            const char *control = control_place.string(set.control, random.below(64));
            const std::string where = std::string(name) + " offset " + std::to_string(offset) +
                                      " length " + std::to_string(length);
            expect_scans(s, control, where.c_str());
        });
    });
}

// Spans past the first blocks, where a few members stop being compared one by
// one and the walk goes on by the set: every end alignment, each string
// ending on the last readable byte, with up to 9 members (both sides of the
// most compared). Members to the end, or but for the last byte; non-members
// the same.
TEST(CharSetsVersionsTest, LongSpansOfFewMembersGoOnByTheSet) {
    each_scan_version([](const char *name) {
        PageEnd page(1024);
        Random random(44);
        for (size_t length = 440; length <= 720; ++length) {
            std::string control;
            for (size_t k = 0; k < length % 10; ++k) control += static_cast<char>(random.letter(0));
            char other = '\x01';
            while (ref_member(control.c_str(), other)) ++other;
            std::string members(length, other);
            for (char &c : members) {
                if (!control.empty()) c = control[random.below(control.size())];
            }
            std::string others(length, other);
            const std::string where = std::string(name) + " length " + std::to_string(length) +
                                      " members " + std::to_string(control.size());
            const char *set = control.c_str();
            for (int last = 0; last < 2; ++last) {
                expect_scans(page.string(members.c_str()), set, where.c_str());
                expect_scans(page.string(others.c_str()), set, where.c_str());
                members.back() = other;
                if (!control.empty()) others.back() = control[0];
            }
        }
    });
}

// s and the control string each end on the last readable byte: a member
// last, a non-member last, and the control string's own terminator there.
TEST(CharSetsVersionsTest, NoVersionReadsPastEitherTerminator) {
    each_scan_version([](const char *name) {
        PageEdge edge;
        Random random(43);
        for (size_t length = 0; length <= kMaxLength; ++length) {
            const RandomSet set(random);
            std::string t = set.text(random, length);
            const char *control = edge.string(set.control, 1);
            const std::string where = std::string(name) + " length " + std::to_string(length);
            expect_scans(edge.string(t, 0), control, where.c_str());
            // All members, then a member on the last byte: the span runs to
            // the terminator.
            const std::string members(length, set.control.empty() ? 'a' : set.control[0]);
            expect_scans(edge.string(members, 0), control, where.c_str());
            // Nothing a member but the last byte.
            std::string others(length, '\x01');
            if (length != 0 && !set.control.empty()) others.back() = set.control.back();
            if (ref_member(set.control.c_str(), '\x01')) continue;
            const char *s = edge.string(others, 0);
            expect_scans(s, control, where.c_str());
            if (length != 0 && !set.control.empty()) {
                ASSERT_EQ(cstdlib_strpbrk(s, control), s + length - 1) << where;
            }
        }
    });
}

}  // namespace
