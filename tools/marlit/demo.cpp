// `marlit demo`: a short tour of the library on the sample registry. Each
// step shows the marlit command that repeats it.
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

#include "marlit.h"
#include "marlit_platform.h"
#include "os.h"

namespace marlit::tool {

namespace {

// The sample registry: beside an installed tool (wherever the prefix was
// moved), else where the install put it, else in the source tree.
std::string sample_registry() {
    const std::string beside = os::beside_tool(MARLIT_SAMPLE_FROM_BIN);
#ifdef MARLIT_SAMPLE_FROM_BUILD
    // A build's tool, next to the DLL in the build folder, finds the source's.
    return os::first_existing(
               {beside, os::beside_tool(MARLIT_SAMPLE_FROM_BUILD), MARLIT_SAMPLE_INSTALLED})
        .value_or(beside);
#else
    return os::first_existing({beside, MARLIT_SAMPLE_INSTALLED, MARLIT_SAMPLE_SOURCE})
        .value_or(MARLIT_SAMPLE_INSTALLED);
#endif
}

// The steps of the tour: one that fails is told at once and the tour goes
// on; it ends with the status of the worst step (a fault over a usage
// error over a missing answer).
class Steps {
public:
    void add(const Result<> &step) {
        if (step) return;
        (void)report(step.error());
        if (worst_ || step.error().status > worst_.error().status) {
            worst_ = told(step.error().status);
        }
    }
    [[nodiscard]] const Result<> &worst() const { return worst_; }

private:
    Result<> worst_;
};

// Runs `marlit call ARGS` in this process, showing the command first.
Result<> show_call(const std::vector<std::string_view> &args) {
    std::string line = "\n$ marlit call";
    Invocation inv;
    for (const std::string_view a : args) {
        line += " " + shell_quote(a);
        if (a.starts_with("--")) {
            inv.options.emplace_back(a, "");
        } else {
            inv.operands.push_back(a);
        }
    }
    print(line + "\n");
    std::fflush(stdout);
    return call_command.run(inv);
}

void show_getenv(const char *name, const char *note = "") {
    const char *value = ::getenv(name);
    std::string line = "  getenv(\"" + std::string(name) + "\")";
    // Pads to 26 columns to line up the equals signs; max keeps resize from cutting a longer name.
    // For DATA_DIR the call takes 20 columns and gets 6 spaces.
    line.resize(std::max<size_t>(line.size(), 26), ' ');
    print(line + " = " + (value != nullptr ? quote(value) : "null") + note + "\n");
}

Result<> demo_debug_file() {
    const Result<std::string> dir = os::make_temporary_folder();
    if (!dir) return dir.error();
    const std::string path = *dir + "/trace.log";
    const char *name = path.c_str();
    print("\nA debug file, " + path + ":\n");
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
    std::string text;
    {
        // Closed before the removal: Windows removes no file that is open.
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    print("  read back: " + quote(text) + "\n");
    const std::u16string wide = utf8_to_utf16(path).value_or(u"");
    const auto *p = reinterpret_cast<const uint16_t *>(wide.c_str());
    const int32_t first = wce__wremove(p);
    const int32_t second = wce__wremove(p);
    std::printf("  wce__wremove(path) = %d, and again = %d\n", first, second);
    os::remove_folder(*dir);
    return {};
}

Result<> run_demo(const Invocation &inv) {
    const std::string registry =
        inv.operands.empty() ? sample_registry() : std::string(inv.operands[0]);
    const bool from_file = os::read_registry_file(registry);
    os::set_variable("MARLIT_CODEPAGE", nullptr);

    print("marlit_platform " MARLIT_VERSION ", " + std::to_string(signatures().size()) +
          " exports (marlit exports lists them)\n\n");
    if (from_file) {
        print("getenv answers from the registry file " + registry + "\n");
        print("(MARLIT_REGISTRY names it; marlit reg list shows it all):\n");
    } else {
        // The library reads no file here: the sample is only shown, and the
        // system's registry is left as it is.
        print("getenv answers from the system's registry, not from a file:\n  " + os::registry() +
              "\nThe tour leaves it as it is; the names are those of the sample\n" + registry +
              " (marlit reg list shows it):\n");
    }
    show_getenv("DATA_DIR");
    show_getenv("log_level", "  (names match without regard to case)");
    show_getenv("QUOTED");
    show_getenv("CITY", from_file ? "  (Windows-1252 text by default)"
                                  : "  (in the system's ANSI code page)");
    if (from_file) {
        // The code page setting belongs to the library that reads a file.
        os::set_variable("MARLIT_CODEPAGE", "65001");
        show_getenv("CITY", "  (with MARLIT_CODEPAGE=65001: UTF-8)");
        os::set_variable("MARLIT_CODEPAGE", nullptr);
    }
    show_getenv("HOME_TEMPLATE", "  (REG_EXPAND_SZ: not a variable)");
    show_getenv("NOT_THERE");

    Steps steps;
    steps.add(demo_debug_file());

    print("\nNumbers, formatted and parsed:");
    for (const std::vector<std::string_view> &args : std::vector<std::vector<std::string_view>>{
             {"QK_itoa", "-255", "16"},
             {"QK_utoa", "0xdeadbeef", "36"},
             {"cstdlib_strtol", "  -0x1Az", "16"},
             {"cstdlib_strtol", "99999999999", "10"},
             {"cstdlib_strtoul", "-1", "0"},
             {"QK_atoi", "  +42abc"},
         }) {
        steps.add(show_call(args));
    }
    print("\nA sort, with each comparison call in order, and a search:");
    steps.add(show_call({"zent_qsort", "5", "3", "8", "1", "9", "2", "7", "--trace"}));
    steps.add(show_call({"zent_bsearch", "8", "1", "2", "3", "5", "7", "8", "9"}));
    return steps.worst();
}

constexpr auto kExamples = std::to_array<Example>({
    {"demo", "the tour on the sample registry"},
    {"demo my.reg", "the same tour on another registry file"},
});

}  // namespace

// Declares no options, since run_demo looks only at its first operand.
const Command demo_command{
    .name = "demo",
    .run = run_demo,
    .summary = "a short tour on the sample registry",
    .operands = "[REGISTRY]",
    .help =
        "A short tour of the library on the sample registry (or REGISTRY): getenv\n"
        "values, a debug file written and read back, numbers formatted and parsed,\n"
        "a sort with its comparison calls. Each step shows the marlit command that\n"
        "repeats it. On Windows the library's getenv reads the system's registry,\n"
        "not a file: the tour asks it for the sample's names and changes nothing.",
    .examples = kExamples,
    .completes = "file",
};

}  // namespace marlit::tool
