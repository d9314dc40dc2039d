// The marlit tool: the table of commands, the error every command returns,
// the helpers commands share, and the tool's one seam to the operating
// system. Each command lives in a file of its own and is a row of the table
// (commands.cpp); dispatch, help, the manual page and shell completion are
// all read from that table.
#ifndef MARLIT_TOOL_MARLIT_H
#define MARLIT_TOOL_MARLIT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core.h"

namespace marlit::tool {

// ---- Exit statuses and errors ----

// 1 for a negative answer (a missing value, a bad file, a write error), 2 for
// a command line the tool does not understand, 3 for a call that faulted.
inline constexpr int kDone = 0;
inline constexpr int kMissing = 1;
inline constexpr int kUsage = 2;
inline constexpr int kFault = 3;

// Why something could not be done: the exit status it leads to and one line
// for standard error. Helpers return it; only the command prints it.
struct Error {
    int status = kMissing;
    std::string message;
    // A FILE:LINE:COLUMN message stands on its own, as a compiler's does,
    // without the "marlit: " in front.
    bool located = false;
};

Error usage_error(std::string message);

// A value, or the error that stands in its place.
template <typename T = std::monostate>
class [[nodiscard]] Result {
public:
    Result() requires std::is_same_v<T, std::monostate>
    = default;
    Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
    explicit operator bool() const { return v_.index() == 0; }
    T &operator*() { return std::get<0>(v_); }
    const T &operator*() const { return std::get<0>(v_); }
    T *operator->() { return &std::get<0>(v_); }
    const T *operator->() const { return &std::get<0>(v_); }
    [[nodiscard]] const Error &error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// Prints the error on standard error and gives its exit status.
int report(const Error &error);

// ---- The table of commands ----

struct Option {
    std::string_view name;     // "--json"
    std::string_view value;    // the placeholder of the value it takes, or empty for a flag
    std::string_view summary;  // one line
    std::string_view alias{};  // a one-letter form, "-o", where the convention has one
};

struct Example {
    std::string_view line;  // what follows "marlit "
    std::string_view says;  // what it shows
};

// One command line, read by the command's row: options and operands apart.
struct Invocation {
    std::vector<std::string_view> operands;
    std::vector<std::pair<std::string_view, std::string_view>> options;  // name, value
    bool help = false;  // --help, for a command that explains its operands itself

    [[nodiscard]] bool has(std::string_view option) const;
    [[nodiscard]] std::string_view value(std::string_view option) const;
};

struct Command {
    // "exports", or "reg set" for one of a group of commands.
    std::string_view name{};
    int (*run)(const Invocation &) = nullptr;
    // One line, for the list of commands.
    std::string_view summary{};
    // The operands after the name: "NAME VALUE [FILE]", "NAME...". The
    // dispatcher counts them from this: [X] may be left out, X... repeats.
    std::string_view operands{};
    std::span<const Option> options{};
    // Paragraphs for `marlit COMMAND --help` and the manual page; a line that
    // starts with two spaces is shown as it is.
    std::string_view help{};
    // The shape of the --json output, when the command has one.
    std::string_view json{};
    std::span<const Example> examples{};
    // What each operand completes to in the shell, one word per operand, the
    // last repeating: "export", "file", "command", or "-" for nothing.
    std::string_view completes{};
    // `marlit COMMAND OPERAND --help` is the command's own (call NAME --help).
    bool explains_operands = false;
    // Its help names the registry file the library reads.
    bool names_registry = false;
    // Options end at the first operand: what follows is another program's
    // command line (trace PROGRAM ARG...).
    bool options_first = false;
};

// Every command, in the order help lists them.
std::span<const Command *const> commands();

extern const Command exports_command;
extern const Command call_command;
extern const Command getenv_command;
extern const Command reg_check_command;
extern const Command reg_list_command;
extern const Command reg_get_command;
extern const Command reg_set_command;
extern const Command reg_unset_command;
extern const Command reg_export_command;
extern const Command reg_import_command;
extern const Command demo_command;
extern const Command trace_command;
extern const Command help_command;
extern const Command version_command;

// The group a command belongs to ("reg" for "reg set"), or its name.
std::string_view group_of(const Command &command);

// ---- Views of the table (help.cpp, manual.cpp, completion.cpp) ----

// "reg set NAME VALUE [FILE]", with "[--json]"-style options when asked.
std::string synopsis(const Command &command, bool with_options);
// "--type TYPE", or "-o, --output FILE" for an option with an alias.
std::string option_label(const Option &option);
// The list of commands, for `marlit --help` and after a usage error.
void print_usage(std::FILE *to);
// `marlit COMMAND --help`; for a group, every command of it.
void print_help(std::span<const Command *const> group);
// marlit(1) in roff, and the bash completion script.
std::string manual_page();
std::string bash_completion();

// ---- Shared helpers ----

inline constexpr std::string_view kEnvironmentKey =
    R"(HKEY_LOCAL_MACHINE\SOFTWARE\Quorlane\Environment)";

// The registry's name for a value type: "REG_SZ", "REG_DWORD", "type 42".
std::string type_name(uint32_t type);
inline constexpr uint32_t kString = 1;  // REG_SZ, the only type getenv answers

// "; did you mean 'exports'?" for the candidates nearest to `word`, or ""
// when none is near enough to be a slip of the keyboard.
std::string did_you_mean(std::string_view word, const std::vector<std::string_view> &candidates);
// A word as a POSIX shell reads it back: plain, '...' or "...".
std::string shell_quote(std::string_view word);
// Writes all of `text` to standard output.
void print(std::string_view text);

// ---- The operating system (os_posix.cpp, os_windows.cpp) ----

namespace os {

// Sets the process up for the tool and gives its arguments after the
// program's name, as UTF-8 (on Windows from the wide command line, so that
// any character survives; standard output and error there take the bytes
// as they are, the same bytes as on every other host).
std::vector<std::string> start(int argc, char **argv);

// The registry the library's getenv reads, for people: on POSIX the file
// named by MARLIT_REGISTRY when set, else the installed one; on Windows the
// environment key of the system's registry, in the library's view, which
// the reg commands refuse as a FILE.
std::string registry();
// The registry the library reads when the environment names none.
std::string installed_registry();
// A paragraph for help: where the library's registry is and what chooses it.
std::string registry_note();
// Makes the library's getenv read the registry file `path` for the rest of
// this process; false where it reads the system's registry instead.
bool read_registry_file(const std::string &path);
// The type of the environment value `name` in that registry, or nullopt
// when it has none; an error when the registry cannot be read.
Result<std::optional<uint32_t>> stored_type(const std::string &name);
// What the library's getenv answers for `name` when it reads `file`.
const char *library_answer(const std::string &file, const std::string &name);
// Sets a variable of the process environment; null unsets it.
void set_variable(const char *name, const char *value);

// The library the tool runs with: its file and the version its file carries.
std::string library_file();
std::string library_version();

// Text the library returned, in its narrow code page, as UTF-8; and as the
// terminal's encoding wants it.
std::string library_text_to_utf8(std::string_view bytes);
std::string library_text_for_terminal(std::string_view bytes);
// Text typed at the terminal (a command-line argument), in the library's
// code page, as its getenv takes names; nullopt when the code page cannot
// hold it, or when it is not text in the terminal's encoding.
std::optional<std::string> library_text_from_terminal(std::string_view typed);

// The system's registry, where the library reads one (Windows): a key under
// HKEY_LOCAL_MACHINE, named by its path below the root, in the view the
// library reads. Where the library reads a file instead, there is none, and
// both calls fail.
struct RegistryValue {
    std::u16string name;  // empty for the key's default value
    uint32_t type = 0;
    std::vector<uint8_t> data;
};
bool has_system_registry();
// The key's values in the registry's order; none when there is no such key.
Result<std::vector<RegistryValue>> registry_values(std::u16string_view path);
// The names of the key's subkeys, in the registry's order; nullopt when
// there is no such key.
Result<std::optional<std::vector<std::u16string>>> registry_subkeys(std::u16string_view path);
// Sets each value in turn, creating the key when need be; the first that
// fails stops the rest and is named in the error.
Result<> set_registry_values(std::u16string_view path, std::span<const RegistryValue> values);

// Runs fn(context) and gives the address of the fault that stopped it, or
// nullopt when it returned.
std::optional<const void *> run_catching_faults(void (*fn)(void *), void *context);
// Runs fn(context) with standard output taken aside, and gives what it wrote.
Result<std::string> capture_stdout(void (*fn)(void *), void *context);

// What a replacement of a file keeps of the old one.
struct Ownership {
    uint64_t owner = 0;
    uint64_t group = 0;
    uint32_t mode = 0;
};
struct FileData {
    std::string bytes;
    Ownership ownership;
};
// A regular file's contents; nullopt when there is no such file. Opening
// never waits: a FIFO, a device or a folder is refused at once.
Result<std::optional<FileData>> read_file(const std::string &path);
// The path with every link resolved, or the path itself when that fails.
std::string real_path(const std::string &path);
// The folder of a path, ending in its separator, or "." for a bare name.
std::string folder(const std::string &path);
// The running tool's own file, or empty when the system does not say.
std::string tool_file();

// Held while this process edits the file at a path, so that edits of one
// file take turns. It is a lock file in the file's folder, which needs no
// right to read the folder, and which the lock's holder removes when it is
// done; one left by a killed edit is taken and removed by the next edit. A
// signal that ends the process while it holds the lock removes the lock file
// and the edit's temporary file first.
class EditLock {
public:
    EditLock() = default;
    EditLock(intptr_t handle, std::string file) : handle_(handle), file_(std::move(file)) {}
    EditLock(EditLock &&other) noexcept
        : handle_(std::exchange(other.handle_, -1)), file_(std::move(other.file_)) {}
    EditLock &operator=(EditLock &&) = delete;
    EditLock(const EditLock &) = delete;
    EditLock &operator=(const EditLock &) = delete;
    ~EditLock();

private:
    intptr_t handle_ = -1;
    std::string file_;  // the lock file
};
// Waits for the edit lock of the file at `path`; an error when the lock
// cannot be had, and then the file must not be edited.
Result<EditLock> lock_for_edit(const std::string &path);
// The lock file and the temporary file of edits of the file at `path`:
// ".NAME.marlit-lock" and ".NAME.marlit-edit" in its folder.
std::string lock_file_of(const std::string &path);
std::string temporary_file_of(const std::string &path);
// Under the edit lock only: writes `bytes` to the edit's temporary file,
// replacing one that an interrupted edit left, syncs it and gives its name;
// it takes the ownership given, else the permissions a new file gets.
Result<std::string> write_beside(const std::string &path, std::string_view bytes,
                                 const Ownership *like);
// Renames `temporary` over `path` and makes the rename durable.
Result<> replace(const std::string &temporary, const std::string &path);
void remove(const std::string &path);

// A new, empty folder for temporary files, and its removal.
Result<std::string> make_temporary_folder();
void remove_folder(const std::string &path);

// Programs, as marlit trace starts one on Windows.
// The file that running `command` would start (a name without a folder is
// searched for as CreateProcess does, .exe added).
Result<std::string> program_file(const std::string &command);
// Copies a file to a new one; an error when `to` exists.
Result<> copy_file(const std::string &from, const std::string &to);
// A new file holding `bytes`; an error when it exists.
Result<> write_new_file(const std::string &path, std::string_view bytes);
// Removes a file, waiting a moment for a process that just ended to let go.
void remove_file(const std::string &path);
// Memory that a started program shares through the handle it inherits.
struct SharedMemory {
    void *view = nullptr;
    intptr_t handle = 0;
};
Result<SharedMemory> shared_memory(size_t bytes);
// A handle that a started program inherits and writes to: `file`, emptied
// first, or this process's standard error when `file` is empty.
Result<intptr_t> inheritable_output(const std::string &file);
void close_handle(intptr_t handle);
void write_handle(intptr_t handle, std::string_view bytes);
bool file_exists(const std::string &path);
// Runs `file` with the command line `args` (args[0] as its name), with this
// process's standard handles and every inheritable handle, and `path_first`
// before the folders of PATH; gives its exit code once it has ended. Console
// events meanwhile are left to it. 127 and 126 when it cannot be started.
Result<int> run_program(const std::string &file, const std::vector<std::string> &args,
                        const std::string &path_first);
// The sample registry: beside an installed tool (wherever the prefix was
// moved), else where the install put it, else in the source tree.
std::string sample_registry();

}  // namespace os

// Runs f() and gives the address of the fault that stopped it, if any.
template <typename F>
std::optional<const void *> catching_faults(F &f) {
    return os::run_catching_faults([](void *c) { (*static_cast<F *>(c))(); }, &f);
}

// Runs f() and gives what it wrote to standard output.
template <typename F>
Result<std::string> capturing_stdout(F &f) {
    return os::capture_stdout([](void *c) { (*static_cast<F *>(c))(); }, &f);
}

}  // namespace marlit::tool

#endif  // MARLIT_TOOL_MARLIT_H
