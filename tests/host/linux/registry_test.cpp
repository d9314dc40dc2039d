// The Linux registry store (registry operations on a file) and code pages,
// called directly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/linux/linux.h"
#include "support/memory_fixtures.h"

namespace marlit {
namespace {

// Checks the Windows-style registry and code page calls of the Linux host by calling them directly
// and comparing return codes, sizes and converted text. The registry tests write a small .reg text
// into a fresh directory, name it through MARLIT_REGISTRY, then open, query and close keys against
// it. One test goes straight to the timestamp rule with made-up times, needing no file. The code
// page tests convert in both directions with MARLIT_CODEPAGE unset, except the one that sets it.
// Both variables belong to the whole process, so the fixtures clear them again after each test.
const std::string kHeader = "Windows Registry Editor Version 5.00\n";

// ---- Registry operations on a file ----

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp needs the six trailing X characters and overwrites them in place, so the
        // template must be a writable string. Afterwards templ holds the name of the directory
        // that was made.
        std::string templ = ::testing::TempDir() + "marlit_reg_XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        file_ = dir_ + "/registry.reg";
        ASSERT_EQ(setenv("MARLIT_REGISTRY", file_.c_str(), 1), 0);
    }
    // rmdir removes only an empty directory, so the registry file has to go first, and a test that
    // makes other files there must rename or remove them itself.
    void TearDown() override {
        (void)std::remove(file_.c_str());
        (void)rmdir(dir_.c_str());
        (void)unsetenv("MARLIT_REGISTRY");
    }
    // Replaces the whole text. The stream is a temporary that closes at the end of the statement,
    // so the text is flushed before the next registry call reads it.
    void write(const std::string &text) const { std::ofstream(file_, std::ios::binary) << text; }

    std::string dir_;
    std::string file_;
};

// Borrows the string's buffer without copying. A string built from a literal in the argument lives
// until the full call expression ends, which is long enough for the call but not for a stored
// pointer.
const uint16_t *w(const std::u16string &s) { return reinterpret_cast<const uint16_t *>(s.c_str()); }

TEST_F(RegistryTest, OpenQueryClose) {
    // Name appears twice under one key to show that the last line counts, and Num has a single hex
    // digit to show that dword values need no padding.
    write(kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n\"Name\"=\"abc\"\n" +
          "\"Name\"=\"later wins\"\n\"Num\"=dword:7\n");
    os::HKEY key = 0;
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"software\\QUORLANE\\environment"), 0,
                                os::KEY_READ, &key),
              os::ERROR_SUCCESS);

    uint8_t data[64] = {};
    uint32_t type = 0;
    uint32_t size = sizeof data;
    EXPECT_EQ(os::RegQueryValueExW(key, w(u"NAME"), nullptr, &type, data, &size),
              os::ERROR_SUCCESS);
    EXPECT_EQ(type, os::REG_SZ);
    EXPECT_EQ(size, 22U);  // "later wins" and the terminator, in UTF-16
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(data)), u"later wins");

    // One byte less than the 22 needed, (10 + 1) * 2. The call fails, yet it must still report the
    // full size so that a caller can enlarge its buffer and retry.
    size = 21;
    EXPECT_EQ(os::RegQueryValueExW(key, w(u"Name"), nullptr, &type, data, &size),
              os::ERROR_MORE_DATA);
    EXPECT_EQ(size, 22U);
    // A null buffer asks for type and size only, so a size of 0 on entry is a success here and not
    // ERROR_MORE_DATA.
    size = 0;
    EXPECT_EQ(os::RegQueryValueExW(key, w(u"Num"), nullptr, &type, nullptr, &size),
              os::ERROR_SUCCESS);
    EXPECT_EQ(type, os::REG_DWORD);
    EXPECT_EQ(size, 4U);
    EXPECT_EQ(os::RegQueryValueExW(key, w(u"Other"), nullptr, &type, data, &size),
              os::ERROR_FILE_NOT_FOUND);
    // The reserved argument must be null. Num exists and the same query succeeded above, so only
    // the pointer can cause this failure.
    uint32_t reserved = 0;
    EXPECT_NE(os::RegQueryValueExW(key, w(u"Num"), &reserved, &type, nullptr, &size),
              os::ERROR_SUCCESS);
    EXPECT_EQ(os::RegCloseKey(key), os::ERROR_SUCCESS);
    EXPECT_NE(os::RegCloseKey(key), os::ERROR_SUCCESS);  // no longer open
    EXPECT_NE(os::RegQueryValueExW(key, w(u"Num"), nullptr, &type, nullptr, &size),
              os::ERROR_SUCCESS);
}

TEST_F(RegistryTest, ValueNamesMatchWithoutRegardToCase) {
    write(kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n" +
          "\"\u00c9T\u00c9\"=\"latin-1\"\n\"\u0141\u00d3D\u0179\"=\"extended\"\n" +
          "\"\u039f\u0394\u038c\u03a3\"=\"greek\"\n\"\u041c\u0401\u0414\"=\"cyrillic\"\n");
    os::HKEY key = 0;
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"SOFTWARE\\Quorlane\\Environment"), 0,
                                os::KEY_READ, &key),
              os::ERROR_SUCCESS);
    struct Case {
        std::u16string name;
        bool found;
    };
    // Both forms of small sigma must match the stored capital. Lowercasing the stored name would
    // give only the ordinary form and miss the final one, so this row separates case folding from
    // plain lowercasing.
    const Case cases[] = {
        {u"\u00e9t\u00e9", true},
        {u"\u0142\u00f3d\u017a", true},
        {u"\u03bf\u03b4\u03cc\u03c2", true},  // final sigma
        {u"\u03bf\u03b4\u03cc\u03c3", true},
        {u"\u043c\u0451\u0434", true},
        {u"\u043c\u0435\u0434", false},  // a different letter, not a case
    };
    for (const Case &c : cases) {
        uint32_t type = 0;
        uint32_t size = 0;
        // Compares success with the expected flag, so a name that should be missing may fail with
        // any error code. No data is fetched, which is why type and size start at 0 for each case.
        EXPECT_EQ(os::RegQueryValueExW(key, w(c.name), nullptr, &type, nullptr, &size) ==
                      os::ERROR_SUCCESS,
                  c.found);
    }
    EXPECT_EQ(os::RegCloseKey(key), os::ERROR_SUCCESS);
}

TEST_F(RegistryTest, KeysExistAboveTheirSectionsOnly) {
    // One section three levels deep implies its parents A and A\B, which have no section of their
    // own.
    write(kHeader + "[HKEY_LOCAL_MACHINE\\A\\B\\C]\n");
    for (const char16_t *path : {u"A", u"a\\b", u"A\\B\\C"}) {
        os::HKEY key = 0;
        EXPECT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(path), 0, os::KEY_READ, &key),
                  os::ERROR_SUCCESS);
        EXPECT_EQ(os::RegCloseKey(key), os::ERROR_SUCCESS);
    }
    // A path must match whole components from the root: D lies below the last section, Bx merely
    // starts like B, and B exists only beneath A.
    for (const char16_t *path : {u"A\\B\\C\\D", u"A\\Bx", u"B"}) {
        os::HKEY key = 0;
        EXPECT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(path), 0, os::KEY_READ, &key),
                  os::ERROR_FILE_NOT_FOUND);
    }
    os::HKEY key = 0;
    EXPECT_EQ(os::RegOpenKeyExW(0x80000001U, w(u"A"), 0, os::KEY_READ, &key),
              os::ERROR_FILE_NOT_FOUND);  // another root
    // A was opened for reading above, so the refusal here comes from the access mask and not from
    // a missing key.
    EXPECT_NE(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"A"), 0, 0x20006U, &key),
              os::ERROR_SUCCESS);  // write access
}

// Every open key takes a slot until it is closed: far more than 64 may be
// open at once, each a subkey of the one before or the same key again, and
// each answers; only past the last slot is an open refused.
TEST_F(RegistryTest, ThousandsOfKeysOpenAtOnceAndHandleExhaustion) {
    write(kHeader + "[HKEY_LOCAL_MACHINE\\A\\B]\n\"v\"=\"x\"\n");
    os::HKEY a = 0;
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"A"), 0, os::KEY_READ, &a), 0);
    std::vector<os::HKEY> open;
    for (int i = 0; i < 5000; ++i) {
        os::HKEY b = 0;
        ASSERT_EQ(os::RegOpenKeyExW(a, w(u"B"), 0, os::KEY_READ, &b), os::ERROR_SUCCESS) << i;
        open.push_back(b);
    }
    for (const os::HKEY k : open) {
        uint32_t size = 0;
        ASSERT_EQ(os::RegQueryValueExW(k, w(u"v"), nullptr, nullptr, nullptr, &size), 0);
        ASSERT_EQ(size, 4U);
    }
    os::HKEY b = 0;
    while (os::RegOpenKeyExW(a, w(u"B"), 0, os::KEY_READ, &b) == os::ERROR_SUCCESS) {
        open.push_back(b);
        ASSERT_LT(open.size(), host::kMaxOpenKeys);
    }
    EXPECT_EQ(open.size(), host::kMaxOpenKeys - 1);  // and `a`
    uint32_t size = 0;
    EXPECT_EQ(os::RegQueryValueExW(open.back(), w(u"v"), nullptr, nullptr, nullptr, &size), 0);
    for (const os::HKEY k : open) EXPECT_EQ(os::RegCloseKey(k), 0);
    EXPECT_EQ(os::RegCloseKey(a), 0);
    // Every slot is free again.
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"A\\B"), 0, os::KEY_READ, &b), 0);
    EXPECT_EQ(os::RegCloseKey(b), 0);
}

// 1,024 threads each hold the key getenv opens, all at once, and each finds
// its value: no open waits for another's close.
TEST_F(RegistryTest, ThousandThreadsHoldingAKeyEachFindTheirValue) {
    constexpr int kThreads = 1024;
    std::string text = kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n";
    for (int i = 0; i < kThreads; ++i) {
        text += "\"V" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\n";
    }
    write(text);
    os::HKEY settled = 0;  // once the file has settled
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"SOFTWARE\\Quorlane\\Environment"), 0,
                                os::KEY_READ, &settled),
              0);
    ASSERT_EQ(os::RegCloseKey(settled), 0);
    std::atomic<int> opened{0};
    std::atomic<int> wrong{0};
    std::atomic<bool> all_open{false};
    const auto run = [&](int i) {
        os::HKEY key = 0;
        if (os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"SOFTWARE\\Quorlane\\Environment"), 0,
                              os::KEY_READ, &key) != os::ERROR_SUCCESS) {
            ++wrong;
            ++opened;
            return;
        }
        if (++opened == kThreads) all_open = true;
        while (!all_open) std::this_thread::yield();
        const std::string name = "V" + std::to_string(i);
        const std::u16string wide(name.begin(), name.end());
        char16_t data[16] = {};
        uint32_t size = sizeof data;
        const os::LONG queried = os::RegQueryValueExW(key, w(wide), nullptr, nullptr,
                                                      reinterpret_cast<uint8_t *>(data), &size);
        const std::string expected = std::to_string(i);
        wrong += queried != os::ERROR_SUCCESS ||
                 std::u16string(data) != std::u16string(expected.begin(), expected.end());
        wrong += os::RegCloseKey(key) != os::ERROR_SUCCESS;
    };
    // Small stacks, so that 1,024 threads fit a 32-bit address space too.
    std::vector<pthread_t> threads(kThreads);
    std::vector<int> index(kThreads);
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{256} * 1024), 0);
    using Run = decltype(run);
    struct Start {
        const Run *run;
        int i;
    };
    std::vector<Start> starts(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        starts[i] = {&run, i};
        ASSERT_EQ(pthread_create(
                      &threads[i], &attr,
                      [](void *p) -> void * {
                          const auto *start = static_cast<Start *>(p);
                          (*start->run)(start->i);
                          return nullptr;
                      },
                      &starts[i]),
                  0);
    }
    for (const pthread_t t : threads) pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(wrong.load(), 0);
}

// Every key above a section is a key, however deep the section lies: the key
// table has room for them all.
TEST_F(RegistryTest, EveryLevelOfADeepSectionIsAKey) {
    std::u16string path;
    for (int level = 0; level < 20; ++level) {
        path += (level > 0 ? u"\\" : u"") + std::u16string(u"L") + char16_t(u'a' + level);
    }
    write(kHeader + "[HKEY_LOCAL_MACHINE\\" + std::string(path.begin(), path.end()) +
          "]\n\"v\"=\"deep\"\n");
    for (size_t end = 0; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != u'\\') continue;
        os::HKEY key = 0;
        ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(path.substr(0, end)), 0, os::KEY_READ,
                                    &key),
                  os::ERROR_SUCCESS)
            << end;
        uint32_t size = 0;
        EXPECT_EQ(os::RegQueryValueExW(key, w(u"v"), nullptr, nullptr, nullptr, &size),
                  end == path.size() ? os::ERROR_SUCCESS : os::ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(os::RegCloseKey(key), 0);
    }
}

// A key is opened against what the store last read, and its first query
// proves that against the file (one stat): from then on the key answers from
// the file as that query found it, whatever happens to the file.
TEST_F(RegistryTest, AnOpenKeyAnswersFromTheFileAsItsFirstQueryFoundIt) {
    const auto file = [](const char *text) {
        return kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"" + text + "\"\n";
    };
    // Swaps in a complete new file by renaming over the old one, so the path never names a
    // half-written text. The temporary name is in the same directory because rename cannot cross
    // file systems. A failed ASSERT leaves only this lambda, not the test.
    const auto replace = [this](const std::string &text) {
        const std::string temp = file_ + ".new";
        std::ofstream(temp, std::ios::binary) << text;
        ASSERT_EQ(std::rename(temp.c_str(), file_.c_str()), 0);
    };
    const auto query = [](os::HKEY key) {
        char16_t text[8] = {};
        uint32_t size = sizeof text;
        const os::LONG queried = os::RegQueryValueExW(key, w(u"V"), nullptr, nullptr,
                                                      reinterpret_cast<uint8_t *>(text), &size);
        return queried == os::ERROR_SUCCESS ? std::u16string(text) : u"<none>";
    };
    write(file("old"));
    os::HKEY proven = 0;
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"K"), 0, os::KEY_READ, &proven), 0);
    EXPECT_EQ(query(proven), u"old");
    os::HKEY unqueried = 0;
    // Opened before the replacement but first queried after it. That order makes this handle
    // answer "new" while the one already queried keeps "old".
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"K"), 0, os::KEY_READ, &unqueried), 0);
    replace(file("new"));
    EXPECT_EQ(query(proven), u"old");
    EXPECT_EQ(query(unqueried), u"new");
    // The old file's key is gone from the newest file: so is a subkey of it.
    replace(kHeader + "[HKEY_LOCAL_MACHINE\\Other]\n");
    os::HKEY sub = 0;
    // The store may either refuse to reopen the vanished key or hand out a handle that finds
    // nothing. What it must not do is answer from the old text through a new handle.
    if (os::RegOpenKeyExW(proven, nullptr, 0, os::KEY_READ, &sub) == os::ERROR_SUCCESS) {
        EXPECT_EQ(query(sub), u"<none>");
        EXPECT_EQ(os::RegCloseKey(sub), 0);
    }
    EXPECT_EQ(query(proven), u"old");
    EXPECT_EQ(os::RegCloseKey(proven), 0);
    EXPECT_EQ(os::RegCloseKey(unqueried), 0);
}

// getenv opens one key again and again, so the last open is remembered; the
// memory must tell roots apart, as the file does.
TEST_F(RegistryTest, TheKeyCacheTellsRootsApart) {
    write(kHeader + "[HKEY_LOCAL_MACHINE\\A]\n[HKEY_CURRENT_USER\\B]\n");
    struct Case {
        os::HKEY root;
        const char16_t *path;
        os::LONG expected;
    };
    // The order matters: each path is opened under the root that has it and then at once under the
    // other, so a memory keyed by path alone would wrongly succeed in rows two and four. The last
    // row checks that a failed open does not spoil a later good one.
    const Case cases[] = {
        {os::HKEY_LOCAL_MACHINE, u"A", os::ERROR_SUCCESS},
        {0x80000001U, u"A", os::ERROR_FILE_NOT_FOUND},
        {0x80000001U, u"B", os::ERROR_SUCCESS},
        {os::HKEY_LOCAL_MACHINE, u"B", os::ERROR_FILE_NOT_FOUND},
        {os::HKEY_LOCAL_MACHINE, u"A", os::ERROR_SUCCESS},
    };
    for (const Case &c : cases) {
        os::HKEY key = 0;
        const os::LONG opened = os::RegOpenKeyExW(c.root, w(c.path), 0, os::KEY_READ, &key);
        EXPECT_EQ(opened, c.expected) << std::hex << c.root;
        if (opened == os::ERROR_SUCCESS) {
            EXPECT_EQ(os::RegCloseKey(key), 0);
        }
    }
}

TEST(RegistryTimestamps, SettledOnlyWhenNoLaterWriteCanShareThem) {
    // Splits a nanosecond count into seconds and remainder: kNow becomes 1700000000 s and
    // 123456789 ns. It suits counts from zero up, since a negative remainder would not be a valid
    // tv_nsec.
    const auto at = [](int64_t ns) {
        return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    };
    constexpr int64_t kNow = 1'700'000'000'123'456'789;
    constexpr int64_t kMs = 1'000'000;
    constexpr int64_t kWhole = 1'700'000'000'000'000'000;  // a whole second before kNow
    struct Case {
        const char *name;
        int64_t mtime;
        int64_t ctime;
        bool settled;
    };
    // Both times must be old enough. A program can set the modification time back, but the change
    // time still moves, so rows three and four are not settled. A time with no fraction may come
    // from a file system that stores whole seconds, where a later write in that second looks
    // identical, so it needs a longer wait.
    const Case cases[] = {
        {"written a second ago", kNow - 1000 * kMs, kNow - 1000 * kMs, true},
        {"written 10 ms ago", kNow - 10 * kMs, kNow - 10 * kMs, false},
        {"old text, changed 10 ms ago", kNow - 1000 * kMs, kNow - 10 * kMs, false},
        {"dated back, changed just now", kNow - 9000 * kMs, kNow - kMs, false},
        {"dated in the future", kNow + 1000 * kMs, kNow + 1000 * kMs, false},
        {"whole seconds, 123 ms ago", kWhole, kWhole, false},
        {"whole seconds, 3 s ago", kWhole - 3000 * kMs, kWhole - 3000 * kMs, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(host::timestamps_settled(at(c.mtime), at(c.ctime), at(kNow)), c.settled)
            << c.name;
    }
}

// ---- Code pages ----

class CodePageTest : public ::testing::Test {
protected:
    // Clears a value inherited from the environment, which would otherwise change what CP_ACP
    // means in these tests.
    void SetUp() override { (void)unsetenv("MARLIT_CODEPAGE"); }
    void TearDown() override { (void)unsetenv("MARLIT_CODEPAGE"); }
};

TEST_F(CodePageTest, Every1252ByteRoundTrips) {
    char narrow[256];
    // Index i holds byte i + 1, because byte 0 would end the string early. That is why the checks
    // below look up byte 0x80 at index 0x80 - 1. The result of 256 is 255 characters and the
    // terminator, an exact fit.
    for (int i = 0; i < 255; ++i) narrow[i] = static_cast<char>(i + 1);
    narrow[255] = '\0';
    uint16_t wide[256] = {};
    ASSERT_EQ(os::MultiByteToWideChar(os::CP_ACP, os::MB_PRECOMPOSED, narrow, -1, wide, 256), 256);
    EXPECT_EQ(wide[0x80 - 1], 0x20AC);
    EXPECT_EQ(wide[0x81 - 1], 0x0081);
    EXPECT_EQ(wide[0x8D - 1], 0x008D);
    EXPECT_EQ(wide[0x8F - 1], 0x008F);
    EXPECT_EQ(wide[0x90 - 1], 0x0090);
    EXPECT_EQ(wide[0x9D - 1], 0x009D);
    EXPECT_EQ(wide[0x9F - 1], 0x0178);
    EXPECT_EQ(wide[0xE9 - 1], 0x00E9);
    char back[256] = {};
    ASSERT_EQ(os::WideCharToMultiByte(os::CP_ACP, os::WC_NO_BEST_FIT_CHARS, wide, -1, back, 256,
                                      nullptr, nullptr),
              256);
    EXPECT_EQ(std::memcmp(back, narrow, 256), 0);
}

// A round trip cannot see two entries swapped, so each byte of 0x80-0x9F is
// pinned to its code point, both ways. The five bytes 1252 leaves undefined
// stand for the C1 controls of the same number, as on Windows.
TEST_F(CodePageTest, HighControlRangeMapsAsWindowsMapsIt) {
    const uint16_t expected[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
    };
    for (int i = 0; i < 32; ++i) {
        const char byte = static_cast<char>(0x80 + i);
        uint16_t unit = 0;
        // An explicit length of 1 converts just this byte, with no terminator needed or counted,
        // so a single unit of output is enough.
        EXPECT_EQ(os::MultiByteToWideChar(os::CP_ACP, os::MB_PRECOMPOSED, &byte, 1, &unit, 1), 1);
        EXPECT_EQ(unit, expected[i]) << "byte 0x" << std::hex << 0x80 + i;
        char back = 0;
        // Starts at 1 so that the check for 0 proves the call wrote the flag and did not merely
        // leave it alone.
        int32_t used = 1;
        EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, os::WC_NO_BEST_FIT_CHARS, &expected[i], 1,
                                          &back, 1, nullptr, &used),
                  1);
        EXPECT_EQ(back, byte) << "U+" << std::hex << expected[i];
        EXPECT_EQ(used, 0) << "U+" << std::hex << expected[i];
    }
}

TEST_F(CodePageTest, NoExactEquivalentBecomesTheDefaultCharacter) {
    // U+0080 has no byte because 0x80 means the euro sign. The lone D800 gives one question mark
    // and leaves B intact, the pair D83D DE00 gives one for both units, and the lone DC00 gives
    // another. That makes eight characters, nine with the terminator.
    const uint16_t wide[] = {'A', 0x0100, 0x0080, 0x65E5, 0xD800, 'B', 0xD83D, 0xDE00, 0xDC00, 0};
    char out[16] = {};
    int32_t used = 0;
    EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, os::WC_NO_BEST_FIT_CHARS, wide, -1, out, 16,
                                      nullptr, &used),
              9);
    EXPECT_STREQ(out, "A????B??");
    EXPECT_EQ(used, 1);
    const char star = '*';
    // Names the page by number and passes no flags, and U+0100 still becomes the default
    // character, not a plain A. Three units are converted without a terminator, so the result is
    // read by length.
    EXPECT_EQ(os::WideCharToMultiByte(1252, 0, wide, 3, out, 16, &star, nullptr), 3);
    EXPECT_EQ(std::string(out, 3), "A**");
}

TEST_F(CodePageTest, SizesAndLengths) {
    const uint16_t wide[] = {'a', 'b', 'c', 0};
    // Exactly three elements between guards, so writing a fourth, such as a terminator that was
    // not asked for, shows up in guards_intact.
    test::Guarded<char> out(3);
    out.fill('x');
    // -1 counts the terminator: 4 bytes do not fit 3, and nothing is written.
    EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, wide, -1, out.data(), 3, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(out.data(), 3), "xxx");
    EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, wide, 3, out.data(), 3, nullptr, nullptr), 3);
    EXPECT_TRUE(out.guards_intact());
    // A length of 0 is an error, not an empty conversion, and an unsupported page fails too, even
    // when only the size is asked for. Both report it by returning 0.
    EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, wide, 0, out.data(), 3, nullptr, nullptr), 0);
    EXPECT_EQ(os::WideCharToMultiByte(437, 0, wide, -1, nullptr, 0, nullptr, nullptr), 0);

    test::Guarded<uint16_t> units(3);
    units.fill(7);
    EXPECT_EQ(os::MultiByteToWideChar(os::CP_ACP, 1, "abc", -1, units.data(), 3), 0);
    EXPECT_EQ(units.data()[0], 7);
    EXPECT_EQ(os::MultiByteToWideChar(os::CP_ACP, 1, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(os::MultiByteToWideChar(os::CP_ACP, 1, "abc", 3, units.data(), 3), 3);
    EXPECT_TRUE(units.guards_intact());
}

TEST_F(CodePageTest, Utf8Setting) {
    // 65001 is the Windows number for UTF-8. The calls below still pass CP_ACP, so it is this
    // setting that changes their meaning.
    ASSERT_EQ(setenv("MARLIT_CODEPAGE", "65001", 1), 0);
    uint16_t wide[8] = {};
    // é, U+1F600, and an invalid byte that becomes U+FFFD.
    EXPECT_EQ(os::MultiByteToWideChar(os::CP_ACP, 1, "\xC3\xA9\xF0\x9F\x98\x80\xFF", -1, wide, 8),
              5);
    EXPECT_EQ(wide[0], 0xE9);
    EXPECT_EQ(wide[1], 0xD83D);
    EXPECT_EQ(wide[2], 0xDE00);
    EXPECT_EQ(wide[3], 0xFFFD);
    EXPECT_EQ(os::MultiByteToWideChar(os::CP_ACP, 8, "\xFF", -1, wide, 8),
              0);  // MB_ERR_INVALID_CHARS
    char out[16] = {};
    const uint16_t text[] = {0xE9, 0xD800, 0x65E5, 0};
    // Nine bytes: two for U+00E9, three for the lone surrogate written as U+FFFD, three for U+65E5
    // and one for the terminator.
    EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, os::WC_NO_BEST_FIT_CHARS, text, -1, out, 16,
                                      nullptr, nullptr),
              9);
    EXPECT_STREQ(out, "\xC3\xA9\xEF\xBF\xBD\xE6\x97\xA5");
}

}  // namespace
}  // namespace marlit
