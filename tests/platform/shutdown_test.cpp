/*
 * Checks how exit flags become systemctl or loginctl arguments and that RequestSystemExit runs the
 * command through ShutdownRecorder's recording program instead. FORCE adds --check-inhibitors=no,
 * LOGOFF ends the session in XDG_SESSION_ID or else the caller's user, and a failing or missing
 * recorder gives false.
 */
#include "platform/shutdown.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/common/test_util.h"

namespace {

// Every test here goes through a recording command: nothing may ever stop this machine.
class Recorder : public ::testing::Test {
 protected:
  std::string Recorded() { return recorder_.Recorded(); }
  ShutdownRecorder recorder_;
};

}  // namespace

TEST(ShutdownCommand, FlagsToCommands) {
  // With no session id, LOGOFF falls back to terminating the user of this uid.
  unsetenv("XDG_SESSION_ID");
  std::string uid = std::to_string(getuid());
  struct Case {
    unsigned flags;
    std::vector<std::string> cmd;
  } cases[] = {
      {EWX_SHUTDOWN | EWX_FORCE, {"systemctl", "halt", "--no-ask-password", "--check-inhibitors=no"}},
      {EWX_SHUTDOWN | EWX_POWEROFF | EWX_FORCE,
       {"systemctl", "poweroff", "--no-ask-password", "--check-inhibitors=no"}},
      {EWX_REBOOT | EWX_FORCE, {"systemctl", "reboot", "--no-ask-password", "--check-inhibitors=no"}},
      {EWX_REBOOT, {"systemctl", "reboot", "--no-ask-password"}},
      {EWX_LOGOFF, {"loginctl", "--no-ask-password", "terminate-user", uid}},
  };
  // REBOOT without FORCE leaves the inhibitor check in place.
  for (const auto &c : cases) EXPECT_EQ(ShutdownCommand(c.flags), c.cmd) << c.flags;

  setenv("XDG_SESSION_ID", "c12", 1);
  EXPECT_EQ(ShutdownCommand(EWX_LOGOFF),
            (std::vector<std::string>{"loginctl", "--no-ask-password", "terminate-session", "c12"}));
  setenv("XDG_SESSION_ID", "--force", 1);  // not a session id: never handed over as an option
  // Element 2 is the loginctl verb, so it alone shows the fallback.
  EXPECT_EQ(ShutdownCommand(EWX_LOGOFF)[2], "terminate-user");
  unsetenv("XDG_SESSION_ID");
}

TEST_F(Recorder, RunsTheRecorderInstead) {
  EXPECT_TRUE(RequestSystemExit(EWX_REBOOT | EWX_FORCE));
  EXPECT_EQ(Recorded(), "systemctl reboot --no-ask-password --check-inhibitors=no\n");
}

TEST_F(Recorder, RefusalIsFalse) {
  // RECORD_RC sets the recorder's exit status; the command is recorded all the same.
  setenv("RECORD_RC", "1", 1);
  EXPECT_FALSE(RequestSystemExit(EWX_SHUTDOWN | EWX_POWEROFF | EWX_FORCE));
  EXPECT_EQ(Recorded(), "systemctl poweroff --no-ask-password --check-inhibitors=no\n");
}

TEST_F(Recorder, MissingRecorderNeverFallsBackToTheRealCommand) {
  setenv("VELK_SHUTDOWN_COMMAND", "/nonexistent/velk-recorder", 1);
  EXPECT_FALSE(RequestSystemExit(EWX_REBOOT));
}
