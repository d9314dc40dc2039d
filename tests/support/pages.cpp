// The page operations behind the page-end fixture, for each test host.
#include "support/memory_fixtures.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace marlit::test {

#if defined(_WIN32)

size_t page_size() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

void *map_pages(size_t count) {
    // Gives null on failure, as the mmap variant does.
    return VirtualAlloc(nullptr, count * page_size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

bool protect_page(void *page) {
    // VirtualProtect fails without a place for the old protection, even when nobody needs it.
    DWORD old = 0;
    return VirtualProtect(page, page_size(), PAGE_NOACCESS, &old) != 0;
}

// MEM_RELEASE demands a size of 0 and frees the whole reservation, so the count goes unused.
void unmap_pages(void *pages, size_t /*count*/) { (void)VirtualFree(pages, 0, MEM_RELEASE); }

#else

size_t page_size() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

void *map_pages(size_t count) {
    void *p = ::mmap(nullptr, count * page_size(), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null.
    return p == MAP_FAILED ? nullptr : p;
}

bool protect_page(void *page) { return ::mprotect(page, page_size(), PROT_NONE) == 0; }

// munmap needs the length, so `count` must be the one given to map_pages.
void unmap_pages(void *pages, size_t count) { (void)::munmap(pages, count * page_size()); }

#endif

}  // namespace marlit::test
