// Files in the temporary directory, for the Win32 host tests.
#ifndef MARLIT_TESTS_HOST_WINDOWS_TEMP_FILES_H
#define MARLIT_TESTS_HOST_WINDOWS_TEMP_FILES_H

#include <windows.h>

#include <cstdio>
#include <string>

namespace marlit::test {

// `leaf` in the temporary directory.
inline std::string temp_path(const char *leaf) {
    char dir[MAX_PATH] = {};
    (void)::GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + leaf;
}

// The file's bytes, or none where it cannot be read.
inline std::string read_all(const std::string &path) {
    std::string bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char chunk[256];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
        (void)std::fclose(f);
    }
    return bytes;
}

}  // namespace marlit::test

#endif  // MARLIT_TESTS_HOST_WINDOWS_TEMP_FILES_H
