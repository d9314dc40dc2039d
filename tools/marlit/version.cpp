// `marlit version` (and `marlit --version`): the tool's own version, the
// version of the library it runs with, as that library's file carries it,
// and the registry file the library reads.
#include <array>

#include "marlit.h"
#include "os.h"

#ifndef MARLIT_VERSION
#error "MARLIT_VERSION must be the project's version"
#endif
#ifndef MARLIT_COPYRIGHT
#error "MARLIT_COPYRIGHT must be the copyright line of LICENSE"
#endif

namespace marlit::tool {

namespace {

Result<> run_version(const Invocation & /*inv*/) {
    print("marlit " MARLIT_VERSION "\n");
    print("library " + library_version().value_or("(unknown version)") + " " +
          library_file().value_or("(unknown file)") + "\n");
    const std::string file = os::registry();
    print("registry " + file +
          (file != os::installed_registry() ? " (from MARLIT_REGISTRY)\n" : "\n"));
    print(MARLIT_COPYRIGHT "\n");
    print("Licence: the Quorlane product's licence agreement; no other licence is granted.\n");
    return {};
}

constexpr auto kExamples = std::to_array<Example>({
    {"--version",
     "marlit 3.4.0, the library's version and file, the registry file, the copyright and licence"},
});

}  // namespace

const Command version_command{
    .name = "version",
    .run = run_version,
    .summary = "the tool's version, the library's, and the registry file",
    .help =
        "Prints the tool's version; the version of the library it runs with, as the\n"
        "library's file carries it, and that file; the registry file the library\n"
        "reads; then the copyright and the licence. A tool and a library of\n"
        "different versions show here first. `marlit --version` is the same.",
    .examples = kExamples,
    .completes = "-",
    .names_registry = false,
};

}  // namespace marlit::tool
