#include "marlit_platform.h"

namespace {

// Zero-filled at load and never touched by the library again: what the bytes
// mean, and what the count 10 refers to, is the borrowers' agreement.
alignas(8) unsigned char global_area[80];

constexpr int32_t kGlobalAreaCount = 10;

}  // namespace

void velk_BorrowGlobalVarPtr(void **area, int32_t *count) {
    if (count != nullptr) {
        *count = kGlobalAreaCount;
    }
    if (area != nullptr) {
        *area = global_area;
    }
}

void cstdlib_assert_(int32_t /*condition*/) {}
