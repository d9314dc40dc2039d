// Cases for the differential tests of the string and memory routines: each
// version a routine has on this processor forced in turn, random texts at
// every alignment from a 64-byte boundary and every length up to kMaxLength,
// and texts and blocks that end against an inaccessible page.
#ifndef MARLIT_TESTS_TEXT_CASES_H
#define MARLIT_TESTS_TEXT_CASES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/memory_fixtures.h"
#include "text/text.h"

namespace marlit::test {

inline constexpr size_t kMaxLength = 300;
inline constexpr size_t kAlignments = 64;

// Makes the export use one version for as long as it lives.
template <typename Fn>
class Forced {
public:
    Forced(const text::Versions<Fn> &versions, Fn run) : versions_(versions) {
        versions_.force(run);
    }
    Forced(const Forced &) = delete;
    Forced &operator=(const Forced &) = delete;
    ~Forced() { versions_.force(nullptr); }

private:
    const text::Versions<Fn> &versions_;
};

// Runs body(version) once for every version this processor runs, with the
// export forced to that version meanwhile.
template <typename Fn, typename Body>
void each_version(const text::Versions<Fn> &versions, Body body) {
    for (const text::Version<Fn> &version : versions.runnable()) {
        const Forced<Fn> forced(versions, version.run);
        body(version);
    }
}

// Makes the export use its k-th runnable version, or its last when it has
// fewer; says whether it had a k-th.
template <typename Fn>
bool force_kth(const text::Versions<Fn> &versions, size_t k) {
    const auto runnable = versions.runnable();
    versions.force(runnable[k < runnable.size() ? k : runnable.size() - 1].run);
    return k < runnable.size();
}

// Every routine that has versions made to use its k-th (or its last); false
// once none has a k-th, the choices then handed back. For programs that run
// whole families once per k: for (size_t k = 0; force_each_kth(k); ++k) ...
inline bool force_each_kth(size_t k) {
    bool any = false;
    any |= force_kth(text::strlen_versions, k);
    any |= force_kth(text::strchr_versions, k);
    any |= force_kth(text::strrchr_versions, k);
    any |= force_kth(text::strcmp_versions, k);
    any |= force_kth(text::strncmp_versions, k);
    any |= force_kth(text::strstr_versions, k);
    any |= force_kth(text::memchr_versions, k);
    any |= force_kth(text::memcmp_versions, k);
    any |= force_kth(text::short_moves, k);
    any |= force_kth(text::short_fills, k);
    any |= force_kth(text::strspn_versions, k);
    any |= force_kth(text::strcspn_versions, k);
    any |= force_kth(text::wcslen_versions, k);
    any |= force_kth(text::wcsnlen_versions, k);
    any |= force_kth(text::wcschr_versions, k);
    any |= force_kth(text::wcscmp_versions, k);
    any |= force_kth(text::stricmp_versions, k);
    any |= force_kth(text::strnicmp_versions, k);
    any |= force_kth(text::strcpy_versions, k);
    any |= force_kth(text::strcat_versions, k);
    any |= force_kth(text::strncpy_versions, k);
    any |= force_kth(text::strncat_versions, k);
    any |= force_kth(text::wcscpy_versions, k);
    any |= force_kth(text::wcsncpy_versions, k);
    if (!any) {
        text::strlen_versions.force(nullptr);
        text::strchr_versions.force(nullptr);
        text::strrchr_versions.force(nullptr);
        text::strcmp_versions.force(nullptr);
        text::strncmp_versions.force(nullptr);
        text::strstr_versions.force(nullptr);
        text::memchr_versions.force(nullptr);
        text::memcmp_versions.force(nullptr);
        text::short_moves.force(nullptr);
        text::short_fills.force(nullptr);
        text::strspn_versions.force(nullptr);
        text::strcspn_versions.force(nullptr);
        text::wcslen_versions.force(nullptr);
        text::wcsnlen_versions.force(nullptr);
        text::wcschr_versions.force(nullptr);
        text::wcscmp_versions.force(nullptr);
        text::stricmp_versions.force(nullptr);
        text::strnicmp_versions.force(nullptr);
        text::strcpy_versions.force(nullptr);
        text::strcat_versions.force(nullptr);
        text::strncpy_versions.force(nullptr);
        text::strncat_versions.force(nullptr);
        text::wcscpy_versions.force(nullptr);
        text::wcsncpy_versions.force(nullptr);
    }
    return any;
}

// Runs body(offset, length) for every offset 0-63 from a 64-byte boundary and
// every length 0-300.
template <typename Body>
void each_placement(Body body) {
    for (size_t offset = 0; offset < kAlignments; ++offset) {
        for (size_t length = 0; length <= kMaxLength; ++length) body(offset, length);
    }
}

// A small fast generator, the same sequence on every target.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 16);
    }
    size_t below(size_t n) { return n == 0 ? 0 : next() % n; }
    // A byte from the first `letters` letters from 'a', or any non-zero byte
    // when letters is 0; few letters give many matches and long equal runs.
    unsigned char letter(unsigned letters) {
        if (letters == 0) return static_cast<unsigned char>(1 + next() % 255);
        return static_cast<unsigned char>('a' + next() % letters);
    }
    // `length` bytes, none of them zero.
    std::string text(size_t length, unsigned letters) {
        std::string s(length, '\0');
        for (char &c : s) c = static_cast<char>(letter(letters));
        return s;
    }

private:
    uint64_t state_;
};

// The alphabets the random texts are drawn from, smallest first.
inline constexpr unsigned kLetterCounts[] = {1, 2, 4, 26, 0};

// Room for a text at any offset from a 64-byte boundary. What follows the
// text is filled with non-zero bytes, so a version that takes bytes past the
// text's end into its result gives a wrong one.
class Placed {
public:
    static constexpr size_t kRoom = kAlignments + kMaxLength + 2 * kAlignments;

    // Copies `bytes` to `offset` bytes after a 64-byte boundary.
    char *place(const std::string &bytes, size_t offset) {
        char *at = base() + offset;
        std::memset(base(), 0x5A, kRoom);
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }
    // The same with a terminator added.
    char *string(const std::string &text, size_t offset) {
        return place(text + std::string(1, '\0'), offset);
    }

private:
    char *base() {
        const auto a = reinterpret_cast<uintptr_t>(storage_);
        return storage_ + ((kAlignments - a % kAlignments) % kAlignments);
    }
    char storage_[kRoom + kAlignments];
};

// Strings and blocks that end at the last byte before an inaccessible page,
// each operand in a region of its own.
class PageEdge {
public:
    PageEdge() : first_(kMaxLength + 8), second_(kMaxLength + 8) {}
    // A string whose terminator is the last readable byte.
    char *string(const std::string &text, int which = 0) {
        return region(which).string(text.c_str());
    }
    // Bytes whose last one is the last readable byte.
    char *block(const std::string &bytes, int which = 0) {
        return static_cast<char *>(region(which).place(bytes.data(), bytes.size()));
    }

private:
    PageEnd &region(int which) { return which == 0 ? first_ : second_; }
    PageEnd first_;
    PageEnd second_;
};

}  // namespace marlit::test

#endif  // MARLIT_TESTS_TEXT_CASES_H
