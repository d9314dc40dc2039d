/*
 * A second program for marlit trace, for what traced.c must not do: calls
 * that do not return, descriptors closed behind the trace's back, texts at
 * the edge of readable memory, and calls whose answers differ from ISO C.
 *
 *   probe segv             a call that faults (cstdlib_strlen(NULL))
 *   probe exit             exit() from inside a comparison
 *   probe jump N           N longjmps out of comparisons, then a sort
 *   probe deep N           comparisons that sort again, N deep, then one
 *                          longjmp from the deepest to the top
 *   probe closefd          a call, every descriptor above 2 closed, a call
 *   probe show             the values the trace must show exactly
 *   probe iso              calls where ISO C answers otherwise, and calls
 *                          where it does not
 */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wchar.h>

#include "marlit_platform.h"

static jmp_buf g_jump;
static int g_depth;
static int g_deepest;

static int32_t compare_ints(const void *a, const void *b) {
    const int32_t x = *(const int32_t *)a;
    const int32_t y = *(const int32_t *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

static int32_t jump_out(const void *a, const void *b) {
    (void)a;
    (void)b;
    longjmp(g_jump, 1);
}

static int32_t exit_out(const void *a, const void *b) {
    (void)a;
    (void)b;
    fflush(stdout);
    exit(3);
}

/* Each comparison sorts again, one level deeper, until the deepest jumps. */
static int32_t sort_deeper(const void *a, const void *b) {
    (void)a;
    (void)b;
    if (++g_depth >= g_deepest) longjmp(g_jump, 1);
    int32_t keys[] = {2, 1};
    zent_qsort(keys, 2, sizeof keys[0], sort_deeper);
    return 0;
}

/* Every sort from here, so that each starts at the same place in the
 * stack as the one a jump left. */
static __attribute__((noinline)) void sort_three(marlit_compare_fn compare) {
    int32_t keys[] = {3, 1, 2};
    zent_qsort(keys, 3, sizeof keys[0], compare);
}

static int jumps(int n) {
    for (volatile int i = 0; i < n; ++i) {
        if (setjmp(g_jump) == 0) sort_three(jump_out);
    }
    sort_three(compare_ints);
    (void)cstdlib_strlen("after");
    return 0;
}

static int deep(int n) {
    g_deepest = n;
    if (setjmp(g_jump) == 0) sort_three(sort_deeper);
    sort_three(compare_ints);
    (void)cstdlib_strlen("after");
    return 0;
}

static int show(void) {
    /* Exactly --strlen 4 units long, and one more. */
    (void)cstdlib_strlen("abcd");
    (void)cstdlib_strlen("abcde");
    /* Three bytes that run into an unreadable page; only they are read. */
    const long page = sysconf(_SC_PAGESIZE);
    char *pages =
        mmap(NULL, 2 * (size_t)page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return 1;
    mprotect(pages + page, (size_t)page, PROT_NONE);
    memcpy(pages + page - 3, "abc", 3);
    (void)cstdlib_strncmp(pages + page - 3, "abc", 3);
    /* The needle lies before the haystack, in the same array: the result is
     * shown against the haystack, the nearer start. */
    static const char both[] = "ab\0xxab";
    (void)cstdlib_strstr(both + 3, both);
    /* And the set lies in the text, after its start: shown against the set. */
    static const char text[] = "xyz-ab";
    (void)cstdlib_strpbrk(text, text + 4);
    /* An offset into a wide text counts units. */
    static const uint16_t wide[] = {'a', 'b', 'c', 0};
    (void)extstdlib_wcschr(wide, 'c');
    /* A width taken from the arguments, a long past 32 bits, a wide text. */
    fflush(stdout);
    (void)dbg_printf_(0, 0, 0, "%*d|%s\n", 5, 42, "x");
    (void)dbg_printf_(0, 0, 0, "%ld %ls\n", (long)(sizeof(long) == 8 ? 1099511627776LL : -5),
                      L"wide");
    /* A control character and a byte that is not UTF-8. */
    (void)cstdlib_strlen(
        "a\x1f"
        "b");
    (void)cstdlib_strlen("\xe9t\xc3\xa9");
    return 0;
}

static int iso(void) {
    char *end = NULL;
    /* Where ISO C answers otherwise. */
    (void)cstdlib_strtol("0x", &end, 16);
    (void)cstdlib_strtoul("-4294967296", &end, 10);
    (void)cstdlib_strtol("12", &end, 1);
    (void)cstdlib_isalpha(0x141);
    (void)cstdlib_tolower(-191);
    (void)cstdlib_abs(INT32_MIN);
    (void)cstdlib_atol("4294967296");
    (void)cstdlib_strtol("99999999999", &end, 10); /* the same value, but no ERANGE */
    /* Where it does not. */
    (void)cstdlib_strtol("  -0x1Az", &end, 16);
    (void)cstdlib_strtoul("-1", &end, 10);
    (void)cstdlib_strtol("2147483647", &end, 10);
    (void)cstdlib_isalpha('a');
    (void)cstdlib_isdigit(-1);
    (void)cstdlib_isprint(0xE9);
    (void)cstdlib_toupper('q');
    (void)cstdlib_abs(-5);
    (void)cstdlib_atol("  -42x");
    (void)cstdlib_strcmp("abc", "abd");
    (void)cstdlib_strncmp("\xe9", "a", 1);
    (void)cstdlib_strchr("abc", 0x162);
    (void)cstdlib_strrchr("abcb", 'b');
    (void)cstdlib_strstr("aab", "ab");
    (void)cstdlib_strspn("aab", "a");
    (void)cstdlib_strcspn("abc", "c");
    (void)cstdlib_strpbrk("abc", "cb");
    (void)cstdlib_memcmp("ab", "ac", 2);
    (void)cstdlib_memchr("abc", -23, 3);
    static const uint16_t wide[] = {'a', 0xE9, 0};
    static const uint16_t other[] = {'a', 0};
    (void)extstdlib_wcslen(wide);
    (void)extstdlib_wcscmp(wide, other);
    (void)extstdlib_wcschr(wide, 0x10061);
    (void)cstdlib_strlen("plain");
    return 0;
}

int main(int argc, char **argv) {
    const char *mode = argc >= 2 ? argv[1] : "";
    const int n = argc >= 3 ? atoi(argv[2]) : 0;
    if (strcmp(mode, "segv") == 0) {
        (void)cstdlib_strlen("before");
        return (int)cstdlib_strlen((const char *)(uintptr_t)argc - (uintptr_t)argc);
    }
    if (strcmp(mode, "exit") == 0) {
        int32_t keys[] = {2, 1};
        zent_qsort(keys, 2, sizeof keys[0], exit_out);
        return 0;
    }
    if (strcmp(mode, "jump") == 0) return jumps(n);
    if (strcmp(mode, "deep") == 0) return deep(n);
    if (strcmp(mode, "closefd") == 0) {
        (void)cstdlib_strlen("seen");
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        (void)cstdlib_strlen("lost");
        return 0;
    }
    if (strcmp(mode, "show") == 0) return show();
    if (strcmp(mode, "iso") == 0) return iso();
    fprintf(stderr, "usage: probe segv | exit | jump N | deep N | closefd | show | iso\n");
    return 2;
}
