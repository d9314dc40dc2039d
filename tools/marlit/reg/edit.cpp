// Editing a registry file. The parser says where each value's line and data
// lie; an edit replaces the data of the values that change, drops the lines
// of the values that go and adds lines for new ones, each written by the
// format component in the file's own encoding and line ends, and keeps every
// other byte. The new text is written beside the file and renamed over it in
// one step, so a program reading it sees the old file or the new one, never
// a mix; edits by this tool take turns under the file's edit lock.
#include <algorithm>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

constexpr std::string_view kNewFile = "Windows Registry Editor Version 5.00\n";

void append(void *context, const uint8_t *bytes, size_t size) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), size);
}

const uint16_t *units(const std::u16string &s) {
    return reinterpret_cast<const uint16_t *>(s.data());
}
uint32_t size(const std::u16string &s) { return static_cast<uint32_t>(s.size()); }

// One piece of the new file: bytes [begin, end) of the old one replaced.
struct Patch {
    size_t begin;
    size_t end;
    std::string bytes;
    bool starts_line;  // the bytes are whole lines, so a line end must come first
};

bool ends_line(const std::string &text, regfile::Encoding encoding) {
    if (encoding == regfile::Encoding::kUtf16) {
        return text.size() >= 2 &&
               text.compare(text.size() - 2, 2, std::string_view("\n\0", 2)) == 0;
    }
    return !text.empty() && text.back() == '\n';
}

}  // namespace

bool file_can_hold(std::u16string_view name) {
    const regfile::Output nowhere{nullptr, [](void *, const uint8_t *, size_t) {},
                                  regfile::Encoding::kUtf8, false};
    return regfile::write_value(nowhere, reinterpret_cast<const uint16_t *>(name.data()),
                                static_cast<uint32_t>(name.size()), kString, nullptr, 0);
}

Writer::Writer(regfile::Encoding encoding, bool crlf)
    : out_{&text_, append,
           encoding == regfile::Encoding::kUtf16 ? encoding : regfile::Encoding::kUtf8, crlf} {}

Writer &Writer::mark() {
    regfile::write_mark(out_);
    return *this;
}

Writer &Writer::text(std::string_view utf8) {
    (void)regfile::write_text(out_, utf8.data(), utf8.size());
    return *this;
}

Writer &Writer::line_end() {
    regfile::write_line_end(out_);
    return *this;
}

Writer &Writer::section(const KeyName &key) {
    regfile::write_section(out_, key.root, units(key.path), size(key.path));
    return *this;
}

Writer &Writer::value(const Value &v) {
    // Every name comes from a parse, from a checked command line or from the
    // system's registry through file_can_hold(), and the file can hold all
    // of those.
    (void)regfile::write_value(out_, units(v.name), size(v.name), v.type, v.data.data(),
                               v.data.size());
    return *this;
}

Writer &Writer::data(const Value &v, uint32_t column) {
    regfile::write_data(out_, v.type, v.data.data(), v.data.size(), column);
    return *this;
}

Edit::KeyEdit &Edit::edit_of(const KeyName &key) {
    const auto [it, added] = key_index_.try_emplace(key_id(key.root, key.path), keys_.size());
    if (!added) return keys_[it->second];
    KeyEdit &k = keys_.emplace_back(KeyEdit{key, file_.find(key), {}, {}, {}, {}});
    if (k.key != nullptr) {
        for (size_t i = 0; i < k.key->entries.size(); ++i) {
            k.lines[k.key->entries[i].value.name].push_back(i);
        }
    }
    return k;
}

void Edit::set(const KeyName &key, const Value &value) {
    KeyEdit &k = edit_of(key);
    const auto lines = k.lines.find(value.name);
    if (lines == k.lines.end()) {
        if (const auto it = k.added_index.find(value.name); it != k.added_index.end()) {
            Added &a = k.added[it->second];
            a.value.type = value.type;
            a.value.data = value.data;
            a.gone = false;
        } else {
            const Added &a = k.added.emplace_back(Added{value, false});
            k.added_index.emplace(a.value.name, k.added.size() - 1);
        }
        return;
    }
    // The first line takes the new data; the later ones, which would
    // override it, go.
    for (const size_t i : lines->second) k.changes[i] = std::nullopt;
    k.changes[lines->second.front()] = value;
}

bool Edit::unset(const KeyName &key, std::u16string_view name) {
    KeyEdit &k = edit_of(key);
    bool removed = false;
    if (const auto it = k.added_index.find(name); it != k.added_index.end()) {
        removed = !k.added[it->second].gone;
        k.added[it->second].gone = true;
    }
    if (const auto lines = k.lines.find(name); lines != k.lines.end()) {
        for (const size_t i : lines->second) {
            const auto [it, fresh] = k.changes.try_emplace(i, std::nullopt);
            removed = removed || fresh || it->second.has_value();
            it->second.reset();
        }
    }
    return removed;
}

void Edit::add_key(const KeyName &key) { (void)edit_of(key); }

std::string Edit::text() const {
    std::vector<Patch> patches;
    std::string tail;  // keys the file does not have, at its end
    for (const KeyEdit &k : keys_) {
        Writer added(file_.encoding, file_.crlf);
        bool any = false;
        for (const Added &a : k.added) {
            if (!a.gone) added.value(a.value).line_end();
            any = any || !a.gone;
        }
        if (k.key == nullptr) {
            Writer section(file_.encoding, file_.crlf);
            section.line_end().section(k.name).line_end();
            tail += section.bytes() + added.bytes();
            continue;
        }
        for (const auto &[entry, value] : k.changes) {
            const regfile::Line &line = k.key->entries[entry].line;
            if (!value) {
                patches.push_back({line.whole.begin, line.whole.end, "", false});
                continue;
            }
            Writer data(file_.encoding, file_.crlf);
            patches.push_back({line.data.begin, line.data.end,
                               data.data(*value, line.data_column).bytes(), false});
        }
        if (any) patches.push_back({k.key->end, k.key->end, added.bytes(), true});
    }
    std::sort(patches.begin(), patches.end(), [](const Patch &a, const Patch &b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    std::string out;
    out.reserve(file_.bytes.size() + tail.size() + 256);
    size_t at = 0;
    const auto line_start = [this, &out] {
        if (!ends_line(out, file_.encoding)) {
            out += Writer(file_.encoding, file_.crlf).line_end().bytes();
        }
    };
    for (const Patch &p : patches) {
        out.append(file_.bytes, at, p.begin - at);
        if (p.starts_line) line_start();
        out += p.bytes;
        at = p.end;
    }
    out.append(file_.bytes, at);
    if (!tail.empty()) {
        line_start();
        out += tail;
    }
    return out;
}

Result<> write_whole(const std::string &given_path, const std::string &bytes) {
    if (is_system_registry(given_path)) return not_a_file(given_path);
    const std::string path = os::real_path(given_path);
    const Result<os::EditLock> lock = os::lock_for_edit(path);
    if (!lock) return lock.error();
    const Result<std::string> temp = os::write_beside(path, bytes, nullptr);
    if (!temp) return temp.error();
    return os::replace(*temp, path);
}

Result<> edit(const std::string &given_path, const Wanted &wanted, bool create,
              const Change &change, const Check &check) {
    if (is_system_registry(given_path)) return not_a_file(given_path);
    const std::string path = os::real_path(given_path);
    const Result<os::EditLock> lock = os::lock_for_edit(path);
    if (!lock) return lock.error();
    Result<std::optional<File>> read_now = read(path, wanted);
    if (!read_now) return read_now.error();
    const bool missing = !*read_now;
    if (missing && !create) return Error{kMissing, path + ": No such file or directory"};
    File file;
    if (missing) {
        file.bytes = kNewFile;
    } else {
        file = std::move(**read_now);
    }
    Edit edit(file);
    if (Result<> r = change(file, edit); !r) return r;
    const Result<std::string> temp =
        os::write_beside(path, edit.text(), missing ? nullptr : &file.ownership);
    if (!temp) return temp.error();
    if (check) {
        if (Result<> r = check(*temp); !r) {
            os::remove(*temp);
            return r;
        }
    }
    return os::replace(*temp, path);
}

}  // namespace marlit::tool::reg
