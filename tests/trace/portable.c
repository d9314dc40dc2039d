/*
 * The program that marlit trace runs on Linux and under Wine alike, whose
 * traces must read the same line for line (addresses, ids and times aside).
 *
 *   portable         calls by name, one by ordinal (imported by ordinal on
 *                    Windows), two through GetProcAddress (dlsym), a sort
 *                    with a comparison, the variadic dbg_printf_ and a text
 *                    that ends where an unreadable page begins; exits 3
 *   portable crash   the same, then a comparison that writes through a null
 *                    pointer inside a sort
 */
#include <stdio.h>
#include <string.h>

#include "marlit_platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

typedef int32_t (*compare_texts_fn)(const char *, const char *);
typedef int32_t (*compare_prefix_fn)(const char *, const char *, uint32_t);

static int32_t compare_ints(const void *a, const void *b) {
    const int32_t x = *(const int32_t *)a;
    const int32_t y = *(const int32_t *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

static int32_t compare_and_crash(const void *a, const void *b) {
    *(volatile int32_t *)(size_t)0 = compare_ints(a, b);
    return 0;
}

/* QK_stricmp by name and QK_strnicmp by ordinal (9), as a program that loads
 * the library itself finds them. */
static void through_lookup(void) {
#if defined(_WIN32)
    HMODULE library = LoadLibraryA("marlit_platform.dll");
    compare_texts_fn texts =
        (compare_texts_fn)(void (*)(void))GetProcAddress(library, "QK_stricmp");
    compare_prefix_fn prefix =
        (compare_prefix_fn)(void (*)(void))GetProcAddress(library, MAKEINTRESOURCEA(9));
#else
    void *library = dlopen("libmarlit_platform.so.3", RTLD_NOW);
    compare_texts_fn texts = (compare_texts_fn)dlsym(library, "QK_stricmp");
    compare_prefix_fn prefix = (compare_prefix_fn)dlsym(library, "QK_strnicmp");
#endif
    if (texts == NULL || prefix == NULL) {
        puts("lookup failed");
        return;
    }
    printf("stricmp %d\n", (int)texts("Alpha", "ALPHA"));
    printf("strnicmp %d\n", (int)prefix("Alphabet", "ALPS", 3));
}

/* "abc" with no terminator, in the last bytes before a page that cannot be
 * read: the trace must show it cut there, without a fault. */
static const char *before_unreadable_page(void) {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    char *pages = VirtualAlloc(NULL, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    DWORD old;
    if (pages == NULL || !VirtualProtect(pages + page, page, PAGE_NOACCESS, &old)) return NULL;
#else
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char *pages = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || mprotect(pages + page, page, PROT_NONE) != 0) return NULL;
#endif
    memcpy(pages + page - 3, "abc", 3);
    return pages + page - 3;
}

int main(int argc, char **argv) {
    char text[33];
    printf("%s\n", QK_itoa(-255, text, 16));
    printf("atoi %d\n", (int)QK_atoi("  17 apples")); /* by ordinal on Windows */
    through_lookup();
    int32_t keys[] = {5, 3, 8, 1};
    zent_qsort(keys, 4, sizeof keys[0], compare_ints);
    printf("%d %d %d %d\n", (int)keys[0], (int)keys[1], (int)keys[2], (int)keys[3]);
    fflush(stdout);
    dbg_printf_(1, 2, 3, "%s=%d %u\n", "keys", 4, 4000000000U);
    const char *edge = before_unreadable_page();
    if (edge != NULL) printf("edge %d\n", (int)QK_strnicmp(edge, "ABC", 3));
    if (argc > 1 && strcmp(argv[1], "crash") == 0) {
        zent_qsort(keys, 4, sizeof keys[0], compare_and_crash);
        puts("not reached");
    }
    return 3;
}
