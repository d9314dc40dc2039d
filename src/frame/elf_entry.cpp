// Load hooks of the ELF shared object. They only forward to the load handler;
// nothing else runs at load or unload (no static constructors anywhere else,
// and unloading closes and frees nothing).
#include "frame/frame.h"

// Defined by the linker at the module's ELF header, i.e. its base address:
// the module's own instance handle, found without asking the loader.
extern "C" const char __ehdr_start[] __attribute__((visibility("hidden")));

namespace {

__attribute__((constructor)) void on_load() {
    (void)marlit::load_handler(const_cast<char *>(__ehdr_start), marlit::kProcessAttach, nullptr);
}

__attribute__((destructor)) void on_unload() {
    (void)marlit::load_handler(const_cast<char *>(__ehdr_start), marlit::kProcessDetach, nullptr);
}

}  // namespace
