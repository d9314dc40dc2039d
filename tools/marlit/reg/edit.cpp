// Editing one value of a registry file. The file is split into lines, the
// named value's lines are replaced or dropped, and every other byte is kept.
// The new text is written beside the file, read back through the library
// itself, and renamed over the file in one step: a program reading it sees
// the old file or the new one, never a mix. Edits by this tool take turns.
#include <algorithm>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

constexpr std::u16string_view kKey = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment";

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
            std::u16string inner;
            in_key = utf8_to_utf16(body.substr(1, close - 1), &inner) && same_name(inner, kKey);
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
            matching = same_name(lines[i].name, name);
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

// The edit, once the folder's lock is held.
Result<> edit_locked(const std::string &path, const std::string &name, const std::string *value) {
    Result<std::optional<File>> read_back = read(path, false);
    if (!read_back) return read_back.error();
    const bool missing = !*read_back;
    if (missing && value == nullptr) return Error{kMissing, path + ": no such file"};
    const File file =
        missing ? File{"Windows Registry Editor Version 5.00\n", {}, {}} : std::move(**read_back);
    const std::string &data = file.bytes;
    if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
        static_cast<unsigned char>(data[1]) == 0xFE) {
        return Error{kMissing, path + ": a UTF-16 file; the tool edits UTF-8 files only"};
    }
    std::u16string units;
    (void)utf8_to_utf16(name, &units);
    const std::vector<Line> lines = scan(data);
    const std::vector<bool> marks = named(lines, units);
    if (value == nullptr && std::find(marks.begin(), marks.end(), true) == marks.end()) {
        // Should the library ever fold a name this tool does not, say so.
        if (os::library_answer(path, name) != nullptr) {
            return Error{kMissing,
                         name + " is set under another spelling; edit " + path + " by hand"};
        }
        return Error{kMissing, name + " is not set in " + path};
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
        const Result<std::string> temp = os::write_beside(path, edited(lines, marks, line, at_end),
                                                          missing ? nullptr : &file.ownership);
        if (!temp) return temp.error();
        const char *answer = os::library_answer(*temp, name);
        const bool right =
            value == nullptr ? answer == nullptr : answer != nullptr && *value == answer;
        if (right) return os::replace(*temp, path);
        os::remove(*temp);
        if (value == nullptr) break;
    }
    return Error{kMissing, value == nullptr ? name + " still has a value after the edit; edit " +
                                                  path + " by hand"
                                            : "the library would not read back " + name +
                                                  " as given (a value takes at most 1023 bytes)"};
}

}  // namespace

// Two edits at once would both start from the old file, and the later
// rename would drop the earlier edit: edits by this tool take turns, with a
// lock on the folder, which the rename leaves in place.
Result<> edit(const std::string &given_path, const std::string &name, const std::string *value) {
    const std::string path = os::real_path(given_path);
    const Result<os::FolderLock> lock = os::lock_folder(path);
    if (!lock) return lock.error();
    return edit_locked(path, name, value);
}

}  // namespace marlit::tool::reg
