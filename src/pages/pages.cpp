// The page operations behind PageEnd, on each host: the whole span is first
// reserved inaccessible, then the room before the boundary is opened.
#include "pages.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace marlit::pages {

namespace {

#if defined(_WIN32)

size_t host_page_size() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

void *reserve(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }

bool open(void *at, size_t bytes) {
    return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// MEM_RELEASE gives back the whole reservation and demands a size of 0 with the address that
// reserve() returned. munmap below needs the full span instead.
void release(void *at, size_t /*bytes*/) { (void)VirtualFree(at, 0, MEM_RELEASE); }

#else

size_t host_page_size() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

void *reserve(size_t bytes) {
    void *p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool open(void *at, size_t bytes) { return ::mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0; }

void release(void *at, size_t bytes) { (void)::munmap(at, bytes); }

#endif

size_t whole_pages(size_t bytes) {
    const size_t page = page_size();
    // Rounds up, and 0 stays 0. With pages of 4096 bytes, 4097 becomes (4097 + 4095) / 4096 = 2
    // pages, or 8192 bytes.
    return (bytes + page - 1) / page * page;
}

}  // namespace

size_t page_size() {
    static const size_t size = host_page_size();
    return size;
}

PageEnd::PageEnd(size_t room, size_t guard) noexcept {
    const size_t open_bytes = whole_pages(room);
    // A guard of 0 is raised to 1 and so rounds up to one page. The span is therefore not empty
    // even when no room was asked for.
    const size_t span = open_bytes + whole_pages(guard > 0 ? guard : 1);
    void *p = reserve(span);
    if (p == nullptr) return;
    if (open_bytes > 0 && !open(p, open_bytes)) {
        release(p, span);
        return;
    }
    // The members are set only once both steps have succeeded. After a failure base_ is still
    // null, so ok() is false and the destructor releases nothing.
    base_ = static_cast<uint8_t *>(p);
    room_ = open_bytes;
    span_ = span;
}

PageEnd::~PageEnd() {
    if (base_ != nullptr) release(base_, span_);
}

bool PageEnd::in_guard(const void *p) const {
    const auto *b = static_cast<const uint8_t *>(p);
    return base_ != nullptr && b >= base_ + room_ && b < base_ + span_;
}

}  // namespace marlit::pages
