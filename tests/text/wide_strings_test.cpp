#include <gtest/gtest.h>

#include <vector>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"
#include "support/text_cases.h"
#include "text/text.h"

namespace {

using marlit::test::each_version;
using marlit::test::kAlignments;
using marlit::test::kMaxLength;
using marlit::test::Random;
namespace text = marlit::text;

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

// ---- Every version against the unit walk ----

size_t ref_wcslen(const uint16_t *s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}
const uint16_t *ref_wcschr(const uint16_t *s, uint16_t c) {
    for (;; ++s) {
        if (*s == c) return s;
        if (*s == 0) return nullptr;
    }
}
int32_t ref_wcscmp(const uint16_t *a, const uint16_t *b) {
    size_t i = 0;
    while (a[i] == b[i] && a[i] != 0) ++i;
    return a[i] < b[i] ? -1 : (a[i] > b[i] ? 1 : 0);
}

// Units with a zero byte, as ASCII text has, units that differ from them in
// one byte only, and now and then any unit.
uint16_t random_unit(Random &random) {
    static const uint16_t kUnits[] = {'a', 'b', 0x0100, 0x6100, 0x6101, 0xFF00, 0x00FF, 0x8000};
    if (random.below(8) == 0) return static_cast<uint16_t>(1 + random.below(0xFFFF));
    return kUnits[random.below(8)];
}

// Units at every even byte offset 0-62 from a 64-byte boundary (a unit's
// own alignment); what follows them is not zero.
class PlacedUnits {
public:
    uint16_t *place(const Units &units, size_t offset) {
        unsigned char *base =
            storage_ + (kAlignments - reinterpret_cast<uintptr_t>(storage_) % kAlignments);
        std::memset(base, 0x5A, 2 * kRoom);
        std::memcpy(base + offset, units.data(), 2 * units.size());
        return reinterpret_cast<uint16_t *>(base + offset);
    }

private:
    static constexpr size_t kRoom = kAlignments + kMaxLength + 2 * kAlignments;
    alignas(2) unsigned char storage_[2 * kRoom + kAlignments];
};

// wcsncpy one unit at a time from the front, rereading what it wrote.
void copy_bounded_by_walk(uint16_t *dst, const uint16_t *src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = 0;
}

// The version of another routine with the same name, or its last one.
template <typename Fn>
Fn same_named(const text::Versions<Fn> &versions, const char *name) {
    Fn run = versions.runnable().back().run;
    for (const auto &v : versions.runnable()) {
        if (std::string(v.name) == name) run = v.run;
    }
    return run;
}

// Runs body(name) with every wide routine forced to the version of that name;
// the compare has the most versions.
template <typename Body>
void each_wide_version(Body body) {
    using marlit::test::Forced;
    each_version(text::wcscmp_versions, [&](const auto &version) {
        const Forced<text::WideLengthFn> l(text::wcslen_versions,
                                           same_named(text::wcslen_versions, version.name));
        const Forced<text::WideBoundedLengthFn> n(text::wcsnlen_versions,
                                                  same_named(text::wcsnlen_versions, version.name));
        const Forced<text::WideFindFn> c(text::wcschr_versions,
                                         same_named(text::wcschr_versions, version.name));
        const Forced<text::WideCopyFn> y(text::wcscpy_versions,
                                         same_named(text::wcscpy_versions, version.name));
        const Forced<text::WideBoundedCopyFn> b(text::wcsncpy_versions,
                                                same_named(text::wcsncpy_versions, version.name));
        body(version.name);
    });
}

TEST(WideVersionsTest, ScansAndCompareAgreeWithTheUnitWalk) {
    PlacedUnits first;
    PlacedUnits second;
    Random random(21);
    each_wide_version([&](const char *name) {
        for (size_t offset = 0; offset < kAlignments; offset += 2) {
            for (size_t length = 0; length <= kMaxLength / 2; ++length) {
                Units t(length);
                for (uint16_t &u : t) u = random_unit(random);
                const uint16_t *s = first.place(w(t), offset);
                ASSERT_EQ(extstdlib_wcslen(s), ref_wcslen(s)) << name << " " << offset;
                const uint16_t c = random.below(3) == 0 || t.empty() ? random_unit(random)
                                                                     : t[random.below(t.size())];
                ASSERT_EQ(extstdlib_wcschr(s, c), ref_wcschr(s, c))
                    << name << " offset " << offset << " length " << length;
                ASSERT_EQ(extstdlib_wcschr(s, 0), s + length) << name;
                Units u = t;
                if (!u.empty() && random.below(2) == 0) {
                    u[random.below(u.size())] = random_unit(random);
                }
                if (random.below(4) == 0) u.resize(random.below(u.size() + 1));
                const uint16_t *b = second.place(w(u), 2 * random.below(kAlignments / 2));
                ASSERT_EQ(extstdlib_wcscmp(s, b), ref_wcscmp(s, b))
                    << name << " offset " << offset << " length " << length;
                ASSERT_EQ(extstdlib_wcscmp(b, s), ref_wcscmp(b, s))
                    << name << " offset " << offset << " length " << length;
            }
        }
    });
}

TEST(WideVersionsTest, CopiesWriteWhatTheUnitWalkWrites) {
    PlacedUnits place;
    Random random(22);
    each_wide_version([&](const char *name) {
        for (size_t offset = 0; offset < kAlignments; offset += 2) {
            for (size_t length = 0; length <= kMaxLength / 2; ++length) {
                Units t(length);
                for (uint16_t &u : t) u = random_unit(random);
                const uint16_t *from = place.place(w(t), offset);
                const auto n = static_cast<uint32_t>(random.below(length + 8));

                Guarded<uint16_t> dst(n + 4);
                dst.fill(X);
                extstdlib_wcsncpy(dst.data(), from, n);
                Units want(n + 4, X);
                for (size_t i = 0; i < n; ++i) want[i] = i < length ? t[i] : 0;
                ASSERT_EQ(units_of(dst.data(), n + 4), want) << name << " " << length;
                ASSERT_TRUE(dst.guards_intact());

                // wcsncat: the same n units from the old terminator on.
                Guarded<uint16_t> cat(n + 6);
                cat.fill(X);
                cat.data()[0] = 'x';
                cat.data()[1] = 0;
                extstdlib_wcsncat(cat.data(), from, n);
                Units cat_want(n + 6, X);
                cat_want[0] = 'x';
                cat_want[1] = 0;  // kept when n is 0
                for (size_t i = 0; i < n; ++i) cat_want[1 + i] = i < length ? t[i] : 0;
                ASSERT_EQ(units_of(cat.data(), n + 6), cat_want) << name << " " << length;
                ASSERT_TRUE(cat.guards_intact());

                Guarded<uint16_t> whole(length + 4);
                whole.fill(X);
                extstdlib_wcscpy(whole.data(), from);
                ASSERT_EQ(units_of(whole.data(), length + 2), [&] {
                    Units u = w(t);
                    u.push_back(X);
                    return u;
                }()) << name;
                ASSERT_TRUE(whole.guards_intact());
            }
        }
    });
}

// A copy that moves a string towards the start of its own buffer comes out
// as the front-to-back copy, and one whose destination lies inside its source
// rereads the units it wrote, as the unit walk does.
TEST(WideVersionsTest, OverlappingCopiesKeepTheUnitWalksResult) {
    Units buffer = {'a', 'b', 'c', 'd', 'e', 0, X, X, X, X};
    extstdlib_wcscpy(buffer.data(), buffer.data() + 2);
    EXPECT_EQ(buffer, (Units{'c', 'd', 'e', 0, 'e', 0, X, X, X, X}));
    Units bounded = {'a', 'b', 'c', 0, X, X, X, X};
    extstdlib_wcsncpy(bounded.data() + 3, bounded.data(), 4);  // dst on src's terminator
    EXPECT_EQ(bounded, (Units{'a', 'b', 'c', 'a', 'b', 'c', 'a', X}));
    Units shifted = {'a', 'b', 'c', 'd', 0, X};
    extstdlib_wcsncpy(shifted.data(), shifted.data() + 1, 5);
    EXPECT_EQ(shifted, (Units{'b', 'c', 'd', 0, 0, X}));
}

// Every version against the unit walk, the destination overlapping the
// source by up to a few blocks either way; wcscpy only where the walk ends
// (the destination not inside the source's units).
TEST(WideVersionsTest, OverlappingCopiesAgreeWithTheUnitWalk) {
    constexpr long kDeltas[] = {-70, -33, -32, -31, -16, -9, -1, 0, 1, 2, 8, 31, 32, 33, 70};
    Random random(24);
    each_wide_version([&](const char *name) {
        for (size_t length = 0; length <= kMaxLength / 2; ++length) {
            for (const long delta : kDeltas) {
                Units before(3 * kMaxLength, X);
                const size_t src = 100 + random.below(32);
                for (size_t i = 0; i < length; ++i) before[src + i] = random_unit(random);
                before[src + length] = 0;
                const auto dst = static_cast<size_t>(static_cast<long>(src) + delta);
                const size_t n = random.below(length + 40);
                Units want = before;
                copy_bounded_by_walk(&want[dst], &want[src], n);
                Units buffer = before;
                extstdlib_wcsncpy(&buffer[dst], &buffer[src], static_cast<uint32_t>(n));
                ASSERT_EQ(buffer, want) << name << " length " << length << " delta " << delta;
                if (delta > 0 && static_cast<size_t>(delta) <= length) continue;
                want = before;
                for (size_t i = 0; i <= length; ++i) want[dst + i] = before[src + i];
                buffer = before;
                extstdlib_wcscpy(&buffer[dst], &buffer[src]);
                ASSERT_EQ(buffer, want) << name << " length " << length << " delta " << delta;
            }
        }
    });
}

// Strings whose terminator is the last readable unit, a match there, a count
// running into the page with the terminator before it, and a difference on
// the last unit before a page that the other string runs on into.
TEST(WideVersionsTest, NoVersionReadsPastTheTerminatorTheMatchOrTheDifference) {
    PageEnd pa(2 * kMaxLength + 64);
    PageEnd pb(2 * kMaxLength + 64);
    Random random(23);
    each_wide_version([&](const char *name) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            Units t(length);
            for (uint16_t &u : t) u = random_unit(random);
            const uint16_t *s = pa.wide(w(t));
            ASSERT_EQ(extstdlib_wcslen(s), length) << name;
            ASSERT_EQ(extstdlib_wcschr(s, 0), s + length) << name;
            ASSERT_EQ(extstdlib_wcscmp(s, pb.wide(w(t))), 0) << name;
            Units dst(length + 8, X);
            extstdlib_wcsncpy(dst.data(), s,
                              static_cast<uint32_t>(length + 1U + (1U << 20)) & 0xFFFFU);
            if (length == 0) continue;
            Units bare = t;
            bare.back() = 0x4242;
            const auto *unterminated =
                static_cast<const uint16_t *>(pa.place(bare.data(), 2 * length));
            ASSERT_EQ(extstdlib_wcschr(unterminated, 0x4242), ref_wcschr(unterminated, 0x4242))
                << name;
            extstdlib_wcsncpy(dst.data(), unterminated, static_cast<uint32_t>(length));
            ASSERT_EQ(units_of(dst.data(), length), bare) << name;
            Units other = bare;
            other.back() = 0x4243;
            const uint16_t *b = pb.wide(w(other));
            ASSERT_EQ(extstdlib_wcscmp(unterminated, b), -1) << name << " " << length;
            ASSERT_EQ(extstdlib_wcscmp(b, unterminated), 1) << name << " " << length;
        }
    });
}

// Strings of several blocks of every kind ending at a page, so that the
// scans' long strides end, find their match and stop at the count in each of
// the blocks of a stride, at starts of every unit alignment.
TEST(WideVersionsTest, LongStringsEndAndMatchAnywhereInAStride) {
    constexpr size_t kLongest = 1300;
    PageEnd page(2 * kLongest + 64);
    Random random(25);
    each_wide_version([&](const char *name) {
        for (size_t length = kMaxLength / 2; length <= kLongest; length += 11) {
            Units t(length);
            for (uint16_t &u : t) u = random_unit(random);
            const uint16_t *s = page.wide(w(t));
            ASSERT_EQ(extstdlib_wcslen(s), length) << name;
            const uint16_t c = t[random.below(length)];
            ASSERT_EQ(extstdlib_wcschr(s, c), ref_wcschr(s, c)) << name << " " << length;
            const auto *bare = static_cast<const uint16_t *>(page.place(t.data(), 2 * length));
            const size_t n = length - random.below(length / 4);
            Units dst(n + 1, X);
            extstdlib_wcsncpy(dst.data(), bare, static_cast<uint32_t>(n));
            ASSERT_EQ(units_of(dst.data(), n), units_of(bare, n)) << name << " " << length;
            ASSERT_EQ(dst[n], X) << name;
        }
    });
}

}  // namespace
