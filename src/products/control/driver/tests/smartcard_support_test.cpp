// The control's smart-card support with a virtual card (a private pcscd with vpcd and
// vicc): the container's requests and the redirection library's reports meet on the exec
// thread, and the container hears the smart-card events on its own thread.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/host_init_info.h"
#include "platform/ui/message.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/tests/control_app_fixture.h"
#include "products/control/tests/control_test_helpers.h"
#include "support/virtual_card_reader.h"

namespace {

using pgr::control_test::InitInfoHandler;

namespace st = QRavix::X::kx_status;
using pgr::test::VirtualCardReader;

class CardRavix : public KxAppRavix {
 public:
  ~CardRavix() override { ClearLists(); }
  DWORD ApplyEncryptionLevels() override { return 0; }
};

class CardCtrl : public CQRavixCtrl {
 public:
  bool AllowSafetyLevel(QRavix::SafetyLevel) override { return true; }
  QRavix::ISabrinCore20* Core() { return Face().Core(); }
};

// A remote-control session without a line whose Host offers smart cards.
struct CardHostSession {
  CardHostSession() : handler(&session) {
    session.SetHandler(&handler);
    HostInitInfo info;
    info.featureListEx = 1u << 31;
    info.featureListEx2 = (1u << 12) | (1u << 25);
    handler.ApplyInitInfo(&session, info, 200);
  }
  ~CardHostSession() { session.SetHandler(nullptr); }
  KxSessionSingleClientRc session;
  InitInfoHandler handler;
};

// The container: notes the smart-card events; wants a start when one is possible.
class CardEvents final : public QRavix::UI::SubscriberBase {
 public:
  void OnSmartCardRedirectionStarted() override { seen.push_back("Started"); }
  void OnSmartCardRedirectionStopped(LONG reason, const WCHAR* text) override {
    std::string narrow;
    for (const WCHAR* p = text; p && *p; ++p) narrow += static_cast<char>(*p);
    seen.push_back("Stopped " + std::to_string(reason) + " " + narrow);
  }
  void OnSmartCardRedirectionProgress(LONG, LONG bytesOut, LONG, LONG packetsOut) override {
    seen.push_back("Progress");
    lastBytesOut = bytesOut;
    lastPacketsOut = packetsOut;
  }
  void OnSmartCardRedirectionPossible(QRavix::UI::EventParamRecord* param, BYTE*) override {
    seen.push_back("Possible");
    param->Handled = wantStart ? 1 : 0;
  }
  void OnSmartCardRedirectionImpossible(LONG reason) override { seen.push_back("Impossible " + std::to_string(reason)); }
  bool Saw(const std::string& event) const {
    for (const std::string& e : seen) {
      if (e == event) return true;
    }
    return false;
  }
  std::vector<std::string> seen;
  bool wantStart = true;
  LONG lastBytesOut = 0, lastPacketsOut = 0;
};

// Serves the control's thread until `done`, within a generous bound.
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pgr::ui::PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class SmartCardSupportTest : public pgr::control_test::GuiControlTest<CardRavix> {
 protected:
  void SetUp() override {
    const std::string why = VirtualCardReader::Unavailable();
    if (!why.empty()) GTEST_SKIP() << "virtual smart-card reader: " << why;
    pgr::control_test::GuiControlTest<CardRavix>::SetUp();
    std::string error;
    ASSERT_TRUE(reader_.Start(&error)) << error;
    ASSERT_TRUE(reader_.InsertCard(&error)) << error;
  }
  // Opens the control in `mode` with remote control running on the fake session.
  void Open(CardCtrl& control, LONG mode, const char16_t* readerId = u"") {
    ASSERT_TRUE(control.CreateTaskWindow());
    ASSERT_EQ(control.Core()->put_SmartCardRedirectMode(mode), S_OK);
    BSTR name = SysAllocString(readerId);
    ASSERT_EQ(control.Core()->put_SmartCardRedirectReaderId(name), S_OK);
    SysFreeString(name);
    OpenControl(control);
    control.Chain().LateSet().Subscribe(&events_);
    host_.session.SetStatusTo(9);
    QRavix::X::Networker& driver = control.GetNetworker();
    driver.m_pSession = &host_.session;
    driver.SetSessionStatus(st::kRcRunning);
  }
  void Finish(CardCtrl& control) {
    QRavix::X::Networker& driver = control.GetNetworker();
    control.Chain().LateSet().Unsubscribe(&events_);
    driver.m_pSession = nullptr;
    driver.SetSessionStatus(st::kIdle);
    CloseControl(control);
  }

  VirtualCardReader reader_;
  CardHostSession host_;
  CardEvents events_;
};

TEST_F(SmartCardSupportTest, ManualRedirectionRunsItsCourse) {
  CardCtrl control;
  Open(control, 1);
  QRavix::X::Networker& driver = control.GetNetworker();
  auto* core = control.Core();
  LONG result = -1;
  // Starting before the watch said possible is refused.
  EXPECT_EQ(core->StartSmartCardRedirection(&result), S_OK);
  EXPECT_EQ(result, 4098);
  EXPECT_EQ(core->WatchSmartCardReader(&result), S_OK);
  ASSERT_EQ(result, 0);
  // A second watch while one runs is refused.
  EXPECT_EQ(core->WatchSmartCardReader(&result), S_OK);
  EXPECT_EQ(result, 4098);
  ASSERT_TRUE(PumpUntil([&] { return events_.Saw("Started"); })) << ::testing::PrintToString(events_.seen);
  EXPECT_TRUE(events_.Saw("Possible"));
  // The start packet went (the fake session has no line, but it is counted): the first
  // packet reports its progress at once.
  ASSERT_TRUE(PumpUntil([&] { return events_.Saw("Progress"); }));
  EXPECT_EQ(events_.lastPacketsOut, 1);
  EXPECT_GT(events_.lastBytesOut, 24);

  EXPECT_EQ(core->StopSmartCardRedirection(&result), S_OK);
  EXPECT_EQ(result, 0);
  // The Host never confirms: the redirection ends at its bound.
  ASSERT_TRUE(PumpUntil([&] { return events_.Saw("Stopped 0 Redirection stopped by Guest implicitly."); }))
      << ::testing::PrintToString(events_.seen);
  EXPECT_EQ(core->UnwatchSmartCardReader(&result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(PumpUntil([&] { return !driver.m_SmartCard.active; }));
  Finish(control);
}

TEST_F(SmartCardSupportTest, AutomaticRedirectionEndsWithTheSession) {
  CardCtrl control;
  Open(control, 2);
  QRavix::X::Networker& driver = control.GetNetworker();
  // The engine's report that remote control runs starts the automatic redirection.
  driver.OnClientSkinConnected(0);
  ASSERT_TRUE(PumpUntil([&] { return events_.Saw("Started"); })) << ::testing::PrintToString(events_.seen);
  // Manual requests are refused in the automatic mode.
  LONG result = -1;
  EXPECT_EQ(control.Core()->StopSmartCardRedirection(&result), S_OK);
  EXPECT_EQ(result, 4098);
  // The session ends while the redirection runs: the support unwatches, the service's
  // worker ends without anyone waiting on the exec thread, and the support goes idle.
  driver.m_SmartCard.RcSessionStops();
  ASSERT_TRUE(PumpUntil([&] { return events_.Saw("Stopped 0 Client initiated the reader unwatching."); }))
      << ::testing::PrintToString(events_.seen);
  ASSERT_TRUE(PumpUntil([&] { return !driver.m_SmartCard.active; }));
  Finish(control);
}

TEST_F(SmartCardSupportTest, TheCardComingAndGoingReachesTheContainer) {
  CardCtrl control;
  // A named reader: its watchers hear of every change of its card.
  Open(control, 2, VirtualCardReader::kReader);
  QRavix::X::Networker& driver = control.GetNetworker();
  driver.SmartCardRcSessionStarted();
  ASSERT_TRUE(PumpUntil([&] { return events_.Saw("Started"); })) << ::testing::PrintToString(events_.seen);
  events_.seen.clear();
  std::string error;
  ASSERT_TRUE(reader_.RemoveCard(&error)) << error;
  // The redirection ends and the card is reported gone. Which stop reaches the service
  // first depends on the threads: the card's removal, or a stop the Guest's side made.
  ASSERT_TRUE(PumpUntil([&] {
    return (events_.Saw("Stopped 2 Smart card removed.") ||
            events_.Saw("Stopped 0 Redirection stopped by Guest implicitly.")) &&
           events_.Saw("Impossible 1");
  })) << ::testing::PrintToString(events_.seen);
  events_.seen.clear();
  ASSERT_TRUE(reader_.InsertCard(&error)) << error;
  // The automatic mode starts again with the new card.
  ASSERT_TRUE(PumpUntil([&] { return events_.Saw("Started"); })) << ::testing::PrintToString(events_.seen);
  EXPECT_TRUE(events_.Saw("Possible"));
  driver.m_SmartCard.RcSessionStops();
  ASSERT_TRUE(PumpUntil([&] { return !driver.m_SmartCard.active; }));
  Finish(control);
}

TEST_F(SmartCardSupportTest, TheSupportGoesWhileThePossibleNoticeWaits) {
  CardCtrl control;
  Open(control, 1);
  events_.wantStart = false;
  LONG result = -1;
  EXPECT_EQ(control.Core()->WatchSmartCardReader(&result), S_OK);
  ASSERT_EQ(result, 0);
  // The worker now waits for the control's thread, which is not served before the control
  // closes: closing must not wait on it.
  Finish(control);
  SUCCEED();
}

}  // namespace
