/*
 * A Windows program that does not import the library: it loads it with
 * LoadLibrary and calls QK_atoi through GetProcAddress, marlit.exe trace must
 * show those calls, though the DLL comes in only once the program runs.
 *
 *   loaded           one call, then the library is freed
 *   loaded threads   100 calls on each of two threads at once
 *   loaded spawn     one call, then the program again as a child (one call
 *                    of its own, not traced); exits with the child's status
 *   loaded closed    closes its standard error, then one call
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

typedef int32_t (*atoi_fn)(const char *);

static atoi_fn parse;

static DWORD WINAPI hundred_calls(LPVOID text) {
    for (int i = 0; i < 100; ++i) parse((const char *)text);
    return 0;
}

int main(int argc, char **argv) {
    HMODULE library = LoadLibraryA("marlit_platform.dll");
    if (library == NULL) return 2;
    parse = (atoi_fn)(void (*)(void))GetProcAddress(library, "QK_atoi");
    if (parse == NULL) return 2;
    if (argc > 1 && strcmp(argv[1], "threads") == 0) {
        HANDLE threads[2] = {CreateThread(NULL, 0, hundred_calls, "1", 0, NULL),
                             CreateThread(NULL, 0, hundred_calls, "2", 0, NULL)};
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "closed") == 0) {
        CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
        return parse("5") == 5 ? 0 : 5;
    }
    if (argc > 1 && strcmp(argv[1], "spawn") == 0) {
        char self[MAX_PATH];
        GetModuleFileNameA(NULL, self, MAX_PATH);
        parse("1");
        STARTUPINFOA start;
        memset(&start, 0, sizeof start);
        start.cb = sizeof start;
        PROCESS_INFORMATION child;
        if (!CreateProcessA(self, "loaded", NULL, NULL, TRUE, 0, NULL, NULL, &start, &child)) {
            return 3;
        }
        WaitForSingleObject(child.hProcess, INFINITE);
        DWORD status = 4;
        GetExitCodeProcess(child.hProcess, &status);
        return (int)status;
    }
    printf("%d\n", (int)parse("42"));
    FreeLibrary(library);
    return 0;
}
