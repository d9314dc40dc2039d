/*
 * The program marlit trace runs in the tests: a caller of the library, built
 * here, whose own output must be the same traced and untraced.
 *
 *   traced calls DIR   a handful of exports: getenv from the registry and the
 *                      C library's getenv from an object without the
 *                      library, a sort and a search, an export reached
 *                      through dlsym, through an address kept as data and
 *                      through the GOT, both variadic exports, a debug file
 *                      in DIR
 *   traced threads     two threads that sort and measure at the same time
 *   traced fork        calls before, in the child of, and after a fork
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "marlit_platform.h"

extern char **environ;
const char *plain_getenv(const char *name);
uint32_t length_through_got(void);

/* An export's address kept as data, bound by a data relocation. */
static uint32_t (*volatile stored_length)(const char *) = cstdlib_strlen;

static int32_t compare_ints(const void *a, const void *b) {
    const int32_t x = *(const int32_t *)a;
    const int32_t y = *(const int32_t *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

static const char *shown(const char *s) { return s != NULL ? s : "(null)"; }

static int calls(const char *dir) {
    printf("registry LOG_LEVEL=%s\n", shown(getenv("LOG_LEVEL")));
    printf("registry TRACE_TEST_VALUE=%s\n", shown(getenv("TRACE_TEST_VALUE")));
    printf("environment TRACE_TEST_VALUE=%s\n", shown(plain_getenv("TRACE_TEST_VALUE")));

    char text[33];
    printf("%s\n", QK_itoa(-255, text, 16));
    char *end = NULL;
    printf("%d rest=%s\n", (int)cstdlib_strtol("  -0x1Az", &end, 16), end);

    int32_t keys[] = {5, 3, 8, 1, 9, 2, 7};
    zent_qsort(keys, 7, sizeof keys[0], compare_ints);
    for (int i = 0; i < 7; ++i) printf("%d%c", (int)keys[i], i == 6 ? '\n' : ' ');
    const int32_t key = 8;
    const int32_t *hit = zent_bsearch(&key, keys, 7, sizeof keys[0], compare_ints);
    printf("found at %d\n", hit != NULL ? (int)(hit - keys) : -1);

    uint32_t (*length)(const char *) =
        (uint32_t(*)(const char *))dlsym(RTLD_DEFAULT, "cstdlib_strlen");
    printf("length %u\n", length != NULL ? (unsigned)length("through dlsym") : 0U);
    printf("length %u\n", (unsigned)stored_length("stored as data"));
    printf("length %u\n", (unsigned)length_through_got());

    const uint16_t wide[] = {'h', 0xE9, 0};
    printf("wide length %u\n", (unsigned)extstdlib_wcslen(wide));

    /* A double and a 64-bit integer among the variable arguments: vector
     * registers on x86-64 and AArch64, an aligned stack pair on 32-bit ARM. */
    fflush(stdout);
    const int32_t printed =
        dbg_printf_(0, 0, 0, "%s=%d %x%c %.3f %lld\n", "n", -7, 255U, '!', 2.5, 1LL << 40);
    printf("printed %d\n", (int)printed);

    char path[4096];
    snprintf(path, sizeof path, "%s/debug.log", dir);
    const int32_t opened = dbg_fopen_(1, 2, 3, path, 0);
    const int32_t written = dbg_fprintf_(1, 2, 3, path, "%s: %d values\n", "sorted", 7);
    const int32_t closed = dbg_fclose_(1, 2, 3, path);
    printf("debug file %d %d %d\n", (int)opened, (int)written, (int)closed);

    /* What the trace put in the environment is gone before main. */
    int visible = 0;
    for (char **e = environ; *e != NULL; ++e) {
        visible += strncmp(*e, "MARLIT_TRACE_", 13) == 0 || strncmp(*e, "LD_AUDIT=", 9) == 0;
    }
    printf("trace variables seen: %d\n", visible);
    return 0;
}

static void *worker(void *arg) {
    const int32_t base = *(const int32_t *)arg;
    for (int round = 0; round < 20; ++round) {
        int32_t keys[] = {base + 3, base + 1, base + 2};
        zent_qsort(keys, 3, sizeof keys[0], compare_ints);
        (void)cstdlib_strlen(base == 0 ? "first" : "second thread");
    }
    return NULL;
}

static int threads(void) {
    pthread_t t[2];
    int32_t bases[2] = {0, 100};
    for (int i = 0; i < 2; ++i) pthread_create(&t[i], NULL, worker, &bases[i]);
    for (int i = 0; i < 2; ++i) pthread_join(t[i], NULL);
    printf("threads done\n");
    return 0;
}

static int forked(void) {
    printf("parent %u\n", (unsigned)cstdlib_strlen("parent before"));
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        printf("child %u\n", (unsigned)cstdlib_strlen("in the child"));
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    printf("child pid %d, status %d\n", (int)child, status);
    printf("parent %u\n", (unsigned)cstdlib_strlen("parent after"));
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "calls") == 0) return calls(argv[2]);
    if (argc >= 2 && strcmp(argv[1], "threads") == 0) return threads();
    if (argc >= 2 && strcmp(argv[1], "fork") == 0) return forked();
    fprintf(stderr, "usage: traced calls DIR | threads | fork\n");
    return 2;
}
