// Every version of the byte-string scans and compares, and of memchr and
// memcmp, against byte-at-a-time references: random texts at every offset
// from a 64-byte boundary and every length up to 300, then texts and blocks
// that end against an inaccessible page. Each version is forced in turn and
// reached through the export, as a caller reaches it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "marlit_platform.h"
#include "support/text_cases.h"
#include "text/text.h"

namespace {

using marlit::test::each_placement;
using marlit::test::each_version;
using marlit::test::kLetterCounts;
using marlit::test::kMaxLength;
using marlit::test::PageEdge;
using marlit::test::Placed;
using marlit::test::Random;
namespace text = marlit::text;

// ---- The references: one byte at a time ----

size_t ref_strlen(const char *s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

const char *ref_strchr(const char *s, unsigned char c) {
    for (;; ++s) {
        if (static_cast<unsigned char>(*s) == c) return s;
        if (*s == '\0') return nullptr;
    }
}

const char *ref_strrchr(const char *s, unsigned char c) {
    const char *end = s + ref_strlen(s);
    if (c == 0) return end;
    while (end != s) {
        if (static_cast<unsigned char>(*--end) == c) return end;
    }
    return nullptr;
}

int ref_strncmp(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y || i + 1 == n || x == 0) return x - y;
    }
    return 0;
}

int ref_strcmp(const char *a, const char *b) {
    const int d = ref_strncmp(a, b, SIZE_MAX);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

const char *ref_strstr(const char *h, const char *needle) {
    for (;; ++h) {
        size_t i = 0;
        while (needle[i] != '\0' && h[i] == needle[i]) ++i;
        if (needle[i] == '\0') return h;
        if (*h == '\0') return nullptr;
    }
}

const void *ref_memchr(const void *s, unsigned char c, size_t n) {
    const auto *p = static_cast<const unsigned char *>(s);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == c) return p + i;
    }
    return nullptr;
}

int ref_memcmp(const void *a, const void *b, size_t n) {
    const auto *x = static_cast<const unsigned char *>(a);
    const auto *y = static_cast<const unsigned char *>(b);
    for (size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] - y[i];
    }
    return 0;
}

// A byte the text holds at a random place, or one it lacks, or zero.
unsigned char sought_in(const std::string &t, Random &random) {
    switch (random.below(4)) {
        case 0:
            return 0;
        case 1:
            return static_cast<unsigned char>(0x80 | random.below(128));  // mostly absent
        default:
            return t.empty() ? 'a' : static_cast<unsigned char>(t[random.below(t.size())]);
    }
}

// b from a: equal, one byte changed, cut short or made longer.
std::string variant_of(const std::string &a, Random &random, unsigned letters) {
    std::string b = a;
    switch (random.below(5)) {
        case 0:
            break;
        case 1:
        case 2:
            if (!b.empty()) b[random.below(b.size())] = static_cast<char>(random.letter(letters));
            break;
        case 3:
            b.resize(random.below(b.size() + 1));
            break;
        default:
            b += random.text(1 + random.below(40), letters);
            break;
    }
    return b;
}

#define AT(version, offset, length) version.name << " offset " << (offset) << " length " << (length)

// ---- Random texts at every placement ----

TEST(ScanVersionsTest, StrlenStrchrAndStrrchrAgreeWithTheByteWalk) {
    each_version(text::strlen_versions, [](const auto &version) {
        Placed place;
        Random random(1);
        each_placement([&](size_t offset, size_t length) {
            const char *s = place.string(random.text(length, kLetterCounts[length % 5]), offset);
            ASSERT_EQ(cstdlib_strlen(s), length) << AT(version, offset, length);
        });
    });
    each_version(text::strchr_versions, [](const auto &version) {
        Placed place;
        Random random(2);
        each_placement([&](size_t offset, size_t length) {
            const std::string t = random.text(length, kLetterCounts[length % 5]);
            const char *s = place.string(t, offset);
            const unsigned char c = sought_in(t, random);
            ASSERT_EQ(cstdlib_strchr(s, c | 0x300), ref_strchr(s, c))
                << AT(version, offset, length) << " c " << int{c};
        });
    });
    each_version(text::strrchr_versions, [](const auto &version) {
        Placed place;
        Random random(3);
        each_placement([&](size_t offset, size_t length) {
            const std::string t = random.text(length, kLetterCounts[length % 5]);
            const char *s = place.string(t, offset);
            const unsigned char c = sought_in(t, random);
            ASSERT_EQ(cstdlib_strrchr(s, c | 0x300), ref_strrchr(s, c))
                << AT(version, offset, length) << " c " << int{c};
        });
    });
}

TEST(ScanVersionsTest, MemchrAgreesWithTheByteWalk) {
    each_version(text::memchr_versions, [](const auto &version) {
        Placed place;
        Random random(4);
        each_placement([&](size_t offset, size_t length) {
            // Zero bytes too: they end nothing here.
            std::string t = random.text(length, kLetterCounts[length % 5]);
            for (size_t k = 0; k < length / 16; ++k) t[random.below(length)] = '\0';
            const char *s = place.place(t, offset);
            const unsigned char c = sought_in(t, random);
            const size_t n = random.below(length + 1);
            ASSERT_EQ(cstdlib_memchr(s, c, static_cast<uint32_t>(n)), ref_memchr(s, c, n))
                << AT(version, offset, length) << " n " << n << " c " << int{c};
        });
    });
}

TEST(CompareVersionsTest, StrcmpAndStrncmpAgreeWithTheByteWalk) {
    each_version(text::strcmp_versions, [](const auto &version) {
        Placed first;
        Placed second;
        Random random(5);
        each_placement([&](size_t offset, size_t length) {
            const unsigned letters = kLetterCounts[length % 5];
            const std::string t = random.text(length, letters);
            const char *a = first.string(t, offset);
            const char *b = second.string(variant_of(t, random, letters), random.below(64));
            ASSERT_EQ(cstdlib_strcmp(a, b), ref_strcmp(a, b)) << AT(version, offset, length);
            ASSERT_EQ(cstdlib_strcmp(b, a), ref_strcmp(b, a)) << AT(version, offset, length);
        });
    });
    each_version(text::strncmp_versions, [](const auto &version) {
        Placed first;
        Placed second;
        Random random(6);
        each_placement([&](size_t offset, size_t length) {
            const unsigned letters = kLetterCounts[length % 5];
            const std::string t = random.text(length, letters);
            const char *a = first.string(t, offset);
            const char *b = second.string(variant_of(t, random, letters), random.below(64));
            const size_t n = random.below(length + 20);
            ASSERT_EQ(cstdlib_strncmp(a, b, static_cast<uint32_t>(n)), ref_strncmp(a, b, n))
                << AT(version, offset, length) << " n " << n;
            ASSERT_EQ(cstdlib_strncmp(b, a, static_cast<uint32_t>(n)), ref_strncmp(b, a, n))
                << AT(version, offset, length) << " n " << n;
        });
    });
}

TEST(CompareVersionsTest, MemcmpAgreesWithTheByteWalk) {
    each_version(text::memcmp_versions, [](const auto &version) {
        Placed first;
        Placed second;
        Random random(7);
        each_placement([&](size_t offset, size_t length) {
            const unsigned letters = kLetterCounts[length % 5];
            const std::string t = random.text(length, letters);
            std::string u = t;
            if (length != 0 && random.below(3) != 0) {
                const size_t at = random.below(length);
                u[at] = static_cast<char>(u[at] ^ 0x80);
            }
            const char *a = first.place(t, offset);
            const char *b = second.place(u, random.below(64));
            ASSERT_EQ(cstdlib_memcmp(a, b, static_cast<uint32_t>(length)), ref_memcmp(a, b, length))
                << AT(version, offset, length);
        });
    });
}

TEST(SearchVersionsTest, StrstrAgreesWithTheByteWalk) {
    each_version(text::strstr_versions, [](const auto &version) {
        Placed place;
        Random random(8);
        each_placement([&](size_t offset, size_t length) {
            const unsigned letters = kLetterCounts[length % 4];  // small alphabets: near misses
            const std::string t = random.text(length, letters);
            const char *h = place.string(t, offset);
            std::string needle = random.text(random.below(6), letters);
            if (length != 0 && random.below(2) == 0) {
                const size_t at = random.below(length);
                needle = t.substr(at, 1 + random.below(8));
            }
            ASSERT_EQ(cstdlib_strstr(h, needle.c_str()), ref_strstr(h, needle.c_str()))
                << AT(version, offset, length) << " needle " << needle;
        });
    });
}

// ---- Copies ----

// What a copy that measures first and then moves as memmove does leaves in
// the buffer: `len` bytes from src to dst, then zeros up to `n`.
std::string copied(std::string buffer, size_t dst, size_t src, size_t len, size_t n) {
    const std::string from = buffer.substr(src, len);
    buffer.replace(dst, len, from);
    buffer.replace(dst + len, n - len, std::string(n - len, '\0'));
    return buffer;
}

// Destinations this far from the source (negative: below it), overlapping
// it by up to a few blocks either way; and far off in both directions.
constexpr long kDeltas[] = {-130, -65, -64, -63, -33, -32, -17, -16, -9, -1, 0,
                            1,    2,   7,   15,  16,  31,  33,  63,  64, 65, 130};
constexpr size_t kRoomBelow = 400;

// Random texts of every length to 300 at random offsets, the destination at
// each of those distances from the source and apart from it; the whole
// buffer must come out as the byte walk leaves it, every byte around the
// destination as it was.
TEST(CopyVersionsTest, CopiesWriteWhatTheByteWalkWritesWhateverTheOverlap) {
    Random random(13);
    const auto each_case = [&](auto body) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            std::string before =
                random.text(2 * kRoomBelow + 2 * kMaxLength, kLetterCounts[length % 5]);
            const size_t src = kRoomBelow + random.below(64);
            before[src + length] = '\0';
            for (size_t k = 0; k <= std::size(kDeltas) + 1; ++k) {
                size_t dst = src + length + 100 + random.below(64);    // apart, above
                if (k == std::size(kDeltas)) dst = src - length - 90;  // apart, below
                if (k < std::size(kDeltas)) {
                    dst = static_cast<size_t>(static_cast<long>(src) + kDeltas[k]);
                }
                body(before, dst, src, length);
            }
        }
    };
    each_version(text::strcpy_versions, [&](const auto &version) {
        each_case([&](const std::string &before, size_t dst, size_t src, size_t length) {
            std::string buffer = before;
            ASSERT_EQ(cstdlib_strcpy(&buffer[dst], &buffer[src]), &buffer[dst]);
            ASSERT_EQ(buffer, copied(before, dst, src, length + 1, length + 1))
                << version.name << " length " << length << " dst " << dst << " src " << src;
        });
    });
    each_version(text::strncpy_versions, [&](const auto &version) {
        each_case([&](const std::string &before, size_t dst, size_t src, size_t length) {
            const size_t n = random.below(length + 80);
            const size_t len = n < length ? n : length;
            std::string buffer = before;
            ASSERT_EQ(cstdlib_strncpy(&buffer[dst], &buffer[src], static_cast<uint32_t>(n)),
                      &buffer[dst]);
            ASSERT_EQ(buffer, copied(before, dst, src, len, n))
                << version.name << " length " << length << " n " << n << " dst " << dst << " src "
                << src;
        });
    });
    // The joins: a string of up to 40 bytes ends where the copy goes, its
    // terminator outside the source.
    const auto each_join = [&](auto body) {
        each_case([&](std::string before, size_t dst, size_t src, size_t length) {
            if (dst == 0) return;
            const size_t end = dst - 1;
            const size_t head = random.below(end < 40 ? end + 1 : 41);
            if (end >= src && end < src + length) return;
            if (src + length >= end - head && src + length < end) return;
            before[end] = '\0';
            body(before, end - head, end, src, length);
        });
    };
    each_version(text::strcat_versions, [&](const auto &version) {
        each_join(
            [&](const std::string &before, size_t start, size_t end, size_t src, size_t length) {
                std::string buffer = before;
                ASSERT_EQ(cstdlib_strcat(&buffer[start], &buffer[src]), &buffer[start]);
                ASSERT_EQ(buffer, copied(before, end, src, length + 1, length + 1))
                    << version.name << " length " << length << " end " << end << " src " << src;
            });
    });
    each_version(text::strncat_versions, [&](const auto &version) {
        each_join(
            [&](const std::string &before, size_t start, size_t end, size_t src, size_t length) {
                const size_t n = random.below(length + 20);
                const size_t len = n < length ? n : length;
                std::string buffer = before;
                ASSERT_EQ(cstdlib_strncat(&buffer[start], &buffer[src], static_cast<uint32_t>(n)),
                          &buffer[start]);
                ASSERT_EQ(buffer, copied(before, end, src, len, len + 1))
                    << version.name << " length " << length << " n " << n << " end " << end
                    << " src " << src;
            });
    });
}

// ---- Against an inaccessible page ----

// Texts that end on the last readable byte, with the match, the difference
// or the count there too: a version that loads a block past them faults.
TEST(PageEdgeVersionsTest, ScansStopAtTheLastReadableByte) {
    PageEdge edge;
    Random random(9);
    each_version(text::strlen_versions, [&](const auto &version) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            ASSERT_EQ(cstdlib_strlen(edge.string(random.text(length, 26))), length)
                << version.name << " " << length;
        }
    });
    each_version(text::strchr_versions, [&](const auto &version) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            std::string t = random.text(length, 26);
            const char *s = edge.string(t);
            ASSERT_EQ(cstdlib_strchr(s, 0), s + length) << version.name;
            ASSERT_EQ(cstdlib_strchr(s, 0xFF), nullptr) << version.name;
            if (length != 0) {
                t.back() = '!';
                s = edge.string(t);
                ASSERT_EQ(cstdlib_strchr(s, '!'), s + length - 1) << version.name;
            }
        }
    });
    each_version(text::strrchr_versions, [&](const auto &version) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            const std::string t = "!" + random.text(length, 26);
            const char *s = edge.string(t);
            ASSERT_EQ(cstdlib_strrchr(s, '!'), s) << version.name << " " << length;
            ASSERT_EQ(cstdlib_strrchr(s, 0), s + length + 1) << version.name;
        }
    });
    each_version(text::memchr_versions, [&](const auto &version) {
        for (size_t length = 1; length <= kMaxLength; ++length) {
            std::string block = random.text(length, 26);
            block.back() = '!';
            const char *p = edge.block(block);
            // The count runs far past the page; the match comes first.
            ASSERT_EQ(cstdlib_memchr(p, '!', 1U << 30), p + length - 1) << version.name;
            ASSERT_EQ(cstdlib_memchr(p, '#', static_cast<uint32_t>(length)), nullptr)
                << version.name;
            if (length >= 2) {
                block[length / 2] = '!';
                p = edge.block(block);
                ASSERT_EQ(cstdlib_memchr(p, '!', UINT32_MAX), p + length / 2) << version.name;
            }
        }
    });
    each_version(text::strstr_versions, [&](const auto &version) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            const std::string t = random.text(length, 2) + "xyz";
            const char *h = edge.string(t);
            ASSERT_EQ(cstdlib_strstr(h, "xyz"), h + length) << version.name;
            ASSERT_EQ(cstdlib_strstr(h, "xyzw"), nullptr) << version.name;
        }
    });
}

// Sources whose terminator, or whose count's last byte, is the last
// readable byte, and destinations whose last written byte is the last
// writable one.
TEST(PageEdgeVersionsTest, CopiesStopAtTheLastReadableAndWritableByte) {
    PageEdge edge;
    Random random(14);
    std::string out(kMaxLength + 2, 'X');
    const auto check = [&](const char *name, size_t length, const std::string &want) {
        ASSERT_EQ(out.substr(0, want.size()), want) << name << " " << length;
        ASSERT_EQ(out[want.size()], 'X') << name << " " << length;
    };
    each_version(text::strcpy_versions, [&](const auto &version) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            const std::string t = random.text(length, 26);
            out.assign(kMaxLength + 2, 'X');
            cstdlib_strcpy(out.data(), edge.string(t, 0));
            check(version.name, length, t + '\0');
            // Into a destination that ends with the terminator's byte.
            char *dst = edge.block(std::string(length + 1, 'X'), 1);
            cstdlib_strcpy(dst, edge.string(t, 0));
            ASSERT_EQ(std::string(dst, length + 1), t + '\0') << version.name;
        }
    });
    each_version(text::strncpy_versions, [&](const auto &version) {
        for (size_t length = 1; length <= kMaxLength; ++length) {
            const std::string t = random.text(length, 26);
            out.assign(kMaxLength + 2, 'X');
            cstdlib_strncpy(out.data(), edge.block(t, 0), static_cast<uint32_t>(length));
            check(version.name, length, t);
            char *dst = edge.block(std::string(length + 1, 'X'), 1);
            cstdlib_strncpy(dst, edge.string(t.substr(0, length / 2), 0),
                            static_cast<uint32_t>(length + 1));
            ASSERT_EQ(std::string(dst, length + 1),
                      t.substr(0, length / 2) + std::string(length + 1 - length / 2, '\0'))
                << version.name;
        }
    });
    each_version(text::strcat_versions, [&](const auto &version) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            const std::string t = random.text(length, 26);
            out.assign(kMaxLength + 2, 'X');
            out[0] = '\0';
            cstdlib_strcat(out.data(), edge.string(t, 0));
            check(version.name, length, t + '\0');
            char *dst = edge.block("ab" + std::string(length + 1, 'X'), 1);
            dst[2] = '\0';
            cstdlib_strcat(dst, edge.string(t, 0));
            ASSERT_EQ(std::string(dst, length + 3), "ab" + t + '\0') << version.name;
        }
    });
    each_version(text::strncat_versions, [&](const auto &version) {
        for (size_t length = 1; length <= kMaxLength; ++length) {
            const std::string t = random.text(length, 26);
            out.assign(kMaxLength + 2, 'X');
            out[0] = '\0';
            cstdlib_strncat(out.data(), edge.block(t, 0), static_cast<uint32_t>(length));
            check(version.name, length, t + '\0');
            char *dst = edge.block(std::string(length + 1, 'X'), 1);
            dst[0] = '\0';
            cstdlib_strncat(dst, edge.string(t, 0), UINT32_MAX);
            ASSERT_EQ(std::string(dst, length + 1), t + '\0') << version.name;
        }
    });
}

TEST(PageEdgeVersionsTest, ComparesStopAtTheLastReadableByte) {
    PageEdge edge;
    Random random(10);
    each_version(text::strcmp_versions, [&](const auto &version) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            const std::string t = random.text(length, 26);
            const char *a = edge.string(t, 0);
            const char *b = edge.string(t, 1);
            ASSERT_EQ(cstdlib_strcmp(a, b), 0) << version.name << " " << length;
            // One of them longer, ending at the page too: the shorter one's
            // terminator is its last readable byte.
            const char *c = edge.string(t + "q", 1);
            ASSERT_EQ(cstdlib_strcmp(a, c), -1) << version.name << " " << length;
            ASSERT_EQ(cstdlib_strcmp(c, a), 1) << version.name << " " << length;
        }
    });
    Placed other;
    each_version(text::strncmp_versions, [&](const auto &version) {
        for (size_t length = 1; length <= kMaxLength; ++length) {
            // Blocks without terminators, the count ending on the last byte.
            const std::string t = random.text(length, 26);
            const char *a = edge.block(t, 0);
            std::string u = t;
            const char *b = edge.block(u, 1);
            const auto n = static_cast<uint32_t>(length);
            ASSERT_EQ(cstdlib_strncmp(a, b, n), 0) << version.name << " " << length;
            u.back() = static_cast<char>(u.back() + 1);
            b = edge.block(u, 1);
            ASSERT_EQ(cstdlib_strncmp(a, b, n), -1) << version.name << " " << length;
            // The other with more after the count, at every offset from a
            // block boundary: nothing of a past the count's end is read,
            // whichever of the two starts further into its block.
            for (size_t offset = 0; offset < 64; ++offset) {
                const char *c = other.string(t + "more", offset);
                ASSERT_EQ(cstdlib_strncmp(a, c, n), 0)
                    << version.name << " " << length << " " << offset;
                ASSERT_EQ(cstdlib_strncmp(c, a, n), 0)
                    << version.name << " " << length << " " << offset;
            }
        }
    });
    each_version(text::memcmp_versions, [&](const auto &version) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            const std::string t = random.text(length, 26);
            const char *a = edge.block(t, 0);
            const char *b = edge.block(t, 1);
            ASSERT_EQ(cstdlib_memcmp(a, b, static_cast<uint32_t>(length)), 0) << version.name;
        }
    });
}

// A difference just before a page that the other string runs on into: the
// byte walk never reads that page, so no version may.
TEST(PageEdgeVersionsTest, ComparesStopBeforeAPageTheWalkNeverReaches) {
    PageEdge edge;
    // a: a block running off the page's end without a terminator; b: differs
    // from it at the last byte before the page, as a string or as a block
    // that ends there too.
    const auto differing_at_the_edge = [&](size_t length, bool b_terminated) {
        const char *a = edge.block(std::string(length, 'm'), 0);
        std::string other(length, 'm');
        other.back() = 'n';
        const char *b = b_terminated ? edge.string(other, 1) : edge.block(other, 1);
        return std::pair{a, b};
    };
    each_version(text::strcmp_versions, [&](const auto &version) {
        for (size_t length = 1; length <= kMaxLength; ++length) {
            const auto [a, b] = differing_at_the_edge(length, true);
            ASSERT_EQ(cstdlib_strcmp(a, b), -1) << version.name << " " << length;
            ASSERT_EQ(cstdlib_strcmp(b, a), 1) << version.name << " " << length;
        }
    });
    each_version(text::strncmp_versions, [&](const auto &version) {
        for (size_t length = 1; length <= kMaxLength; ++length) {
            const auto [a, b] = differing_at_the_edge(length, true);
            ASSERT_EQ(cstdlib_strncmp(a, b, 1U << 30), -1) << version.name << " " << length;
            ASSERT_EQ(cstdlib_strncmp(b, a, 1U << 30), 1) << version.name << " " << length;
        }
    });
    each_version(text::memcmp_versions, [&](const auto &version) {
        for (size_t length = 1; length <= kMaxLength; ++length) {
            // Both blocks end at the page; the count runs on past it.
            const auto [a, b] = differing_at_the_edge(length, false);
            ASSERT_EQ(cstdlib_memcmp(a, b, 1U << 30), -1) << version.name << " " << length;
            ASSERT_EQ(cstdlib_memcmp(b, a, 1U << 30), 1) << version.name << " " << length;
        }
    });
}

// ---- Short moves and fills ----

// memmove's result: the source as it was before the call; memcpy's: a byte
// at a time from the lowest address.
std::string moved(std::string buffer, size_t dst, size_t src, size_t n, bool forward) {
    if (forward) {
        for (size_t i = 0; i < n; ++i) buffer[dst + i] = buffer[src + i];
    } else {
        const std::string copy = buffer.substr(src, n);
        buffer.replace(dst, n, copy);
    }
    return buffer;
}

// Every length to 300 (the versions do up to 256 themselves), every overlap
// within 40 bytes either way and disjoint blocks, both offsets varied; the
// bytes around the destination must stay as they were.
TEST(BlockVersionsTest, MovesAgreeWithTheByteWalkWhateverTheOverlap) {
    Random random(11);
    each_version(text::short_moves, [&](const auto &version) {
        for (size_t n = 0; n <= kMaxLength; ++n) {
            for (int delta = -41; delta <= 41; ++delta) {
                const bool disjoint = delta == 41 || delta == -41;
                const size_t src = 64 + random.below(64);
                const size_t dst = disjoint ? src + (delta > 0 ? n + 7 : 0) + 400
                                            : static_cast<size_t>(static_cast<long>(src) + delta);
                const std::string before =
                    random.text(dst + n + 64 > src + n + 64 ? dst + n + 64 : src + n + 64, 0);
                std::string buffer = before;
                cstdlib_memmove(&buffer[dst], &buffer[src], static_cast<uint32_t>(n));
                ASSERT_EQ(buffer, moved(before, dst, src, n, false))
                    << version.name << " memmove n " << n << " delta " << delta;
                buffer = before;
                cstdlib_memcpy(&buffer[dst], &buffer[src], static_cast<uint32_t>(n));
                ASSERT_EQ(buffer, moved(before, dst, src, n, true))
                    << version.name << " memcpy n " << n << " delta " << delta;
            }
        }
    });
}

TEST(BlockVersionsTest, FillsWriteExactlyTheirBytes) {
    Random random(12);
    each_version(text::short_fills, [&](const auto &version) {
        for (size_t n = 0; n <= kMaxLength; ++n) {
            for (size_t offset = 0; offset < 64; offset += 5) {
                const std::string before = random.text(offset + n + 32, 0);
                std::string buffer = before;
                const int c = 0x100 | static_cast<int>(random.below(256));
                cstdlib_memset(&buffer[offset], c, static_cast<uint32_t>(n));
                std::string expected = before;
                expected.replace(offset, n, std::string(n, static_cast<char>(c)));
                ASSERT_EQ(buffer, expected) << version.name << " n " << n << " offset " << offset;
            }
        }
    });
}

}  // namespace
