/* A small C program that uses the library the way the product's modules do. */
#include <stdio.h>

#include "marlit_platform.h"

int main(void) {
    unsigned char words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    void *area = NULL;
    int32_t count = 0;
    QKTimer timer;
    char text[32];

    printf("byte order %d, swap needed for order 1: %d\n", (int)Platform_GetByteOrder(),
           (int)Platform_NeedByteSwap(1));
    Platform_Swap(words, 2, 4);
    printf("swapped: %d %d %d %d %d %d %d %d\n", words[0], words[1], words[2], words[3], words[4],
           words[5], words[6], words[7]);

    velk_BorrowGlobalVarPtr(&area, &count);
    printf("global area: %d units, %s\n", (int)count, area != NULL ? "lent" : "missing");

    QKTimer_Init(&timer);
    QKTimer_Start(&timer);
    QKTimer_Stop(&timer);
    printf("timer: %u microseconds (whole seconds only)\n", (unsigned)timer.elapsed);

    cstdlib_strcpy(text, "marlit");
    cstdlib_strcat(text, "-platform");
    printf("%s has %u bytes; isdigit('7') = %d\n", text, (unsigned)cstdlib_strlen(text),
           (int)cstdlib_isdigit('7'));
    return 0;
}
