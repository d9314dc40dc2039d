// The tool's seam to the system's registry on Windows, called directly: a
// key's values of every type read back as they were set, in the view the
// library's getenv reads.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>

#include "marlit_platform.h"
#include "os.h"

namespace marlit::tool {
namespace {

// This key belongs to the tests alone. TearDown deletes it, so each test starts with it absent and
// may expect an empty list there.
constexpr std::u16string_view kScratch = u"SOFTWARE\\Quorlane\\MarlitToolTest";
// TearDown spells the same path out again as a wide literal; the two must stay equal, or the value
// set here outlives the test.
constexpr std::u16string_view kEnvironment = u"SOFTWARE\\Quorlane\\Environment";

// Lays text out as the registry stores it, two bytes a unit with the low byte first: U+03A9
// becomes a9 03. No terminator is added, so callers append u'\0' themselves.
std::vector<uint8_t> bytes(std::u16string_view text) {
    std::vector<uint8_t> out;
    for (const char16_t u : text) {
        out.push_back(static_cast<uint8_t>(u & 0xFFU));
        out.push_back(static_cast<uint8_t>(u >> 8U));
    }
    return out;
}

class SystemRegistryTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too. Results are ignored because a test may have created only one
    // of the two things removed here.
    void TearDown() override {
        (void)RegDeleteKeyW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t *>(kScratch.data()));
        HKEY key = nullptr;
        // The Environment key may hold values that are not the test's, so one value is deleted and
        // the key itself stays.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorlane\\Environment", 0, KEY_SET_VALUE,
                          &key) == ERROR_SUCCESS) {
            (void)RegDeleteValueW(key, L"MARLIT_TOOL_SET");
            (void)RegCloseKey(key);
        }
    }
};

TEST_F(SystemRegistryTest, ValuesOfEveryTypeReadBackAsTheyWereSet) {
    ASSERT_TRUE(os::has_system_registry());
    // A key that does not exist reads as an empty list, not as an error.
    Result<std::vector<os::RegistryValue>> none = os::registry_values(kScratch);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_TRUE(none->empty());

    // The numbers are Windows' own type codes, such as 1 for REG_SZ and 4 for REG_DWORD. The data
    // is raw bytes, so NUMBER holds 42 with its low byte first. The last entry, with an empty
    // name, is the key's default value.
    const std::vector<os::RegistryValue> values = {
        {u"TEXT", 1, bytes(std::u16string(u"Z\u00fcrich-\u03a9") + u'\0')},
        {u"EXPAND", 2, bytes(std::u16string(u"%TEMP%\\x") + u'\0')},
        {u"BYTES", 3, {0x00, 0xff, 0x10}},
        {u"NUMBER", 4, {0x2a, 0, 0, 0}},
        {u"BIG", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"Gr\u00f6\u00dfe", 1, bytes(std::u16string(u"big") + u'\0')},
        {u"", 1, bytes(std::u16string(u"default") + u'\0')},
    };
    const Result<> set = os::set_registry_values(kScratch, values);
    ASSERT_TRUE(set) << set.error().message;
    const Result<std::vector<os::RegistryValue>> read = os::registry_values(kScratch);
    ASSERT_TRUE(read) << read.error().message;
    // Values are looked up by name, so the order in which the registry lists them does not matter.
    // The pointers refer into read, which must outlive the map.
    std::map<std::u16string, const os::RegistryValue *> by_name;
    for (const os::RegistryValue &v : *read) by_name[v.name] = &v;
    // Equal counts, with every expected name found below, leave no room for an extra value.
    ASSERT_EQ(by_name.size(), values.size());
    for (const os::RegistryValue &v : values) {
        ASSERT_TRUE(by_name.contains(v.name));
        EXPECT_EQ(by_name[v.name]->type, v.type);
        EXPECT_EQ(by_name[v.name]->data, v.data);
    }
}

// What the seam sets, the library's getenv answers: both use one view.
TEST_F(SystemRegistryTest, TheLibrarysGetenvSeesWhatIsSet) {
    const os::RegistryValue value{u"MARLIT_TOOL_SET", 1, bytes(std::u16string(u"seen") + u'\0')};
    const Result<> set = os::set_registry_values(kEnvironment, std::span(&value, 1));
    ASSERT_TRUE(set) << set.error().message;
    const char *answer = ::getenv("MARLIT_TOOL_SET");
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "seen");
}

}  // namespace
}  // namespace marlit::tool
