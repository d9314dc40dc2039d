// Checks the built shared library as a caller's loader sees it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "marlit_platform.h"

namespace {

struct Export {
    int ordinal;
    const char *name;
    const char *family;
};

// The # operator turns each name and family into a string, so the table needs no declaration of
// the functions it lists.
constexpr Export kExports[] = {
#define MARLIT_EXPORT(ordinal, name, family) {ordinal, #name, #family},
#include "frame/exports.inc"
#undef MARLIT_EXPORT
};

class AbiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // RTLD_NOW binds every reference during the load, so an unresolved symbol fails here and
        // not at a later call.
        handle_ = dlopen(MARLIT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    static void TearDownTestSuite() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    // dlvsym matches name and version together, so an export that carries another version, or
    // none, comes back null.
    static void *symbol(const char *name) { return dlvsym(handle_, name, MARLIT_VERSION_NODE); }
    static void *handle_;
};
void *AbiTest::handle_ = nullptr;

TEST_F(AbiTest, TableHasSeventySixOrdinalsWithoutGaps) {
    ASSERT_EQ(std::size(kExports), 76U);
    std::set<std::string> names;
    for (size_t i = 0; i < std::size(kExports); ++i) {
        // Index 0 must hold ordinal 1 and index 75 ordinal 76, so a gap, a repeat or a swapped
        // pair fails at its own entry.
        EXPECT_EQ(kExports[i].ordinal, static_cast<int>(i) + 1);
        EXPECT_TRUE(names.insert(kExports[i].name).second) << kExports[i].name;
    }
}

TEST_F(AbiTest, EveryExportResolvesUnderTheVersionNode) {
    std::set<void *> addresses;
    for (const Export &e : kExports) {
        void *address = symbol(e.name);
        EXPECT_NE(address, nullptr) << e.name;
        // One function under exactly one name: even cstdlib_abs and
        // cstdlib_labs, or the two bsearch entries, are distinct exports.
        EXPECT_TRUE(addresses.insert(address).second) << e.name << " shares its address";
    }
}

TEST_F(AbiTest, DistinctExportsHaveDistinctAddresses) {
    // Ordinals 11 and 12 both return 0 but are two functions.
    EXPECT_NE(symbol("Platform_GetByteOrder"), symbol("Platform_GetStringFormat"));
}

TEST_F(AbiTest, InternalsAreNotExported) {
    for (const char *name :
         {"_QKTimer_ImplGetSeconds", "_ZN6marlit23_QKTimer_ImplGetSecondsEPm",
          "_ZN6marlit12load_handlerEPvjS0_", "dbg_findslot_", "_ZN6marlit13dbg_findslot_EPKc",
          "_ZN6marlit11debug_filesE", "cstdlib_strto_core"}) {
        // dlsym asks for no version, unlike symbol(), so an internal that leaks outside the
        // version node is caught too.
        EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
    }
}

TEST_F(AbiTest, GlobalAreaIsZeroBeforeAnyBorrowerWrites) {
    using Borrow = void (*)(void **, int32_t *);
    auto borrow = reinterpret_cast<Borrow>(symbol("velk_BorrowGlobalVarPtr"));
    ASSERT_NE(borrow, nullptr);
    void *area = nullptr;
    borrow(&area, nullptr);
    ASSERT_NE(area, nullptr);
    const unsigned char zeros[80] = {};
    // The area belongs to the loaded library and the suite shares one handle, so a test that
    // writes through a borrowed pointer would break this one if it ran earlier.
    EXPECT_EQ(std::memcmp(area, zeros, sizeof zeros), 0);
}

// A plain TEST, so it opens and closes a handle of its own and leaves the fixture's alone.
TEST(AbiLoadTest, LoadAndUnloadWithNothingCalled) {
    void *h = dlopen(MARLIT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_EQ(dlclose(h), 0);
}

}  // namespace
