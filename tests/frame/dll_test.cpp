// The built DLL as an importer sees it: loaded by path, every export found by
// ordinal and by name, its export directory and its version resource.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace {

struct Export {
    uint16_t ordinal;
    const char *name;
};

// The macro has to accept the family because exports.inc passes three arguments, but these tests
// have no use for it and drop it.
constexpr Export kExports[] = {
#define MARLIT_EXPORT(ordinal, name, family) {ordinal, #name},
#include "frame/exports.inc"
#undef MARLIT_EXPORT
};

// The build's path of the DLL as a Windows path (Wine's drive Z: is /).
std::wstring dll_path() {
    // For example, /build/x.dll becomes Z:\build\x.dll. Each byte becomes one wide unit, which
    // suits ASCII paths.
    std::wstring path = L"Z:";
    for (const char *p = MARLIT_LIBRARY_PATH; *p != '\0'; ++p) {
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    }
    return path;
}

class DllTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { module_ = LoadLibraryW(dll_path().c_str()); }
    static void TearDownTestSuite() { (void)FreeLibrary(module_); }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests below can use
        // module_ without checking it again.
        ASSERT_NE(module_, nullptr) << "LoadLibraryW failed: " << GetLastError();
    }

    static HMODULE module_;
};

HMODULE DllTest::module_ = nullptr;

TEST_F(DllTest, EveryOrdinalAndItsNameGiveTheSameFunction) {
    ASSERT_EQ(std::size(kExports), 76U);
    std::set<FARPROC> addresses;
    for (const Export &e : kExports) {
        // MAKEINTRESOURCEA puts the ordinal into the low word of a pointer, which GetProcAddress
        // takes as a number and not as a name.
        const FARPROC by_ordinal = GetProcAddress(module_, MAKEINTRESOURCEA(e.ordinal));
        const FARPROC by_name = GetProcAddress(module_, e.name);
        // Checked apart from the comparison below, since two failed lookups would both be null and
        // so compare equal.
        EXPECT_NE(by_ordinal, nullptr) << e.ordinal;
        EXPECT_EQ(by_ordinal, by_name) << e.name << " @" << e.ordinal;
        addresses.insert(by_ordinal);
    }
    // Each export is a function of its own, 11 and 12 included.
    EXPECT_EQ(addresses.size(), 76U);
    // 77 is one past the last ordinal, so a hit here would mean an export that the table lacks.
    EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(77)), nullptr);
}

// The loaded image's export directory: the names are exactly the table's,
// each under its ordinal, and no address points into the directory itself
// (which would make it a forwarder to another module).
TEST_F(DllTest, ExportDirectoryHoldsExactlyTheTable) {
    // A module handle is the address where the image is mapped, so each relative address in the
    // headers becomes a pointer by adding it to base.
    const auto *base = reinterpret_cast<const uint8_t *>(module_);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto *dir = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
    EXPECT_STREQ(reinterpret_cast<const char *>(base + dir->Name), "marlit_platform.dll");
    EXPECT_EQ(dir->Base, 1U);
    EXPECT_EQ(dir->NumberOfFunctions, 76U);
    ASSERT_EQ(dir->NumberOfNames, 76U);

    const auto *functions = reinterpret_cast<const DWORD *>(base + dir->AddressOfFunctions);
    for (DWORD i = 0; i < dir->NumberOfFunctions; ++i) {
        const DWORD rva = functions[i];
        // An unused ordinal between Base and the last one shows up as a zero address.
        EXPECT_NE(rva, 0U) << "ordinal " << i + 1;
        // The range is half open: with a directory at 0x5000 of size 0x200, 0x51FF counts as
        // forwarded and 0x5200 does not.
        EXPECT_FALSE(rva >= entry.VirtualAddress && rva < entry.VirtualAddress + entry.Size)
            << "ordinal " << i + 1 << " is forwarded";
    }
    std::map<std::string, DWORD> exported;
    const auto *names = reinterpret_cast<const DWORD *>(base + dir->AddressOfNames);
    const auto *ordinals = reinterpret_cast<const WORD *>(base + dir->AddressOfNameOrdinals);
    for (DWORD i = 0; i < dir->NumberOfNames; ++i) {
        // names and ordinals run in parallel. The stored value is an index into functions, so Base
        // is added to get the public ordinal: index 10 is ordinal 11.
        exported[reinterpret_cast<const char *>(base + names[i])] = ordinals[i] + dir->Base;
    }
    std::map<std::string, DWORD> table;
    for (const Export &e : kExports) table[e.name] = e.ordinal;
    // Maps compare by name, so the order of the directory does not matter, and the message shows
    // both sides when a name or ordinal differs.
    EXPECT_EQ(exported, table);
}

TEST(DllLoadTest, LoadsAndUnloadsWithNothingCalled) {
    // The second round shows that the DLL can be loaded again after a complete unload.
    for (int round = 0; round < 2; ++round) {
        HMODULE module = LoadLibraryW(dll_path().c_str());
        ASSERT_NE(module, nullptr);
        EXPECT_NE(FreeLibrary(module), 0);
        // Null only when no reference is left. GoogleTest finishes one suite before it starts the
        // next, so DllTest has released its module and does not keep the DLL loaded here.
        EXPECT_EQ(GetModuleHandleW(L"marlit_platform.dll"), nullptr);
    }
}

// ---- Version resource ----

std::wstring version_string(const std::vector<uint8_t> &info, const wchar_t *name) {
    void *value = nullptr;
    UINT units = 0;
    // 0409 and 04B0 are 1033 and 1200 in hexadecimal, the language and code page that the
    // Translation entry below must hold.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    // A missing string and an empty one both give "?", which is what the presence checks below
    // compare with.
    if (VerQueryValueW(info.data(), query.c_str(), &value, &units) == 0 || units == 0) return L"?";
    // value points into info, so the text is copied out before it is returned.
    return static_cast<const wchar_t *>(value);
}

TEST(DllVersionTest, VersionRecordReadsBackThroughTheVersionApi) {
    const std::wstring path = dll_path();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0U);
    std::vector<uint8_t> info(size);
    ASSERT_NE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()), 0);

    void *value = nullptr;
    UINT bytes = 0;
    // The root query gives the fixed, binary part of the record; the strings are stored separately
    // and can disagree with it, so both are tested.
    ASSERT_NE(VerQueryValueW(info.data(), L"\\", &value, &bytes), 0);
    ASSERT_GE(bytes, sizeof(VS_FIXEDFILEINFO));
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
    EXPECT_EQ(fixed->dwFileVersionMS, (3U << 16U) | 4U);
    EXPECT_EQ(fixed->dwFileVersionLS, 0U);
    EXPECT_EQ(fixed->dwProductVersionMS, 0U);
    EXPECT_EQ(fixed->dwProductVersionLS, 0U);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    ASSERT_NE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &bytes), 0);
    ASSERT_GE(bytes, 4U);
    const auto *translation = static_cast<const WORD *>(value);
    EXPECT_EQ(translation[0], 1033U);
    EXPECT_EQ(translation[1], 1200U);

    EXPECT_EQ(version_string(info, L"OriginalFilename"), L"marlit_platform.dll");
    EXPECT_EQ(version_string(info, L"FileVersion"), L"3.4.0.0");
    EXPECT_EQ(version_string(info, L"ProductVersion"), L"0.0.0.0");
    for (const wchar_t *name : {L"CompanyName", L"FileDescription", L"ProductName"}) {
        // Only the presence of these strings is checked, so their wording can change freely.
        EXPECT_NE(version_string(info, name), L"?") << name;
    }
}

TEST_F(DllTest, VersionResourceIsUsEnglish) {
    EXPECT_NE(FindResourceExW(module_, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),
                              MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
              nullptr);
}

}  // namespace
