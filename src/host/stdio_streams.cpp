// Streams for every host: a Stream is the C runtime's FILE under another name.
// On Windows that runtime is the system's msvcrt.dll, formatting included
// (the host layer is built without mingw's own printf there), so formats mean
// what they mean to Windows programs.
#include <cstdio>

#include "host/host.h"

namespace marlit::os {

namespace {

FILE *file_of(Stream *stream) { return reinterpret_cast<FILE *>(stream); }

Stream *stream_of(FILE *file) { return reinterpret_cast<Stream *>(file); }

}  // namespace

Stream *_getstdfilex(int32_t index) {
    switch (index) {
        case 0:
            return stream_of(stdin);
        case 1:
            return stream_of(stdout);
        case 2:
            return stream_of(stderr);
        default:
            return nullptr;
    }
}

int32_t fputs(const char *text, Stream *stream) {
    // The runtime reports success with some non-negative value that is not
    // promised to be a count; 0 tells the caller to count the text itself.
    return std::fputs(text, file_of(stream)) < 0 ? -1 : 0;
}

int32_t vprintf(const char *format, va_list args) { return std::vprintf(format, args); }

int32_t vfprintf(Stream *stream, const char *format, va_list args) {
    return std::vfprintf(file_of(stream), format, args);
}

Stream *fopen(const char *name, const char *mode) { return stream_of(std::fopen(name, mode)); }

uint32_t fwrite(const void *data, uint32_t size, uint32_t count, Stream *stream) {
    // An empty write may come with null data. glibc's fwrite is declared never
    // to take null, and msvcrt treats a null buffer or stream as a fatal
    // parameter error even for an empty write: nothing is handed on then.
    if (data == nullptr || stream == nullptr || size == 0 || count == 0) return 0;
    // Never more than count elements, so the result fits.
    return static_cast<uint32_t>(std::fwrite(data, size, count, file_of(stream)));
}

int32_t fclose(Stream *stream) { return std::fclose(file_of(stream)); }

}  // namespace marlit::os
