// Running the built tool as a subprocess, and reading back the JSON it prints.
#include "tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace marlit::tool_test {

Outcome marlit(const std::vector<std::string> &args, const std::string &registry,
               const std::string &dir, const Setting &setting) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (setting.stdout_file.empty()) {
            dup2(out_pipe[1], 1);
        } else {
            const int fd = open(setting.stdout_file.c_str(), O_WRONLY);
            if (fd < 0) _exit(122);
            dup2(fd, 1);
        }
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(120);
        if (registry.empty()) {
            unsetenv("MARLIT_REGISTRY");
        } else {
            setenv("MARLIT_REGISTRY", registry.c_str(), 1);
        }
        unsetenv("MARLIT_CODEPAGE");
        unsetenv("LANG");
        unsetenv("LC_CTYPE");
        setenv("LC_ALL", "C", 1);
        for (const auto &[name, value] : setting.environment) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        if (setting.user >= 0 && getuid() == 0) {
            const auto id = static_cast<uid_t>(setting.user);
            if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(123);
        }
        if (setting.time_limit > 0) alarm(setting.time_limit);
        std::vector<char *> argv{const_cast<char *>(MARLIT_TOOL)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(MARLIT_TOOL, argv.data());
        _exit(121);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

pid_t start_marlit(const std::vector<std::string> &args, const std::string &registry) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // A signal the test sends must reach the tool, whatever its parent ignores.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        setenv("MARLIT_REGISTRY", registry.c_str(), 1);
        std::vector<char *> argv{const_cast<char *>(MARLIT_TOOL)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(MARLIT_TOOL, argv.data());
        _exit(121);
    }
    return pid;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

int lines(const std::string &text) {
    int n = 0;
    for (const char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

void ToolTest::SetUp() {
    char dir[] = "/tmp/marlit-tool-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
}

void ToolTest::TearDown() {
    const std::string command = "rm -rf '" + dir_ + "'";
    (void)std::system(command.c_str());
}

std::vector<std::string> ToolTest::folder() const {
    std::vector<std::string> names;
    const std::string command = "ls -A '" + dir_ + "'";
    FILE *p = popen(command.c_str(), "r");
    char line[512];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
        names.emplace_back(line, strcspn(line, "\n"));
    }
    if (p != nullptr) pclose(p);
    return names;
}

// ---- JSON ----

namespace {

const Json kNull;

// JSON nests, and so does its reader.
// NOLINTBEGIN(misc-no-recursion)
class Reader {
public:
    explicit Reader(const std::string &text) : s_(text) {}

    bool document(Json *out) {
        if (!value(out)) return false;
        if (i_ < s_.size() && s_[i_] == '\n') ++i_;
        return i_ == s_.size();
    }

private:
    bool value(Json *out) {
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') return object(out);
        if (c == '[') return array(out);
        if (c == '"') {
            out->type = Json::Type::kString;
            return string(&out->text);
        }
        for (const auto &[word, type, truth] : {std::tuple{"true", Json::Type::kBool, true},
                                                std::tuple{"false", Json::Type::kBool, false},
                                                std::tuple{"null", Json::Type::kNull, false}}) {
            if (s_.compare(i_, std::strlen(word), word) == 0) {
                i_ += std::strlen(word);
                out->type = type;
                out->boolean = truth;
                return true;
            }
        }
        const size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size() && std::strchr("0123456789.eE+-", s_[i_]) != nullptr) ++i_;
        if (i_ == start) return false;
        out->type = Json::Type::kNumber;
        out->number = std::strtod(s_.substr(start, i_ - start).c_str(), nullptr);
        return true;
    }

    bool object(Json *out) {
        out->type = Json::Type::kObject;
        ++i_;
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        for (;;) {
            std::string key;
            if (i_ >= s_.size() || s_[i_] != '"' || !string(&key)) return false;
            if (i_ >= s_.size() || s_[i_++] != ':') return false;
            if (out->members.contains(key) || !value(&out->members[key])) return false;
            if (i_ >= s_.size()) return false;
            if (s_[i_] == '}') return ++i_, true;
            if (s_[i_++] != ',') return false;
        }
    }

    bool array(Json *out) {
        out->type = Json::Type::kArray;
        ++i_;
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        for (;;) {
            out->items.emplace_back();
            if (!value(&out->items.back()) || i_ >= s_.size()) return false;
            if (s_[i_] == ']') return ++i_, true;
            if (s_[i_++] != ',') return false;
        }
    }

    bool hex4(uint32_t *u) {
        if (i_ + 4 > s_.size()) return false;
        *u = static_cast<uint32_t>(std::stoul(s_.substr(i_, 4), nullptr, 16));
        i_ += 4;
        return true;
    }

    static void put(uint32_t c, std::string *out) {
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    bool string(std::string *out) {
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            const auto c = static_cast<unsigned char>(s_[i_++]);
            if (c < 0x20) return false;  // controls are escaped
            if (c != '\\') {
                out->push_back(static_cast<char>(c));
                continue;
            }
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            const char *plain = std::strchr("\"\\/bfnrt", e);
            if (plain != nullptr && e != '\0') {
                out->push_back("\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"]);
                continue;
            }
            uint32_t u = 0;
            if (e != 'u' || !hex4(&u)) return false;
            if (u >= 0xD800 && u < 0xDC00) {
                uint32_t low = 0;
                if (s_.compare(i_, 2, "\\u") != 0) return false;
                i_ += 2;
                if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            }
            put(u, out);
        }
        if (i_ >= s_.size()) return false;
        ++i_;
        return true;
    }

    const std::string &s_;
    size_t i_ = 0;
};
// NOLINTEND(misc-no-recursion)

}  // namespace

const Json &Json::operator[](const std::string &key) const {
    const auto it = members.find(key);
    return it == members.end() ? kNull : it->second;
}

const Json &Json::operator[](size_t index) const {
    return index < items.size() ? items[index] : kNull;
}

std::optional<Json> parse_json(const std::string &text) {
    Json out;
    Reader reader(text);
    if (!reader.document(&out)) return std::nullopt;
    return out;
}

}  // namespace marlit::tool_test
