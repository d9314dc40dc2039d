/*
 * Imitates the C library's stream calls in memory. Opening a file adds a FakeStream to the script,
 * and its address, cast to os::Stream, serves as the handle. Calls that take a handle log
 * themselves, pass it through live() to find the record, append to its text if the scripted result
 * allows, and return that result. A bad handle fails the running test but does not stop the call,
 * so the code under test still gets an answer.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/fake/fake_os.h"
#include "host/host.h"

namespace marlit::fake {

StreamScript streams;

namespace {

// Also destroys the records of opened files, so handles from an earlier test are no longer known.
void reset_streams() { streams = {}; }

[[maybe_unused]] const bool registered = (area_resets().push_back(&reset_streams), true);

os::Stream *handle_of(FakeStream *stream) { return reinterpret_cast<os::Stream *>(stream); }

// The fake stream behind a handle, or null (after failing the test) when the
// handle is not one the fake gave out, or is already closed.
FakeStream *live(os::Stream *handle, const char *operation) {
    auto *stream = reinterpret_cast<FakeStream *>(handle);
    // The handle is only compared by address until it is known, so a stray pointer is reported
    // without being read.
    bool known = stream == &streams.console;
    for (FakeStream &file : streams.files) {
        known = known || stream == &file;
    }
    if (!known) {
        ADD_FAILURE() << operation << " on a stream the fake never opened";
        return nullptr;
    }
    if (stream->closed) {
        ADD_FAILURE() << operation << " on the closed stream " << stream->name;
        return nullptr;
    }
    return stream;
}

std::string format_text(const char *format, va_list args) {
    va_list copy;
    // Formatting uses up a va_list, so the measuring pass works on a copy and args stays fresh for
    // the second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A format that cannot be measured gives length 0 and so an empty text.
    std::string text(static_cast<size_t>(length < 0 ? 0 : length), '\0');
    // The extra byte is for the terminator, which lands on the one the string already keeps after
    // its last character.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

int32_t formatted_write(FakeStream *stream, const std::optional<int32_t> &scripted,
                        const char *format, va_list args) {
    const std::string text = format_text(format, args);
    // Without a script the result is the text's length, 5 for "%d ms" with 10. A scripted 0 still
    // writes the text; a negative one writes nothing.
    const int32_t result = scripted.value_or(static_cast<int32_t>(text.size()));
    if (stream != nullptr && result >= 0) {
        stream->written += text;
    }
    return result;
}

}  // namespace

}  // namespace marlit::fake

namespace marlit::os {

Stream *_getstdfilex(int32_t index) {
    fake::calls.push_back("_getstdfilex(" + std::to_string(index) + ")");
    return index == 1 ? fake::handle_of(&fake::streams.console) : nullptr;
}

Stream *fopen(const char *name, const char *mode) {
    fake::calls.push_back("fopen(" + std::string(name) + "," + mode + ")");
    if (fake::streams.fopen_fails) {
        return nullptr;
    }
    fake::streams.files.push_back({name, mode, "", false});
    // A deque does not move its elements when it grows at the end, so this address stays valid as
    // more files are opened.
    return fake::handle_of(&fake::streams.files.back());
}

int32_t fputs(const char *text, Stream *stream) {
    fake::calls.emplace_back("fputs");
    fake::FakeStream *target = fake::live(stream, "fputs");
    if (target != nullptr && fake::streams.fputs_result >= 0) {
        target->written += text;
    }
    return fake::streams.fputs_result;
}

int32_t vfprintf(Stream *stream, const char *format, va_list args) {
    fake::calls.emplace_back("vfprintf");
    return fake::formatted_write(fake::live(stream, "vfprintf"), fake::streams.vfprintf_result,
                                 format, args);
}

int32_t vprintf(const char *format, va_list args) {
    fake::calls.emplace_back("vprintf");
    // Takes no handle, so it goes straight to the console without the checks in live().
    return fake::formatted_write(&fake::streams.console, fake::streams.vprintf_result, format,
                                 args);
}

uint32_t fwrite(const void *data, uint32_t size, uint32_t count, Stream *stream) {
    fake::calls.push_back("fwrite(" + std::to_string(size) + "," + std::to_string(count) + ")");
    fake::FakeStream *target = fake::live(stream, "fwrite");
    const uint32_t total = size * count;
    // A scripted count is capped at the request. With size 4, count 3 and a script of 2, 8 bytes
    // are written and 2 is returned.
    const uint32_t result = std::min(fake::streams.fwrite_result.value_or(count), count);
    // With nothing to write, data is not read and may be null.
    if (target != nullptr && total > 0) {
        target->written.append(static_cast<const char *>(data), size * result);
    }
    return result;
}

int32_t fclose(Stream *stream) {
    fake::calls.emplace_back("fclose");
    fake::FakeStream *target = fake::live(stream, "fclose");
    if (target != nullptr) {
        // The record stays in the list, so its text can still be examined and a later use of the
        // handle is recognised. It counts as closed even when the scripted result reports failure.
        target->closed = true;
    }
    return fake::streams.fclose_result;
}

}  // namespace marlit::os
