// Alt+Tab from the control's driver to the test Host's keyboard, end to end: the combination
// starts with a Ctrl release even when Ctrl is up, Alt stays held across several Alt+Tabs
// until Alt up, and nothing is held once the user let go.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control_rc_driver.h"
#include "control_rc_guest.h"
#include "host_process.h"
#include "products/control/driver/networker.h"

namespace pgr::e2e {
namespace {

using QRavix::X::Networker;

struct AltTabCase {
  const char* name;
  std::function<void(Networker&)> send;
  const char* keys;  // what the Host's keyboard must get, in hexadecimal
};

TEST(ControlAltTab, AltStaysHeldAcrossAltTabsUntilAltUp) {
  const std::vector<AltTabCase> cases{
      {"three Alt+Tabs, then Alt up",
       [](Networker& d) {
         for (int i = 0; i < 3; ++i) EXPECT_EQ(d.n_thread_SendKeys(Networker::kKeysAltTab, false), 0u);
         EXPECT_EQ(d.n_thread_SendKeys(Networker::kKeysAltUp, false), 0u);
       },
       "9D380F8F9D380F8F9D380F8FB8"},
      {"Alt+Tab with Alt up at once",
       [](Networker& d) { EXPECT_EQ(d.n_thread_SendKeys(Networker::kKeysAltTab, true), 0u); }, "9D380F8FB8"},
      {"Alt+Tab, then Alt+Shift+Tab under the same Alt",
       [](Networker& d) {
         EXPECT_EQ(d.n_thread_SendKeys(Networker::kKeysAltTab, false), 0u);
         EXPECT_EQ(d.n_thread_SendKeys(Networker::kKeysAltShiftTab, false), 0u);
         EXPECT_EQ(d.n_thread_SendKeys(Networker::kKeysAltUp, false), 0u);
       },
       "9D380F8F382A0F8FAAB8"},
  };
  // One Host for all: each case's keys end at a chat line, and the Host's keyboard must be
  // empty-handed there.
  std::string script =
      "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nset timeout ms=30000\n"
      "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
      "expect guestinit name=GUEST type=6\nexpect crypt keyed=1\n"
      "send initinfo features=0x840040A0 ex=0x80001000 ex2=0x80000000\n";
  for (const AltTabCase& c : cases) script += std::string("expect rcinput until=0x4A held=0 keys=") + c.keys + "\n";
  script += "act hangup\n";

  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(script, &first)) << first;
  ControlRcGuest guest("guest-control-alt-tab");
  KxSessionSingleClientRc* rc = nullptr;
  ASSERT_NO_FATAL_FAILURE(BeginCleared(host, guest, &rc));

  Networker driver;
  SeatDriver(driver, rc);
  for (const AltTabCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.send(driver);
    EXPECT_EQ(rc->SendChatMessage(c.name, nullptr, 0), 0u);
  }
  EndAtHostHangup(host, guest, driver, 20000);
}

}  // namespace
}  // namespace pgr::e2e
