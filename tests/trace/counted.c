/*
 * A caller that counts its own heap allocations: malloc, calloc and realloc
 * are its own, passed on to the C library. Each export's first call in a
 * thread must allocate nothing, traced or not.
 */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "marlit_platform.h"

extern void *__libc_malloc(size_t n);
extern void *__libc_calloc(size_t n, size_t size);
extern void *__libc_realloc(void *p, size_t n);

static volatile long allocations;

void *malloc(size_t n) {
    ++allocations;
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
    ++allocations;
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
    ++allocations;
    return __libc_realloc(p, n);
}

static int32_t compare_ints(const void *a, const void *b) {
    const int32_t x = *(const int32_t *)a;
    const int32_t y = *(const int32_t *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

/* The allocations made by a length and a sort, as a thread's first calls. */
static void *first_calls(void *result) {
    const long before = allocations;
    int32_t keys[] = {3, 1, 2};
    (void)cstdlib_strlen("first");
    zent_qsort(keys, 3, sizeof keys[0], compare_ints);
    *(long *)result = allocations - before;
    return NULL;
}

int main(void) {
    long in_main = -1;
    long in_thread = -1;
    first_calls(&in_main);
    pthread_t t;
    pthread_create(&t, NULL, first_calls, &in_thread);
    pthread_join(t, NULL);
    printf("allocations: main %ld, thread %ld\n", in_main, in_thread);
    return 0;
}
