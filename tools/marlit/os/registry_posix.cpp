// The registry on POSIX: the library reads a file, named by MARLIT_REGISTRY
// or installed with it, and there is no system registry.
#include <cstdlib>

#include "os.h"

#ifndef MARLIT_SYSCONFDIR
#error "MARLIT_SYSCONFDIR must name the installed system configuration directory"
#endif

namespace marlit::tool::os {

namespace {

Error no_system_registry() {
    return Error{kMissing, "no system registry here: the library reads " + registry()};
}

}  // namespace

std::string installed_registry() { return MARLIT_SYSCONFDIR "/marlit/registry.reg"; }

std::string registry() {
    const char *path = ::secure_getenv("MARLIT_REGISTRY");
    return path != nullptr && path[0] != '\0' ? path : installed_registry();
}

std::string registry_note() {
    const std::string file = registry();
    return "The registry file the library reads: " + file +
           (file != installed_registry() ? " (from MARLIT_REGISTRY)\n"
                                         : "\n(MARLIT_REGISTRY names another one)\n") +
           "Without MARLIT_REGISTRY it reads " + installed_registry() +
           ", chosen when the library\nis configured (-DCMAKE_INSTALL_PREFIX, "
           "-DCMAKE_INSTALL_SYSCONFDIR).\n";
}

bool read_registry_file(const std::string &path) {
    (void)::setenv("MARLIT_REGISTRY", path.c_str(), 1);
    return true;
}

bool has_system_registry() { return false; }

Result<std::vector<RegistryValue>> registry_values(std::u16string_view /*path*/) {
    return no_system_registry();
}

Result<std::optional<std::vector<std::u16string>>> registry_subkeys(std::u16string_view /*path*/) {
    return no_system_registry();
}

Result<std::optional<uint32_t>> registry_type(std::u16string_view /*path*/,
                                              std::u16string_view /*name*/) {
    return no_system_registry();
}

Result<> set_registry_values(std::u16string_view /*path*/,
                             std::span<const RegistryValue> /*values*/) {
    return no_system_registry();
}

}  // namespace marlit::tool::os
