// The built shared library, loaded with dlopen once for a test suite, and a
// registry file of each test's own: MARLIT_REGISTRY names it, in a fresh
// directory, and MARLIT_CODEPAGE is unset.
#ifndef MARLIT_TESTS_ENV_LIBRARY_FIXTURE_H
#define MARLIT_TESTS_ENV_LIBRARY_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace marlit::test {

using Getenv = char *(*)(const char *);

inline const char kHeader[] = "Windows Registry Editor Version 5.00\r\n\r\n";
inline const char kSection[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n";

class LibraryFixture : public ::testing::Test {
protected:
    // `temp_template` names the directory, for mkdtemp: it ends in XXXXXX.
    explicit LibraryFixture(const char *temp_template) : temp_template_(temp_template) {}

    // A suite's own SetUpTestSuite calls this one, then looks up its symbols.
    static void SetUpTestSuite() {
        handle_ = dlopen(MARLIT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    static void TearDownTestSuite() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    // The library's symbol of this version, or null (also when it is not loaded).
    template <typename F>
    static F symbol(const char *name) {
        return handle_ != nullptr ? reinterpret_cast<F>(dlvsym(handle_, name, MARLIT_VERSION_NODE))
                                  : nullptr;
    }

    void SetUp() override {
        std::string templ = ::testing::TempDir() + temp_template_;
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        registry_ = dir_ + "/registry.reg";
        ASSERT_EQ(setenv("MARLIT_REGISTRY", registry_.c_str(), 1), 0);
        ASSERT_EQ(unsetenv("MARLIT_CODEPAGE"), 0);
    }
    void TearDown() override {
        (void)std::remove(registry_.c_str());
        for (const std::string &path : others_) (void)std::remove(path.c_str());
        (void)rmdir(dir_.c_str());
        (void)unsetenv("MARLIT_REGISTRY");
        (void)unsetenv("MARLIT_CODEPAGE");
    }

    // Truncates the file and writes it again, as an editor saves.
    void write(const std::string &bytes) const {
        std::ofstream out(registry_, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // A new file renamed over the old one, as `marlit reg set` does.
    void replace(const std::string &bytes) const {
        const std::string temp = registry_ + ".new";
        std::ofstream(temp, std::ios::binary) << bytes;
        ASSERT_EQ(std::rename(temp.c_str(), registry_.c_str()), 0);
    }
    // MARLIT_REGISTRY names another file, one the library has never read.
    void use_path(const std::string &path) {
        others_.push_back(registry_);
        registry_ = path;
        ASSERT_EQ(setenv("MARLIT_REGISTRY", registry_.c_str(), 1), 0);
    }
    void use_another(const std::string &name) { use_path(dir_ + "/" + name); }
    // A file with the environment key holding `lines`.
    void write_environment(const std::string &lines) const {
        write(std::string(kHeader) + kSection + lines);
    }

    static inline void *handle_ = nullptr;
    static inline Getenv getenv_ = nullptr;
    std::string dir_;
    std::string registry_;

private:
    const char *temp_template_;
    std::vector<std::string> others_;
};

}  // namespace marlit::test

#endif  // MARLIT_TESTS_ENV_LIBRARY_FIXTURE_H
