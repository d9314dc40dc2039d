// The Win32 host layer called directly, against the system's own operations.
#include <gtest/gtest.h>

// The SDK's values, taken before the host layer's header removes its macros.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace sdk {
const auto kLocalMachine = HKEY_LOCAL_MACHINE;
constexpr uint32_t kKeyRead = KEY_READ;
constexpr uint32_t kRegSz = REG_SZ;
constexpr uint32_t kRegExpandSz = REG_EXPAND_SZ;
constexpr uint32_t kRegBinary = REG_BINARY;
constexpr uint32_t kRegDword = REG_DWORD;
constexpr int32_t kSuccess = ERROR_SUCCESS;
constexpr int32_t kFileNotFound = ERROR_FILE_NOT_FOUND;
constexpr int32_t kMoreData = ERROR_MORE_DATA;
constexpr uint32_t kAcp = CP_ACP;
constexpr uint32_t kUtf8 = CP_UTF8;
constexpr uint32_t kPrecomposed = MB_PRECOMPOSED;
constexpr uint32_t kNoBestFit = WC_NO_BEST_FIT_CHARS;
}  // namespace sdk

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/windows/temp_files.h"
#include "host/windows/win32.h"

namespace os = marlit::os;

namespace {

using marlit::test::read_all;
using marlit::test::temp_path;

TEST(WindowsHostTest, SeamConstantsHaveTheSdkValues) {
    EXPECT_EQ(os::KEY_READ, sdk::kKeyRead);
    EXPECT_EQ(os::REG_SZ, sdk::kRegSz);
    EXPECT_EQ(os::REG_EXPAND_SZ, sdk::kRegExpandSz);
    EXPECT_EQ(os::REG_BINARY, sdk::kRegBinary);
    EXPECT_EQ(os::REG_DWORD, sdk::kRegDword);
    EXPECT_EQ(os::ERROR_SUCCESS, sdk::kSuccess);
    EXPECT_EQ(os::ERROR_FILE_NOT_FOUND, sdk::kFileNotFound);
    EXPECT_EQ(os::ERROR_MORE_DATA, sdk::kMoreData);
    EXPECT_EQ(os::CP_ACP, sdk::kAcp);
    EXPECT_EQ(os::CP_UTF8, sdk::kUtf8);
    EXPECT_EQ(os::MB_PRECOMPOSED, sdk::kPrecomposed);
    EXPECT_EQ(os::WC_NO_BEST_FIT_CHARS, sdk::kNoBestFit);
    // The handle differs on 64-bit (sign-extended); the low 32 bits agree.
    EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sdk::kLocalMachine)),
              static_cast<uint32_t>(os::HKEY_LOCAL_MACHINE));
}

// The seam's HKEY_LOCAL_MACHINE reaches the machine hive: a key written there
// with the SDK's handle is found and read through the seam.
TEST(WindowsHostTest, LocalMachineOfTheSeamIsTheMachineHive) {
    const wchar_t *path = L"SOFTWARE\\Quorlane\\HostLayerTest";
    ::HKEY created = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(sdk::kLocalMachine, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &created, nullptr),
              0);
    const wchar_t text[] = L"found";
    ASSERT_EQ(::RegSetValueExW(created, L"probe", 0, sdk::kRegSz,
                               reinterpret_cast<const BYTE *>(text), sizeof text),
              0);
    (void)::RegCloseKey(created);

    os::HKEY key = 0;
    const auto *seam_path = reinterpret_cast<const uint16_t *>(path);
    // NOLINTNEXTLINE(readability-suspicious-call-argument)
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, seam_path, 0, os::KEY_READ, &key), 0);
    uint16_t data[16] = {};
    uint32_t type = 0;
    uint32_t size = sizeof data;
    EXPECT_EQ(os::RegQueryValueExW(key, reinterpret_cast<const uint16_t *>(L"probe"), nullptr,
                                   &type, reinterpret_cast<uint8_t *>(data), &size),
              0);
    EXPECT_EQ(type, os::REG_SZ);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t *>(data)), L"found");

    // Too small a buffer: more data, with the size needed.
    size = 4;
    EXPECT_EQ(os::RegQueryValueExW(key, reinterpret_cast<const uint16_t *>(L"probe"), nullptr,
                                   &type, reinterpret_cast<uint8_t *>(data), &size),
              os::ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(os::RegQueryValueExW(key, reinterpret_cast<const uint16_t *>(L"absent"), nullptr,
                                   &type, reinterpret_cast<uint8_t *>(data), &size),
              os::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(os::RegCloseKey(key), 0);
    EXPECT_EQ(::RegDeleteKeyW(sdk::kLocalMachine, path), 0);
}

TEST(WindowsHostTest, ClockGivesUtcAndConvertsLikeTheSystem) {
    FILETIME before{};
    ::GetSystemTimeAsFileTime(&before);
    os::SYSTEMTIME now{};
    os::GetSystemTime(&now);
    os::FILETIME converted{};
    ASSERT_EQ(os::SystemTimeToFileTime(&now, &converted), 1);
    const auto ticks = [](uint32_t high, uint32_t low) { return (uint64_t{high} << 32U) | low; };
    const uint64_t seam = ticks(converted.dwHighDateTime, converted.dwLowDateTime);
    const uint64_t system = ticks(before.dwHighDateTime, before.dwLowDateTime);
    EXPECT_GE(seam + 10000, system);  // the record is whole milliseconds
    EXPECT_LT(seam, system + 20000000);

    const os::SYSTEMTIME epoch{1970, 1, 4, 1, 0, 0, 0, 0};
    ASSERT_EQ(os::SystemTimeToFileTime(&epoch, &converted), 1);
    EXPECT_EQ(ticks(converted.dwHighDateTime, converted.dwLowDateTime), 116444736000000000ULL);
    const os::SYSTEMTIME february_30{2024, 2, 0, 30, 0, 0, 0, 0};
    EXPECT_EQ(os::SystemTimeToFileTime(&february_30, &converted), 0);
}

// The narrow side is the system's real default code page; UTF-8 (named, or
// as that default) converts with the flags the library always passes, which
// Windows refuses for UTF-8 and the host layer therefore drops (Wine accepts
// them either way).
TEST(WindowsHostTest, CodePagesConvertWithTheFlagsTheLibraryPasses) {
    const char *narrow = "A\xC3\xA9\xE2\x82\xAC";  // "Aé€" in UTF-8
    uint16_t wide[8] = {};
    ASSERT_EQ(os::MultiByteToWideChar(os::CP_UTF8, os::MB_PRECOMPOSED, narrow, -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(wide)), u"A\u00E9\u20AC");
    char back[16] = {};
    ASSERT_EQ(os::WideCharToMultiByte(os::CP_UTF8, os::WC_NO_BEST_FIT_CHARS, wide, -1, back, 16,
                                      nullptr, nullptr),
              7);
    EXPECT_STREQ(back, narrow);

    // In the default code page: measured first, then written, as getenv does.
    const UINT acp = ::GetACP();
    const char *text = acp == 1252 ? "caf\xE9 \x80" : "cafe";
    ASSERT_GT(os::MultiByteToWideChar(os::CP_ACP, os::MB_PRECOMPOSED, text, -1, wide, 8), 0);
    if (acp == 1252) {
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(wide)), u"caf\u00E9 \u20AC");
    }
    const int32_t needed = os::WideCharToMultiByte(os::CP_ACP, os::WC_NO_BEST_FIT_CHARS, wide, -1,
                                                   nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(needed, static_cast<int32_t>(std::strlen(text) + 1));
    ASSERT_EQ(os::WideCharToMultiByte(os::CP_ACP, os::WC_NO_BEST_FIT_CHARS, wide, -1, back, 16,
                                      nullptr, nullptr),
              needed);
    EXPECT_STREQ(back, text);
}

// vfprintf takes a va_list, which only a variadic function can make.
int32_t formatted(os::Stream *stream, const char *format, ...) {  // NOLINT(cert-dcl50-cpp)
    va_list args;
    va_start(args, format);
    const int32_t n = os::vfprintf(stream, format, args);
    va_end(args);
    return n;
}

// The runtime's real results, as the debug operations read them: fputs is
// negative on failure, else 0 or a count; the others count bytes.
TEST(WindowsHostTest, StreamsReportTheRuntimeResults) {
    const std::string path = temp_path("marlit_host_streams.txt");
    os::Stream *out = os::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_GE(os::fputs("abc", out), 0);
    EXPECT_EQ(formatted(out, "%d-%s|", 42, "x"), 5);
    EXPECT_EQ(os::fwrite("\0\n", 1, 2, out), 2U);
    // Nothing to write, or nothing to write from: no bytes, and no fault.
    EXPECT_EQ(os::fwrite(nullptr, 1, 0, out), 0U);
    EXPECT_EQ(os::fwrite(nullptr, 1, 5, out), 0U);
    EXPECT_EQ(os::fwrite("abc", 1, 0, out), 0U);
    EXPECT_EQ(os::fclose(out), 0);
    EXPECT_EQ(read_all(path), std::string("abc42-x|\0\n", 10));

    // A stream open only for reading refuses writes.
    os::Stream *in = os::fopen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_LT(os::fputs("more", in), 0);
    EXPECT_EQ(os::fwrite("more", 1, 4, in), 0U);
    (void)os::fclose(in);  // may report the failed writes again
    EXPECT_EQ(os::fopen("Z:\\no such directory\\x.txt", "w"), nullptr);
    EXPECT_NE(::DeleteFileA(path.c_str()), 0);

    EXPECT_EQ(reinterpret_cast<FILE *>(os::_getstdfilex(1)), stdout);
    EXPECT_EQ(os::_getstdfilex(3), nullptr);
}

TEST(WindowsHostTest, DeleteFileRemovesFilesOnly) {
    const std::string path = temp_path("marlit_host_delete.txt");
    FILE *created = std::fopen(path.c_str(), "w");
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(std::fclose(created), 0);
    std::wstring wide(path.begin(), path.end());
    const auto *seam_path = reinterpret_cast<const uint16_t *>(wide.c_str());
    EXPECT_EQ(os::DeleteFileW(seam_path), 1);
    EXPECT_EQ(os::DeleteFileW(seam_path), 0);
    EXPECT_EQ(os::DeleteFileW(nullptr), 0);
}

os::Lock g_lock;  // zero-filled: unlocked

TEST(WindowsHostTest, ZeroFilledLockExcludesOtherThreads) {
    long counter = 0;
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; ++i) {
                os::LockGuard hold(g_lock);
                const long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
