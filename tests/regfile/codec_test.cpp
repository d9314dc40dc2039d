// The UTF-8 and UTF-16 coding shared by the registry format's readers and
// writers.
#include <gtest/gtest.h>

#include <string>

#include "regfile.h"

namespace marlit {
namespace {

TEST(Utf16ToUtf8, StrictAndBounded) {
    const uint16_t ok[] = {'a', 0xE9, 0xD83D, 0xDE00};
    char out[8] = {};
    EXPECT_EQ(regfile::utf16_to_utf8(ok, 4, nullptr, 0), 7);
    EXPECT_EQ(regfile::utf16_to_utf8(ok, 4, out, 6), -1);
    EXPECT_EQ(regfile::utf16_to_utf8(ok, 4, out, 7), 7);
    EXPECT_EQ(std::string(out, 7), "a\xC3\xA9\xF0\x9F\x98\x80");
    const uint16_t lone[] = {'a', 0xDE00, 'b'};
    EXPECT_EQ(regfile::utf16_to_utf8(lone, 3, out, 8), -1);
    const uint16_t high_last[] = {'a', 0xD83D};
    EXPECT_EQ(regfile::utf16_to_utf8(high_last, 2, out, 8), -1);
}

}  // namespace
}  // namespace marlit
