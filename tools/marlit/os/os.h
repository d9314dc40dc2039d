// The marlit tool's floor: the only code of the tool that calls the
// operating system. Each host gives the same functions, one file per concern
// (text_, files_, faults_, registry_ and process_posix.cpp or _windows.cpp),
// and paths.cpp works out names of files for both. Nothing here knows a command,
// the registry format or the table of commands; everything above calls the
// system through these functions alone.
#ifndef MARLIT_TOOL_OS_H
#define MARLIT_TOOL_OS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core.h"

namespace marlit::tool::os {

// ---- Text and terminals (text_*.cpp) ----

// Sets the process up for the tool and gives its arguments after the
// program's name, as UTF-8 (on Windows from the wide command line, so that
// any character survives; standard output and error there take the bytes
// as they are, the same bytes as on every other host).
std::vector<std::string> start(int argc, char **argv);

// Text the library returned, in its narrow code page, as UTF-8; and as the
// terminal's encoding shows it (library_text_to_utf8, then utf8_for_terminal).
std::string library_text_to_utf8(std::string_view bytes);
std::string library_text_for_terminal(std::string_view bytes, std::vector<char32_t> *unshown);
// UTF-8 text in the terminal's character set (the locale's; on Windows the
// console's code page), one rule for every command: a character it cannot
// hold is shown as '?' and added once to `unshown`.
std::string utf8_for_terminal(std::string_view utf8, std::vector<char32_t> *unshown);
// The name of that character set, for messages.
std::string terminal_charset();
// The characters of UTF-8 text that the library's code page cannot hold,
// each once: those its getenv answers as '?'.
std::vector<char32_t> library_cannot_hold(std::string_view utf8);
// The name of the library's code page, for messages.
std::string library_code_page();
// Text typed at the terminal (a command-line argument), in the library's
// code page, as its getenv takes names; a usage error when the code page
// cannot hold it, or when it is not text in the terminal's encoding.
Result<std::string> library_text_from_terminal(std::string_view typed);
// UTF-8 text in the library's code page, a character it cannot hold as '?'.
std::string library_text_from_utf8(std::string_view utf8);

// ---- The registry the library reads (registry_*.cpp) ----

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

// The system's registry, where the library reads one (Windows): a key under
// HKEY_LOCAL_MACHINE, named by its path below the root, in the view the
// library reads. Where the library reads a file instead, there is none, and
// every call fails.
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
// The type of the key's value `name`, as the registry matches names; nullopt
// when the key or the value is not there.
Result<std::optional<uint32_t>> registry_type(std::u16string_view path, std::u16string_view name);
// Sets each value in turn, creating the key when need be; the first that
// fails stops the rest and is named in the error.
Result<> set_registry_values(std::u16string_view path, std::span<const RegistryValue> values);

// ---- Faults and output (faults_*.cpp) ----

// Runs fn(context) and gives the address of the fault that stopped it, or
// nullopt when it returned.
std::optional<const void *> run_catching_faults(void (*fn)(void *), void *context);
// Runs fn(context) with standard output taken aside, and gives what it wrote.
Result<std::string> capture_stdout(void (*fn)(void *), void *context);

// ---- Files (files_*.cpp) ----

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
// Whether anything is at the path.
bool exists(const std::string &path);
// The path with every link resolved, or the path itself when nothing is
// there; an error for a link whose target is missing (or that loops), which
// is no file to edit or create.
Result<std::string> real_path(const std::string &path);

// Held while this process edits the file at a path, so that edits of one
// file take turns. It is a lock file in the file's folder, which needs no
// right to read the folder, and which the lock's holder removes when it is
// done; one left by a killed edit is taken and removed by the next edit. A
// signal (on Windows a console event) that ends the process while it holds
// the lock removes the lock file and the edit's temporary file first.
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
// A copy of a file, made as a new file; an error when `to` exists.
Result<> copy_file(const std::string &from, const std::string &to);
// A new file holding `bytes`; an error when it exists.
Result<> write_new_file(const std::string &path, std::string_view bytes);
// Removes a file; on Windows it waits a moment for a process that has just
// ended to let go of its program's file.
void remove_file(const std::string &path);

// A file written from its start (emptied first), or standard error.
class Output {
public:
    Output() = default;
    explicit Output(intptr_t handle) : handle_(handle) {}
    Output(Output &&other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    Output &operator=(Output &&) = delete;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output();
    // Writes all of `text`, as far as the file takes it.
    void write(std::string_view text) const;
    // What a child process is given to write to it.
    [[nodiscard]] intptr_t handle() const;

private:
    intptr_t handle_ = -1;  // -1 for standard error
};
Result<Output> create_output(const std::string &path);

// ---- Paths (paths.cpp, the same on every host) ----

// The folder of a path, ending in its separator, or "." for a bare name.
std::string folder(const std::string &path);
// The lock file and the temporary file of edits of the file at `path`:
// ".NAME.marlit-lock" and ".NAME.marlit-edit" in its folder.
std::string lock_file_of(const std::string &path);
std::string temporary_file_of(const std::string &path);
// `relative` from the running tool's folder; an error when the system does
// not say where the tool is.
Result<std::string> beside_tool(std::string_view relative);
// The first of the paths that exists (an error among them is skipped), with
// its links resolved; an error when none does.
Result<std::string> first_existing(std::initializer_list<Result<std::string>> paths);

// ---- This process and others (process_*.cpp) ----

// A variable of the process environment, read as the library reads it (on
// POSIX with secure_getenv); nullopt when it is not set.
std::optional<std::string> variable(const char *name);
// Sets a variable of the process environment; null unsets it.
void set_variable(const char *name, const char *value);

// The running tool's own file; an error when the system does not say.
Result<std::string> tool_file();
// The file of the loaded module (the program or a library) that holds
// `address`; an error when the system does not say.
Result<std::string> module_file(const void *address);
// The version a file's version resource gives, "3.4.0.0"; an error where a
// file has none (every file on POSIX).
Result<std::string> file_version(const std::string &path);

// Memory shared with a child process, and a child started and waited for:
// what `marlit trace` needs, given on POSIX, where it runs.

// Memory shared with a child process: mapped here, and open as a handle
// that spawn() hands on to the child.
class SharedMemory {
public:
    SharedMemory() = default;
    SharedMemory(void *data, size_t size, intptr_t handle)
        : data_(data), size_(size), handle_(handle) {}
    SharedMemory(SharedMemory &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(other.size_),
          handle_(std::exchange(other.handle_, -1)) {}
    SharedMemory &operator=(SharedMemory &&) = delete;
    SharedMemory(const SharedMemory &) = delete;
    SharedMemory &operator=(const SharedMemory &) = delete;
    ~SharedMemory();
    [[nodiscard]] void *data() const { return data_; }
    [[nodiscard]] intptr_t handle() const { return handle_; }
    // The child has the memory: this process keeps the mapping only.
    void close_handle();

private:
    void *data_ = nullptr;
    size_t size_ = 0;
    intptr_t handle_ = -1;
};
// `size` bytes of zeroes, named `name` for people who list the process's maps.
Result<SharedMemory> share_memory(const char *name, size_t size);

// A program to start: found on the search path, with variables added to
// this process's environment (replacing ones of the same name) and handles
// of this process left open.
struct Program {
    std::vector<std::string> words;  // the program, then its arguments
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<intptr_t> inherit;
    std::string file;   // when set, the file to run under the name words[0]
    bool held = false;  // Windows: nothing of it runs until resume()
};
// A started program, until wait() has its status.
struct Child {
    intptr_t id = -1;
    intptr_t pid = 0;      // its process id
    intptr_t thread = -1;  // Windows, while held: its first thread
};
// Starts the program as a shell starts a job in the foreground: until
// wait() returns, ^C and ^\ are for the program and not for this process.
// A program that cannot be run ends, after a line on standard error, with
// 127 when it is not found and 126 otherwise; a program file of another
// machine (which this system runs only through an emulator) is one that
// cannot be run, never a script for the shell.
Result<Child> spawn(const Program &program);
// Lets a program started held run (on POSIX nothing is held).
void resume(Child *child);
// How a child ended: its exit status, or the signal that ended it. On
// Windows the status is the exit code, which for an exception that ended
// the child is the exception's code, and the signal the one the C runtime
// raises for that exception (SIGSEGV for an access violation).
struct Ending {
    int status = 0;  // when signal is 0 (on Windows, always)
    int signal = 0;
    bool core = false;  // the signal left a core dump
#if defined(_WIN32)
    // As cmd.exe gives it: the exit code.
    [[nodiscard]] int shell_status() const { return status; }
#else
    // As a shell gives it: the status, or 128 + the signal.
    [[nodiscard]] int shell_status() const { return signal != 0 ? 128 + signal : status; }
#endif
};
Ending wait(Child child);
// A signal's name, "SIGSEGV", or "signal N".
std::string signal_name(int signal);
// The file that spawn() would run for `name` (searched on the path when it
// has no folder), or empty when there is none.
std::string program_file(const std::string &name);
// The file runs with more rights than its caller's (set-user-ID or
// set-group-ID for another owner): the dynamic linker then takes no audit
// module, nor any library named in the environment.
bool runs_with_other_rights(const std::string &file);

// ---- Within the floor: what each host's files share ----

namespace detail {
// The failure of the last call of the system, with what it was about.
Error failed(const std::string &what);
#ifdef _WIN32
// Text is UTF-8 inside the tool and UTF-16 at every call of the system.
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);
// The failure that a call of the system reported as `code`.
Error failed(const std::string &what, unsigned long code);
// Six letters or digits that no other name in a folder is likely to have.
std::string random_suffix();
#endif
}  // namespace detail

}  // namespace marlit::tool::os

namespace marlit::tool {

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

#endif  // MARLIT_TOOL_OS_H
