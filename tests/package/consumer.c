/* A C99 program built against the installed library with pkg-config, the
 * way a module of the product uses it. Exits non-zero on a wrong answer. */
#include <stdio.h>
#include <string.h>

#include "marlit_platform.h"

static int failures = 0;

static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "consumer.c: wrong: %s\n", what);
        ++failures;
    }
}

static int32_t compare_ints(const void *a, const void *b) {
    const int32_t x = *(const int32_t *)a;
    const int32_t y = *(const int32_t *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int main(void) {
    int32_t sorted[5] = {5, 3, 8, 1, 9};
    char text[40];
    char *end = NULL;
    const char *level = NULL;
    void *area = NULL;
    int32_t count = 0;

    zent_qsort(sorted, 5, sizeof sorted[0], compare_ints);
    expect(sorted[0] == 1 && sorted[4] == 9, "zent_qsort");
    expect(strcmp(QK_itoa(-255, text, 16), "ffffff01") == 0, "QK_itoa");
    expect(cstdlib_strtol("0x1Az", &end, 16) == 26 && *end == 'z', "cstdlib_strtol");
    cstdlib_strcpy(text, "marlit");
    expect(cstdlib_strlen(cstdlib_strcat(text, "-platform")) == 15, "cstdlib_strcat");
    velk_BorrowGlobalVarPtr(&area, &count);
    expect(area != NULL && count == 10, "velk_BorrowGlobalVarPtr");

    /* This module's getenv is the library's: it reads the registry file. */
    level = getenv("LOG_LEVEL");
    expect(level != NULL && strcmp(level, "info") == 0, "getenv(LOG_LEVEL)");
    expect(getenv("NOT_THERE") == NULL, "getenv(NOT_THERE)");

    printf("C consumer: %s, %s\n", text, failures == 0 ? "all answers right" : "wrong answers");
    return failures == 0 ? 0 : 1;
}
