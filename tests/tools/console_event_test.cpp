// marlit.exe's console handler: a console event (Ctrl+C) that ends the tool
// during an edit removes the edit's temporary file and its lock file first.
//
// Under Wine a process started from a pipe has no console of its own;
// FreeConsole and then AllocConsole give it one, and GenerateConsoleCtrlEvent
// (CTRL_C_EVENT, 0) then delivers Ctrl+C to every process of that console on
// a thread of its own, as Windows does. The edit runs in a child (this test
// program again, running the disabled child test) that makes the event
// itself at a chosen step of the edit, with the tool's own edit code, so the
// event comes exactly there; the default handler then ends the child.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os.h"
#include "tool.h"

namespace marlit::tool_test {
namespace {

using tool::Result;

constexpr const char *kFileVariable = "MARLIT_CONSOLE_EVENT_FILE";
constexpr const char *kStepVariable = "MARLIT_CONSOLE_EVENT_STEP";
constexpr auto kControlCExit = static_cast<int>(STATUS_CONTROL_C_EXIT);
const std::string kOld = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n";
const std::string kNew = kOld + "\"B\"=\"c\"\r\n";

// In the child: the edit up to `step`, then Ctrl+C, which ends the process.
TEST(ConsoleEventChild, DISABLED_EditsUntilCtrlCEndsIt) {
    // (getenv here is the library's, which reads the registry.)
    std::string file(MAX_PATH, '\0');
    std::string at(16, '\0');
    file.resize(GetEnvironmentVariableA(kFileVariable, file.data(), MAX_PATH));
    at.resize(GetEnvironmentVariableA(kStepVariable, at.data(), 16));
    ASSERT_FALSE(file.empty());
    ASSERT_FALSE(at.empty());
    (void)FreeConsole();
    ASSERT_NE(AllocConsole(), FALSE);
    {
        Result<tool::os::EditLock> lock = tool::os::lock_for_edit(file);
        ASSERT_TRUE(lock);
        if (at != "locked") {
            const Result<std::string> temp = tool::os::write_beside(file, kNew, nullptr);
            ASSERT_TRUE(temp);
            if (at != "written") {
                ASSERT_TRUE(tool::os::replace(*temp, file));
            }
        }
        if (at != "unlocked") {
            ASSERT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), FALSE);
            Sleep(INFINITE);  // the event's handler ends the process
        }
    }
    ASSERT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), FALSE);
    Sleep(INFINITE);
}

std::string self() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    std::string out(path.size() * 3, '\0');
    out.resize(static_cast<size_t>(
        WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(),
                            static_cast<int>(out.size()), nullptr, nullptr)));
    return out;
}

class ConsoleEventTest : public ToolTest {};

TEST_F(ConsoleEventTest, CtrlCDuringAnEditRemovesTheTemporaryAndLockFiles) {
    struct Case {
        const char *step;     // how far the edit got when Ctrl+C came
        const char *content;  // the file's after
    };
    // Locked: the lock file alone; written: the temporary file too; replaced:
    // the new file in place, its lock still held; unlocked: the edit done.
    const Case cases[] = {
        {"locked", kOld.c_str()},
        {"written", kOld.c_str()},
        {"replaced", kNew.c_str()},
        {"unlocked", kNew.c_str()},
    };
    for (const Case &c : cases) {
        const std::string file = path("edited.reg");
        write_file(file, kOld);
        (void)SetEnvironmentVariableA(kFileVariable, file.c_str());
        (void)SetEnvironmentVariableA(kStepVariable, c.step);
        const Outcome r =
            run(self(), {"--gtest_also_run_disabled_tests", "--gtest_filter=ConsoleEventChild.*"});
        (void)SetEnvironmentVariableA(kFileVariable, nullptr);
        (void)SetEnvironmentVariableA(kStepVariable, nullptr);
        // Ended by the event's default handler, in the middle of the child's
        // test, which never finishes: with STATUS_CONTROL_C_EXIT on Windows,
        // with 0 under Wine 8.
        EXPECT_TRUE(r.status == kControlCExit || r.status == 0) << c.step << ": " << r.status;
        EXPECT_NE(r.out.find("[ RUN      ] ConsoleEventChild."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("test suite ran"), std::string::npos) << c.step << "\n" << r.out;
        EXPECT_EQ(folder(), std::vector<std::string>{"edited.reg"}) << c.step;
        EXPECT_EQ(read_file(file), c.content) << c.step;
    }
}

}  // namespace
}  // namespace marlit::tool_test
