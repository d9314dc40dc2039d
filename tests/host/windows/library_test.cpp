// The built DLL over the Win32 host layer: getenv reads values this test
// writes under the machine hive (and removes afterwards), wce__wremove
// deletes real files, debug files are written and read back, and console
// output is captured from standard output.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/windows/temp_files.h"

namespace {

using marlit::test::read_all;
using marlit::test::temp_path;

using Getenv = char *(*)(const char *);
using Remove = int32_t (*)(const uint16_t *);
using Open = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, const char *, uint32_t);
using Close = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, const char *);
using Puts = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, const char *, const char *);
using Printf = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, const char *, const char *, ...);
using Write = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, const char *, const void *, int32_t);
using ConsolePuts = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, const char *);
using ConsolePrintf = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, const char *, ...);

// The DLL's getenv answers from the values under this key, so the fixture creates it, fills it and
// deletes it again.
const wchar_t kEnvironmentKey[] = L"SOFTWARE\\Quorlane\\Environment";

// Turns the build's slash path into a Windows one on drive Z:, so /a/b.dll becomes Z:\a\b.dll.
// Each char is widened on its own, which suits an ASCII path.
std::wstring dll_path() {
    std::wstring path = L"Z:";
    for (const char *p = MARLIT_LIBRARY_PATH; *p != '\0'; ++p) {
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    }
    return path;
}

class DllHostTest : public ::testing::Test {
protected:
    // Runs once per test suite, not per test. GetenvTest inherits it, so that suite loads and
    // frees the DLL for itself through the same module_.
    static void SetUpTestSuite() {
        module_ = LoadLibraryW(dll_path().c_str());
        ASSERT_NE(module_, nullptr) << "LoadLibraryW failed: " << GetLastError();
    }
    static void TearDownTestSuite() { (void)FreeLibrary(module_); }

    // If the load failed, each test stops here, before it asks a null module for functions.
    void SetUp() override { ASSERT_NE(module_, nullptr); }

    template <typename F>
    static F fn(const char *name) {
        // F must match the exported function's real signature, since nothing checks the cast. An
        // unknown name gives a null pointer. Going through void * keeps compilers from objecting
        // to a cast between unrelated function types.
        return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module_, name)));
    }

    static HMODULE module_;
};

HMODULE DllHostTest::module_ = nullptr;

// ---- getenv over the real registry ----

class GetenvTest : public DllHostTest {
protected:
    // RegCreateKeyExW opens the key if it already exists, so a key left by an interrupted run does
    // not fail the setup. The base version has to be called by hand because this override replaces
    // it.
    void SetUp() override {
        DllHostTest::SetUp();
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // Results are ignored because a test may have deleted the key itself, as
        // MissingKeyFindsNothing does.
        for (const std::wstring &name : written_) (void)RegDeleteValueW(key_, name.c_str());
        (void)RegCloseKey(key_);
        (void)RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEnvironmentKey);
    }

    // Stores `bytes` bytes of `text` (terminator included when asked) as `type`.
    void set(const wchar_t *name, DWORD type, const std::wstring &text, bool terminated = true) {
        // The registry counts bytes, two for each wchar_t: "abc" is 8 bytes with its terminator
        // and 6 without. c_str() has the terminator in memory either way, so the larger count
        // stays in bounds.
        const auto bytes = static_cast<DWORD>((text.size() + (terminated ? 1 : 0)) * 2);
        ASSERT_EQ(RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE *>(text.c_str()),
                                 bytes),
                  ERROR_SUCCESS);
        // Recorded only once the value was stored, so TearDown removes exactly what was written.
        written_.emplace_back(name);
    }

    // The returned pointer leads into the library's result buffer, not to a copy owned by the
    // test, so check the text before the next successful lookup replaces it.
    static char *lookup(const char *name) { return fn<Getenv>("getenv")(name); }

    HKEY key_ = nullptr;
    std::vector<std::wstring> written_;
};

TEST_F(GetenvTest, StringValuesAreFoundOthersAreNot) {
    set(L"MARLIT_PLAIN", REG_SZ, L"C:\\Data\\logs");
    set(L"MARLIT_EMPTY", REG_SZ, L"");
    set(L"MARLIT_EXPAND", REG_EXPAND_SZ, L"%TEMP%\\x");
    set(L"MARLIT_BARE", REG_SZ, L"no terminator", false);
    // set() stores only text, so the numeric value is written directly and its name added to the
    // clean-up list by hand.
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueExW(key_, L"MARLIT_NUMBER", 0, REG_DWORD,
                             reinterpret_cast<const BYTE *>(&number), sizeof number),
              ERROR_SUCCESS);
    written_.emplace_back(L"MARLIT_NUMBER");

    const char *plain = lookup("MARLIT_PLAIN");
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "C:\\Data\\logs");
    // Names are registry value names: case does not matter.
    EXPECT_STREQ(lookup("marlit_plain"), "C:\\Data\\logs");
    // A value that exists but is empty must give a non-null empty string, to be told apart from a
    // missing one, which gives null.
    const char *empty = lookup("MARLIT_EMPTY");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    // The registry returns these 13 characters without a terminator, so the library has to end the
    // string itself.
    EXPECT_STREQ(lookup("MARLIT_BARE"), "no terminator");
    // An expandable string is neither expanded nor returned raw; its type alone makes the lookup
    // miss, as it does for the number.
    EXPECT_EQ(lookup("MARLIT_EXPAND"), nullptr);
    EXPECT_EQ(lookup("MARLIT_NUMBER"), nullptr);
    EXPECT_EQ(lookup("MARLIT_MISSING"), nullptr);
    EXPECT_EQ(lookup(nullptr), nullptr);
}

TEST_F(GetenvTest, MissingKeyFindsNothing) {
    // key_ is still open here, but a deleted key can no longer be opened by name, so the lookup
    // meets a failing open. PATH is set in practically every process, so a null result also shows
    // that the process environment is not used as a fallback.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEnvironmentKey), ERROR_SUCCESS);
    EXPECT_EQ(lookup("PATH"), nullptr);
}

// The result buffer holds 1023 characters and the terminator; the value
// buffer 1024 units. Longer values miss and leave the last result in place.
TEST_F(GetenvTest, ValuesTooLongForTheResultMiss) {
    set(L"MARLIT_FITS", REG_SZ, std::wstring(1023, L'a'));
    set(L"MARLIT_RESULT_TOO_LONG", REG_SZ, std::wstring(1024, L'b'));
    set(L"MARLIT_VALUE_TOO_LONG", REG_SZ, std::wstring(3000, L'c'));
    // The longest value that fits: 1023 characters and the terminator fill the 1024 units, 2048
    // bytes, exactly. One character more already misses.
    const char *fits = lookup("MARLIT_FITS");
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(std::string(fits), std::string(1023, 'a'));
    EXPECT_EQ(lookup("MARLIT_RESULT_TOO_LONG"), nullptr);
    EXPECT_EQ(lookup("MARLIT_VALUE_TOO_LONG"), nullptr);
    // The old pointer is read again after two misses to show that neither of them touched the
    // buffer.
    EXPECT_EQ(std::string(fits), std::string(1023, 'a'));
}

TEST_F(GetenvTest, TextComesBackInTheDefaultCodePage) {
    // The expected bytes below are code page 1252, where 0x80 is the euro sign; under another
    // default they would mean other characters.
    if (GetACP() != 1252) GTEST_SKIP() << "default code page is " << GetACP() << ", not 1252";
    set(L"MARLIT_CAF\u00C9", REG_SZ, L"\u00E9t\u00E9 \u20AC5");
    // The name is converted too: byte 0xC9 has to find the value stored under U+00C9. The expected
    // text is split before the 5 because a hex escape would otherwise swallow that digit.
    EXPECT_STREQ(lookup("MARLIT_CAF\xC9"),
                 "\xE9t\xE9 \x80"
                 "5");
}

// ---- wce__wremove on real files ----

TEST_F(DllHostTest, RemoveDeletesFilesAndReportsFailures) {
    const auto remove = fn<Remove>("wce__wremove");
    const std::string narrow = temp_path("marlit_remove_");
    // The euro sign lies outside Latin-1, so this name would not survive being cut down to single
    // bytes on its way to the system. The temporary path is widened char by char and is taken to
    // be ASCII.
    const std::wstring path = std::wstring(narrow.begin(), narrow.end()) + L"\u00FC\u20AC.txt";
    const auto *units = reinterpret_cast<const uint16_t *>(path.c_str());
    // Share mode 0 blocks deletion while the handle is open, so it is closed before remove runs.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    (void)CloseHandle(h);

    // 0 means removed and 1 means failed; the second call fails because the file is already gone.
    EXPECT_EQ(remove(units), 0);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(remove(units), 1);

    // A directory is not a file.
    const std::wstring dir = std::wstring(narrow.begin(), narrow.end()) + L"dir";
    ASSERT_NE(CreateDirectoryW(dir.c_str(), nullptr), 0);
    EXPECT_EQ(remove(reinterpret_cast<const uint16_t *>(dir.c_str())), 1);
    EXPECT_NE(GetFileAttributesW(dir.c_str()), INVALID_FILE_ATTRIBUTES);
    (void)RemoveDirectoryW(dir.c_str());
}

// ---- Debug files ----

TEST_F(DllHostTest, DebugFilesAreWrittenAndReadBack) {
    const auto open = fn<Open>("dbg_fopen_");
    const auto close = fn<Close>("dbg_fclose_");
    const auto puts = fn<Puts>("dbg_fputs_");
    const auto printf = fn<Printf>("dbg_fprintf_");
    const auto write = fn<Write>("dbg_binwrite_");
    const std::string text = temp_path("marlit_debug.txt");
    const std::string binary = temp_path("marlit_debug.bin");

    // Text: the runtime's success from fputs counts as the text's length, and
    // text mode ends lines with CR LF on disk.
    ASSERT_EQ(open(0, 0, 0, text.c_str(), 0), 1);
    EXPECT_EQ(puts(0, 0, 0, text.c_str(), "first\n"), 6);
    // The count is taken before line-end translation: "-12 two  3.14" and the newline make 14,
    // though CR LF takes 15 bytes on disk.
    EXPECT_EQ(printf(0, 0, 0, text.c_str(), "%d %s %5.2f\n", -12, "two", 3.14159), 14);
    // A binary write to a file opened as text is refused with 0 and leaves nothing in it, as the
    // read-back below confirms.
    EXPECT_EQ(write(0, 0, 0, text.c_str(), "x", 1), 0);
    EXPECT_EQ(close(0, 0, 0, text.c_str()), 1);
    EXPECT_EQ(read_all(text), "first\r\n-12 two  3.14\r\n");
    // Appending keeps what is there.
    ASSERT_EQ(open(0, 0, 0, text.c_str(), 2), 1);
    EXPECT_EQ(puts(0, 0, 0, text.c_str(), "third"), 5);
    EXPECT_EQ(close(0, 0, 0, text.c_str()), 1);
    EXPECT_EQ(read_all(text), "first\r\n-12 two  3.14\r\nthird");

    // Binary: bytes as they are, nothing for an empty write.
    ASSERT_EQ(open(0, 0, 0, binary.c_str(), 1), 1);
    // All four bytes count, including the NUL, and the newline gains no CR because flag 1 opened
    // the file as binary.
    EXPECT_EQ(write(0, 0, 0, binary.c_str(), "a\n\0b", 4), 4);
    EXPECT_EQ(write(0, 0, 0, binary.c_str(), nullptr, 0), 0);
    EXPECT_EQ(write(0, 0, 0, binary.c_str(), "", 0), 0);
    // The reverse mismatch: text sent to a binary file is refused with 0 as well.
    EXPECT_EQ(puts(0, 0, 0, binary.c_str(), "text"), 0);
    EXPECT_EQ(close(0, 0, 0, binary.c_str()), 1);
    EXPECT_EQ(read_all(binary), std::string("a\n\0b", 4));

    // A file that cannot be opened takes no slot.
    EXPECT_EQ(open(0, 0, 0, "Z:\\no such directory\\x.txt", 0), 0);
    // Closing finds its slot by name, so a name that never got one reports 0.
    EXPECT_EQ(close(0, 0, 0, "Z:\\no such directory\\x.txt"), 0);
    (void)DeleteFileA(text.c_str());
    (void)DeleteFileA(binary.c_str());
}

// ---- Console output ----

// Standard output of this process (the same runtime's as the DLL's) sent to a
// file while `write` runs; what arrived there.
template <typename Write>
std::string captured(Write write) {
    const std::string path = temp_path("marlit_console.txt");
    (void)std::fflush(stdout);
    const int saved = _dup(1);
    // Opened as binary so that line ends are not translated on the way into the file.
    const int file = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    EXPECT_GE(saved, 0);
    EXPECT_GE(file, 0);
    (void)_dup2(file, 1);
    // Runs with descriptor 1 pointing at the file. The flush after it has to come before the
    // descriptor is switched back, or buffered text would go to the real output.
    write();
    (void)std::fflush(stdout);
    (void)_dup2(saved, 1);
    (void)_close(file);
    (void)_close(saved);
    // Every descriptor for the file except the restored output is closed by now, so it can be read
    // in full and then deleted, which Windows refuses for a file still open this way.
    std::string bytes = read_all(path);
    (void)DeleteFileA(path.c_str());
    return bytes;
}

TEST_F(DllHostTest, ConsoleOutputReachesStandardOutput) {
    const auto puts = fn<ConsolePuts>("dbg_puts_");
    const auto printf = fn<ConsolePrintf>("dbg_printf_");
    // Starting at -1, a value neither call should return, keeps a call that never ran from
    // passing. The checks wait until the capture is over because failure messages also go to
    // standard output.
    int32_t put = -1;
    int32_t printed = -1;
    const std::string out = captured([&] {
        put = puts(0, 0, 0, "console line|");
        printed = printf(0, 0, 0, "%s=%u|%c", "n", 42U, 'z');
    });
    EXPECT_EQ(out, "console line|n=42|z");
    EXPECT_EQ(put, 13);
    EXPECT_EQ(printed, 6);
}

}  // namespace
