// A C++ program built against the installed library with find_package.
// Exits non-zero on a wrong answer.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "marlit_platform.h"

int main() {
    int failures = 0;
    // Counts a wrong answer and carries on, so one run reports all of them; the count decides the
    // exit code.
    const auto expect = [&failures](bool ok, const char *what) {
        if (!ok) {
            std::fprintf(stderr, "consumer.cpp: wrong: %s\n", what);
            ++failures;
        }
    };
    char text[40];
    expect(std::strcmp(QK_utoa(0xdeadbeefU, text, 16), "deadbeef") == 0, "QK_utoa");
    expect(QK_stricmp("Marlit", "MARLIT") == 0, "QK_stricmp");
    // The minus negates modulo 2^32, so -1 becomes 4294967295.
    expect(cstdlib_strtoul("-1", nullptr, 10) == 4294967295U, "cstdlib_strtoul");
    // The wide functions take 16-bit units, which wchar_t is not on every platform. The length 3
    // leaves out the closing 0.
    const uint16_t wide[] = {'a', 0x20AC, 'b', 0};
    expect(extstdlib_wcslen(wide) == 3 && extstdlib_wcschr(wide, 0x20AC) == wide + 1,
           "extstdlib_wcs*");
    const char *dir = getenv("DATA_DIR");
    expect(dir != nullptr && std::strcmp(dir, "/var/lib/quorlane") == 0, "getenv(DATA_DIR)");
    std::printf("C++ consumer: %s\n", failures == 0 ? "all answers right" : "wrong answers");
    return failures == 0 ? 0 : 1;
}
