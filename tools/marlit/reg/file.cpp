// Reading a registry file as the library's store reads it: at most the size
// the store reads, parsed by the format component, the environment key's
// values gathered with the store's name folding.
#include <array>
#include <cinttypes>

#include "reg.h"
#include "regfile.h"

namespace marlit::tool::reg {

namespace {

constexpr std::u16string_view kEnvironmentPath = u"SOFTWARE\\Quorlane\\Environment";

struct Listing {
    std::vector<Value> values;
    std::vector<uint8_t> scratch = std::vector<uint8_t>(size_t{1} << 20);
};

bool wants_key(void * /*context*/, regfile::Root root, const uint16_t *path, uint32_t units) {
    return root == regfile::Root::kLocalMachine &&
           same_name({reinterpret_cast<const char16_t *>(path), units}, kEnvironmentPath);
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
        if (same_name(earlier.name, v.name)) {
            earlier.type = v.type;
            earlier.data = std::move(v.data);
            return;
        }
    }
    l.values.push_back(std::move(v));
}

}  // namespace

bool same_name(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (regfile::fold_unit(a[i]) != regfile::fold_unit(b[i])) return false;
    }
    return true;
}

std::string to_utf8(std::u16string_view units) {
    std::string text;
    return utf16_to_utf8(units, &text) ? text : quote(units);
}

Result<std::optional<File>> read(const std::string &path, bool values) {
    Result<std::optional<os::FileData>> data = os::read_file(path);
    if (!data) return data.error();
    if (!*data) return std::optional<File>();
    File file{std::move((*data)->bytes), (*data)->ownership, {}};
    if (file.bytes.size() > regfile::kMaxFileSize) {
        return Error{kMissing, path + ": " + std::to_string(file.bytes.size()) +
                                   " bytes, more than the " +
                                   std::to_string(regfile::kMaxFileSize) + " the library reads"};
    }
    Listing listing;
    const regfile::Visitor visitor{&listing, wants_key, value_start, value_end};
    const regfile::ParseResult r =
        regfile::parse(reinterpret_cast<const uint8_t *>(file.bytes.data()), file.bytes.size(),
                       values ? &visitor : nullptr);
    if (!r.ok) {
        return Error{kMissing,
                     path + ":" + std::to_string(r.line) + ":" + std::to_string(r.column) +
                         ": error: " + r.message,
                     true};
    }
    file.values = std::move(listing.values);
    return std::optional<File>(std::move(file));
}

Result<File> load(const std::string &path) {
    Result<std::optional<File>> file = read(path, true);
    if (!file) return file.error();
    if (!*file) return Error{kMissing, path + ": No such file or directory"};
    return std::move(**file);
}

std::string show(const Value &v) {
    if (v.type == 1 || v.type == 2) {
        std::u16string units;
        for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
            const auto u = static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8U));
            if (u == 0) break;
            units.push_back(u);
        }
        std::string text;
        return utf16_to_utf8(units, &text) ? quote(text) : quote(units);
    }
    if (v.type == 4 && v.data.size() == 4) {
        const uint32_t n = v.data[0] | (v.data[1] << 8U) | (v.data[2] << 16U) |
                           (static_cast<uint32_t>(v.data[3]) << 24U);
        return show_number(Kind::kUint32, n);
    }
    std::string hex = "hex:";
    std::array<char, 4> byte{};
    for (size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(byte.data(), byte.size(), i == 0 ? "%02x" : ",%02x", v.data[i]);
        hex += byte.data();
    }
    return hex;
}

}  // namespace marlit::tool::reg
