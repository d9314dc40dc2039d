/*
 * Calls load_handler directly with each notification reason and checks its result and the platform
 * calls it makes. The fixture resets the fake before each test, so the call log starts empty and
 * the scripts at their defaults.
 */
#include "frame/frame.h"
#include "host/fake/fake_os.h"

namespace marlit {
namespace {

using fake::FakeOsTest;
using LoadHandlerTest = FakeOsTest;

TEST_F(LoadHandlerTest, ReturnsTrueForEveryReason) {
    for (uint32_t reason : {kProcessDetach, kProcessAttach, kThreadAttach, kThreadDetach, 7U}) {
        EXPECT_EQ(load_handler(nullptr, reason, nullptr), 1) << "reason " << reason;
    }
}

TEST_F(LoadHandlerTest, OnlyProcessAttachSwitchesOffThreadNotifications) {
    // Only the address matters: it stands for a module handle and must reach the platform call
    // unchanged.
    int module_marker = 0;
    for (uint32_t reason : {kProcessDetach, kThreadAttach, kThreadDetach}) {
        load_handler(&module_marker, reason, nullptr);
    }
    // Checked before the attach, so that the single entry expected below can come from nothing
    // else.
    EXPECT_TRUE(fake::calls.empty());

    load_handler(&module_marker, kProcessAttach, nullptr);
    ASSERT_EQ(fake::calls, std::vector<std::string>{"DisableThreadLibraryCalls"});
    EXPECT_EQ(fake::module.disabled, std::vector<void *>{&module_marker});
}

TEST_F(LoadHandlerTest, LoadSucceedsEvenWhenNotificationsCannotBeSwitchedOff) {
    // Zero makes the fake's DisableThreadLibraryCalls report failure.
    fake::module.disable_result = 0;
    EXPECT_EQ(load_handler(nullptr, kProcessAttach, nullptr), 1);
}

}  // namespace
}  // namespace marlit
