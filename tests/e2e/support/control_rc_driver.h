#pragma once
// The control's driver put straight onto a remote-control session that a ControlRcGuest
// opened to the test Host, and the wind-down once the Host's script has hung up.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "control_rc_guest.h"
#include "host_process.h"
#include "products/control/driver/networker.h"

namespace pgr::e2e {

// Starts `guest` to the started `host`, begins remote control and waits until the session
// is cleared to go; `*rc` is that session.
inline void BeginCleared(pgr_testhost::HostProcess& host, ControlRcGuest& guest, KxSessionSingleClientRc** rc) {
  std::string error;
  guest.hostPort = host.port();
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin(), 0u);
  *rc = guest.WaitCleared();
  ASSERT_NE(*rc, nullptr) << "not cleared\n" << host.Transcript();
}

// Seats `driver` on the cleared session `rc` as though remote control ran in it.
inline void SeatDriver(QRavix::X::Networker& driver, KxSessionSingleClientRc* rc) {
  driver.m_pSession = rc;
  driver.SetPhonebookEntry(rc->GetOwnerEntry());
  driver.SetSessionStatus(QRavix::X::kx_status::kRcRunning);
}

// Waits up to `waitMs` for the Host's "act hangup", runs `beforeUnseat` (for what still
// points at the driver), takes the driver off the session, shuts the Guest and checks that
// the Host got that far and ended cleanly.
inline void EndAtHostHangup(pgr_testhost::HostProcess& host, ControlRcGuest& guest, QRavix::X::Networker& driver,
                            int waitMs, const std::function<void()>& beforeUnseat = {}) {
  const bool over = host.WaitFor("act hangup", waitMs);
  if (beforeUnseat) beforeUnseat();
  driver.SetPhonebookEntry(nullptr);
  driver.m_pSession = nullptr;
  guest.Shut();
  const int exitCode = host.Finish(20000);
  EXPECT_TRUE(over) << host.Transcript();
  EXPECT_EQ(exitCode, 0) << host.Transcript();
}

}  // namespace pgr::e2e
