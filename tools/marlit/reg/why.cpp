// Why a name has no value, for the messages of getenv and reg get: the file
// that is not there or cannot be read, where it is malformed, the key it
// lacks, and the names it has that are near the one asked for.
#include <algorithm>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

// Edits from one name to the other (insertions, deletions, substitutions
// and swaps of two neighbours), the store's folding applied to both.
size_t folded_distance(std::u16string_view a, std::u16string_view b) {
    const auto same = [](char16_t x, char16_t y) {
        return regfile::fold_unit(x) == regfile::fold_unit(y);
    };
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// "; did you mean 'A' or 'B'?" for the candidates nearest to `word`, by
// the measure did_you_mean takes for commands: a slip of the keyboard.
std::string nearest(std::u16string_view word, const std::vector<std::u16string> &candidates,
                    const std::vector<std::string> &shown) {
    const size_t near = std::min<size_t>(3, std::max<size_t>(1, word.size() / 3));
    size_t best = near + 1;
    std::vector<std::string> picked;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const size_t d = folded_distance(word, candidates[i]);
        // Every character replaced is no slip.
        if (d == 0 || d > near || d > best || d >= word.size()) continue;
        if (d < best) picked.clear();
        best = d;
        if (std::find(picked.begin(), picked.end(), shown[i]) == picked.end()) {
            picked.push_back(shown[i]);
        }
    }
    if (picked.empty()) return "";
    std::string text = "; did you mean ";
    for (size_t i = 0; i < picked.size(); ++i) {
        if (i > 0) text += i + 1 == picked.size() ? " or " : ", ";
        text += "'" + picked[i] + "'";
    }
    return text + "?";
}

}  // namespace

std::string near_names(const Key *key, std::u16string_view name) {
    std::vector<std::u16string> names;
    std::vector<std::string> shown;
    for (const StoredValue &v : values_of(key)) {
        names.push_back(v.name);
        shown.push_back(to_utf8(v.name));
    }
    return nearest(name, names, shown);
}

std::string near_keys(const std::string &path, const KeyName &key) {
    const Result<std::optional<File>> file = read(path, everything());
    if (!file || !*file) return "";
    std::vector<std::u16string> keys;
    std::vector<std::string> shown;
    for (const Key &k : (*file)->keys) {
        if (k.name.root != key.root) continue;
        keys.push_back(k.name.path);
        shown.push_back(key_text(k.name));
    }
    return nearest(key.path, keys, shown);
}

std::string why_no_key(const std::string &path, const KeyName &key) {
    const Result<std::optional<File>> file = read(path, only(key));
    if (!file && file.error().located) {
        return path + " is malformed, and the library answers nothing from it:\n" +
               file.error().message;
    }
    if (!file) return file.error().message;
    if (!*file) return "there is no registry file " + path;
    if ((*file)->find(key) == nullptr) {
        return path + " has no key " + key_text(key) + near_keys(path, key);
    }
    return "";
}

std::string near_names_in(const std::string &path, const KeyName &key, std::u16string_view name) {
    const Result<std::optional<File>> file = read(path, only(key));
    if (!file || !*file) return "";
    return near_names((*file)->find(key), name);
}

}  // namespace marlit::tool::reg
