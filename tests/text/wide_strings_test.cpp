/*
 * Checks the extstdlib wide-string routines on 16-bit units, first with fixed tables and then with
 * text placed at the end of a page. Inputs get their terminator from w(), and destinations are
 * filled with X first, so a unit written too far shows up in the comparison. The two counted
 * routines share run_bounded, which fills, loads, calls and compares in that order. The last test
 * repeats the routines for lengths 0 to 20.
 */
#include <gtest/gtest.h>

#include <vector>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"

namespace {

using marlit::test::Guarded;
using marlit::test::PageEnd;
using Units = std::vector<uint16_t>;

constexpr uint16_t X = 0x7777;  // marks units a routine must leave alone

// A wide string with its terminator.
Units w(Units units) {
    // The vector is taken by value, so the caller's units stay unchanged. A pointer from
    // w(...).data() lasts only until the end of the full expression, so it may be passed to a call
    // but not kept.
    units.push_back(0);
    return units;
}

// Copies n units whatever they hold, zeros included, so a comparison also covers what lies behind
// a terminator.
Units units_of(const uint16_t *p, size_t n) { return Units(p, p + n); }

TEST(WcslenTest, CountsUnitsBeforeTheTerminator) {
    EXPECT_EQ(extstdlib_wcslen(w({}).data()), 0U);
    EXPECT_EQ(extstdlib_wcslen(w({0xD83D, 0xDE00}).data()), 2U);  // one surrogate pair
    EXPECT_EQ(extstdlib_wcslen(w({'a', 0xFFFF, 0x8000}).data()), 3U);
}

TEST(WcscmpTest, ReturnsExactlyTheSignOfTheFirstUnsignedDifference) {
    // The expected values are exact: 0xFFFF against 0x0001 gives 1, not 65534. The 0x8000 row
    // would turn negative if units were compared as signed.
    const struct {
        const char *name;
        Units a;
        Units b;
        int32_t expected;
    } cases[] = {
        {"a_before_e9", w({'a'}), w({0xE9}), -1},
        {"ffff_after_a", w({0xFFFF}), w({'a'}), 1},
        {"8000_after_7fff", w({0x8000}), w({0x7FFF}), 1},
        {"empty_before_a", w({}), w({'a'}), -1},
        {"a_after_empty", w({'a'}), w({}), 1},
        {"equal", w({'a', 'b', 0xD800}), w({'a', 'b', 0xD800}), 0},
        {"both_empty", w({}), w({}), 0},
        {"far_apart_still_one", w({0xFFFF}), w({0x0001}), 1},
        {"prefix_first", w({'a', 'b'}), w({'a', 'b', 'c'}), -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(extstdlib_wcscmp(c.a.data(), c.b.data()), c.expected) << c.name;
    }
}

TEST(WcscpyTest, CopiesAndJoinsWithTheTerminator) {
    Guarded<uint16_t> dst(8);
    dst.fill(X);
    EXPECT_EQ(extstdlib_wcscpy(dst.data(), w({'a', 'b'}).data()), dst.data());
    EXPECT_EQ(units_of(dst.data(), 4), (Units{'a', 'b', 0, X}));
    // This call relies on the terminator left by the copy above. It starts at index 2, overwrites
    // that zero and writes a new one at index 4, so the X at index 5 must survive.
    EXPECT_EQ(extstdlib_wcscat(dst.data(), w({0xFFFF, 'c'}).data()), dst.data());
    EXPECT_EQ(units_of(dst.data(), 6), (Units{'a', 'b', 0xFFFF, 'c', 0, X}));
    extstdlib_wcscat(dst.data(), w({}).data());
    EXPECT_EQ(units_of(dst.data(), 6), (Units{'a', 'b', 0xFFFF, 'c', 0, X}));
    EXPECT_TRUE(dst.guards_intact());
}

struct BoundedCase {
    const char *name;
    Units dst;  // initial contents
    Units src;  // terminator included
    uint32_t n;
    Units expected;  // the whole usable buffer afterwards
};

void run_bounded(const BoundedCase &c, uint16_t *(*fn)(uint16_t *, const uint16_t *, uint32_t)) {
    // The expected contents set the buffer size, so they must be at least as long as the initial
    // ones. A trailing X in a table row is a unit the routine may not touch.
    Guarded<uint16_t> dst(c.expected.size());
    dst.fill(X);
    std::copy(c.dst.begin(), c.dst.end(), dst.data());
    EXPECT_EQ(fn(dst.data(), c.src.data(), c.n), dst.data()) << c.name;
    EXPECT_EQ(units_of(dst.data(), dst.size()), c.expected) << c.name;
    EXPECT_TRUE(dst.guards_intact()) << c.name;
}

TEST(WcsncpyTest, WritesExactlyNUnits) {
    const BoundedCase cases[] = {
        {"short_source_is_zero_filled", {}, w({'a', 'b'}), 5, {'a', 'b', 0, 0, 0, X}},
        {"exact_length_has_no_terminator", {}, w({'a', 'b'}), 2, {'a', 'b', X}},
        {"long_source_is_cut", {}, w({'a', 'b', 'c'}), 2, {'a', 'b', X}},
        {"zero_count_writes_nothing", {}, w({'a'}), 0, {X, X}},
        {"empty_source", {}, w({}), 2, {0, 0, X}},
    };
    for (const BoundedCase &c : cases) run_bounded(c, extstdlib_wcsncpy);
}

// Unlike strncat: the units after the source are zero-filled up to n, and a
// long source leaves no terminator.
TEST(WcsncatTest, IsWcsncpyAtTheTerminator) {
    // Writing starts on the old terminator. For "x" with n = 5, indices 1 to 5 receive 'a', 'b'
    // and three zeros; with n = 2 the terminator is replaced and none follows.
    const BoundedCase cases[] = {
        {"short_source_is_zero_filled", w({'x'}), w({'a', 'b'}), 5, {'x', 'a', 'b', 0, 0, 0, X}},
        {"long_source_leaves_no_terminator", w({'x'}), w({'a', 'b', 'c'}), 2, {'x', 'a', 'b', X}},
        {"exact_length_leaves_no_terminator", w({'x'}), w({'a', 'b'}), 2, {'x', 'a', 'b', X}},
        {"zero_count_unchanged", w({'x'}), w({'a'}), 0, {'x', 0, X}},
        {"onto_empty", w({}), w({'a'}), 3, {'a', 0, 0, X}},
    };
    for (const BoundedCase &c : cases) run_bounded(c, extstdlib_wcsncat);
}

TEST(WcschrTest, ComparesCAsAWhole32BitValue) {
    const Units s = w({'a', 0xFFFF, 'b', 'a'});
    // Cutting c to 16 bits would give false matches: 0x10061 would become 'a' at index 0, -1 would
    // become 0xFFFF at index 1, and 0x10000 would find the terminator at index 4.
    const struct {
        const char *name;
        int32_t c;
        long at;
    } cases[] = {
        {"zero_finds_terminator", 0, 4},
        {"first_match", 'a', 0},
        {"ffff", 0xFFFF, 1},
        {"above_ffff_never_matches", 0x10061, -1},
        {"negative_never_matches", -1, -1},
        {"65536_is_not_the_terminator", 0x10000, -1},
        {"absent", 'z', -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(extstdlib_wcschr(s.data(), c.c), c.at < 0 ? nullptr : s.data() + c.at) << c.name;
    }
}

TEST(WideStringsPageEndTest, NothingIsReadPastATerminatorOrNUnits) {
    for (uint32_t len = 0; len <= 20; ++len) {
        Units text;
        // The letters reach 't' at most, so the search for 'z' below has to run up to the
        // terminator.
        for (uint32_t i = 0; i < len; ++i) text.push_back(static_cast<uint16_t>('a' + i));
        PageEnd pa;
        PageEnd pb;
        const uint16_t *a = pa.wide(w(text));
        const uint16_t *b = pb.wide(w(text));
        EXPECT_EQ(extstdlib_wcslen(a), len);
        EXPECT_EQ(extstdlib_wcscmp(a, b), 0);
        EXPECT_EQ(extstdlib_wcschr(a, 0), a + len);
        EXPECT_EQ(extstdlib_wcschr(a, 'z'), nullptr);

        Guarded<uint16_t> dst(2 * len + 8);
        dst.fill(X);
        dst.data()[0] = 0;
        extstdlib_wcscpy(dst.data(), a);
        extstdlib_wcscat(dst.data(), a);
        EXPECT_EQ(extstdlib_wcslen(dst.data()), 2 * len);
        // The count exceeds the length by 3, so the copy must end in three zeros, the first of
        // them being the terminator.
        extstdlib_wcsncpy(dst.data(), a, len + 3);
        EXPECT_EQ(units_of(dst.data(), len + 3), [&] {
            Units u = text;
            u.insert(u.end(), 3, 0);
            return u;
        }());

        if (len > 0) {
            // Exactly len readable units, no terminator.
            PageEnd pc;
            const auto *bare = static_cast<const uint16_t *>(
                pc.place(text.data(), text.size() * sizeof(uint16_t)));
            extstdlib_wcsncpy(dst.data(), bare, len);
            EXPECT_EQ(units_of(dst.data(), len), text);
            // Makes the destination an empty string, so the append starts at index 0 and must
            // reproduce the bare text without reading a unit beyond it.
            dst.data()[0] = 0;
            extstdlib_wcsncat(dst.data(), bare, len);
            EXPECT_EQ(units_of(dst.data(), len), text);
        }
        EXPECT_TRUE(dst.guards_intact());

        // A destination whose terminator is the last unit of its page.
        PageEnd pd;
        uint16_t *end_dst = pd.wide(w(text));
        extstdlib_wcscat(end_dst, w({}).data());
        // A count of 0 must leave the terminator in place, although the source holds a unit to
        // copy.
        extstdlib_wcsncat(end_dst, w({'q'}).data(), 0);
        EXPECT_EQ(extstdlib_wcscmp(end_dst, a), 0);
    }
}

}  // namespace
