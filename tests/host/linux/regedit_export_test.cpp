// The store and the format component on a file a real registry editor
// wrote: Wine's `regedit /E` export of HKEY_LOCAL_MACHINE\Software from a
// fresh prefix in the build tree (UTF-16LE, CR LF, long continued hex lists,
// every value type). Every value of every key is looked up through the store
// and compared with the format component's own reading. Skipped where Wine
// is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "regfile.h"

#ifndef MARLIT_TEST_WORK_DIR
#error "MARLIT_TEST_WORK_DIR must name a folder of the build tree"
#endif

namespace marlit {
namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The export, made once and kept; empty when Wine cannot make it. Builds
// that share the folder may make it at the same time: each in a prefix of
// its own, and the file appears whole, by a rename.
std::string regedit_export(std::string *why) {
    const std::string dir = MARLIT_REGEDIT_EXPORT_DIR;
    const std::string file = dir + "/software.reg";
    std::string bytes = slurp(file);
    if (!bytes.empty()) return bytes;
    if (std::system("command -v wine >/dev/null 2>&1") != 0) {
        *why = "Wine is not installed (./dev test windows installs it)";
        return "";
    }
    const std::string own = dir + "/made-by-" + std::to_string(getpid());
    const std::string env =
        "WINEPREFIX='" + own + "' WINEDEBUG=-all " + "WINEDLLOVERRIDES='mscoree,mshtml=' ";
    const std::string command = "mkdir -p '" + own + "' && " + env + "wine regedit /E '" + own +
                                "/software.reg' " +
                                "'HKEY_LOCAL_MACHINE\\Software' >/dev/null 2>&1; " + env +
                                "wineserver -k >/dev/null 2>&1; mv '" + own + "/software.reg' '" +
                                file + "'; rm -rf '" + own + "'";
    (void)std::system(command.c_str());
    bytes = slurp(file);
    if (bytes.empty()) *why = "wine regedit /E wrote no export";
    return bytes;
}

std::u16string folded(const uint16_t *units, uint32_t n) {
    std::u16string out(n, u'\0');
    regfile::fold_units(units, n, reinterpret_cast<uint16_t *>(out.data()));
    return out;
}

struct Value {
    std::u16string name;  // as first written
    uint32_t type;
    std::string data;
    bool operator==(const Value &) const = default;
};

struct Key {
    std::u16string path;                     // as first written
    std::map<std::u16string, Value> values;  // by folded name
};

// Every key of HKEY_LOCAL_MACHINE with its values, as the format reads them.
struct Reading {
    std::map<std::u16string, Key> keys;  // by folded path
    Key *current = nullptr;
    std::u16string name;
    std::string scratch = std::string(1 << 20, '\0');
};

Reading read_with_the_format(const std::string &bytes, regfile::ParseResult *result) {
    Reading r;
    const regfile::Visitor v{
        &r,
        [](void *c, regfile::Root root, const uint16_t *path, uint32_t units) {
            auto &r = *static_cast<Reading *>(c);
            if (root != regfile::Root::kLocalMachine) return false;
            Key &k = r.keys[folded(path, units)];
            if (k.path.empty()) k.path.assign(path, path + units);
            r.current = &k;
            return true;
        },
        [](void *c, const uint16_t *name, uint32_t units, uint32_t *capacity) {
            auto &r = *static_cast<Reading *>(c);
            r.name.assign(name, name + units);
            *capacity = static_cast<uint32_t>(r.scratch.size());
            return reinterpret_cast<uint8_t *>(r.scratch.data());
        },
        [](void *c, uint32_t type, uint32_t size) {
            auto &r = *static_cast<Reading *>(c);
            Value &kept =
                r.current->values[folded(reinterpret_cast<const uint16_t *>(r.name.data()),
                                         static_cast<uint32_t>(r.name.size()))];
            const std::u16string first = kept.name.empty() ? r.name : kept.name;
            regfile::redefine(kept, Value{first, type, r.scratch.substr(0, size)});
        }};
    *result = regfile::parse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &v);
    return r;
}

TEST(RegeditExportTest, EveryValueOfWinesSoftwareKeyAsTheFormatReadsIt) {
    std::string why;
    const std::string bytes = regedit_export(&why);
    if (bytes.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(regfile::encoding_of(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
              regfile::Encoding::kUtf16);
    regfile::ParseResult parsed{};
    const Reading reading = read_with_the_format(bytes, &parsed);
    ASSERT_TRUE(parsed.ok) << parsed.line << ":" << parsed.column << ": " << parsed.message;
    std::set<uint32_t> types;
    size_t values = 0;
    for (const auto &[id, key] : reading.keys) {
        values += key.values.size();
        for (const auto &[name, v] : key.values) types.insert(v.type);
    }
    EXPECT_GT(reading.keys.size(), 1000U);
    for (const uint32_t type : {1U, 2U, 3U, 4U, 7U}) EXPECT_EQ(types.count(type), 1U) << type;

    const std::string path = MARLIT_TEST_WORK_DIR "/regedit-store.reg";
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(setenv("MARLIT_REGISTRY", path.c_str(), 1), 0);
    std::vector<uint8_t> data(1 << 20);
    size_t checked = 0;
    for (const auto &[id, key] : reading.keys) {
        os::HKEY h = 0;
        ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE,
                                    reinterpret_cast<const uint16_t *>(key.path.c_str()), 0,
                                    os::KEY_READ, &h),
                  os::ERROR_SUCCESS);
        for (const auto &[name, v] : key.values) {
            uint32_t type = 0;
            auto size = static_cast<uint32_t>(data.size());
            ASSERT_EQ(os::RegQueryValueExW(h, reinterpret_cast<const uint16_t *>(v.name.c_str()),
                                           nullptr, &type, data.data(), &size),
                      os::ERROR_SUCCESS);
            EXPECT_EQ(type, v.type);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(data.data()), size), v.data);
            ++checked;
        }
        EXPECT_EQ(os::RegCloseKey(h), os::ERROR_SUCCESS);
    }
    EXPECT_EQ(checked, values);
    (void)std::remove(path.c_str());
    (void)unsetenv("MARLIT_REGISTRY");
}

}  // namespace
}  // namespace marlit
