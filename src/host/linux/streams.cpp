#include <cstdio>

#include "host/host.h"

// A Stream is the C library's FILE under another name.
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
    // The C library reports success with some non-negative value that is not
    // a count; 0 tells the caller to count the text itself.
    return std::fputs(text, file_of(stream)) < 0 ? -1 : 0;
}

int32_t vprintf(const char *format, va_list args) { return std::vprintf(format, args); }

int32_t vfprintf(Stream *stream, const char *format, va_list args) {
    return std::vfprintf(file_of(stream), format, args);
}

Stream *fopen(const char *name, const char *mode) { return stream_of(std::fopen(name, mode)); }

uint32_t fwrite(const void *data, uint32_t size, uint32_t count, Stream *stream) {
    // An empty write may come with null data, which the C library's fwrite
    // does not accept even then; there is nothing to hand on.
    if (size == 0 || count == 0) return 0;
    // Never more than count elements, so the result fits.
    return static_cast<uint32_t>(std::fwrite(data, size, count, file_of(stream)));
}

int32_t fclose(Stream *stream) { return std::fclose(file_of(stream)); }

}  // namespace marlit::os
