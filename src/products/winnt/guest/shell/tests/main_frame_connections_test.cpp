// The main frame's connection list: records added from the connect road's data and
// removed with their control, the Disconnect menu following the list, and the close gate
// that keeps the window until its connections have ended, on the test's clock.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/kx/kx_phonebook_entry.h"
#include "platform/com/apartment.h"
#include "platform/sys/sys_testing.h"
#include "platform/ui/afx_ribbon.h"
#include "platform/ui/message.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/framework/dlg_status_multi.h"
#include "products/winnt/guest/framework/dlg_wait.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"
#include "products/winnt/guest/shell/tests/control_library.h"
#include "products/winnt/guest/shell/tests/program_frame_fixture.h"
#include "products/winnt/guest/shell/tests/fake_sabrel/fake_sabrel.h"
#include "support/test_wait.h"

namespace main_frame_connections_test {

namespace fs = std::filesystem;


KxString Text(const char16_t* text) { return KxString(text); }
KxString PathText(const fs::path& path) {
  KxString text;
  text.SetUtf8(path.string().c_str());
  return text;
}

// A frame with its window over the stand-in control, on a frozen clock.
class MainFrameConnections : public guest_test::ProgramFrameTest {
 protected:
  void SetUp() override {
    ProgramFrameTest::SetUp();
    // An ASSERT inside a helper returns from that helper alone, so this wrapper is what stops
    // SetUp when the frame could not be started.
    ASSERT_NO_FATAL_FAILURE(StartFrameOnFrozenClock());
  }

  // A live connection: the stand-in control under the frame, with a record for it.
  CISabrel* AddLive(const char16_t* name, DWORD openKinds) {
    auto* control = new CISabrel(frame_);
    // EXPECT, because ASSERT returns without a value and does not compile in a function that
    // returns a pointer.
    EXPECT_TRUE(control->Create(u"LumawebCtrl", nullptr, WS_CHILD, RECT{0, 0, 150, 50}, frame_,
                                10102, nullptr));
    CMainFrame::ConnectionStart start;
    start.address = Text(u"10.0.0.1");
    start.displayName = Text(name);
    start.control = control;
    TGuestConnectionListItem* record = frame_->AddConnectionRecord(start);
    // The kinds decide how the record ends when the window closes: with 0 it goes at once, with 1
    // or 2 the frame waits for it.
    record->openKinds = openKinds;
    return control;
  }

  // The frame's window is gone once the posted closes have run.
  bool FrameGone() {
    pgr::ui::PumpMessages();
    return !IsWindow(window_);
  }
  // One period of the gate's timer on the test's clock, and what it posts.
  void Tick() {
    // The clock moves before the pump, so that the timer is due when messages are handled. One
    // period per call keeps one Tick equal to one try of the gate, which the count to 300 relies
    // on.
    pgr::sys::AdvanceTickForTest(CMainFrame::kCloseGatePeriod);
    pgr::ui::PumpMessages();
  }

  // Must be set before FrameGone is called: IsWindow(nullptr) is false, so an unset handle would
  // pass for a frame that has gone. It is taken before WM_CLOSE, while the frame still has its
  // window.
  HWND window_ = nullptr;
};

// A type of its own needs exactly one known kind. 1, 2 and 4 keep their number and 0x8000 becomes
// 3. Two kinds together, such as 3 (1 and 2) or 0x8001, give 5, and so do no kind and the unknown
// bit 8.
TEST(ConnectionSessionTypes, SingleKindsMapToTheirTypeAndEverythingElseToFive) {
  const struct {
    DWORD kinds;
    LONG type;
  } cases[] = {{1, 1}, {2, 2}, {4, 4}, {0x8000, 3}, {0, 5}, {3, 5}, {8, 5}, {0x8001, 5}};
  for (const auto& c : cases) EXPECT_EQ(CMainFrame::SessionTypeForKinds(c.kinds), c.type) << c.kinds;
}

TEST_F(MainFrameConnections, RecordsFollowTheConnectRoadAndTheDisconnectMenuFollowsThem) {
  auto* disconnect = dynamic_cast<CMFCRibbonButton*>(frame_->Ribbon().FindByID(30702, FALSE, TRUE));
  ASSERT_NE(disconnect, nullptr);
  ASSERT_EQ(disconnect->GetSubItemCount(), 2) << "Disconnect All and its separator";

  // An entry with a stored logon gives it to the record.
  const fs::path entryPath = shared_ / "host.rzp";
  {
    // The block ends the entry's life before the frame reads the saved file.
    PhonebookEntry entry;
    entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
    KxPasswordString secret;
    secret.SetUtf8("pw");
    ASSERT_TRUE(entry.SetLogin(Text(u"bob"), secret, Text(u"LAB"), false));
    ASSERT_TRUE(entry.Save(PathText(entryPath), false));
  }
  // This start carries no control, and the record made from it counts as queued.
  CMainFrame::ConnectionStart queued;
  queued.displayName = Text(u"Queued");
  queued.entryFile = PathText(entryPath);
  queued.startOption = 1;
  queued.actionCommandId = 7;
  TGuestConnectionListItem* record = frame_->AddConnectionRecord(queued);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->IsQueued());
  EXPECT_EQ(record->startOption, 1);
  EXPECT_EQ(record->actionCommandId, 7u);
  EXPECT_EQ(std::string(record->userName.GetUtf8()), "bob");
  EXPECT_FALSE(record->password.IsEmpty());
  // The start gave neither of these two values, so they are what a new record begins with.
  EXPECT_EQ(record->hostType, -1);
  EXPECT_EQ(record->endMessageId, 20005u);
  EXPECT_EQ(disconnect->GetSubItemCount(), 2) << "a queued record is not announced";

  CISabrel* first = AddLive(u"First", 1);
  CISabrel* second = AddLive(u"Second", 1);
  ASSERT_EQ(frame_->Connections().size(), 3u);
  // Two fixed items and three records make 5. Adding the queued record left the menu alone, but
  // the rebuild for a live one lists it too, at index 2 ahead of First.
  ASSERT_EQ(disconnect->GetSubItemCount(), 5);
  EXPECT_EQ(disconnect->GetSubItem(3)->GetText(), CString(u"First"));
  EXPECT_EQ(disconnect->GetSubItem(4)->GetText(), CString(u"Second"));
  // The id is 30000 plus the record's position. The queued record holds position 0 and First 1, so
  // Second gets 30002.
  EXPECT_EQ(disconnect->GetSubItem(4)->GetID(), 30002u);

  // Taking out position 1 moves Second from 2 to 1 and its command from 30002 to 30001, so an id
  // kept from before a removal may name another connection.
  frame_->CloseConnection(first);
  ASSERT_EQ(frame_->Connections().size(), 2u);
  EXPECT_EQ(frame_->Connections()[1]->control, second);
  EXPECT_EQ(frame_->Connections()[1]->commandId, 30001u) << "positions given anew";
  ASSERT_EQ(disconnect->GetSubItemCount(), 4);
  EXPECT_EQ(disconnect->GetSubItem(3)->GetText(), CString(u"Second"));

  // A control that has no record changes nothing.
  frame_->RemoveConnectionRecord(reinterpret_cast<CISabrel*>(0x10));
  // 0x10 points at no object, so the search may compare the pointer but must not read through it.
  EXPECT_EQ(frame_->Connections().size(), 2u);
  frame_->CloseConnection(second);
  // The queued record's control is null, so a null argument matches it and empties the list.
  frame_->RemoveConnectionRecord(nullptr);
  EXPECT_TRUE(frame_->Connections().empty());
  EXPECT_EQ(disconnect->GetSubItemCount(), 2);
}

TEST_F(MainFrameConnections, TheCloseWaitsUntilBothConnectionsEnded) {
  CISabrel* first = AddLive(u"First", 1);
  CISabrel* second = AddLive(u"Second", 2);
  window_ = frame_->GetSafeHwnd();
  ::SendMessageW(window_, WM_CLOSE, 0, 0);
  // The first try runs inside SendMessage and finds two connections with open kinds, so WM_CLOSE
  // returns with the window still there.
  EXPECT_TRUE(IsWindow(window_));
  for (const auto& record : frame_->Connections()) EXPECT_EQ(record->mainWindowClosing, 1);

  Tick();
  EXPECT_FALSE(FrameGone()) << "both still running";
  frame_->CloseConnection(second);  // the Host ended one
  Tick();
  EXPECT_FALSE(FrameGone()) << "one still running";
  frame_->CloseConnection(first);
  // Ending the last connection is followed by one more try, which finds the list empty and lets
  // the window go.
  Tick();
  EXPECT_TRUE(FrameGone());
}

TEST_F(MainFrameConnections, AHostThatNeverEndsIsClosedWhenTheGateGivesUp) {
  AddLive(u"Stuck", 1);
  // The handle is kept because the record and its control are gone by the time it is checked.
  const HWND control = frame_->Connections()[0]->control->GetSafeHwnd();
  window_ = frame_->GetSafeHwnd();
  ::SendMessageW(window_, WM_CLOSE, 0, 0);  // the first of the 300 tries
  // WM_CLOSE made try 1, so these 298 ticks are tries 2 to 299, and the window has to outlive them
  // all.
  for (int tick = 1; tick < 299; ++tick) {
    Tick();
    ASSERT_TRUE(IsWindow(window_)) << "gave up early, at try " << tick + 1;
  }
  ASSERT_EQ(frame_->Connections().size(), 1u);
  Tick();  // the 300th try
  EXPECT_TRUE(FrameGone());
  EXPECT_FALSE(IsWindow(control)) << "the control went before the frame";
}

TEST_F(MainFrameConnections, AConnectionWithNoSessionIsClosedAtOnce) {
  AddLive(u"Idle", 0);
  window_ = frame_->GetSafeHwnd();
  ::SendMessageW(window_, WM_CLOSE, 0, 0);
  // Nothing was pumped and no period has passed, so the record went within SendMessage itself. The
  // window follows through a posted message, which FrameGone pumps.
  EXPECT_TRUE(frame_->Connections().empty());
  EXPECT_TRUE(FrameGone());
}

TEST_F(MainFrameConnections, CancelInTheWaitWindowEndsThatConnectionsSession) {
  CISabrel* control = AddLive(u"Files", 2);
  CISabrel* other = AddLive(u"Other", 1);
  // Both sessions are open, so a cancel sent to the wrong connection would show in the other
  // control's counts.
  for (CISabrel* each : {control, other}) {
    LONG opened = -1;
    ASSERT_EQ(each->Control()->Open(&opened), S_OK);
    ASSERT_EQ(opened, 0);
  }
  TGuestConnectionListItem* record = frame_->Connections()[0].get();
  // With a null text the wording comes from id 20300; the later call gives a text and id 0
  // instead. The last argument is the delay, and 0 shows the window at once.
  frame_->ShowConnectionWait(record, nullptr, 20300, true, 0);
  CDlgWait* wait = record->waitWindow;
  ASSERT_NE(wait, nullptr);
  ASSERT_NE(wait->m_hWnd, nullptr);
  EXPECT_TRUE(wait->IsWindowVisible());
  EXPECT_EQ(record->waitCancel, 1);
  CString caption;
  wait->GetWindowText(caption);
  EXPECT_EQ(caption, CString(u"Files"));

  // Asked again, the same window is used.
  frame_->ShowConnectionWait(record, u"still waiting", 0, true, 0);
  EXPECT_EQ(record->waitWindow, wait);

  ::SendMessageW(wait->m_hWnd, WM_COMMAND, IDCANCEL, 0);
  pgr::ui::PumpMessages();
  // QueryInterface adds a reference, so whoever calls this must Release what it returns.
  auto fakeOf = [](CISabrel* each) {
    IFakeSabrelControl* fake = nullptr;
    EXPECT_EQ(each->Control()->QueryInterface(IID_IFakeSabrelControl, reinterpret_cast<void**>(&fake)),
              S_OK);
    return fake;
  };
  IFakeSabrelControl* fake = fakeOf(control);
  LONG types[4] = {};
  // The return value is the number of EndSession calls, and the array receives the type passed in
  // each, up to the 4 it has room for.
  ASSERT_EQ(fake->EndSessionCalls(types, 4), 1);
  EXPECT_EQ(types[0], 2) << "file transfer's own session type";
  EXPECT_EQ(fake->CloseCalls(), 1);
  fake->Release();
  IFakeSabrelControl* untouched = fakeOf(other);
  EXPECT_EQ(untouched->EndSessionCalls(types, 4), 0);
  EXPECT_EQ(untouched->CloseCalls(), 0);
  untouched->Release();

  // A value naming no connection of the list does nothing.
  EXPECT_EQ(frame_->SendMessage(CMainFrame::kMsgWaitCancelled, 0, 0x10), 1);

  // The window goes with its record.
  const HWND waitWindow = wait->m_hWnd;
  // The window's handle has to be read before this call, because the wait window ends together
  // with its record.
  frame_->CloseConnection(control);
  EXPECT_FALSE(IsWindow(waitWindow));
  frame_->CloseConnection(other);
}

TEST_F(MainFrameConnections, NoWaitWindowOnceTheFailureWasReported) {
  AddLive(u"Failed", 1);
  TGuestConnectionListItem* record = frame_->Connections()[0].get();
  // Set by hand here; from then on ShowConnectionWait makes no window for this record.
  record->failureReported = 1;
  frame_->ShowConnectionWait(record, u"wait", 0, false, 0);
  EXPECT_EQ(record->waitWindow, nullptr);

  // A delayed window shows only when its delay passed on the clock.
  record->failureReported = 0;
  frame_->ShowConnectionWait(record, nullptr, 20300, false, 500);
  // The window is made at once but stays hidden until the 500 have passed, so a non-null
  // waitWindow does not mean that the user sees it.
  ASSERT_NE(record->waitWindow, nullptr);
  EXPECT_FALSE(record->waitWindow->IsWindowVisible());
  pgr::sys::AdvanceTickForTest(500);
  pgr::ui::PumpMessages();
  EXPECT_TRUE(record->waitWindow->IsWindowVisible());
  frame_->HideConnectionWait(record);
  // Hiding keeps the window and the record's pointer to it, so both can still be used here.
  EXPECT_FALSE(record->waitWindow->IsWindowVisible());
  frame_->CloseConnection(record->control);
}

TEST_F(MainFrameConnections, AMultiHostConnectionReportsInItsRowNotInAWaitWindow) {
  AddLive(u"Multi", 1);
  TGuestConnectionListItem* record = frame_->Connections()[0].get();
  record->multiple = 1;
  // The update answers false when there is no status window to write to; it does not make one.
  // AddMultiConnectionStatus does.
  EXPECT_FALSE(frame_->UpdateMultiConnectionStatus(record, u"x", -1, -1)) << "no window yet";

  ASSERT_TRUE(frame_->AddMultiConnectionStatus(record, u"Connecting", 1, 1));
  CDlgStatusMultiConnection* status = frame_->MultiConnectionStatus();
  ASSERT_NE(status, nullptr);
  ASSERT_EQ(status->RowCount(), 1);
  EXPECT_EQ(status->FindRow(record), 0);

  // The record has a row, so the text goes there and no wait window is made.
  frame_->ShowConnectionWait(record, u"Logging on", 0, true, 0);
  EXPECT_EQ(record->waitWindow, nullptr) << "the row took the text";

  // Another connection's record has no row: it gets a wait window after all.
  AddLive(u"Single", 1);
  TGuestConnectionListItem* single = frame_->Connections()[1].get();
  // The flag alone is not enough. Without a row to take the text, ShowConnectionWait falls back to
  // a window, so the message is not lost.
  single->multiple = 1;
  frame_->ShowConnectionWait(single, u"Logging on", 0, false, 0);
  EXPECT_NE(single->waitWindow, nullptr);
  frame_->CloseConnection(single->control);
  frame_->CloseConnection(record->control);
}

}  // namespace main_frame_connections_test
