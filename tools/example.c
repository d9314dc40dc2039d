/* A small C program that uses the library the way the product's modules do. */
#include <stdio.h>

#include "marlit_platform.h"

/* The result is chosen by comparing, since x - y could overflow int32_t, for example with
   INT32_MIN and 1. For 5 and 3 it gives 1, which puts 5 after 3. */
static int32_t compare_ints(const void *a, const void *b) {
    const int32_t x = *(const int32_t *)a;
    const int32_t y = *(const int32_t *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int main(void) {
    unsigned char words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    void *area = NULL;
    int32_t count = 0;
    QKTimer timer;
    char text[32];
    const char *level = NULL;
    int32_t sorted[5] = {5, 3, 8, 1, 9};

    printf("byte order %d, swap needed for order 1: %d\n", (int)Platform_GetByteOrder(),
           (int)Platform_NeedByteSwap(1));
    /* 2 times 4 matches the 8 bytes of words, so these numbers and the array's length must change
       together. */
    Platform_Swap(words, 2, 4);
    printf("swapped: %d %d %d %d %d %d %d %d\n", words[0], words[1], words[2], words[3], words[4],
           words[5], words[6], words[7]);

    /* area and count start as NULL and 0, so the line below prints defined values even if the call
       stores nothing. */
    velk_BorrowGlobalVarPtr(&area, &count);
    printf("global area: %d units, %s\n", (int)count, area != NULL ? "lent" : "missing");

    QKTimer_Init(&timer);
    QKTimer_Start(&timer);
    QKTimer_Stop(&timer);
    printf("timer: %u microseconds (whole seconds only)\n", (unsigned)timer.elapsed);

    /* 6 characters, 9 more and a terminator take 16 of the 32 bytes. The same buffer later
       receives the digits of 255. */
    cstdlib_strcpy(text, "marlit");
    cstdlib_strcat(text, "-platform");
    printf("%s has %u bytes; isdigit('7') = %d\n", text, (unsigned)cstdlib_strlen(text),
           (int)cstdlib_isdigit('7'));

    zent_qsort(sorted, 5, sizeof sorted[0], compare_ints);
    printf("sorted: %d %d %d %d %d\n", (int)sorted[0], (int)sorted[1], (int)sorted[2],
           (int)sorted[3], (int)sorted[4]);
    printf("0x1A is %d; 255 in radix 16 is %s\n", (int)cstdlib_strtol("0x1A", NULL, 16),
           QK_itoa(255, text, 16));

    /* The library's getenv reads the registry file named by MARLIT_REGISTRY.
     * Its result lives in one static buffer: use it before the next call. */
    level = getenv("LOG_LEVEL");
    /* A null pointer must not reach %s, hence the substitute text. */
    printf("registry LOG_LEVEL = %s\n", level != NULL ? level : "(unset)");
    level = getenv("DATA_DIR");
    printf("registry DATA_DIR = %s\n", level != NULL ? level : "(unset)");
    dbg_puts_(0, 0, 0, "debug output goes to standard output\n");
    return 0;
}
