// The session driver's remote-control requests against the test Host: a real Guest
// remote-control session, bound to the driver, carries each family of the container's
// commands (key combinations, refresh and the take-control and guard records, keyboard
// lock, marker mode, the blank screen with its monitor-driver check, live settings), and
// the Host's input checker wants each record whole and in order.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "control_rc_driver.h"
#include "control_rc_guest.h"
#include "guest_on_test_station.h"
#include "host_process.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/session_object.h"
#include "products/control/driver/networker.h"
#include "support/test_wait.h"

namespace pgr::e2e {
namespace {

using QRavix::ConnectionProperties;
using QRavix::X::Networker;

class RequestsGuest : public ControlRcGuest {
 public:
  RequestsGuest() : ControlRcGuest("guest-control-rc-requests") {}
};

// The Host: a Windows 10 Host (the default OS version) that offers the size field, the
// keyboard lock and the screen blank, but not the blank-result bit, so that blanking asks
// about its monitor driver first.
std::string RequestsScript() {
  return "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\n"
         "set timeout ms=30000\n"
         "expect dispatch code=1 type=6\n"
         "send dispatch answer=1 version=6\n"
         "expect guestinit name=GUEST type=6\n"
         "expect crypt keyed=1\n"
         "send initinfo features=0x840040A0 ex=0x80001000 ex2=0x80000000\n"
         // Ctrl+Alt+Del, then Alt+Shift+Tab with Alt up, and Alt+Tab twice, each releasing
         // the Ctrl the user held, with Alt held until Alt up: nothing held at the end.
         "expect rcinput until=0x4A held=0 keys="
         "2AAA1D3853D3B89D" "382A0F8FAAB8" "1D9D380F8F" "1D9D380F8F" "B8\n"
         "expect rccontrol format=2 refresh=1 skip\n"
         "expect rccontrol format=3 take=1\n"
         "expect rccontrol format=3 guard=1\n"
         "expect rcinput until=0x0B\n"   // keyboard lock
         "expect rcinput until=0x44\n"   // marker mode
         "expect rcinput until=0x52\n"   // the monitor-driver check
         "expect rcinput until=0x05\n"   // the plain blank, forced
         "expect rcinput until=0x53\n"   // the driver installation
         "expect rccontrol format=1 compress=3 skip\n"
         "act hangup\n";
}

TEST(ControlRcRequests, EachFamilyReachesTheHostWhole) {
  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(RequestsScript(), &first)) << first;
  RequestsGuest guest;
  KxSessionSingleClientRc* rc = nullptr;
  ASSERT_NO_FATAL_FAILURE(BeginCleared(host, guest, &rc));

  Networker driver;
  SeatDriver(driver, rc);
  ASSERT_TRUE(driver.RcRunning());
  ASSERT_TRUE(driver.SessionUsable());

  EXPECT_EQ(driver.n_thread_SendKeys(Networker::kKeysCtrlAltDel, false), 0u);
  EXPECT_EQ(driver.n_thread_SendKeys(Networker::kKeysAltShiftTab, true), 0u);
  const BYTE ctrl = 0x1D;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rc->SendKeys(&ctrl, 1), 0u);  // the user holds Ctrl when asking for Alt+Tab
    EXPECT_EQ(driver.n_thread_SendKeys(Networker::kKeysAltTab, false), 0u);
  }
  EXPECT_EQ(driver.n_thread_SendKeys(Networker::kKeysAltUp, false), 0u);
  EXPECT_EQ(rc->SendChatMessage("keys done", nullptr, 0), 0u);

  EXPECT_EQ(driver.n_thread_SendRefreshScreen(), 0u);
  EXPECT_EQ(driver.n_thread_RequestKeyboardAndMouseControl(), 0u);
  EXPECT_EQ(driver.n_thread_SendGuardHost(true), 0u);
  EXPECT_EQ(driver.n_thread_SendLockKeyboardAndMouse(true), 0u);
  EXPECT_EQ(driver.n_thread_SendMarkerMode(true), 0u);

  // Windows 10 without the blank-result bit: the check goes first, the plain command only
  // when forced.
  EXPECT_TRUE(driver.NeedsMonitorDriverCheck());
  EXPECT_EQ(driver.n_thread_SendBlankScreen(true, false), 0u);
  EXPECT_EQ(driver.m_BlankCheckPending, 1);
  EXPECT_EQ(driver.n_thread_SendBlankScreen(true, true), 0u);
  EXPECT_EQ(driver.n_thread_SendInstallMonitorDriver(), 0u);

  // A live compression change goes at once while remote control runs.
  ConnectionProperties change;
  change.CompressionLevel = 3;
  EXPECT_EQ(driver.n_thread_ApplyProperties(change, 0), 0u);
  EXPECT_EQ(driver.m_PendingChanges, 0u);

  // Recording switched on is wanted until it can start (this session shows no screen),
  // and switched off again.
  DWORD state = 7;
  EXPECT_EQ(driver.n_thread_SessionRecording(1, &state), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(driver.n_thread_SessionRecording(2, &state), 0u);
  EXPECT_EQ(state, 0u);

  EndAtHostHangup(host, guest, driver, 20000);
}

}  // namespace
}  // namespace pgr::e2e
