/* A module of the product on Windows, linked through an import library: the
 * MinGW one (found with find_package) or the MSVC one (marlit_platform.lib,
 * linked by lld-link without a C runtime, MARLIT_NO_CRT). Each export it
 * calls is also looked up by its ordinal, which callers may import by, and
 * must be the same function; getenv must find MARLIT_CONSUMER=registry, set
 * in the registry view of the DLL's width. Prints "consumer: ok" and exits 0, or names what
 * is wrong and exits 1. Only KERNEL32 is used, declared here, so that no
 * Windows SDK headers are needed. */
#include "marlit_platform.h"

typedef void (*proc_fn)(void);
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void *__stdcall GetModuleHandleA(const char *name);
__declspec(dllimport) proc_fn __stdcall GetProcAddress(void *module, const char *name);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static int failures = 0;

static void say(const char *text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle((unsigned long)-11), text, cstdlib_strlen(text), &written, 0);
}

static void expect(int ok, const char *what) {
    if (!ok) {
        say("consumer: wrong: ");
        say(what);
        say("\n");
        ++failures;
    }
}

static proc_fn by_ordinal(unsigned short ordinal) {
    return GetProcAddress(GetModuleHandleA("marlit_platform.dll"),
                          (const char *)(uintptr_t)ordinal);
}

static int32_t compare_ints(const void *a, const void *b) {
    const int32_t x = *(const int32_t *)a;
    const int32_t y = *(const int32_t *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

typedef char *(*itoa_fn)(int32_t, char *, int32_t);
typedef int32_t (*strtol_fn)(const char *, char **, int32_t);
typedef void (*qsort_fn)(void *, uint32_t, uint32_t, marlit_compare_fn);
typedef int32_t (*strcmp_fn)(const char *, const char *);
typedef char *(*getenv_fn)(const char *);

int main(void) {
    /* The ordinals of the export table, fixed for every release. */
    const itoa_fn itoa7 = (itoa_fn)by_ordinal(7);
    const strcmp_fn strcmp39 = (strcmp_fn)by_ordinal(39);
    const strtol_fn strtol50 = (strtol_fn)by_ordinal(50);
    const qsort_fn qsort71 = (qsort_fn)by_ordinal(71);
    const getenv_fn getenv69 = (getenv_fn)by_ordinal(69);
    const char *value = 0;
    int32_t values[5] = {5, 3, 8, 1, 9};
    char text[40];
    char *end = 0;
    int i;

    expect(itoa7 == QK_itoa && strcmp39 == cstdlib_strcmp && strtol50 == cstdlib_strtol &&
               qsort71 == zent_qsort && getenv69 == getenv,
           "an ordinal does not give the function imported by name");
    if (failures == 0) {
        expect(strcmp39(itoa7(-255, text, 16), "ffffff01") == 0, "QK_itoa by ordinal");
        expect(strtol50("0x1Az", &end, 16) == 26 && *end == 'z', "cstdlib_strtol by ordinal");
        qsort71(values, 5, sizeof values[0], compare_ints);
        for (i = 1; i < 5; ++i) {
            expect(values[i - 1] <= values[i], "zent_qsort by ordinal");
        }
        expect(cstdlib_strcmp(QK_itoa(36, text, 36), "10") == 0, "QK_itoa by name");
        /* Set in the registry view of the DLL's width (reg add ... /reg:64 or /reg:32). */
        value = getenv69("MARLIT_CONSUMER");
        expect(
            value != 0 && cstdlib_strcmp(value, "registry") == 0,
            "getenv(\"MARLIT_CONSUMER\") by ordinal: not \"registry\" in this DLL's registry view");
    }
    say(failures == 0 ? "consumer: ok\n" : "consumer: wrong answers\n");
    return failures == 0 ? 0 : 1;
}

#ifdef MARLIT_NO_CRT
/* The process entry when no C runtime is linked (lld-link /entry:start). */
void __stdcall start(void) { ExitProcess((unsigned int)main()); }
#endif
