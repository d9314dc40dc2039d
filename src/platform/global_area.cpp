#include <array>

#include "marlit_platform.h"

namespace {

// Zero-filled at load and never touched by the library again: what the bytes
// mean, and what the count 10 refers to, is the borrowers' agreement.
alignas(8) std::array<unsigned char, 80> global_area;

constexpr int32_t kGlobalAreaCount = 10;

}  // namespace

void velk_BorrowGlobalVarPtr(void **area, int32_t *count) {
    if (count != nullptr) {
        *count = kGlobalAreaCount;
    }
    if (area != nullptr) {
        *area = global_area.data();
    }
}

void cstdlib_assert_(int32_t /*condition*/) {}
