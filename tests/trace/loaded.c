/*
 * A Windows program that does not import the library: it loads it with
 * LoadLibrary, calls one export through GetProcAddress, frees it and calls
 * nothing more. marlit.exe trace must show that call, though the DLL comes
 * in only once the program runs.
 */
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

typedef int32_t (*atoi_fn)(const char *);

int main(void) {
    HMODULE library = LoadLibraryA("marlit_platform.dll");
    if (library == NULL) return 2;
    atoi_fn parse = (atoi_fn)(void (*)(void))GetProcAddress(library, "QK_atoi");
    if (parse == NULL) return 2;
    printf("%d\n", (int)parse("42"));
    FreeLibrary(library);
    return 0;
}
