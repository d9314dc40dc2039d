// The built marlit tool, run as a user runs it: a subprocess whose output and
// exit status are checked; and a reader for the JSON it prints.
#ifndef MARLIT_TESTS_TOOLS_TOOL_H
#define MARLIT_TESTS_TOOLS_TOOL_H

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marlit::tool_test {

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// How a run differs from the plain one: variables set (an empty value
// removes one), a file that takes standard output instead of the test, the
// user it runs as (when the test runs as root), and the seconds after which
// SIGALRM ends it, so that a tool that waits for ever fails the test.
struct Setting {
    std::vector<std::pair<std::string, std::string>> environment;
    std::string stdout_file;
    int user = -1;
    unsigned time_limit = 0;
};

// A user with no rights of its own, for what root's rights would hide.
inline constexpr int kNobody = 65534;

// Runs the tool with `args`, in `dir` when given, with MARLIT_REGISTRY set to
// `registry` (or removed when empty), MARLIT_CODEPAGE removed and the C
// locale, unless `setting` says otherwise. On Windows (tool_windows.cpp) the
// arguments travel as UTF-16, standard input is NUL, and the process has no
// console, as in a pipeline.
Outcome marlit(const std::vector<std::string> &args, const std::string &registry = "",
               const std::string &dir = "", const Setting &setting = {});
#if defined(_WIN32)
// Another program, found as CreateProcessW finds it ("reg.exe").
Outcome run(const std::string &program, const std::vector<std::string> &args);
#else
// The same without waiting for it: its process id.
pid_t start_marlit(const std::vector<std::string> &args, const std::string &registry = "");
#endif

// A path of the build machine as the tests' host sees it: under Wine the
// build's /work/... is Z:\work\....
std::string host_path(const std::string &build_path);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
int lines(const std::string &text);

// A temporary folder per test.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    [[nodiscard]] std::string path(const std::string &name) const {
#if defined(_WIN32)
        return dir_ + "\\" + name;
#else
        return dir_ + "/" + name;
#endif
    }
    // Names in the folder, so that a left-over temporary file shows.
    [[nodiscard]] std::vector<std::string> folder() const;
    std::string dir_;
};

inline const std::string kSample = host_path(MARLIT_SAMPLE_REGISTRY);

// One JSON value, read back from the tool's output.
struct Json {
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject } type = Type::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    [[nodiscard]] bool has(const std::string &key) const { return members.contains(key); }
    // A member or an item, or null when there is none.
    const Json &operator[](const std::string &key) const;
    const Json &operator[](size_t index) const;
    [[nodiscard]] bool is_null() const { return type == Type::kNull; }
};

// One whole document and a line end; nullopt when it is not valid JSON.
std::optional<Json> parse_json(const std::string &text);

}  // namespace marlit::tool_test

#endif  // MARLIT_TESTS_TOOLS_TOOL_H
