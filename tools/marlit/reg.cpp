// `marlit reg`: checks, lists and edits the environment key of a registry
// file. Edits keep every other line byte for byte and replace the file in one
// rename, so a program reading it sees the old file or the new one, never a
// mix; before the rename the library itself reads the new file back.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marlit.h"
#include "marlit_platform.h"
#include "regfile.h"

namespace marlit::tool {

namespace {

constexpr std::string_view kEnvironmentKey = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Quorlane\Environment)";
constexpr std::u16string_view kEnvironmentPath = u"SOFTWARE\\Quorlane\\Environment";

// The folder of `path`, ending in '/', or "." for a bare name.
std::string folder(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

int fail(const std::string &message) {
    std::fprintf(stderr, "marlit: %s\n", message.c_str());
    return kMissing;
}

// Reads the regular file at `path`, and gives its status in *st when asked.
bool read_file(const std::string &path, std::string *data, std::string *error,
               struct stat *st = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = path + ": not a regular file";
        (void)::close(fd);
        return false;
    }
    if (st != nullptr) *st = status;
    data->clear();
    std::vector<char> chunk(65536);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = path + ": " + std::strerror(errno);
            (void)::close(fd);
            return false;
        }
        data->append(chunk.data(), static_cast<size_t>(n));
    }
    (void)::close(fd);
    return true;
}

char16_t ascii_lower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; }

// Names compare as the store compares them for the letters that matter most
// here; every edit is checked through the library afterwards, which settles
// the rest.
char16_t fold(char16_t c) {
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    return ascii_lower(c);
}

bool same_caseless(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// The text as UTF-8, or nothing when it holds a lone surrogate.
std::optional<std::string> utf8_of(std::u16string_view units) {
    const auto *p = reinterpret_cast<const uint16_t *>(units.data());
    const int64_t n = regfile::utf16_to_utf8(p, units.size(), nullptr, 0);
    if (n < 0) return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    (void)regfile::utf16_to_utf8(p, units.size(), out.data(), out.size());
    return out;
}

// UTF-8, or the wide form L"..." for text that has no UTF-8 form.
std::string to_utf8(std::u16string_view units) {
    std::optional<std::string> text = utf8_of(units);
    return text ? std::move(*text) : quote(units);
}

// ---- Reading the environment key ----

struct Value {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct Listing {
    std::vector<Value> values;
    std::vector<uint8_t> scratch = std::vector<uint8_t>(size_t{1} << 20);
};

bool wants_key(void * /*context*/, regfile::Root root, const uint16_t *path, uint32_t units) {
    return root == regfile::Root::kLocalMachine &&
           same_caseless({reinterpret_cast<const char16_t *>(path), units}, kEnvironmentPath);
}

uint8_t *value_start(void *context, const uint16_t *name, uint32_t units, uint32_t *capacity) {
    auto &l = *static_cast<Listing *>(context);
    l.values.push_back({std::u16string(reinterpret_cast<const char16_t *>(name), units), 0, {}});
    *capacity = static_cast<uint32_t>(l.scratch.size());
    return l.scratch.data();
}

void value_end(void *context, uint32_t type, uint32_t size) {
    auto &l = *static_cast<Listing *>(context);
    Value v = std::move(l.values.back());
    l.values.pop_back();
    v.type = type;
    v.data.assign(l.scratch.data(), l.scratch.data() + std::min<size_t>(size, l.scratch.size()));
    // A value given twice counts once, with its later data.
    for (Value &earlier : l.values) {
        if (same_caseless(earlier.name, v.name)) {
            earlier.type = v.type;
            earlier.data = std::move(v.data);
            return;
        }
    }
    l.values.push_back(std::move(v));
}

// Reads and parses FILE, handing the environment key's values to `listing`
// when there is one, and its status to `st` when asked; prints why it cannot
// and returns false. With `missing`, a file that does not exist sets it
// instead of a message.
bool load(const std::string &path, std::string *data, Listing *listing, bool *missing = nullptr,
          struct stat *st = nullptr) {
    std::string error;
    if (!read_file(path, data, &error, st)) {
        if (missing != nullptr && errno == ENOENT) {
            *missing = true;
            return false;
        }
        (void)fail(error);
        return false;
    }
    if (data->size() > regfile::kMaxFileSize) {
        (void)fail(path + ": " + std::to_string(data->size()) + " bytes, more than the " +
                   std::to_string(regfile::kMaxFileSize) + " the library reads");
        return false;
    }
    const regfile::Visitor visitor{listing, wants_key, value_start, value_end};
    const regfile::ParseResult r =
        regfile::parse(reinterpret_cast<const uint8_t *>(data->data()), data->size(),
                             listing != nullptr ? &visitor : nullptr);
    if (!r.ok) {
        std::fprintf(stderr, "%s:%" PRIu32 ":%" PRIu32 ": error: %s\n", path.c_str(), r.line,
                     r.column, r.message);
        return false;
    }
    return true;
}

std::string type_name(uint32_t type) {
    switch (type) {
        case 0:
            return "REG_NONE";
        case 1:
            return "REG_SZ";
        case 2:
            return "REG_EXPAND_SZ";
        case 3:
            return "REG_BINARY";
        case 4:
            return "REG_DWORD";
        case 7:
            return "REG_MULTI_SZ";
        case 11:
            return "REG_QWORD";
        default:
            return "type " + std::to_string(type);
    }
}

std::string show(const Value &v) {
    if (v.type == 1 || v.type == 2) {
        std::u16string units;
        for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
            const auto u = static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8U));
            if (u == 0) break;
            units.push_back(u);
        }
        const std::optional<std::string> text = utf8_of(units);
        return text ? quote(*text) : quote(units);
    }
    if (v.type == 4 && v.data.size() == 4) {
        const uint32_t n = v.data[0] | (v.data[1] << 8U) | (v.data[2] << 16U) |
                           (static_cast<uint32_t>(v.data[3]) << 24U);
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%" PRIu32 " (0x%" PRIx32 ")", n, n);
        return text.data();
    }
    std::string hex = "hex:";
    std::array<char, 4> byte{};
    for (size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(byte.data(), byte.size(), i == 0 ? "%02x" : ",%02x", v.data[i]);
        hex += byte.data();
    }
    return hex;
}

// ---- Editing ----

// One line of the file with its line end, and what it holds.
struct Line {
    std::string_view text;
    bool environment_value = false;    // a value line (or its continuation) of the key
    bool environment_section = false;  // a section line of the key
    bool value_start = false;          // the first line of a value of the key
    std::u16string name;               // the value's name, on its first line
};

// Splits a validated file into lines and marks the environment key's values.
std::vector<Line> scan(std::string_view data) {
    std::vector<Line> lines;
    for (size_t at = 0; at < data.size();) {
        size_t end = data.find('\n', at);
        end = end == std::string_view::npos ? data.size() : end + 1;
        Line line;
        line.text = data.substr(at, end - at);
        lines.push_back(line);
        at = end;
    }
    bool in_key = false;
    bool continued = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view t = lines[i].text;
        if (continued) {
            lines[i].environment_value = lines[i - 1].environment_value;
        } else {
            while (!t.empty() && (t[0] == ' ' || t[0] == '\t')) t.remove_prefix(1);
        }
        // Blanks and the line end do not count.
        std::string_view body = t;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ' ||
                                 body.back() == '\t')) {
            body.remove_suffix(1);
        }
        if (continued) {
            continued = !body.empty() && body.back() == '\\';
            continue;
        }
        if (!t.empty() && t[0] == '[') {
            const size_t close = body.rfind(']');
            const std::string_view inner = body.substr(1, close - 1);
            in_key = inner.size() == kEnvironmentKey.size();
            for (size_t k = 0; in_key && k < inner.size(); ++k) {
                in_key = ascii_lower(static_cast<unsigned char>(inner[k])) ==
                         ascii_lower(static_cast<unsigned char>(kEnvironmentKey[k]));
            }
            lines[i].environment_section = in_key;
            continue;
        }
        if (t.empty() || (t[0] != '"' && t[0] != '@')) continue;
        // The name: a quoted string with \\ and \" escapes, or @.
        size_t k = 1;
        std::string name;
        if (t[0] == '"') {
            for (; k < t.size() && t[k] != '"'; ++k) {
                if (t[k] == '\\') ++k;
                name.push_back(t[k]);
            }
            ++k;
        }
        while (k < t.size() && t[k] != '=') ++k;
        ++k;
        while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
        // Only a hex list goes on over a backslash at the line's end; a
        // comment ends the list.
        if (k < t.size() && t[k] != '"') {
            std::string_view list = body.substr(std::min(k, body.size()));
            const size_t comment = list.find(';');
            if (comment != std::string_view::npos) list = list.substr(0, comment);
            while (!list.empty() && (list.back() == ' ' || list.back() == '\t')) {
                list.remove_suffix(1);
            }
            continued = !list.empty() && list.back() == '\\';
        }
        if (in_key) {
            lines[i].environment_value = true;
            lines[i].value_start = true;
            std::u16string units;
            (void)utf8_to_utf16(name, &units);
            // The default value is never a variable: its mark matches no name.
            lines[i].name = t[0] == '@' ? u"\x01" : units;
        }
    }
    return lines;
}

std::string escaped(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Writes `data` to a new file beside `path` and returns its name, or "".
std::string write_beside(const std::string &path, const std::string &data, const struct stat *old) {
    const std::string dir = folder(path);
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + (dir.back() == '/' ? "" : "/") + "." + base + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        (void)fail(dir + ": cannot create a temporary file: " + std::strerror(errno));
        return "";
    }
    bool ok = true;
    for (size_t done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (old != nullptr) {
        (void)::fchown(fd, old->st_uid, old->st_gid);
        ok = ok && ::fchmod(fd, old->st_mode & 07777) == 0;
    } else {
        const mode_t mask = ::umask(0);
        (void)::umask(mask);
        ok = ok && ::fchmod(fd, 0666 & ~mask) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        (void)fail(temp + ": " + std::strerror(errno));
        (void)::unlink(temp.c_str());
        return "";
    }
    return temp;
}

// What the library answers for `name` when it reads `file`.
const char *library_answer(const std::string &file, const std::string &name) {
    (void)::setenv("MARLIT_REGISTRY", file.c_str(), 1);
    (void)::setenv("MARLIT_CODEPAGE", "65001", 1);
    return ::getenv(name.c_str());
}

// Which lines hold a value of the key named `name`: its first line and the
// lines it continues on.
std::vector<bool> named(const std::vector<Line> &lines, const std::u16string &name) {
    std::vector<bool> marks(lines.size());
    bool matching = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].environment_value) {
            matching = false;
        } else if (lines[i].value_start) {
            // A value's own line, even with an empty name (""=), starts a new match.
            matching = same_caseless(lines[i].name, name);
        }
        marks[i] = matching;
    }
    return marks;
}

// Builds the edited text: the marked lines go, and `line` (if any) takes the
// place of the first of them, or follows the key's last line.
std::string edited(const std::vector<Line> &lines, const std::vector<bool> &marks,
                   const std::string &line, bool at_end) {
    const bool crlf = !lines.empty() && lines[0].text.size() >= 2 &&
                      lines[0].text.substr(lines[0].text.size() - 2) == "\r\n";
    const std::string eol = crlf ? "\r\n" : "\n";
    size_t last = lines.size();  // none, when the file has no such key
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].environment_section || lines[i].environment_value) last = i;
    }
    std::string out;
    const auto end_line = [&out, &eol] {
        if (!out.empty() && out.back() != '\n') out += eol;
    };
    bool placed = line.empty();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!marks[i]) {
            out += lines[i].text;
        } else if (!placed && !at_end) {
            out += line + eol;
            placed = true;
        }
        if (i == last && !placed) {
            end_line();
            out += line + eol;
            placed = true;
        }
    }
    if (!placed) {
        end_line();
        out += eol + "[" + std::string(kEnvironmentKey) + "]" + eol + line + eol;
    }
    return out;
}

int edit_locked(const std::string &path, const std::string &name, const std::string *value) {
    std::string data;
    bool missing = false;
    struct stat st {};
    if (!load(path, &data, nullptr, &missing, &st)) {
        if (!missing) return kMissing;
        if (value == nullptr) return fail(path + ": no such file");
        data = "Windows Registry Editor Version 5.00\n";
    }
    if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
        static_cast<unsigned char>(data[1]) == 0xFE) {
        return fail(path + ": a UTF-16 file; the tool edits UTF-8 files only");
    }
    std::u16string units;
    (void)utf8_to_utf16(name, &units);
    const std::vector<Line> lines = scan(data);
    const std::vector<bool> marks = named(lines, units);
    if (value == nullptr && std::find(marks.begin(), marks.end(), true) == marks.end()) {
        // The store folds more letters than this tool matches.
        if (library_answer(path, name) != nullptr) {
            return fail(name + " is set under another spelling; edit " += path + " by hand");
        }
        return fail(name + " is not set in " += path);
    }
    std::string line;
    if (value != nullptr) {
        // Appended piece by piece: GCC 12 at -O3 misreads a chain of + here
        // as an overlapping copy (-Wrestrict).
        line.append("\"")
            .append(escaped(name))
            .append("\"=\"")
            .append(escaped(*value))
            .append("\"");
    }
    for (const bool at_end : {false, true}) {
        const std::string text = edited(lines, marks, line, at_end);
        const std::string temp = write_beside(path, text, missing ? nullptr : &st);
        if (temp.empty()) return kMissing;
        const char *answer = library_answer(temp, name);
        const bool right =
            value == nullptr ? answer == nullptr : answer != nullptr && *value == answer;
        if (!right) {
            (void)::unlink(temp.c_str());
            if (value == nullptr) break;
            continue;
        }
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            const int e = errno;
            (void)::unlink(temp.c_str());
            return fail(path + ": " + std::strerror(e));
        }
        const int dir = ::open(folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            (void)::close(dir);
        }
        return 0;
    }
    return fail(value == nullptr
                    ? name + " still has a value after the edit; edit " + path + " by hand"
                    : "the library would not read back " + name +
                          " as given (a value takes at most 1023 bytes)");
}

// Two edits at once would both start from the old file, and the later
// rename would drop the earlier edit: edits by this tool take turns, with a
// lock on the folder, which the rename leaves in place.
int edit(const std::string &given_path, const std::string &name, const std::string *value) {
    std::string path = given_path;
    if (char *resolved = ::realpath(given_path.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
    }
    const int lock = ::open(folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0) {
        while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    const int status = edit_locked(path, name, value);
    if (lock >= 0) (void)::close(lock);
    return status;
}

bool printable(std::string_view s) {
    std::u16string units;
    if (!utf8_to_utf16(s, &units)) return false;
    return std::none_of(s.begin(), s.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

int usage(const char *sub) {
    std::printf(
        "usage: marlit reg check [FILE]\n"
        "       marlit reg list [FILE]\n"
        "       marlit reg set NAME VALUE [FILE]\n"
        "       marlit reg unset NAME [FILE]\n\n");
    if (sub == nullptr || std::strcmp(sub, "check") == 0) {
        std::printf("check: validates FILE; the first error as FILE:LINE:COLUMN (exit 1).\n");
    }
    if (sub == nullptr || std::strcmp(sub, "list") == 0) {
        std::printf("list:  the values of %s with their types.\n", kEnvironmentKey.data());
    }
    if (sub == nullptr || std::strcmp(sub, "set") == 0 || std::strcmp(sub, "unset") == 0) {
        std::printf(
            "set, unset: give NAME a string value, or remove it; every other line stays as\n"
            "       it is, and the file is replaced in one rename (a new FILE is created by "
            "set).\n");
    }
    std::printf("\nFILE defaults to the file the library reads: %s\n", default_registry().c_str());
    std::printf(
        "(MARLIT_REGISTRY when set, else %s, chosen when the library is configured:\n"
        "-DCMAKE_INSTALL_PREFIX or -DCMAKE_INSTALL_SYSCONFDIR)\n",
        MARLIT_SYSCONFDIR "/marlit/registry.reg");
    return 0;
}

}  // namespace

int run_reg(int argc, char **argv) {
    if (argc == 0) return usage_error("reg needs a command: check, list, set or unset");
    const std::string sub = argv[0];
    if (sub == "--help" || sub == "-h") return usage(nullptr);
    if (sub != "check" && sub != "list" && sub != "set" && sub != "unset") {
        return usage_error("unknown reg command '" + sub + "' (check, list, set, unset)");
    }
    if (wants_help(argc - 1, argv + 1)) return usage(sub.c_str());
    const int names = sub == "set" ? 2 : (sub == "unset" ? 1 : 0);
    const int rest = argc - 1;
    if (rest != names && rest != names + 1) {
        return usage_error("reg " + sub + " takes " + std::to_string(names) + " or " +
                           std::to_string(names + 1) + " arguments, not " + std::to_string(rest));
    }
    const std::string file = rest == names + 1 ? argv[argc - 1] : default_registry();
    if (sub == "check" || sub == "list") {
        std::string data;
        Listing listing;
        if (!load(file, &data, &listing)) return kMissing;
        if (sub == "check") {
            std::printf("%s: ok, %zu value%s in %s\n", file.c_str(), listing.values.size(),
                        listing.values.size() == 1 ? "" : "s", kEnvironmentKey.data());
            return 0;
        }
        std::vector<std::string> labels;
        size_t width = 4;
        for (const Value &v : listing.values) {
            labels.push_back(v.name.empty() ? "@" : to_utf8(v.name));
            width = std::max(width, labels.back().size());
        }
        for (size_t i = 0; i < labels.size(); ++i) {
            const Value &v = listing.values[i];
            std::printf("%-*s  %-13s  %s\n", static_cast<int>(width), labels[i].c_str(),
                        type_name(v.type).c_str(), show(v).c_str());
        }
        return 0;
    }
    const std::string name = argv[1];
    if (name.empty() || !printable(name) || name.find('=') != std::string::npos) {
        return usage_error("a variable name is UTF-8 text without controls or '=': '" + name + "'");
    }
    if (sub == "set") {
        const std::string value = argv[2];
        if (!printable(value)) {
            return usage_error("a value is UTF-8 text without line breaks or controls");
        }
        return edit(file, name, &value);
    }
    return edit(file, name, nullptr);
}

}  // namespace marlit::tool
