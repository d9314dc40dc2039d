// Every export, with the real Linux host layer, under an allocator that counts:
// the library's own code allocates nothing. The only allocations allowed are
// the C library's own stream buffers, each listed below with its reason.
//
// This binary replaces malloc and its relatives (the C library allows that)
// and hands every request on to the C library's allocator. It runs in a
// process of its own, so that nothing has set up the C library's time-zone
// or stream state before the calls are counted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "marlit_platform.h"

extern "C" {
// The C library's own entry points, declared by hand. The replacements below must forward to
// these: calling malloc from inside malloc would recurse without end.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);
}

namespace {

// Both atomics are constant-initialized, so they already hold their values when start-up code
// calls malloc before any constructor in this program has run.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

// Runs inside every counted allocator call, so it must not allocate itself. Requests made while
// counting is off pass through without a trace.
void note() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}

}  // namespace

// operator new and the C++ library reach these too.
extern "C" {
void *malloc(size_t size) {
    note();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
    note();
    return __libc_calloc(count, size);
}
// Counted on each request, even one that shrinks a block or could be met in place, because the
// test asks for no requests at all.
void *realloc(void *p, size_t size) {
    note();
    return __libc_realloc(p, size);
}
void *memalign(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
// Forwards to the same C library function as memalign, since both take an alignment and a size and
// return the block.
void *aligned_alloc(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **p, size_t alignment, size_t size) {
    note();
    *p = __libc_memalign(alignment, size);
    // This function reports failure through its return value, so ENOMEM is returned here and not
    // stored in errno.
    return *p != nullptr ? 0 : ENOMEM;
}
// Not counted, since releasing memory is no allocation. It has to be replaced along with the
// others so that each block goes back to the allocator it came from.
void free(void *p) { __libc_free(p); }
}

namespace {

// One step of the test. The same export may appear in several steps when its first call and its
// later calls behave differently, as with the first write to a stream.
struct Call {
    std::string name;  // the export called, as in the export table
    // Building a std::function may allocate to hold its captures; that happens while the table is
    // built, before counting starts. Running it does not.
    std::function<void()> run;
    const char *allowed;  // why the C library may allocate here, or null
};

// Subtraction gives the order directly. It cannot overflow here because the values compared lie
// between 0 and 63.
int32_t by_int(const void *a, const void *b) {
    return *static_cast<const int32_t *>(a) - *static_cast<const int32_t *>(b);
}

// Expands the export table with a macro that turns each entry into one insert, so an export added
// to the table is at once expected by the test. The ordinal and family are ignored.
std::set<std::string> export_names() {
    std::set<std::string> names;
#define MARLIT_EXPORT(ordinal, name, family) names.insert(#name);
#include "frame/exports.inc"
#undef MARLIT_EXPORT
    return names;
}

TEST(NoAllocationTest, NoExportAllocatesButTheCLibrarysStreams) {
    // Everything the calls need is set up before counting starts.
    std::string dir = ::testing::TempDir() + "marlit_alloc_XXXXXX";
    // mkdtemp replaces the X's in the buffer it is given, so dir holds the real directory name
    // afterwards and the paths below must be built after this call.
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string text_path = dir + "/text.log";
    const std::string binary_path = dir + "/data.bin";
    const std::string doomed = dir + "/doomed";
    // An empty file for wce__wremove to delete. The clean-up at the end does not remove it, and
    // rmdir works only on a directory that is already empty.
    FILE *made = std::fopen(doomed.c_str(), "w");
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(std::fclose(made), 0);
    // Widens the path one byte to one 16-bit unit, which is correct for an ASCII path. The
    // iterators leave out the terminator, so it is added by hand.
    std::vector<uint16_t> doomed_wide(doomed.begin(), doomed.end());
    doomed_wide.push_back(0);
    // setenv allocates memory for the new entry, so it has to happen before counting starts.
    ASSERT_EQ(::setenv("MARLIT_REGISTRY", MARLIT_SAMPLE_REGISTRY, 1), 0);
    ASSERT_EQ(std::fflush(stdout), 0);

    const char *tf = text_path.c_str();
    const char *bf = binary_path.c_str();
    std::array<char, 256> s{};
    std::array<char, 256> t{};
    std::array<uint16_t, 64> w{};
    const std::array<uint16_t, 4> abc = {'a', 'b', 'c', 0};
    const uint16_t *wide_abc = abc.data();
    std::array<int32_t, 64> numbers{};
    // Since 37 and 64 share no factor, this gives each number from 0 to 63 exactly once in mixed
    // order: 0, 37, 10, 47 and so on. The key 12 is therefore present for the searches.
    for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int32_t>((i * 37) % 64);
    const int32_t key = 12;
    QKTimer timer{};
    char *end = nullptr;
    void *area = nullptr;
    int32_t area_count = 0;
    uint32_t swapped = 0x01020304;

    // The steps run in this order and share the buffers above. The copy into s comes before the
    // append and the searches in it, zent_qsort comes before the two binary searches that need
    // sorted numbers, and each dbg_ file is opened before it is written and closed last. Moving a
    // step can change what a later one does, and with it where the stream allocations fall.
    const std::vector<Call> calls = {
        // Timers and the clock first: a clock built on the C library's
        // calendar functions would set up its time-zone state here.
        {"_QKTimer_ImplGetTime", [] { (void)_QKTimer_ImplGetTime(); }, nullptr},
        {"QKTimer_Init", [&] { QKTimer_Init(&timer); }, nullptr},
        {"QKTimer_Start", [&] { (void)QKTimer_Start(&timer); }, nullptr},
        {"QKTimer_Stop", [&] { (void)QKTimer_Stop(&timer); }, nullptr},
        {"QKTimer_Reset", [&] { QKTimer_Reset(&timer); }, nullptr},
        {"Platform_GetByteOrder", [] { (void)Platform_GetByteOrder(); }, nullptr},
        {"Platform_GetStringFormat", [] { (void)Platform_GetStringFormat(); }, nullptr},
        {"Platform_NeedByteSwap", [] { (void)Platform_NeedByteSwap(2); }, nullptr},
        {"Platform_Swap", [&] { Platform_Swap(&swapped, 1, 4); }, nullptr},
        {"velk_BorrowGlobalVarPtr", [&] { velk_BorrowGlobalVarPtr(&area, &area_count); }, nullptr},
        {"cstdlib_assert_", [] { cstdlib_assert_(0); }, nullptr},
        {"cstdlib_isalnum", [] { (void)cstdlib_isalnum('a'); }, nullptr},
        {"cstdlib_isalpha", [] { (void)cstdlib_isalpha('a'); }, nullptr},
        {"cstdlib_iscntrl", [] { (void)cstdlib_iscntrl(1); }, nullptr},
        {"cstdlib_isdigit", [] { (void)cstdlib_isdigit('1'); }, nullptr},
        {"cstdlib_isgraph", [] { (void)cstdlib_isgraph('!'); }, nullptr},
        {"cstdlib_islower", [] { (void)cstdlib_islower('a'); }, nullptr},
        {"cstdlib_isprint", [] { (void)cstdlib_isprint(' '); }, nullptr},
        {"cstdlib_ispunct", [] { (void)cstdlib_ispunct('.'); }, nullptr},
        {"cstdlib_isspace", [] { (void)cstdlib_isspace(' '); }, nullptr},
        {"cstdlib_isupper", [] { (void)cstdlib_isupper('A'); }, nullptr},
        {"cstdlib_isxdigit", [] { (void)cstdlib_isxdigit('f'); }, nullptr},
        {"cstdlib_tolower", [] { (void)cstdlib_tolower('A'); }, nullptr},
        {"cstdlib_toupper", [] { (void)cstdlib_toupper('a'); }, nullptr},
        {"depes_tolower", [] { (void)depes_tolower(0xC9); }, nullptr},
        {"zent_tolower", [] { (void)zent_tolower(0x80); }, nullptr},
        {"zent_towlower", [] { (void)zent_towlower(0x0410); }, nullptr},
        {"cstdlib_strcpy", [&] { cstdlib_strcpy(s.data(), "Hello, "); }, nullptr},
        {"cstdlib_strcat", [&] { cstdlib_strcat(s.data(), "world"); }, nullptr},
        {"cstdlib_strncpy", [&] { cstdlib_strncpy(t.data(), "hello", 8); }, nullptr},
        {"cstdlib_strncat", [&] { cstdlib_strncat(t.data(), " there", 3); }, nullptr},
        {"cstdlib_strlen", [&] { (void)cstdlib_strlen(s.data()); }, nullptr},
        {"cstdlib_strcmp", [&] { (void)cstdlib_strcmp(s.data(), t.data()); }, nullptr},
        {"cstdlib_strncmp", [&] { (void)cstdlib_strncmp(s.data(), t.data(), 4); }, nullptr},
        {"cstdlib_strchr", [&] { (void)cstdlib_strchr(s.data(), 'w'); }, nullptr},
        {"cstdlib_strrchr", [&] { (void)cstdlib_strrchr(s.data(), 'l'); }, nullptr},
        {"cstdlib_strstr", [&] { (void)cstdlib_strstr(s.data(), "wor"); }, nullptr},
        {"cstdlib_strspn", [&] { (void)cstdlib_strspn(s.data(), "Hel"); }, nullptr},
        {"cstdlib_strcspn", [&] { (void)cstdlib_strcspn(s.data(), ","); }, nullptr},
        {"cstdlib_strpbrk", [&] { (void)cstdlib_strpbrk(s.data(), "ow"); }, nullptr},
        {"QK_stricmp", [&] { (void)QK_stricmp(s.data(), t.data()); }, nullptr},
        {"QK_strnicmp", [&] { (void)QK_strnicmp(s.data(), t.data(), 3); }, nullptr},
        {"cstdlib_memcmp", [&] { (void)cstdlib_memcmp(s.data(), t.data(), 200); }, nullptr},
        {"cstdlib_memcpy", [&] { cstdlib_memcpy(t.data(), s.data(), 200); }, nullptr},
        {"cstdlib_memmove", [&] { cstdlib_memmove(t.data() + 1, t.data(), 200); }, nullptr},
        {"cstdlib_memset", [&] { cstdlib_memset(t.data(), 'x', 100); }, nullptr},
        {"cstdlib_memchr", [&] { (void)cstdlib_memchr(t.data(), 'y', 200); }, nullptr},
        {"extstdlib_wcscpy", [&] { extstdlib_wcscpy(w.data(), wide_abc); }, nullptr},
        {"extstdlib_wcscat", [&] { extstdlib_wcscat(w.data(), wide_abc); }, nullptr},
        {"extstdlib_wcsncpy", [&] { extstdlib_wcsncpy(w.data() + 20, wide_abc, 6); }, nullptr},
        {"extstdlib_wcsncat", [&] { extstdlib_wcsncat(w.data(), wide_abc, 2); }, nullptr},
        {"extstdlib_wcslen", [&] { (void)extstdlib_wcslen(w.data()); }, nullptr},
        {"extstdlib_wcscmp", [&] { (void)extstdlib_wcscmp(w.data(), wide_abc); }, nullptr},
        {"extstdlib_wcschr", [&] { (void)extstdlib_wcschr(w.data(), 'c'); }, nullptr},
        {"cstdlib_abs", [] { (void)cstdlib_abs(-5); }, nullptr},
        {"cstdlib_labs", [] { (void)cstdlib_labs(-5); }, nullptr},
        {"cstdlib_atoi", [] { (void)cstdlib_atoi(" -42"); }, nullptr},
        {"cstdlib_atol", [] { (void)cstdlib_atol("99999999999"); }, nullptr},
        {"cstdlib_strtol", [&] { (void)cstdlib_strtol(" 0x1A", &end, 0); }, nullptr},
        {"cstdlib_strtoul", [&] { (void)cstdlib_strtoul("-1", &end, 10); }, nullptr},
        {"QK_atoi", [] { (void)QK_atoi("\t-17"); }, nullptr},
        {"QK_atou", [] { (void)QK_atou("4294967295"); }, nullptr},
        {"QK_itoa", [&] { QK_itoa(-2147483647 - 1, t.data(), 10); }, nullptr},
        {"QK_utoa", [&] { QK_utoa(0xFFFFFFFFU, t.data(), 2); }, nullptr},
        {"zent_qsort", [&] { zent_qsort(numbers.data(), 64, 4, by_int); }, nullptr},
        {"zent_bsearch", [&] { (void)zent_bsearch(&key, numbers.data(), 64, 4, by_int); }, nullptr},
        {"wce_bsearch", [&] { (void)wce_bsearch(&key, numbers.data(), 64, 4, by_int); }, nullptr},
        {"getenv", [] { (void)getenv("PATH"); }, nullptr},
        {"getenv", [] { (void)getenv("NO_SUCH_VARIABLE"); }, nullptr},
        {"wce__wremove", [&] { (void)wce__wremove(doomed_wide.data()); }, nullptr},
        // Standard output already has its buffer: the test framework wrote to it.
        {"dbg_puts_", [] { (void)dbg_puts_(0, 0, 0, ""); }, nullptr},
        {"dbg_printf_", [] { (void)dbg_printf_(0, 0, 0, "%s", ""); }, nullptr},
        {"dbg_fopen_", [&] { (void)dbg_fopen_(0, 0, 0, tf, 0); },
         "fopen allocates the stream's FILE record"},
        {"dbg_fopen_", [&] { (void)dbg_fopen_(0, 0, 0, bf, 1); },
         "fopen allocates the stream's FILE record"},
        {"dbg_fputs_", [&] { (void)dbg_fputs_(0, 0, 0, tf, "first"); },
         "the first write to a stream allocates its buffer"},
        {"dbg_fputs_", [&] { (void)dbg_fputs_(0, 0, 0, tf, " second"); }, nullptr},
        {"dbg_fprintf_", [&] { (void)dbg_fprintf_(0, 0, 0, tf, "[%d:%s]", 7, "x"); }, nullptr},
        {"dbg_fprintf_", [&] { (void)dbg_fprintf_(0, 0, 0, tf, "%*d", 100000, 1); },
         "output this wide may take a work buffer inside vfprintf"},
        {"dbg_binwrite_", [&] { (void)dbg_binwrite_(0, 0, 0, bf, "\x01\x02", 2); },
         "the first write to a stream allocates its buffer"},
        {"dbg_binwrite_", [&] { (void)dbg_binwrite_(0, 0, 0, bf, "\x03", 1); }, nullptr},
        {"dbg_binwrite_", [&] { (void)dbg_binwrite_(0, 0, 0, bf, nullptr, 0); }, nullptr},
        {"dbg_fclose_", [&] { (void)dbg_fclose_(0, 0, 0, tf); }, nullptr},
        {"dbg_fclose_", [&] { (void)dbg_fclose_(0, 0, 0, bf); }, nullptr},
    };

    // Counts are only stored during the loop and judged after it, so the test framework prints no
    // failure between two steps and leaves the stream state alone.
    std::vector<long> counts;
    counts.reserve(calls.size());
    for (const Call &call : calls) {
        // Reset for each step, so a count belongs to one call and an allowed allocation does not
        // carry over to the next.
        allocations = 0;
        counting = true;
        call.run();
        // Turned off before the count is stored, so the bookkeeping of the test stays out of the
        // figures.
        counting = false;
        counts.push_back(allocations.load());
    }

    for (size_t i = 0; i < calls.size(); ++i) {
        // A step with a reason is not checked at all: it passes with no allocation as well as with
        // several, since the C library decides how many it makes.
        if (calls[i].allowed == nullptr) {
            EXPECT_EQ(counts[i], 0) << "call " << i << ", " << calls[i].name;
        }
    }
    // Every export is called.
    std::set<std::string> missing = export_names();
    // What is left after this are the exports that no step names. Erasing a name twice, or one
    // that is not in the table, does nothing.
    for (const Call &call : calls) missing.erase(call.name);
    // The message is evaluated only when the expectation fails, so begin() is never dereferenced
    // on an empty set.
    EXPECT_TRUE(missing.empty()) << "not called: " << *missing.begin();

    (void)std::remove(text_path.c_str());
    (void)std::remove(binary_path.c_str());
    (void)::rmdir(dir.c_str());
}

}  // namespace
