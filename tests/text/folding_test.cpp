/*
 * Compares three lower-casing functions, depes_tolower, zent_tolower and zent_towlower, with
 * tables written out here as rows of ranges and single values. expand() turns the rows into a map
 * holding only the units that change, and expected() returns any other unit unchanged. Each
 * function is run over every input below kScanEnd, and short lists of edge cases then name the
 * boundaries and some values far above the scan.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "marlit_platform.h"

namespace {

// One row of a folding table: the code units first..last of the given parity
// move to unit + delta, or, for a single value, to `to`.
enum class Which { kAll, kEven, kOdd, kSingle };

// Ranges use delta and ignore to; single values use to and ignore delta. Both ends of a range are
// inclusive.
struct Row {
    uint32_t first;
    uint32_t last;
    Which which;
    int32_t delta;
    uint32_t to;
};

constexpr Row add(uint32_t first, uint32_t last, int32_t delta, Which which = Which::kAll) {
    return {first, last, which, delta, 0};
}
constexpr Row single(uint32_t from, uint32_t to) { return {from, from, Which::kSingle, 0, to}; }

// Single values are listed first and win over a range that covers them.
std::map<uint32_t, uint32_t> expand(const std::vector<Row> &rows) {
    std::map<uint32_t, uint32_t> m;
    for (const Row &r : rows) {
        for (uint32_t c = r.first; c <= r.last; ++c) {
            if (r.which == Which::kEven && c % 2 != 0) continue;
            if (r.which == Which::kOdd && c % 2 == 0) continue;
            const uint32_t to =
                r.which == Which::kSingle ? r.to : c + static_cast<uint32_t>(r.delta);
            m.emplace(c, to);
        }
    }
    return m;
}

const std::map<uint32_t, uint32_t> &cp437() {
    // Built once, on the first call; the scans look it up for every input.
    static const auto m = expand({
        add(0x41, 0x5A, 32),
        single(0x80, 0x87),
        single(0x8E, 0x84),
        single(0x8F, 0x86),
        single(0x90, 0x82),
        single(0x92, 0x91),
        single(0x99, 0x94),
        single(0x9A, 0x81),
        single(0xA5, 0xA4),
    });
    return m;
}

// The upper range is split to leave 0xD7 out, as it has no lower-case partner.
const std::map<uint32_t, uint32_t> &cp1252() {
    static const auto m = expand({
        add(0x41, 0x5A, 32),
        single(0x8A, 0x9A),
        single(0x8C, 0x9C),
        single(0x9F, 0xFF),
        add(0xC0, 0xD6, 32),
        add(0xD8, 0xDE, 32),
    });
    return m;
}

// Alternating stretches hold upper and lower case in neighbouring units, hence a delta of 1 with a
// parity: 0x100 goes to 0x101, while 0x101 stays. The parity flips at 0x139 and back at 0x14A, so
// it has to be given for each range.
const std::map<uint32_t, uint32_t> &utf16() {
    static const auto m = expand({
        single(0x130, 0x69),
        single(0x178, 0xFF),
        add(0x41, 0x5A, 32),
        add(0xC0, 0xD6, 32),
        add(0xD8, 0xDE, 32),
        add(0x100, 0x136, 1, Which::kEven),
        add(0x139, 0x147, 1, Which::kOdd),
        add(0x14A, 0x176, 1, Which::kEven),
        add(0x179, 0x17D, 1, Which::kOdd),
        add(0x386, 0x386, 38),
        add(0x388, 0x38A, 37),
        add(0x38C, 0x38C, 64),
        add(0x38E, 0x38F, 63),
        add(0x391, 0x3A1, 32),
        add(0x3A3, 0x3AB, 32),
        add(0x400, 0x40F, 80),
        add(0x410, 0x42F, 32),
        add(0x460, 0x480, 1, Which::kEven),
        add(0x48C, 0x4BE, 1, Which::kEven),
        add(0x4C1, 0x4C1, 1),
        add(0x4C3, 0x4C3, 1),
        add(0x4C7, 0x4C7, 1),
        add(0x4CB, 0x4CB, 1),
        add(0x4D0, 0x4F4, 1, Which::kEven),
        add(0x4F8, 0x4F8, 1),
    });
    return m;
}

// Twice the 16-bit range, so the scans also cover inputs with a bit set above the low 16.
constexpr uint32_t kScanEnd = 0x20000;

uint32_t expected(const std::map<uint32_t, uint32_t> &m, uint32_t c) {
    const auto it = m.find(c);
    return it == m.end() ? c : it->second;
}

// Guards the tables themselves, since a mistyped range or an overlapping row changes the number of
// entries. For cp437() it is 26 letters and 8 single values, 34 in all.
TEST(FoldingTest, IndependentTablesHaveTheDocumentedSizes) {
    EXPECT_EQ(cp437().size(), 34U);
    EXPECT_EQ(cp1252().size(), 59U);
    EXPECT_EQ(utf16().size(), 267U);
}

TEST(FoldingTest, Cp437MatchesTheTableForEveryInput) {
    uint32_t changed = 0;
    for (uint32_t c = 0; c < kScanEnd; ++c) {
        const uint32_t got = depes_tolower(c);
        ASSERT_EQ(got, expected(cp437(), c)) << std::hex << c;
        if (got != c) ++changed;
    }
    // Equals the table size because no row maps a unit to itself.
    EXPECT_EQ(changed, 34U);
}

TEST(FoldingTest, Cp1252MatchesTheTableForEveryInput) {
    uint32_t changed = 0;
    for (uint32_t c = 0; c < kScanEnd; ++c) {
        const uint32_t got = zent_tolower(c);
        ASSERT_EQ(got, expected(cp1252(), c)) << std::hex << c;
        if (got != c) ++changed;
    }
    EXPECT_EQ(changed, 59U);
}

TEST(FoldingTest, Utf16MatchesTheTableForEveryInput) {
    uint32_t changed = 0;
    for (uint32_t c = 0; c < 0x10000; ++c) {
        // The result has 16 bits, so this scan stops at 0xFFFF; larger inputs are truncated and
        // get their own loop below.
        const uint16_t got = zent_towlower(c);
        ASSERT_EQ(got, expected(utf16(), c)) << std::hex << c;
        if (got != c) ++changed;
    }
    EXPECT_EQ(changed, 267U);
    // Above 0xFFFF nothing folds: the low 16 bits come back as they are.
    for (uint32_t c = 0x10000; c < kScanEnd; ++c) {
        ASSERT_EQ(zent_towlower(c), static_cast<uint16_t>(c)) << std::hex << c;
    }
}

struct Case {
    uint32_t in;
    uint32_t out;
};

// Unlike the cstdlib_ case mappers, this function looks at the whole value: 0x141 stays as it is
// although its low byte is a letter, and a sign-extended byte is not folded either.
TEST(FoldingTest, Cp437EdgeCases) {
    const Case cases[] = {
        {0x41, 0x61},
        {0x5A, 0x7A},
        {0x80, 0x87},
        {0xA5, 0xA4},
        {0x87, 0x87},
        {0x9D, 0x9D},
        {0xE4, 0xE4},
        {0xE2, 0xE2},
        {0x141, 0x141},
        {0xFFFFFF80, 0xFFFFFF80},  // -128: the byte 0x80 sign-extended
        {0xFFFFFFC1, 0xFFFFFFC1},
    };
    for (const Case &c : cases) EXPECT_EQ(depes_tolower(c.in), c.out) << std::hex << c.in;
}

TEST(FoldingTest, Cp1252EdgeCases) {
    const Case cases[] = {
        {0x9F, 0xFF}, {0x8A, 0x9A},   {0x8C, 0x9C},   {0xC0, 0xE0},
        {0xDE, 0xFE}, {0xD7, 0xD7},   {0xDF, 0xDF},   {0x8E, 0x8E},
        {0xFF, 0xFF}, {0x141, 0x141}, {0x1C0, 0x1C0}, {0xFFFFFFC0, 0xFFFFFFC0},
    };
    for (const Case &c : cases) EXPECT_EQ(zent_tolower(c.in), c.out) << std::hex << c.in;
}

// Many of these inputs lie just outside a range or in a gap between two, such as 0x3A2 and 0x48A.
// Inputs above 0xFFFF are cut to 16 bits but not folded afterwards: 0x10041 gives 0x41, not 0x61.
TEST(FoldingTest, Utf16EdgeCases) {
    const Case cases[] = {
        {0x130, 0x69},   {0x178, 0xFF},    {0x100, 0x101},       {0x101, 0x101},   {0x131, 0x131},
        {0x136, 0x137},  {0x137, 0x137},   {0x138, 0x138},       {0x139, 0x13A},   {0x148, 0x148},
        {0x149, 0x149},  {0x17F, 0x17F},   {0xD7, 0xD7},         {0xDF, 0xDF},     {0x386, 0x3AC},
        {0x387, 0x387},  {0x390, 0x390},   {0x3A2, 0x3A2},       {0x3D8, 0x3D8},   {0x401, 0x451},
        {0x42F, 0x44F},  {0x481, 0x481},   {0x48A, 0x48A},       {0x4C0, 0x4C0},   {0x4C5, 0x4C5},
        {0x4F6, 0x4F6},  {0x4F8, 0x4F9},   {0x4FA, 0x4FA},       {0xD800, 0xD800}, {0xFF21, 0xFF21},
        {0x10041, 0x41}, {0x10130, 0x130}, {0xFFFFFFC0, 0xFFC0},
    };
    for (const Case &c : cases) EXPECT_EQ(zent_towlower(c.in), c.out) << std::hex << c.in;
}

}  // namespace
