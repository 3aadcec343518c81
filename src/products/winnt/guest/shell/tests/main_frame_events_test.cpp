// The main frame's answers to the events of a connection's control, against the stand-in
// control: the open kinds through every event, the logon requests answered from the record
// or a dialog (answered by template id), the failure reports shown once as a task dialog,
// the wait window's texts, access confirmation, and what reaches the remote-control
// window. Dialogs that return after their connection went leave nothing behind.

#include <gtest/gtest.h>

#include <QLabel>
#include <QtTest/QTest>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/lines/hosted_tickets.h"
#include "lib/lines/web_text.h"
#include "platform/sys/sys_testing.h"
#include "platform/ui/message.h"
#include "platform/ui/taskdlg.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/framework/dlg_confirm_access.h"
#include "products/winnt/guest/framework/dlg_guest_logon.h"
#include "products/winnt/guest/framework/dlg_guest_logon_2fa.h"
#include "products/winnt/guest/framework/dlg_status_multi.h"
#include "products/winnt/guest/framework/dlg_wait.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/settings/settings_stand_ins.h"
#include "products/winnt/guest/shell/frm_remote_control.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/fm_cache.h"
#include "products/winnt/guest/shell/tests/fake_control_calls.h"
#include "products/winnt/guest/shell/tests/fake_sabrel/fake_sabrel.h"
#include "products/winnt/guest/shell/tests/program_frame_fixture.h"
#include "support/test_wait.h"

namespace main_frame_events_test {

using pgr::ui::kTaskDialogContentId;
using pgr::ui::kTaskDialogInstructionId;
using pgr::ui::kTaskDialogTemplateId;
using guest_test::FakeOf;
using pgr::ui::testing::ClickControl;
using pgr::ui::testing::ModalAnswerer;
using Calls = std::vector<std::string>;

// Types into a dialog's edit as the operator does.
void TypeInto(HWND dialog, int id, const char* text) {
  // Key clicks go to the widget behind the dialog item. A missing item fails the ASSERT, which
  // leaves only this helper: the calling handler still goes on to its own click.
  QWidget* edit = pgr::ui::WidgetOf(GetDlgItem(dialog, id));
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  QTest::keyClicks(edit, QString::fromUtf8(text));
}

constexpr LONG kNoFlags = 0;

// The variant owns no memory, so the VariantClear in Fire has nothing to free.
VARIANT Long(LONG v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}
// VARIANT_TRUE is -1, not 1, so a C++ bool has to be translated and cannot simply be assigned.
VARIANT Bool(bool v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_BOOL;
  r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}

// The zeroed buffer makes the result an empty string when nothing is written into it. Text beyond
// 2047 characters would be cut.
std::u16string WindowText(HWND window) {
  WCHAR text[2048] = {};
  GetWindowTextW(window, text, 2048);
  return text;
}

// A remote-control window that keeps the messages the main frame sends it and does
// nothing else with any message.
class RecordingRemoteFrame : public CFrmRemoteControl {
 public:
  struct Post {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // Member by member equality lets a test compare a whole vector of posts, order included, in
    // one EXPECT_EQ.
    friend bool operator==(const Post&, const Post&) = default;
  };
  // Borrowed from the fixture, which must outlive the window. While it is null nothing is recorded
  // and every message takes the default road.
  std::vector<Post>* posts = nullptr;

 protected:
  // A recorded message ends here. For WM_CLOSE this matters: the default procedure would destroy
  // the window, whereas here it stays alive and the test can count the closes and destroy it
  // itself. The range 0x911 to 0x917 takes in the four clipboard messages that the clipboard test
  // expects.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (posts != nullptr && (message == WM_CLOSE || (message >= 0x911 && message <= 0x917))) {
      posts->push_back({message, wParam, lParam});
      return 0;
    }
    // Goes straight to the default procedure, past CFrmRemoteControl's own handling, so the base
    // class's reactions cannot disturb a test.
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
  }
};

// The open hook is a plain function pointer and cannot carry state, so the list it fills is
// reached through this global. It points at a fixture member or a test's local, and must be null
// again before that goes away.
std::vector<std::u16string>* g_opened = nullptr;
bool RecordOpen(const std::string& path) {
  if (g_opened != nullptr) {
    g_opened->push_back(CString(path.c_str()).str());
  }
  // Reports success without opening anything, so the frame carries on as if the page had been
  // shown.
  return true;
}

// A frame over the stand-in control, started on a frozen clock, with connections made
// as the connect road makes them.
class MainFrameEvents : public guest_test::ProgramFrameTest {
 protected:
  void SetUp() override {
    ProgramFrameTest::SetUp();
    // A fatal failure inside the start would otherwise only leave the helper, and set-up would go
    // on with a frame that did not start.
    ASSERT_NO_FATAL_FAILURE(StartFrameOnFrozenClock());
    g_opened = &opened_;
    CMainFrame::SetOpenPathHookForTesting(&RecordOpen);
  }

  void TearDown() override {
    // Each entry holds a counted reference taken in AddLive, given back here while the frame and
    // the platform still stand.
    for (IFakeSabrelControl* fake : fakes_) fake->Release();
    fakes_.clear();
    // A test that destroyed the window itself has set remote_ to null, so it is not destroyed
    // twice. This has to come before the base tear-down and while posts_ is still there, since the
    // window may record into it until the end.
    if (remote_ != nullptr && remote_->GetSafeHwnd() != nullptr) ::DestroyWindow(remote_->GetSafeHwnd());
    remote_ = nullptr;
    CMainFrame::SetOpenPathHookForTesting(nullptr);
    g_opened = nullptr;
    // The service pages and the error style are set by some tests and are not held by this
    // fixture. Putting them back here, even after a test that failed half way, keeps one test from
    // changing the next.
    SetNimbaraServicePages({});
    SetNimbaraErrorUsesTaskDialog(true);
    ProgramFrameTest::TearDown();
  }

  // A live, opened connection with its record; its events reach the frame.
  CISabrel* AddLive(const char16_t* name, DWORD openKinds = 0) {
    // The steps have an order: the control's window exists before its events are connected and
    // before it is opened, and the record is added last, as it stores the control. Tests do not
    // delete the control; they end with CloseConnection.
    auto* control = new CISabrel(frame_);
    EXPECT_TRUE(control->Create(u"LumawebCtrl", nullptr, WS_CHILD, RECT{0, 0, 150, 50}, frame_,
                                10102, nullptr));
    control->Advise();
    LONG opened = -1;
    EXPECT_EQ(control->Control()->Open(&opened), S_OK);
    CMainFrame::ConnectionStart start;
    // Every connection gets this same address; only the display name differs. The file manager
    // test relies on it as the name of its section in the cache file.
    start.address = KxString(u"10.0.0.1");
    start.displayName = KxString(name);
    start.control = control;
    TGuestConnectionListItem* record = frame_->AddConnectionRecord(start);
    // Set directly on the record, so a test can start from any mix of kinds without firing the
    // begin events for them.
    record->openKinds = openKinds;
    void* fake = nullptr;
    EXPECT_EQ(control->Control()->QueryInterface(IID_IFakeSabrelControl, &fake), S_OK);
    fakes_.push_back(static_cast<IFakeSabrelControl*>(fake));
    // Drops what making the connection itself called, so the call lists that tests compare start
    // empty.
    fakes_.back()->ClearCalls();
    return control;
  }
  // Looks the record up anew at each use and gives null once the connection is closed, which tests
  // use to check that it went.
  TGuestConnectionListItem* Record(CISabrel* control) { return frame_->FindConnection(control); }
  IFakeSabrelControl* Fake(std::size_t index = 0) { return fakes_.at(index); }

  // The arguments stand in the order the case tables give them: {2, 1} for a begin event is kind
  // 2, then TRUE. They are taken by value and cleared after the call, so a caller must not use
  // them again.
  HRESULT Fire(std::size_t index, DISPID id, std::vector<VARIANT> args) {
    const HRESULT hr = Fake(index)->Fire(id, args.data(), static_cast<UINT>(args.size()));
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
  }

  // Gives the connection a remote-control window that records what it is sent.
  RecordingRemoteFrame* AttachRemoteFrame(CISabrel* control) {
    remote_ = new RecordingRemoteFrame;
    // Connected before the window is created, so messages are recorded from the first one on. A
    // test that counts them clears posts_ after attaching.
    remote_->posts = &posts_;
    remote_->m_placementFromEntry = 1;
    EXPECT_TRUE(remote_->CreateEx(0, AfxRegisterWndClass(0), u"remote", WS_OVERLAPPEDWINDOW, 0, 0,
                                  300, 200, nullptr, nullptr));
    // The record gets the bare pointer. Tests take it off the record again before CloseConnection,
    // so that closing the connection finds no window to act on.
    Record(control)->remoteFrame = remote_;
    return remote_;
  }
  int ClosesPosted() const {
    int closes = 0;
    for (const auto& post : posts_) closes += post.message == WM_CLOSE ? 1 : 0;
    return closes;
  }

  // One entry for each AddLive, in order, and never shortened during a test. In a loop over cases
  // the newest connection is the last entry, not entry 0.
  std::vector<IFakeSabrelControl*> fakes_;
  // Only the latest window is kept. A test that attaches several has to destroy each one and reset
  // this before the next, or TearDown would miss the earlier ones.
  RecordingRemoteFrame* remote_ = nullptr;
  std::vector<RecordingRemoteFrame::Post> posts_;
  std::vector<std::u16string> opened_;
};

// ---- open kinds ------------------------------------------------------------------------------

TEST_F(MainFrameEvents, OpenKindsFollowEveryEventAndTheWindowClosesWhenNoneIsLeft) {
  enum : DISPID {
    kBeginPost = 10,
    kEndPost = 12,
    kEndedByHost = 14,
    kLost = 15,
    kLoginFailed = 21,
    kChatStart = 33,
    kChatEnd = 34
  };
  // Open kinds are bits in a mask, while the event names a type. Type 1 sets bit 1, type 2 sets
  // bit 2, type 3 sets 0x8000 and chat sets 4. Type 5 takes its bits from the requested kinds,
  // here 0x400, or 0x80000 when nothing was requested. So 1 open plus type 2 gives 3, and ending
  // type 2 gives 1 again.
  struct Case {
    const char* name;
    DWORD open;
    DWORD requested;
    DISPID event;
    std::vector<LONG> args;  // longs; the last one is a truth value for the post events
    DWORD expected;
    UINT message;  // the box shown, 0 for none
  } cases[] = {
      {"remote desktop begins", 0, 0, kBeginPost, {1, 1}, 1, 0},
      {"file transfer joins", 1, 0, kBeginPost, {2, 1}, 3, 0},
      {"an open kind again changes nothing", 3, 0, kBeginPost, {2, 1}, 3, 0},
      {"remote management is type 3", 0, 0, kBeginPost, {3, 1}, 0x8000, 0},
      {"a void session records the requested kinds", 0, 0x400, kBeginPost, {5, 1}, 0x400, 0},
      {"a void session with nothing requested", 0, 0, kBeginPost, {5, 1}, 0x80000, 0},
      {"a refused kind while others run", 1, 0, kBeginPost, {2, 0}, 1, 0},
      {"chat window opens", 1, 0, kChatStart, {}, 5, 0},
      {"chat window closes", 5, 0, kChatEnd, {}, 1, 0},
      {"one kind ends", 3, 0, kEndPost, {2, 1}, 1, 0},
      {"the void session ends what it opened", 0x401, 0x400, kEndPost, {5, 1}, 1, 0},
      {"a lost line keeps the further action", 0x401, 0, kLost, {}, 0x400, 20004},
      {"a lost line ends the sessions", 0x8003, 0, kLost, {}, 0, 20004},
      {"the Host ends everything", 0x4c01, 0, kEndedByHost, {}, 0, 20005},
      {"a failed logon ends the sessions and the requested kinds", 0x403, 0x400, kLoginFailed,
       {24}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CISabrel* control = AddLive(u"Host", c.open);
    Record(control)->requestedKinds = c.requested;
    AttachRemoteFrame(control);
    // Whatever was recorded while the window was being created must not count as a close caused by
    // the event.
    posts_.clear();
    ModalAnswerer answerer;
    // Registered before the event is fired: the box is modal and runs inside the call to Fire, so
    // there is no later moment to answer it.
    if (c.message != 0) answerer.ExpectMessageBox(c.message, ModalAnswerer::EndWith(IDOK));
    std::vector<VARIANT> args;
    // The chat event carries an object where the others carry numbers. A null one is passed, which
    // VariantClear accepts without releasing anything.
    if (c.event == kChatStart) {
      VARIANT none;
      VariantInit(&none);
      none.vt = VT_DISPATCH;
      none.pdispVal = nullptr;
      args.push_back(none);
    }
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const bool last = i + 1 == c.args.size();
      // Only the two post events end in a truth value. {2, 0} for a begin becomes a long 2 and a
      // FALSE, while the single 24 of the failed logon is also the last argument but stays a long.
      const bool truth = last && (c.event == kBeginPost || c.event == kEndPost);
      args.push_back(truth ? Bool(c.args[i] != 0) : Long(c.args[i]));
    }
    // fakes_ keeps growing over the cases, so the index of the connection made in this round is
    // size minus one.
    EXPECT_EQ(Fire(fakes_.size() - 1, c.event, std::move(args)), S_OK);
    // No event in this table may remove the connection, not even one that ends its last kind. The
    // checks below would otherwise read through a null record.
    ASSERT_NE(Record(control), nullptr);
    EXPECT_EQ(Record(control)->openKinds, c.expected);
    // The close is posted to the window, not sent, so it is recorded only once the queue has been
    // worked off.
    pgr::ui::PumpMessages();
    EXPECT_EQ(ClosesPosted(), c.expected == 0 ? 1 : 0) << "the window closes with the last kind";
    // The window is taken off the record before it is destroyed, so the record never holds a
    // pointer to a destroyed window when the connection is closed.
    Record(control)->remoteFrame = nullptr;
    ::DestroyWindow(remote_->GetSafeHwnd());
    remote_ = nullptr;
    frame_->CloseConnection(control);
  }
}

TEST_F(MainFrameEvents, TheHostEndingAfterARefusalSaysItAllowsNoFurtherConnections) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "after 2091" : "plain end");
    CISabrel* control = AddLive(u"Host", 1);
    // The refusal shows nothing by itself here. It leaves a mark on the connection, and the end
    // that follows then picks message 20006 in place of 20005.
    if (refused) frame_->OnErrorMsg(control, 2091, CString(u"already connected"));
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(refused ? 20006 : 20005, ModalAnswerer::EndWith(IDOK));
    frame_->OnEndedByHost(control);
    frame_->CloseConnection(control);
  }
}

// A session whose end the operator was told of already (the Host's user refused access,
// no common encryption, wrong credentials) is not told again as a lost line or an end of
// the Host's; an end nothing told of is.
TEST_F(MainFrameEvents, AnEndTheOperatorWasToldOfIsNotToldAgain) {
  struct Case {
    const char* name;
    // A captureless call on the frame, made before the end. An empty function converts to false,
    // which is how the last two cases skip it.
    std::function<void(CMainFrame*, CISabrel*)> first;  // null: nothing before the end
    UINT firstMessage;
    bool lost;  // the end: a lost line, else the Host's end
    UINT endMessage;  // 0: none
  };
  // Where the first message is 0 although something failed, as with error 2045, the report is
  // posted and not shown during the call. The end must stay silent all the same, because the
  // report is already on its way. Allowed access marks nothing, so the lost line after it is told
  // as usual.
  const Case cases[] = {
      {"access refused, then the line lost", [](CMainFrame* f, CISabrel* c) { f->OnAccessConfirmed(c, FALSE); },
       20340, true, 0},
      {"access refused, then the Host's end", [](CMainFrame* f, CISabrel* c) { f->OnAccessConfirmed(c, FALSE); },
       20340, false, 0},
      {"no common encryption, then the line lost",
       [](CMainFrame* f, CISabrel* c) { f->OnEncryptionError(2017, c, CString(u"no match")); }, 20027, true, 0},
      {"too many wrong passwords, then the Host's end",
       [](CMainFrame* f, CISabrel* c) { f->OnCredentialsError(2043, c, CString(u"too many")); }, 20007, false, 0},
      {"a communication error, then the line lost",
       [](CMainFrame* f, CISabrel* c) { f->OnCommunicationError(2045, c, CString(u"no response")); }, 0, true, 0},
      {"access allowed, then the line lost", [](CMainFrame* f, CISabrel* c) { f->OnAccessConfirmed(c, TRUE); }, 0,
       true, 20004},
      {"the line lost alone", nullptr, 0, true, 20004},
      {"the Host's end alone", nullptr, 0, false, 20005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CISabrel* control = AddLive(u"Host", 1);
    ModalAnswerer answerer;
    // Both answers are registered before either call, since each box opens inside the call that
    // causes it. A case with 0 registers nothing for that step.
    if (c.firstMessage != 0) answerer.ExpectMessageBox(c.firstMessage, ModalAnswerer::EndWith(IDOK));
    if (c.endMessage != 0) answerer.ExpectMessageBox(c.endMessage, ModalAnswerer::EndWith(IDOK));
    if (c.first) c.first(frame_, control);
    if (c.lost) {
      frame_->OnConnectionLost(control);
    } else {
      frame_->OnEndedByHost(control);
    }
    ASSERT_NE(Record(control), nullptr);
    // Leaving out the message must not leave out the work: the kind opened at the start is gone in
    // the silent cases too.
    EXPECT_EQ(Record(control)->openKinds, 0u);
    frame_->CloseConnection(control);
    // A failure report is posted: it shows now, once.
    answerer.ExpectDialog(kTaskDialogTemplateId, ModalAnswerer::EndWith(IDOK), pgr::ui::testing::Times::kAnyNumber);
    // Pumped only after the connection was closed, so a posted report has to manage without its
    // record. Any number of dialogs is allowed because only some of the cases post one.
    pgr::ui::PumpMessages();
  }
}

TEST_F(MainFrameEvents, ABeginThatFailsWithNothingOpenReportsOnceAndClosesTheConnection) {
  CISabrel* control = AddLive(u"Failing");
  // The same value that an information message 2022 leaves on the record, so the failed begin has
  // a reason to report.
  Record(control)->lastError = 4101;
  ModalAnswerer answerer;
  // Kind 1 is refused while no kind is open. With another kind running, as in the table of open
  // kinds, the same refusal leaves the connection as it is.
  frame_->OnBeginSessionPost(control, 1, FALSE);
  // The record goes during the call, while the dialog comes with the next pump. That is why the
  // answer can be registered afterwards, and why the report must hold its own copy of the name it
  // shows.
  EXPECT_EQ(Record(control), nullptr) << "closed";
  std::u16string instruction;
  answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
    EXPECT_EQ(WindowText(dialog), u"Connection Failed");
    instruction = WindowText(GetDlgItem(dialog, kTaskDialogInstructionId));
    ModalAnswerer::EndWith(IDOK)(dialog);
  });
  pgr::ui::PumpMessages();
  // The pump has run the queue dry, so a second report would have shown by now.
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kDialog, kTaskDialogTemplateId), 1);
  EXPECT_EQ(instruction, u"Could not establish connection to Failing.\r");
}

TEST_F(MainFrameEvents, TwoCommunicationErrorsGiveOneConnectionFailedDialog) {
  CISabrel* control = AddLive(u"Twice", 1);
  // Put up first so that the test can see the error take it down.
  frame_->ShowConnectionWait(Record(control), u"Connecting", 0, true, 0);
  EXPECT_TRUE(frame_->OnCommunicationError(2022, control, CString(u"comm")));
  EXPECT_EQ(Record(control)->waitWindow, nullptr) << "the report replaces the wait window";
  // The second error is accepted as well, but adds no dialog of its own: one report is already
  // under way for this connection. Error 2018 is not one this handler takes, and it answers false.
  EXPECT_TRUE(frame_->OnCommunicationError(2045, control, CString(u"comm")));
  EXPECT_FALSE(frame_->OnCommunicationError(2018, control, CString(u"other")));
  ModalAnswerer answerer;
  answerer.ExpectDialog(kTaskDialogTemplateId, ModalAnswerer::EndWith(IDOK));
  // Neither error opened a dialog during its call; the one report was posted and runs here.
  pgr::ui::PumpMessages();
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kDialog, kTaskDialogTemplateId), 1);
  frame_->CloseConnection(control);
}

TEST_F(MainFrameEvents, SessionErrorsNameTheHostAndAMultiHostConnectionReportsInItsRow) {
  struct Case {
    DWORD error;
    BYTE hosted;
    BYTE quiven;
    const char16_t* text;
    // A text that came with the error is shown alone in place of the built one, as the second case
    // has it. Error numbers without a sentence of their own fall back to the hexadecimal code.
    std::u16string shown;  // instruction and content joined by "\n"
  } cases[] = {
      {1, 0, 0, u"", u"Could not connect to: pc1 \nPlease make sure that the address or name is valid."},
      {1, 0, 0, u"Host said no", u"Host said no"},
      {24, 0, 1, u"", u"Could not start Quiven connection. The Connection ID pc1 is invalid. Try to enter it again."},
      {4098, 0, 0, u"", u"pc1 is busy. Another request might be executing."},
      {0x1234, 0, 0, u"", u"Could not connect to: pc1 \nConnection failed with error code 0x1234."},
  };
  for (const Case& c : cases) {
    // The trace prints the number in decimal, so a failure in the last case is headed 4660, which
    // is 0x1234.
    SCOPED_TRACE(c.error);
    CISabrel* control = AddLive(u"pc1");
    Record(control)->hostedProfile = c.hosted;
    Record(control)->quiven = c.quiven;
    frame_->ReportSessionError(Record(control), c.error, CString(u"pc1"), CString(c.text));
    ModalAnswerer answerer;
    std::u16string shown;
    answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
      const std::u16string instruction = WindowText(GetDlgItem(dialog, kTaskDialogInstructionId));
      const std::u16string content = WindowText(GetDlgItem(dialog, kTaskDialogContentId));
      // Some reports have only a content text. Joining the two parts only when there is an
      // instruction lets one expected string describe both forms.
      shown = instruction.empty() ? content : instruction + u"\n" + content;
      ModalAnswerer::EndWith(IDOK)(dialog);
    });
    pgr::ui::PumpMessages();
    EXPECT_EQ(shown, c.shown);
    frame_->CloseConnection(control);
  }

  CISabrel* multi = AddLive(u"pc2");
  // This mark, together with the row added next, sends the failure to the status window.
  Record(multi)->multiple = 1;
  ASSERT_TRUE(frame_->AddMultiConnectionStatus(Record(multi), u"Connecting", 1, 1));
  frame_->ReportSessionError(Record(multi), 4100, CString(u"pc2"), CString());
  const StatusRowRecord* row = frame_->MultiConnectionStatus()->RowAt(0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->state, kStatusRowFailed);
  // The flag remembers a failure dialog already given. It stays 0 because the row took the report.
  EXPECT_EQ(Record(multi)->failureReported, 0) << "no dialog beside the row";
  frame_->CloseConnection(multi);
}

// ---- logon -----------------------------------------------------------------------------------

TEST_F(MainFrameEvents, LogonRetryReasonsTellTheOperatorAndSayWhetherToGoOn) {
  // goOn tells the caller whether asking for credentials again makes sense. Reason 0 is the first
  // request and says nothing. 24, 53, 55 and 58 are final. 7 and 59 share message 20067 and let
  // the operator try again.
  struct Case {
    LONG reason;
    UINT message;
    bool goOn;
  } cases[] = {{0, 0, true},      {16, 20065, true}, {23, 20065, true}, {24, 20066, false},
               {53, 20070, false}, {55, 20072, false}, {58, 20075, false}, {7, 20067, true},
               {59, 20067, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ModalAnswerer answerer;
    if (c.message != 0) answerer.ExpectMessageBox(c.message, ModalAnswerer::EndWith(IDOK));
    EXPECT_EQ(frame_->ReportLoginReason(CString(u"pc"), c.reason), c.goOn);
  }
}

TEST_F(MainFrameEvents, AWrongPasswordAsksAgainAndThenEndsTheSession) {
  CISabrel* control = AddLive(u"pc");
  Record(control)->password.SetWide(u"stored");
  FakeOf fake(control);
  {
    ModalAnswerer answerer;  // nothing to ask: the stored password goes
    EXPECT_TRUE(frame_->OnLoginPassword(control, 0, kNoFlags, 0, 0, CString()));
  }
  // Only calls whose name starts with "Send" are compared, so other calls on the control do not
  // matter to this check.
  EXPECT_EQ(fake.CallsStartingWith("Send"), Calls{"SendLoginPassword(stored)"});
  EXPECT_TRUE(Record(control)->password.IsEmpty()) << "sent once, then forgotten";
  fake->ClearCalls();
  {
    ModalAnswerer answerer;
    // One request gives two modal windows in turn: the box with the reason for the refusal, then
    // the password dialog. The stored password was used up by the first request, so there is
    // nothing left to send without asking.
    answerer.ExpectMessageBox(20065, ModalAnswerer::EndWith(IDOK));
    answerer.ExpectDialog(IDD_LOGON_PASSWORD, [](HWND dialog) {
      TypeInto(dialog, IDC_LOGON_PASSWORD, "typed#2");
      ClickControl(IDC_LOGON_OK)(dialog);
    });
    EXPECT_TRUE(frame_->OnLoginPassword(control, 16, kNoFlags, 0, 0, CString()));
    // The record points at the dialog only while it runs. A pointer left behind would lead to a
    // dialog that is gone.
    EXPECT_EQ(Record(control)->logonDialog, nullptr);
  }
  EXPECT_EQ(fake.CallsStartingWith("Send"), Calls{"SendLoginPassword(typed#2)"});
  // A typed password is not kept for the next request either.
  EXPECT_TRUE(Record(control)->password.IsEmpty());
  fake->ClearCalls();
  {
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(20066, ModalAnswerer::EndWith(IDOK));
    EXPECT_FALSE(frame_->OnLoginPassword(control, 24, kNoFlags, 0, 0, CString()));
  }
  EXPECT_TRUE(fake.Calls().empty()) << "asks nothing, sends nothing";

  // A send the control refuses cancels the logon.
  fake->SetResult("SendLoginPassword", 5);
  // The earlier send emptied the stored password, so it is set again. Otherwise the request would
  // open a dialog and not reach the failing send.
  Record(control)->password.SetWide(u"stored");
  // True here means that the request was dealt with, not that the logon went through. Cancelling
  // is the answer to a send that failed.
  EXPECT_TRUE(frame_->OnLoginPassword(control, 0, kNoFlags, 0, 0, CString()));
  EXPECT_EQ(fake.Calls(), (Calls{"SendLoginPassword(stored)", "CancelLogin()"}));
  frame_->CloseConnection(control);
}

TEST_F(MainFrameEvents, AOneTimePasswordGoesWithoutADialogAtEveryRequest) {
  CISabrel* control = AddLive(u"pc");
  // With both kinds stored, the one-time password is the one that is sent.
  Record(control)->oneTimePassword.SetWide(u"otp-1");
  Record(control)->password.SetWide(u"stored");
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(20065, ModalAnswerer::EndWith(IDOK));
  EXPECT_TRUE(frame_->OnLoginPassword(control, 0, kNoFlags, 0, 0, CString()));
  EXPECT_TRUE(frame_->OnLoginPassword(control, 16, kNoFlags, 0, 0, CString()));
  EXPECT_EQ(FakeOf(control).CallsStartingWith("Send"),
            (Calls{"SendLoginPassword(otp-1)", "SendLoginPassword(otp-1)"}));
  // Unlike the ordinary password it survives being sent, so the second request can use it again.
  // The ordinary one is forgotten even though it was never sent.
  EXPECT_EQ(std::u16string(Record(control)->oneTimePassword.GetWide()), u"otp-1");
  EXPECT_TRUE(Record(control)->password.IsEmpty());
  frame_->CloseConnection(control);
}

TEST_F(MainFrameEvents, ATwoFactorRequestAsksForTheCodeAfterThePassword) {
  CISabrel* control = AddLive(u"pc");
  ModalAnswerer answerer;
  // Both answers are in place before the request, as the two dialogs open one after the other
  // inside the single call below.
  answerer.ExpectDialog(IDD_LOGON_PASSWORD, [](HWND dialog) {
    TypeInto(dialog, IDC_LOGON_PASSWORD, "typed");
    ClickControl(IDC_LOGON_OK)(dialog);
  });
  answerer.ExpectDialog(IDD_LOGON_TWO_FACTOR, [](HWND dialog) {
    TypeInto(dialog, IDC_TWO_FACTOR_CODE, "123456");
    ClickControl(IDC_LOGON_OK)(dialog);
  });
  EXPECT_TRUE(frame_->OnLoginPassword(control, 0, 2 | 4, 6, 0, CString(u"code please")));
  EXPECT_EQ(Record(control)->logonDialog, nullptr);
  // Password and code travel together in one call. Nothing is sent after the first dialog alone.
  EXPECT_EQ(FakeOf(control).CallsStartingWith("Send"),
            Calls{"SendLoginPassword2FA(typed, 123456)"});

  // Cancelled at the code, the logon is cancelled and nothing sent.
  FakeOf(control)->ClearCalls();
  // User and password are stored, so the code is the only thing left to ask and the cancel lands
  // on that dialog.
  Record(control)->userName = KxString(u"bob");
  Record(control)->password.SetWide(u"stored");
  answerer.ExpectDialog(IDD_LOGON_TWO_FACTOR, ModalAnswerer::EndWith(IDCANCEL));
  EXPECT_TRUE(frame_->OnLoginPelgar(control, 0, 2, 0, 0, CString()));
  // The full call list is compared, not only the sends, to show that cancelling is the single
  // thing the control is told.
  EXPECT_EQ(FakeOf(control).Calls(), Calls{"CancelLogin()"});
  frame_->CloseConnection(control);
}

TEST_F(MainFrameEvents, AWindowsLogonNeverUsesTheCurrentUserAndAsksByTemplate) {
  // Whatever the Host is (unread, Windows, another system), the current user is never
  // sent: this platform has no such logon.
  struct Case {
    LONG hostType;
    LONG flags;
    UINT templateId;
  } cases[] = {{TGuestConnectionListItem::kHostTypeUnread, kNoFlags, IDD_LOGON_WINDOWS},
               {2, kNoFlags, IDD_LOGON_WINDOWS},
               {5, 1, IDD_LOGON_SYSTEM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostType);
    CISabrel* control = AddLive(u"pc");
    // Set on purpose, so that the check after the call proves the logon cleared it and did not
    // merely find it unset.
    Record(control)->useCurrentUser = 1;
    Record(control)->hostType = c.hostType;
    ModalAnswerer answerer;
    // Button 2 is IDCANCEL: the case only wants to know which template comes up.
    answerer.ExpectDialog(c.templateId, ModalAnswerer::EndWith(2));
    EXPECT_TRUE(frame_->OnLoginWindows(control, 0, c.flags, 0, 0, CString()));
    EXPECT_EQ(Record(control)->useCurrentUser, 0);
    frame_->CloseConnection(control);
  }

  // Stored credentials go without a dialog; a missing domain asks unless none is needed.
  CISabrel* stored = AddLive(u"pc");
  // No domain is stored. The request below passes flag 1, under which the domain is not needed, so
  // the send goes out with an empty second argument and no dialog.
  Record(stored)->userName = KxString(u"bob");
  Record(stored)->password.SetWide(u"pw");
  {
    ModalAnswerer answerer;
    EXPECT_TRUE(frame_->OnLoginWindows(stored, 0, 1, 0, 0, CString()));
  }
  // The Host's type was not known yet and is read from the control before the credentials go out.
  EXPECT_EQ(FakeOf(stored).Calls(), (Calls{"get_HostType", "SendLoginWindows(bob, , pw)"}));
  EXPECT_TRUE(Record(stored)->password.IsEmpty());
  frame_->CloseConnection(stored);
}

TEST_F(MainFrameEvents, EachLogonKindAsksWithItsOwnTemplateWhenCredentialsAreMissing) {
  struct Case {
    const char* name;
    // The three handlers share one signature, so a member pointer in the table runs them all
    // through the same steps.
    bool (CMainFrame::*logon)(CISabrel*, LONG, LONG, LONG, LONG, CString);
    UINT templateId;
  } cases[] = {
      {"password", &CMainFrame::OnLoginPassword, IDD_LOGON_PASSWORD},
      {"product", &CMainFrame::OnLoginPelgar, IDD_LOGON_PELGAR},
      {"directory", &CMainFrame::OnLoginLdap, IDD_LOGON_LDAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CISabrel* control = AddLive(u"pc");
    ModalAnswerer answerer;
    answerer.ExpectDialog(c.templateId, [&](HWND dialog) {
      // The handler runs inside the modal loop, which is the only time at which this pointer can
      // be seen set.
      EXPECT_NE(Record(control)->logonDialog, nullptr) << "kept while it runs";
      ModalAnswerer::EndWith(2)(dialog);
    });
    // The inner parentheses are required, because the function call would otherwise bind before
    // the ->* operator.
    EXPECT_TRUE((frame_->*c.logon)(control, 0, kNoFlags, 0, 0, CString()));
    EXPECT_EQ(Record(control)->logonDialog, nullptr);
    frame_->CloseConnection(control);
  }
}

TEST_F(MainFrameEvents, WhatADialogGaveIsDroppedWhenItsConnectionWentMeanwhile) {
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closing" : "gone");
    CISabrel* control = AddLive(u"pc");
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_LOGON_PELGAR, [&](HWND dialog) {
      SetDlgItemTextW(dialog, IDC_LOGON_USER, u"bob");
      SetDlgItemTextW(dialog, IDC_LOGON_PASSWORD, u"pw");
      if (closing) {
        // The record still exists but is marked as on its way out. The logon has to check this
        // mark after the dialog as well as whether the connection is still there.
        Record(control)->closing = 1;
      } else {
        // Removes the connection while the logon handler is still waiting further down the stack.
        // When the dialog returns, the handler has to look the connection up again before touching
        // the record or the control it started with.
        frame_->CloseConnection(control);
      }
      // Ends with OK, not cancel, so that there really is typed input which has to be dropped.
      ModalAnswerer::EndWith(IDOK)(dialog);
    });
    // Both cases count as handled, although nothing was sent.
    EXPECT_TRUE(frame_->OnLoginPelgar(control, 0, kNoFlags, 0, 0, CString()));
    if (closing) {
      EXPECT_TRUE(FakeOf(control).Calls().empty()) << "nothing sent, nothing cancelled";
      EXPECT_TRUE(Record(control)->userName.IsEmpty()) << "nothing typed was kept";
      EXPECT_TRUE(Record(control)->password.IsEmpty());
      // The mark is taken back so that the connection is closed here like an ordinary one.
      Record(control)->closing = 0;
      frame_->CloseConnection(control);
    } else {
      EXPECT_TRUE(frame_->Connections().empty());
    }
  }
}

// ---- access confirmation ---------------------------------------------------------------------

TEST_F(MainFrameEvents, AccessConfirmationEndsWithTheHostsAnswerOrTheOperatorsCancel) {
  CISabrel* control = AddLive(u"pc", 1);
  {
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_CONFIRM_ACCESS, [&](HWND) {
      EXPECT_NE(Record(control)->confirmDialog, nullptr);
      // The handler does not end the dialog itself. The Host's answer, arriving while the dialog
      // runs, has to end it, or the call that opened it would not return.
      frame_->OnAccessConfirmed(control, TRUE);
    });
    frame_->OnWaitForAccessConfirmation(control);
  }
  LONG types[4] = {};
  EXPECT_EQ(Fake()->EndSessionCalls(types, 4), 0) << "allowed";
  EXPECT_EQ(Record(control)->confirmDialog, nullptr);
  {
    ModalAnswerer answerer;
    // Button 2 is IDCANCEL, here the operator giving up before the Host has answered.
    answerer.ExpectDialog(IDD_CONFIRM_ACCESS, ModalAnswerer::EndWith(2));
    frame_->OnWaitForAccessConfirmation(control);
  }
  ASSERT_EQ(Fake()->EndSessionCalls(types, 4), 1) << "cancelled";
  // The kind that was open when the connection was made is the one that is ended.
  EXPECT_EQ(types[0], 1);
  EXPECT_EQ(Fake()->CloseCalls(), 1);
  {
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(20340, ModalAnswerer::EndWith(IDOK));
    frame_->OnAccessConfirmed(control, FALSE);
  }
  EXPECT_EQ(Fake()->EndSessionCalls(types, 4), 2) << "denied";
  frame_->CloseConnection(control);
}

// ---- wait window texts -----------------------------------------------------------------------

TEST_F(MainFrameEvents, OpenedOnAHostedConnectionFirstSaysItAuthenticatesThenShowsTheText) {
  CISabrel* control = AddLive(u"pc");
  TGuestConnectionListItem* record = Record(control);
  record->hostedProfile = 1;
  // Reads the text of the wait window anew at each call, and gives an empty string when there is
  // no window. The record pointer may be kept, since the connection stays until the end of the
  // test.
  auto shown = [&] {
    return record->waitWindow != nullptr
               ? WindowText(GetDlgItem(record->waitWindow->GetSafeHwnd(), 4940))
               : std::u16string();
  };
  frame_->OnInfoMsg(control, 2021, CString(u"Opened pc OK"));
  EXPECT_EQ(shown(), u"Authenticating connection on connection server\r\n\r\nPlease wait");
  // The wait can be cancelled at this point. While disconnecting, further down, it cannot.
  EXPECT_EQ(record->waitCancel, 1);
  // The same message as before with another outcome: the handler keeps count of the 2021 messages,
  // and the first one on a hosted connection was replaced by the authentication text.
  frame_->OnInfoMsg(control, 2021, CString(u"Opened pc OK"));
  EXPECT_EQ(shown(), u"Opened pc OK");
  frame_->OnInfoMsg(control, 2028, CString(u"Closing pc ..."));
  EXPECT_EQ(shown(), u"Closing pc ...");
  frame_->OnInfoMsg(control, 2021, CString(u"Opened again"));
  EXPECT_EQ(shown(), u"Closing pc ...") << "the third does nothing";
  frame_->OnInfoMsg(control, 2022, CString(u"Comm error"));
  // The code is kept for a later report. A begin that fails afterwards takes its reason from here.
  EXPECT_EQ(record->lastError, 4101u);
  frame_->OnInfoMsg(control, 2024, CString(u"Authenticated"));
  // Once authenticated there is nothing to wait for. The information window that follows therefore
  // has to create a new wait window, not reuse this one.
  EXPECT_EQ(record->waitWindow, nullptr);
  frame_->OnInfoWindow(control, 4);
  EXPECT_EQ(shown(), u"Disconnecting\r\n\r\nPlease wait");
  EXPECT_EQ(record->waitCancel, 0);
  frame_->CloseConnection(control);
}

TEST_F(MainFrameEvents, AFailedSkinTellsWhereItWasLookedFor) {
  struct Case {
    std::int32_t mode;
    UINT message;
  } cases[] = {{21, 20012}, {22, 20012}, {20, 20011}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The mode belongs to the frame's configuration and must be in place before the failure, as it
    // selects the message: 21 and 22 give 20012, and 20 gives 20011.
    frame_->GetGuestConfig()->SetSkinLookupMode(c.mode);
    CISabrel* control = AddLive(u"pc");
    // State 1 reports progress and brings up the wait window with its bar. State 3 below is the
    // failure, which takes the window away again.
    frame_->OnSkinDownload(control, 1, 5000, 20000);
    ASSERT_NE(Record(control)->waitWindow, nullptr);
    EXPECT_TRUE(Record(control)->waitWindow->IsProgressVisible());
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(c.message, ModalAnswerer::EndWith(IDOK));
    frame_->OnSkinDownload(control, 3, 0, 0);
    EXPECT_EQ(Record(control)->waitWindow, nullptr);
    frame_->CloseConnection(control);
  }

  // A multi-Host connection reports in its row, also when the skin came.
  CISabrel* multi = AddLive(u"pc");
  Record(multi)->multiple = 1;
  ASSERT_TRUE(frame_->AddMultiConnectionStatus(Record(multi), u"Connecting", 1, 1));
  // No answers are registered, as the row is the only place this result should reach.
  ModalAnswerer answerer;
  frame_->OnSkinDownload(multi, 2, 0, 0);
  EXPECT_EQ(Record(multi)->waitWindow, nullptr);
  frame_->CloseConnection(multi);
}

// ---- what reaches the remote-control window --------------------------------------------------

TEST_F(MainFrameEvents, ClipboardEventsArePostedToTheRemoteControlWindow) {
  CISabrel* control = AddLive(u"pc", 1);
  AttachRemoteFrame(control);
  // Six calls give seven posts. The two clipboard notices carry their value in lParam under 0x913
  // and 0x914. The begin of a transfer posts both again with 0. The end posts 0x911 with 1 or 0 in
  // wParam, and the failure posts 0x917 with its code 7.
  frame_->OnHostClipboard(control, 10);
  frame_->OnGuestClipboard(control, 20);
  frame_->OnClipboardTransferBegin(control);
  frame_->OnClipboardTransferEnd(control, TRUE);
  frame_->OnClipboardTransferEnd(control, FALSE);
  frame_->OnClipboardTransferFailed(control, 7);
  // Checked before the queue runs: a direct send would already have reached the recorder by now.
  EXPECT_TRUE(posts_.empty()) << "posted, not sent";
  pgr::ui::PumpMessages();
  using P = RecordingRemoteFrame::Post;
  EXPECT_EQ(posts_, (std::vector<P>{{0x913, 0, 10}, {0x914, 0, 20}, {0x913, 0, 0}, {0x914, 0, 0},
                                    {0x911, 1, 0}, {0x911, 0, 0}, {0x917, 7, 0}}));
  Record(control)->remoteFrame = nullptr;
  frame_->CloseConnection(control);
}

TEST_F(MainFrameEvents, TheHostsFirstScreenEndsTheWaitWindow) {
  CISabrel* control = AddLive(u"pc", 1);
  frame_->ShowConnectionWait(Record(control), u"Connecting", 0, false, 0);
  // The size itself does not matter here. That the Host's screen is known is enough to end the
  // wait.
  frame_->OnHostScreenSizeInfo(control, 1024, 768);
  EXPECT_EQ(Record(control)->waitWindow, nullptr);
  frame_->CloseConnection(control);
}

TEST_F(MainFrameEvents, SmartCardReadersFillTheOpenLocalResourcesPage) {
  TNavigationBarTabView* tab = frame_->ConfigurationTab();
  ASSERT_NE(tab, nullptr);
  CDlgCfgLocalResources* page = nullptr;
  // The pages are held by their base type, so the wanted one is found by its dynamic type and not
  // by its position in the list.
  for (CDlgBaseCfg* each : tab->configPages) {
    if (auto* found = dynamic_cast<CDlgCfgLocalResources*>(each)) page = found;
  }
  ASSERT_NE(page, nullptr);
  if (page->GetSafeHwnd() == nullptr) {
    // The event names no connection, hence the null control. It counts as handled even when no
    // open page can take the reader.
    EXPECT_TRUE(frame_->OnSmartCardEnumerateReaders(nullptr, CString(u"Early"), FALSE));
    EXPECT_TRUE(page->Readers().empty()) << "a page not open takes nothing";
  }
  // The operator opens the page.
  ASSERT_TRUE(page->Create(CDlgCfgLocalResources::IDD, frame_));
  // The readers come one call at a time, and TRUE goes with the last of them. B is reported first,
  // yet the page lists A before B.
  EXPECT_TRUE(frame_->OnSmartCardEnumerateReaders(nullptr, CString(u"Reader B"), FALSE));
  EXPECT_TRUE(frame_->OnSmartCardEnumerateReaders(nullptr, CString(u"Reader A"), TRUE));
  EXPECT_EQ(page->Readers(), (std::vector<CString>{CString(u"Reader A"), CString(u"Reader B")}));
}

TEST_F(MainFrameEvents, TheMultiHostStatusWindowsCloseReachesTheFrame) {
  CISabrel* control = AddLive(u"pc");
  ASSERT_TRUE(frame_->AddMultiConnectionStatus(Record(control), u"Connecting", 1, 1));
  CDlgStatusMultiConnection* status = frame_->MultiConnectionStatus();
  // Taken now because the status object is gone after the close, while a window handle can still
  // be tested with IsWindow.
  const HWND window = status->GetSafeHwnd();
  // A stale request naming another window changes nothing.
  frame_->PostMessage(kStatusWindowCloseMessage, 0, 0x10);
  // The close request carries the status window it is meant for. 0x10 is not the current one, so
  // the frame ignores the request without using the value as a pointer.
  pgr::ui::PumpMessages();
  EXPECT_EQ(frame_->MultiConnectionStatus(), status);
  ::SendMessageW(GetDlgItem(window, IDC_STATUS_CLOSE), BM_CLICK, 0, 0);
  // The click only posts the request, and the frame removes the window when it handles it. The
  // status window is thus not destroyed in the middle of its own click.
  pgr::ui::PumpMessages();
  EXPECT_EQ(frame_->MultiConnectionStatus(), nullptr);
  EXPECT_FALSE(IsWindow(window));
  frame_->CloseConnection(control);
}

// ---- links in the reports --------------------------------------------------------------------

TEST(MainFrameLinks, InsertsCannotMakeLinksAndOnlyWebPagesOpen) {
  // Escaping puts a zero-width space behind "<". The link control no longer sees a tag, while the
  // reader sees the same text.
  const CString escaped = CMainFrame::EscapeLinkMarkup(CString(u"<a href=\"file:///x\">pc</a>"));
  EXPECT_EQ(escaped.Find(u"<a"), -1);
  EXPECT_EQ(escaped.Find(u"</a>"), -1);
  CString readable = escaped;
  readable.Remove(u'\u200B');
  EXPECT_EQ(readable, CString(u"<a href=\"file:///x\">pc</a>")) << "reads as it was";

  std::vector<std::u16string> opened;
  // This test has no fixture, so it installs the hook and its list itself and has to take both
  // away at the end, before the local list goes.
  g_opened = &opened;
  CMainFrame::SetOpenPathHookForTesting(&RecordOpen);
  // Only https opens, in upper or lower case. A scheme without a host, a target with a space in it
  // and a bare path are all refused, so nothing but a web address reaches the opener.
  struct Case {
    const char16_t* href;
    bool opens;
  } cases[] = {{u"https://help.test/firewall", true}, {u"HTTPS://help.test/a", true},
               {u"http://help.test/", false},         {u"file:///etc/passwd", false},
               {u"javascript:alert(1)", false},       {u"https://", false},
               {u"https://a.test/ --x", false},       {u"/usr/bin/xterm", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(CString(c.href).ToUtf8()));
    opened.clear();
    EXPECT_EQ(CMainFrame::OpenLinkTarget(c.href), c.opens);
    // The return value alone would not show that a refused target stayed away from the opener.
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
  }
  CMainFrame::SetOpenPathHookForTesting(nullptr);
  g_opened = nullptr;
}

// Whatever a name holds, once escaped it reads as it was and the link control finds no
// link in it: only the link the frame adds itself is one.
TEST_F(MainFrameEvents, NoEscapedTextMakesALinkInTheLinkControl) {
  // Made of the characters that link markup consists of, plus the zero-width space itself and a
  // line break, so random names often come close to a tag.
  static constexpr char16_t kAlphabet[] = u"<a/> hrefA=\"'x\u200B\n";
  // A fixed seed gives the same 300 names at each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps by definition, which this generator relies on. The next line takes
    // the upper bits, giving values from 0 to 32767.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 300; ++round) {
    std::u16string name;
    const int length = static_cast<int>(next() % 40);
    // std::size counts the closing null of the literal, so one is taken off to keep it out of the
    // names.
    for (int i = 0; i < length; ++i) name.push_back(kAlphabet[next() % (std::size(kAlphabet) - 1)]);
    // Random characters seldom form a whole link, so every seventh round, starting with round 0,
    // gets a complete one.
    if (round % 7 == 0) name += u"<a href=\"file:///x\">n</a>";
    SCOPED_TRACE(CString(name).ToUtf8());
    const CString escaped = CMainFrame::EscapeLinkMarkup(CString(name));
    std::u16string back;
    for (std::size_t i = 0; i < escaped.str().size(); ++i) {
      const char16_t c = escaped.str()[i];
      // Removes only a zero-width space directly behind "<". A name may hold such characters
      // itself: "<" followed by one has two after escaping, of which the first is dropped and the
      // second kept. Removing them all would lose part of the name.
      if (c == u'\u200B' && i > 0 && escaped.str()[i - 1] == u'<') continue;
      back.push_back(c);
    }
    EXPECT_EQ(back, name) << "reads as it was";
    // The added link comes last. Had the name produced one, that would take index 0 and push this
    // one to index 1.
    const std::u16string markup = escaped.str() + u" <a href=\"https://ok.test/\">ok</a>";
    const HWND links = CreateWindowExW(0, WC_LINK, markup.c_str(), WS_CHILD, 0, 0, 200, 40,
                                       frame_->GetSafeHwnd(), nullptr, nullptr, nullptr);
    ASSERT_NE(links, nullptr);
    LITEM item{};
    item.mask = LIF_ITEMINDEX | LIF_URL;
    item.iLink = 0;
    EXPECT_TRUE(::SendMessageW(links, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(std::u16string(item.szUrl), u"https://ok.test/");
    item.iLink = 1;
    // There is no second link, so together with the check of index 0 the control holds exactly
    // one.
    EXPECT_FALSE(::SendMessageW(links, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)));
    ::DestroyWindow(links);
  }
}

TEST_F(MainFrameEvents, AHostNamedLikeALinkShowsAsTextAndTheGuideLinkOpensTheWebPage) {
  // Only the fourth page is given, the one the guide link leads to. TearDown clears the pages
  // again.
  SetNimbaraServicePages({{}, {}, {}, u"https://help.test/firewall"});
  CISabrel* control = AddLive(u"<a href=\"file:///bin/sh\">pc</a>");
  Record(control)->hostedProfile = 1;
  // The name goes in unescaped, so making it harmless is left to the frame's own report. The
  // hosted mark set above is what brings the guide link into the text for error 1.
  frame_->ReportSessionError(Record(control), 1, CString(Record(control)->displayName.GetWide()),
                             CString());
  ModalAnswerer answerer;
  std::u16string instruction;
  std::u16string content;
  answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
    instruction = WindowText(GetDlgItem(dialog, kTaskDialogInstructionId));
    const HWND links = GetDlgItem(dialog, kTaskDialogContentId);
    content = WindowText(links);
    LITEM item{};
    item.mask = LIF_ITEMINDEX | LIF_URL;
    item.iLink = 0;
    EXPECT_TRUE(::SendMessageW(links, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(std::u16string(item.szUrl), u"https://help.test/firewall");
    item.iLink = 1;
    EXPECT_FALSE(::SendMessageW(links, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)))
        << "the guide's is the only link";
    // The operator follows it.
    auto* label = qobject_cast<QLabel*>(pgr::ui::WidgetOf(links));
    ASSERT_NE(label, nullptr);
    // The label reports the link by its index, not by its address. The frame has to find the
    // address behind index 0 and pass it to the opener.
    Q_EMIT label->linkActivated(QStringLiteral("0"));
    ModalAnswerer::EndWith(IDOK)(dialog);
  });
  pgr::ui::PumpMessages();
  EXPECT_EQ(instruction.find(u"<a"), std::u16string::npos) << "the name is no link";
  // Reading the window text gives the markup and not only the visible words, so the real link can
  // be looked for in it.
  EXPECT_NE(content.find(u"<a href=\"https://help.test/firewall\">"), std::u16string::npos);
  EXPECT_EQ(opened_, (std::vector<std::u16string>{u"https://help.test/firewall"}));
  frame_->CloseConnection(control);
}

// ---- the access-control logon ----------------------------------------------------------------

TEST_F(MainFrameEvents, StoredServiceCredentialsGoOnlyToTheAddressTheyWereTypedFor) {
  // A reference to the frame's own account, so the checks further down see what the logon left in
  // it.
  CMainFrame::AccessControlAccount& account = frame_->AccessControlLogon();
  account.user = KxString(u"op@corp");
  account.password.SetWide(u"secret");
  account.domain = KxString(u"corp");
  account.serviceAddress = KxString(u"https://service.test");
  account.savePassword = true;
  CISabrel* control = AddLive(u"pc");
  {
    // Another service: the operator is asked, and the dialog names that service.
    ModalAnswerer answerer;
    std::u16string group;
    answerer.ExpectDialog(IDD_LOGON_NIMBARA, [&](HWND dialog) {
      group = WindowText(GetDlgItem(dialog, IDC_LOGON_GROUP));
      EXPECT_EQ(WindowText(GetDlgItem(dialog, IDC_LOGON_PASSWORD)), u"") << "no stored password";
      // Button 2 is IDCANCEL. The stored account must come through this unchanged.
      ModalAnswerer::EndWith(2)(dialog);
    });
    EXPECT_TRUE(frame_->OnLoginNimbaraAccessControl(control, 0, CString(u"https://other.test"),
                                                    CString(u"corp"), CString(u"pc"), 42,
                                                    u"AAAA"));
    EXPECT_NE(group.find(u"https://other.test"), std::u16string::npos) << CString(group).ToUtf8();
  }
  EXPECT_EQ(std::u16string(account.password.GetWide()), u"secret") << "kept for its own service";
  {
    // Its own service: the stored account is tried without asking (the service cannot be
    // reached; the question, answered No, is the last word).
    SetNimbaraErrorUsesTaskDialog(false);
    ModalAnswerer answerer;
    // This form also checks the buttons and the icon. The message itself proves that the stored
    // credentials were tried: without them the logon dialog would have come first.
    answerer.ExpectMessageBox(NimbaraErrorToStringId(14000, 2), MB_YESNO | MB_ICONEXCLAMATION,
                              ModalAnswerer::EndWith(IDNO));
    EXPECT_TRUE(frame_->OnLoginNimbaraAccessControl(control, 0, CString(u"https://service.test"),
                                                    CString(u"corp"), CString(u"pc"), 42,
                                                    u"AAAA"));
  }
  frame_->CloseConnection(control);
}

TEST_F(MainFrameEvents, AnAccessControlTicketOfTheSessionIsSentAndAFailureIsReported) {
  NimbaraConnectInfo info;
  info.sessionId = KxString(u"S1");
  info.domain = KxString(u"corp");
  info.user = KxString(u"op@corp");
  // The session belongs to the service the Host names.
  info.serviceAddress = KxString(u"https://service.test/cm");
  // The client has no transport behind it. It only has to exist, as the hook set below answers the
  // ticket request.
  GuestServiceClient client(nullptr);
  // The frame is given pointers to two locals, so the session is taken away again before the test
  // ends.
  frame_->SetNimbaraSession(&client, &info);
  SetNimbaraErrorUsesTaskDialog(false);
  // Static, because the hook is a captureless lambda and can reach only objects of static
  // duration. Changing the answer between calls changes what the hook returns.
  static NacTicketRequest seen;
  static DWORD answer = 200;
  CMainFrame::SetNacTicketCallForTesting(
      [](ServiceClient*, const NacTicketRequest& request, NacTicketResult* result) -> DWORD {
        seen = request;
        result->result = static_cast<std::int32_t>(answer);
        result->errorcode = 0;
        result->ticketId = "T";
        result->secret = std::string(64, '\x01');
        return answer;
      });
  CISabrel* control = AddLive(u"pc");
  {
    ModalAnswerer answerer;  // no dialog: the session's log-on serves
    // The Host names the service without the session's path and the domain in capitals. Both still
    // count as the session's own, so no logon is asked for.
    EXPECT_TRUE(frame_->OnLoginNimbaraAccessControl(control, 0, CString(u"https://service.test"),
                                                    CString(u"CORP"), CString(u"pc"), -7,
                                                    u"AQID"));
  }
  std::string secretText;
  Base64Encode(std::string(64, '\x01'), secretText);
  // The account is set on the control before the ticket is sent. Ticket and secret both travel as
  // Base64, and the expected secret is built with the same encoder.
  EXPECT_EQ(FakeOf(control).Calls(),
            (Calls{"put_NimbaraCredentialsAccount=op@corp",
                   "SendLoginNAC(VA==, " + secretText + ")"}));
  FakeOf(control)->ClearCalls();
  // The identifier is signed and has to arrive as it was given, negative or not.
  EXPECT_EQ(seen.connectionHostId, -7);
  EXPECT_EQ(seen.connectionHash[0], 1);
  EXPECT_EQ(seen.connectionHash[2], 3);
  // The hash has a fixed size in the request. Bytes beyond those that were given are zero.
  EXPECT_EQ(seen.connectionHash[3], 0);
  answer = 500;
  {
    ModalAnswerer answerer;  // the service's failure in words
    answerer.ExpectMessageBox(NimbaraErrorToStringId(500, 2), ModalAnswerer::EndWith(IDOK));
    EXPECT_TRUE(frame_->OnLoginNimbaraAccessControl(control, 0, CString(u"https://service.test"),
                                                    CString(u"corp"), CString(u"pc"), 1, u""));
  }
  // A refused ticket cancels the logon on the control, so the Host is not left waiting for an
  // answer.
  EXPECT_EQ(FakeOf(control).Calls(), Calls{"CancelLogin()"});
  {
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(20066, ModalAnswerer::EndWith(IDOK));
    // The reason is judged before any service is involved: 24 is final, so the empty address and
    // domain are of no consequence.
    EXPECT_FALSE(frame_->OnLoginNimbaraAccessControl(control, 24, CString(), CString(),
                                                     CString(u"pc"), 1, u""));
  }
  // Hook and session are taken away in the test itself, as the fixture's tear-down does not know
  // of them.
  CMainFrame::SetNacTicketCallForTesting(nullptr);
  frame_->SetNimbaraSession(nullptr, nullptr);
  frame_->CloseConnection(control);
}

TEST_F(MainFrameEvents, ControlSwitchesReachOnlyAControlWithARecord) {
  CISabrel* control = AddLive(u"pc");
  FakeOf fake(control);
  fake->ClearCalls();
  frame_->SetUnicodeKeyboardMode(control, TRUE);
  frame_->SetShowRemoteMouseMovements(control, FALSE);
  frame_->SetAllOptimizations(control, TRUE);
  frame_->SetAllOptimizations(control, FALSE);
  // The value only serves as a key that no record matches. It must never be followed as a pointer.
  frame_->SetUnicodeKeyboardMode(reinterpret_cast<CISabrel*>(0x10), TRUE);  // no record
  EXPECT_FALSE(frame_->OnQfmUIStart(control));
  // A connection can be without a phonebook entry, and the flags to go back to are then 0.
  const DWORD entryFlags =
      Record(control)->entry ? Record(control)->entry->GetDesktopOptimizationFlags() : 0;
  // Switching all optimizations on sends 262143, which is 0x3FFFF, the lowest 18 bits. Switching
  // them off goes back to the entry's own flags and not simply to none. TRUE reaches the control
  // as -1. The call without a record adds nothing to the list.
  EXPECT_EQ(fake.Calls(), (Calls{"put_UnicodeKeyboardMode=-1", "put_ShowRemoteMouseMovements=0",
                                 "put_DesktopOptimizeMask=262143",
                                 "put_DesktopOptimizeMask=" + std::to_string(entryFlags)}));
  frame_->CloseConnection(control);
}

}  // namespace main_frame_events_test

namespace main_frame_events_test {

// ---- multi-Host rows and Host state ----------------------------------------------------------

TEST_F(MainFrameEvents, InventoryAndScriptResultsEndTheirRowsAndTheirKinds) {
  struct Case {
    const char* name;
    DWORD open;
    // It decides which result ends the row. With 64 and 16 open, the script result closes the row
    // of kind 64, whereas with 2048 and 16 open the same result does not close the row of kind 16.
    int rowKind;  // the row's kind, as the connect road adds it
    std::function<void(CMainFrame*, CISabrel*)> event;
    int state;  // of the row afterwards; -1: untouched
  } cases[] = {
      {"inventory data", 2048, 2048,
       [](CMainFrame* f, CISabrel* c) { f->OnInventoryData(c, 0, CString(u"<xml/>")); },
       kStatusRowClosed},
      {"inventory failed at the Host", 2048, 2048,
       [](CMainFrame* f, CISabrel* c) { f->OnInventoryFile(c, 5, CString(u"x.xml")); },
       kStatusRowFailed},
      {"inventory file the Guest cannot store", 2048, 2048,
       [](CMainFrame* f, CISabrel* c) {
         f->OnInventoryFile(c, 0, CString(u"/nonexistent/inventory.xml"));
       },
       kStatusRowFailed},
      {"execute ends before a script", 64 | 16, 64,
       [](CMainFrame* f, CISabrel* c) { f->OnScriptOperationResult(c, 0, 0, 0); },
       kStatusRowClosed},
      {"a script while the inventory runs is not a further action", 2048 | 16, 16,
       [](CMainFrame* f, CISabrel* c) { f->OnScriptOperationResult(c, 0, 0, 0); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CISabrel* control = AddLive(u"pc", c.open);
    Record(control)->multiple = 1;
    ASSERT_TRUE(frame_->AddMultiConnectionStatus(Record(control), u"Waiting", c.rowKind, 1));
    // The row is looked up by its record rather than taken to be the first one.
    const int row = frame_->MultiConnectionStatus()->FindRow(Record(control));
    ASSERT_GE(row, 0);
    ModalAnswerer answerer;
    // The handler is called directly on the frame, so the row has its new state as soon as the
    // call returns.
    c.event(frame_, control);
    EXPECT_EQ(frame_->MultiConnectionStatus()->RowAt(row)->state, c.state);
    frame_->CloseConnection(control);
    // Each case has a status window of its own.
    frame_->OnMultiStatusCloseRequest(0, reinterpret_cast<LPARAM>(frame_->MultiConnectionStatus()));
  }
}

TEST_F(MainFrameEvents, TheHostsMultiGuestStateIsKept) {
  CISabrel* control = AddLive(u"pc", 1);
  TGuestConnectionListItem* record = Record(control);
  // The first number says what changed: 1 gives the input to this Guest, 4 takes it away, and 8
  // brings the number of Guests in the second value and leaves the input as it was.
  frame_->OnHostMultiGuestInfo(control, 1, 0);
  EXPECT_EQ(record->inputAssigned, 1);
  frame_->OnHostMultiGuestInfo(control, 8, 3);
  EXPECT_EQ(record->inputAssigned, 1);
  EXPECT_EQ(record->guestCount, 3u);
  frame_->OnHostMultiGuestInfo(control, 4, 0);
  EXPECT_EQ(record->inputAssigned, 0);
  frame_->OnHostMultiGuestInfo(reinterpret_cast<CISabrel*>(0x10), 1, 0);  // no record
  frame_->CloseConnection(control);
}

// ---- the file manager's paths -----------------------------------------------------------------

TEST_F(MainFrameEvents, TheFileManagersPathsAreKeptOnlyWhenAskedAndOnlyWhenTheFileCanHoldThem) {
  CISabrel* control = AddLive(u"pc");
  FakeOf fake(control);
  // The path comes from the frame, so the test reads the same file that the frame writes.
  const std::u16string ini = frame_->GetFMCacheIniPath().str();
  // Reads the file again at each call, so the checks see what was really written and not a value
  // held in memory.
  auto saved = [&](const char16_t* section) { return ReadFileManagerCache(ini, section); };
  VARIANT on;
  VariantInit(&on);
  on.vt = VT_BOOL;
  // Starts with saving switched off, so the first check shows that a file manager can close
  // without leaving its paths behind.
  on.boolVal = VARIANT_FALSE;
  fake->SetValue("QfmOptions.SaveSessionPaths", on);
  fake.SetNumber("QfmOptions.ViewMode", 3);
  fake.SetNumber("QfmOptions.SortFlagsLocal", 5);
  fake.SetNumber("QfmOptions.SortFlagsRemote", 6);
  // The local folder comes first, then the Host's. The section is named after the connection's
  // address, not its display name.
  frame_->OnQfmUIEnd(control, CString(u"/home/op"), CString(u"C:\\Users\\op"));
  EXPECT_TRUE(saved(u"10.0.0.1").localFolder.empty()) << "not asked to keep them";

  on.boolVal = VARIANT_TRUE;
  fake->SetValue("QfmOptions.SaveSessionPaths", on);
  frame_->OnQfmUIEnd(control, CString(u"/home/op"), CString(u"C:\\Users\\op"));
  FileManagerCacheEntry entry = saved(u"10.0.0.1");
  EXPECT_EQ(entry.localFolder, u"/home/op");
  EXPECT_EQ(entry.remoteFolder, u"C:\\Users\\op");
  EXPECT_EQ(entry.viewLayout, 3u);
  EXPECT_EQ(entry.localSortFlags, 5u);
  EXPECT_EQ(entry.remoteSortFlags, 6u);

  // A Host's path that would add a key of its own is not written.
  frame_->OnQfmUIEnd(control, CString(u"/tmp"), CString(u"C:\\x\r\nLocalFolder=/etc"));
  // The line break in the Host's path would have started a second LocalFolder line in the file.
  // The entry is refused as a whole: the local folder of that call, harmless in itself, is not
  // stored either.
  entry = saved(u"10.0.0.1");
  EXPECT_EQ(entry.localFolder, u"/home/op");
  EXPECT_EQ(entry.remoteFolder, u"C:\\Users\\op");

  // Nor is a section whose name would end early.
  Record(control)->address = KxString(u"evil]\n[10.0.0.1");
  frame_->OnQfmUIEnd(control, CString(u"/root"), CString(u"/root"));
  EXPECT_EQ(saved(u"10.0.0.1").localFolder, u"/home/op");
  frame_->CloseConnection(control);
}

}  // namespace main_frame_events_test
