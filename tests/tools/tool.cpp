// Running the built tool as a subprocess on a POSIX system, and the test's
// temporary folder.
#include "tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace marlit::tool_test {

// Starts the built tool with fork and execv for the tests. marlit collects both output streams
// through pipes and waits for the exit status, while start_marlit returns the process id at once
// and leaves the waiting to its caller. In marlit the child sets up its streams, folder,
// environment, user and time limit before execv, and a setup step that is checked ends it with a
// status from 120 to 123. ToolTest gives each test a folder, held in dir_ from SetUp to TearDown.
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
            // There is no O_CREAT, so the file must exist already, and r.out stays empty.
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
        // The defaults come before the caller's settings, so a pair in setting.environment can
        // override them.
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
            // Groups and group id must change while the process is still root, since setuid gives
            // up the right to do so.
            if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(123);
        }
        if (setting.time_limit > 0) alarm(setting.time_limit);
        std::vector<char *> argv{const_cast<char *>(MARLIT_TOOL)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(MARLIT_TOOL, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(121);
    }
    // While the parent held these write ends open, read would not report the end and the loop
    // below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // poll skips a negative descriptor. A hang-up also sets revents, and the read then
            // returns 0.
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

std::string host_path(const std::string &build_path) { return build_path; }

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

}  // namespace marlit::tool_test
