/* A C module of the product as it links on Windows: through the import
 * library, by name, with the platform's C calling convention. */
#include <stdio.h>
#include <string.h>

#include "marlit_platform.h"

static int32_t compare_ints(const void *a, const void *b) {
    const int32_t x = *(const int32_t *)a;
    const int32_t y = *(const int32_t *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int main(void) {
    int32_t values[5] = {5, 3, 8, 1, 9};
    char text[40];
    char *end = NULL;
    int i;

    zent_qsort(values, 5, sizeof values[0], compare_ints);
    printf("sorted:");
    for (i = 0; i < 5; ++i) {
        printf(" %d", (int)values[i]);
    }
    printf("\n");
    if (strcmp(QK_itoa(-255, text, 16), "ffffff01") != 0 || cstdlib_strtol("0x1Az", &end, 16) != 26 ||
        *end != 'z') {
        printf("wrong number conversions\n");
        return 1;
    }
    return 0;
}
