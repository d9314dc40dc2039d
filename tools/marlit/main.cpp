// marlit: answers questions about the marlit_platform library and its
// registry from a terminal. It loads the library like any other caller.
//
// The library's getenv is the registry one, and this program binds to it;
// the process environment is read with secure_getenv.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "marlit.h"
#include "marlit_platform.h"

#ifndef MARLIT_SYSCONFDIR
#error "MARLIT_SYSCONFDIR must name the installed system configuration directory"
#endif

namespace marlit::tool {

int usage_error(const std::string &message) {
    std::fprintf(stderr, "marlit: %s\n", message.c_str());
    return kUsage;
}

bool wants_help(int argc, char **argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

std::string default_registry() {
    const char *path = ::secure_getenv("MARLIT_REGISTRY");
    return path != nullptr && path[0] != '\0' ? path : MARLIT_SYSCONFDIR "/marlit/registry.reg";
}

int run_getenv(int argc, char **argv) {
    if (wants_help(argc, argv)) {
        std::printf(
            "usage: marlit getenv NAME...\n\n"
            "Prints each value as the library's getenv returns it, one a line. A name\n"
            "without a value gets a message on standard error, and the exit status is 1.\n"
            "The registry file is %s\n(MARLIT_REGISTRY overrides it; MARLIT_CODEPAGE=65001 "
            "makes names and values UTF-8).\n",
            default_registry().c_str());
        return 0;
    }
    if (argc == 0) return usage_error("getenv needs at least one name");
    int status = 0;
    for (int i = 0; i < argc; ++i) {
        const char *value = ::getenv(argv[i]);
        if (value == nullptr) {
            std::fflush(stdout);
            std::fprintf(stderr, "marlit: %s: no value in %s\n", argv[i],
                         default_registry().c_str());
            status = kMissing;
        } else {
            std::printf("%s\n", value);
        }
    }
    return status;
}

namespace {

// Runs `marlit ARGS` in this process, showing the command first.
int show(std::vector<std::string> args) {
    std::printf("\n$ marlit");
    for (const std::string &a : args) {
        const bool plain = a.find_first_of(" \t\\\"'$;") == std::string::npos && !a.empty();
        std::printf(" %s", plain ? a.c_str() : ("'" + a + "'").c_str());
    }
    std::printf("\n");
    std::vector<char *> argv;
    argv.reserve(args.size());
    for (std::string &a : args) argv.push_back(a.data());
    std::fflush(stdout);
    const int status = run_call(static_cast<int>(argv.size()) - 1, argv.data() + 1);
    std::fflush(stdout);
    return status;
}

// The sample beside an installed tool (wherever the prefix was moved), else
// where the install put it, else the one in the source tree.
std::string sample_registry() {
    std::string beside;
    std::array<char, 4096> self{};
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n > 0) {
        beside.assign(self.data(), static_cast<size_t>(n));
        beside = beside.substr(0, beside.rfind('/') + 1) + MARLIT_SAMPLE_FROM_BIN;
    }
    for (const std::string &path :
         {beside, std::string(MARLIT_SAMPLE_INSTALLED), std::string(MARLIT_SAMPLE_SOURCE)}) {
        if (char *real = path.empty() ? nullptr : ::realpath(path.c_str(), nullptr)) {
            std::string found = real;
            std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
            return found;
        }
    }
    return MARLIT_SAMPLE_INSTALLED;
}

void show_getenv(const char *name, const char *note = "") {
    const char *value = ::getenv(name);
    std::printf("  getenv(\"%s\")%*s = %s%s\n", name, static_cast<int>(14 - std::strlen(name)), "",
                value != nullptr ? quote(value).c_str() : "null", note);
}

int demo_debug_file() {
    const char *tmp = ::secure_getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/marlit-demo-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("marlit: mkdtemp");
        return kMissing;
    }
    const std::string path = dir + "/trace.log";
    std::printf("\nA debug file, %s:\n", path.c_str());
    const char *name = path.c_str();
    std::printf("  dbg_fopen_(path, 0)                          = %d\n",
                dbg_fopen_(0, 0, 0, name, 0));
    std::printf("  dbg_fprintf_(path, \"%%s: %%d values\\n\", ...)   = %d\n",
                dbg_fprintf_(0, 0, 0, name, "%s: %d values\n", "sorted", 7));
    std::printf("  dbg_fputs_(path, \"done\\n\")                   = %d\n",
                dbg_fputs_(0, 0, 0, name, "done\n"));
    std::printf("  dbg_fclose_(path)                            = %d\n",
                dbg_fclose_(0, 0, 0, name));
    std::printf("  dbg_fputs_(path, \"late\") once it is closed   = %d\n",
                dbg_fputs_(0, 0, 0, name, "late"));
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("  read back: %s\n", quote(text).c_str());
    std::u16string wide;
    (void)utf8_to_utf16(path, &wide);
    const auto *p = reinterpret_cast<const uint16_t *>(wide.c_str());
    const int32_t first = wce__wremove(p);
    const int32_t second = wce__wremove(p);
    std::printf("  wce__wremove(path) = %d, and again = %d\n", first, second);
    (void)::rmdir(dir.c_str());
    return 0;
}

}  // namespace

int run_demo(int argc, char **argv) {
    if (wants_help(argc, argv)) {
        std::printf(
            "usage: marlit demo [REGISTRY]\n\n"
            "A short tour of the library on the sample registry (or REGISTRY): getenv\n"
            "values, a debug file written and read back, numbers formatted and parsed,\n"
            "a sort with its comparison calls. Each step shows the marlit command that\n"
            "repeats it.\n");
        return 0;
    }
    if (argc > 1) return usage_error("demo takes at most one argument, a registry file");
    const std::string registry = argc == 1 ? argv[0] : sample_registry();
    (void)::setenv("MARLIT_REGISTRY", registry.c_str(), 1);
    (void)::unsetenv("MARLIT_CODEPAGE");

    std::printf("marlit_platform %s, %zu exports (marlit exports lists them)\n\n", MARLIT_VERSION,
                std::size_t{MARLIT_EXPORT_COUNT});
    std::printf("getenv answers from the registry file %s\n", registry.c_str());
    std::printf("(MARLIT_REGISTRY names it; marlit reg list shows it all):\n");
    show_getenv("DATA_DIR");
    show_getenv("log_level", "  (names match without regard to case)");
    show_getenv("QUOTED");
    show_getenv("CITY", "  (Windows-1252 text by default)");
    (void)::setenv("MARLIT_CODEPAGE", "65001", 1);
    show_getenv("CITY", "  (with MARLIT_CODEPAGE=65001: UTF-8)");
    (void)::unsetenv("MARLIT_CODEPAGE");
    show_getenv("HOME_TEMPLATE", "  (REG_EXPAND_SZ: not a variable)");
    show_getenv("NOT_THERE");

    int status = demo_debug_file();

    std::printf("\nNumbers, formatted and parsed:");
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"call", "QK_itoa", "-255", "16"},
             {"call", "QK_utoa", "0xdeadbeef", "36"},
             {"call", "cstdlib_strtol", "  -0x1Az", "16"},
             {"call", "cstdlib_strtol", "99999999999", "10"},
             {"call", "cstdlib_strtoul", "-1", "0"},
             {"call", "QK_atoi", "  +42abc"},
         }) {
        status |= show(args);
    }
    std::printf("\nA sort, with each comparison call in order, and a search:");
    status |= show({"call", "zent_qsort", "5", "3", "8", "1", "9", "2", "7", "--trace"});
    status |= show({"call", "zent_bsearch", "8", "1", "2", "3", "5", "7", "8", "9"});
    return status;
}

}  // namespace marlit::tool

namespace {

int usage() {
    std::printf(
        "usage: marlit COMMAND [ARG...]\n\n"
        "  exports                    the library's exports: ordinal, family, C signature\n"
        "  call NAME ARG...           call an export with arguments from the command line\n"
        "  getenv NAME...             the values the library's getenv returns\n"
        "  reg check [FILE]           validate a registry file\n"
        "  reg list [FILE]            the environment key's values with their types\n"
        "  reg set NAME VALUE [FILE]  give a variable a value (the file is replaced atomically)\n"
        "  reg unset NAME [FILE]      remove a variable\n"
        "  demo                       a short tour on the sample registry\n"
        "  trace [OPTION...] PROGRAM  the calls a program makes into the library\n\n"
        "marlit COMMAND --help tells more. Exit status: 0 done, 1 a missing value or a\n"
        "bad file, 2 a command line the tool does not understand, 3 a call that faulted.\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace marlit::tool;
    if (argc < 2) {
        (void)usage();
        return kUsage;
    }
    const std::string command = argv[1];
    char **rest = argv + 2;
    const int count = argc - 2;
    if (command == "--help" || command == "-h" || command == "help") return usage();
    if (command == "exports") return run_exports(count, rest);
    if (command == "call") return run_call(count, rest);
    if (command == "getenv") return run_getenv(count, rest);
    if (command == "reg") return run_reg(count, rest);
    if (command == "demo") return run_demo(count, rest);
    if (command == "trace") return run_trace(count, rest);
    return usage_error("unknown command '" + command + "' (see marlit --help)");
}
