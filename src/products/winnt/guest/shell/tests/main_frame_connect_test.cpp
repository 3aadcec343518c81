// The connect road over the stand-in control: the address forms and failures with their
// messages, queueing of multi-Host requests, what the road leaves behind when it stops
// early, ending a connection's sessions, the Disconnect commands, the transfer results and
// the support log.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "platform/sys/ini.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/tick.h"
#include "platform/ui/afx_ribbon.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/prp_cfg_con_connection.h"
#include "products/winnt/guest/framework/dlg_status_multi.h"
#include "products/winnt/guest/framework/dlg_wait.h"
#include "products/winnt/guest/framework/prs_cfg_conprop.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/shell/frm_remote_control.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/tests/fake_control_calls.h"
#include "products/winnt/guest/shell/tests/fake_sabrel/fake_sabrel.h"
#include "products/winnt/guest/shell/tests/program_frame_fixture.h"
#include "lib/lines/lines_testing.h"
#include "platform/net/net_testing.h"
#include "support/fake_hosted_service.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace main_frame_connect_test {

namespace fs = std::filesystem;
using pgr::ui::testing::ModalAnswerer;

KxString Text(const char16_t* text) { return KxString(text); }
// Goes through UTF-8 because the path is held as a file-system string while the road takes
// `KxString`. The result is a copy, so it stays good after the path object is gone.
KxString PathText(const fs::path& path) {
  KxString text;
  text.SetUtf8(path.string().c_str());
  return text;
}

// The remote-control frames on screen or hidden: top-level windows of their class.
BOOL CountRemoteFrame(HWND window, LPARAM counter) {
  // Zeroed first, so if the class name cannot be read the buffer compares as an empty string and
  // the window is not counted. The callback returns TRUE in both cases, because FALSE would end
  // the enumeration at that window.
  WCHAR name[64] = {};
  GetClassNameW(window, name, 64);
  if (std::u16string(name) == kRemoteControlWindowClass) ++*reinterpret_cast<int*>(counter);
  return TRUE;
}
int CountRemoteFrames() {
  // The address of this local travels through the LPARAM. That is sound because `EnumWindows` runs
  // all its callbacks before it returns, so the counter is still on the stack when they write to
  // it.
  int count = 0;
  EnumWindows(&CountRemoteFrame, reinterpret_cast<LPARAM>(&count));
  return count;
}

IFakeSabrelControl* FakeOf(CISabrel* wrapper) {
  IFakeSabrelControl* fake = nullptr;
  if (wrapper == nullptr || wrapper->Control() == nullptr) return nullptr;
  wrapper->Control()->QueryInterface(IID_IFakeSabrelControl, reinterpret_cast<void**>(&fake));
  return fake;
}

// Lists the session types passed to `EndSession`, in call order. An empty list can mean that
// nothing was ended or that the control could not be reached, so tests that expect emptiness need
// a control they know is there.
std::vector<LONG> EndSessionTypes(CISabrel* wrapper) {
  IFakeSabrelControl* fake = FakeOf(wrapper);
  if (fake == nullptr) return {};
  LONG types[16] = {};
  const LONG count = fake->EndSessionCalls(types, 16);
  fake->Release();
  // The clamp keeps the copied range inside the 16-element array should the reported count be
  // larger. With a count of 3 the vector holds the first three numbers, with 0 it is empty.
  return std::vector<LONG>(types, types + std::min<LONG>(count, 16));
}

// A main frame over the stand-in control, on a frozen clock, with the frame class of the
// remote-control windows at hand.
class ConnectRoad : public guest_test::ProgramFrameTest {
 protected:
  // The base comes first, then the window class, then the frame. The road makes windows of this
  // class, so it has to be registered before a test connects.
  void SetUp() override {
    ProgramFrameTest::SetUp();
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // A window class outlives the test that registered it, and registering the same name again in
    // one process fails. Without this check the assertion on `RegisterClassExW` would stop a later
    // test's set-up.
    if (!GetClassInfoExW(nullptr, kRemoteControlWindowClass, &existing)) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
      wc.lpfnWndProc = &DefWindowProcW;
      wc.lpszClassName = kRemoteControlWindowClass;
      ASSERT_NE(RegisterClassExW(&wc), 0);
    }
    // A fatal failure inside a helper only leaves that helper. The macro carries it out to here,
    // so the next line does not use `frame_` after a failed start.
    ASSERT_NO_FATAL_FAILURE(StartFrameOnFrozenClock());
    ASSERT_NE(frame_->GetGuestConfig(), nullptr);
  }

  void TearDown() override {
    // Goes first because the hook set by `AnswerWith` captures this fixture. It must not be called
    // once the fixture is on its way out.
    CMainFrame::SetConnectControlHookForTesting(nullptr);
    // Whatever a test left open goes before the frame.
    while (!frame_->Connections().empty()) {
      // The front record is fetched anew on each pass, since both branches take a record out of
      // the list and leave this pointer dangling. A queued record has no control and is removed by
      // passing null. The loop ends only because each pass shortens the list.
      TGuestConnectionListItem* record = frame_->Connections().front().get();
      if (record->control != nullptr) {
        frame_->CloseConnection(record->control);
      } else {
        frame_->RemoveConnectionRecord(nullptr);
      }
    }
    ProgramFrameTest::TearDown();
  }

  // A profile of the kind (8 UDP, 9 TCP, 16 hosted service) with numeric attributes.
  KxXmlTagInstance* AddProfile(
      const char16_t* name, std::int32_t kind,
      std::initializer_list<std::pair<std::int32_t, std::int32_t>> values = {}) {
    // The profile goes into the running frame's configuration, where `Connect` looks it up by
    // name. Profiles added in a loop pile up there, so a test with several kinds gives each its
    // own name.
    KxXmlTagInstance* profile = KxGuestAddProfile(frame_->GetGuestConfig(), Text(name), kind);
    // A function that returns a value cannot use gtest's ASSERT macros, so the failure is recorded
    // here and the null is handled by the following line.
    EXPECT_NE(profile, nullptr);
    if (profile == nullptr) return nullptr;
    for (const auto& [id, value] : values) EXPECT_TRUE(KxXmlSetNumberCreate(profile, id, value));
    return profile;
  }

  // A phonebook entry file for the address and profile.
  KxString Entry(const char* file, const char16_t* address, const char16_t* profile) {
    // Starts from an entry loaded without a file, so the fields not set below keep their defaults.
    // The description is the same for all entries made here, and it is what a test sees as the
    // display name of such a connection.
    PhonebookEntry entry;
    entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
    EXPECT_TRUE(entry.SetAddress(Text(address)));
    EXPECT_TRUE(entry.SetDescription(Text(u"Front desk")));
    EXPECT_TRUE(entry.SetProfileName(Text(profile)));
    const KxString path = PathText(shared_ / file);
    EXPECT_TRUE(entry.Save(path, false));
    return path;
  }

  // The short form of `Connect` for a typed address. It passes no display name, no entry file, no
  // connect information and no queued record, so the road has to fall back on the address for the
  // name. The default kind 1 is remote control, which shows up as `BeginSession(1)`.
  bool ConnectTo(const char16_t* address, const char16_t* profile, DWORD kinds = 1,
                 bool* stop = nullptr, bool multiple = false) {
    return frame_->Connect(Text(address), KxString(), Text(profile), kinds, 0, multiple, nullptr,
                           KxString(), nullptr, stop, false, nullptr);
  }

  // What the next connections' controls answer, set as the road makes each; the record
  // must exist by then.
  void AnswerWith(std::function<void(const guest_test::FakeOf&)> answers) {
    // Has to be called before `Connect`, because the control is made and used inside that call and
    // a test gets no other chance to prepare its answers. The lambda keeps its own copy of
    // `answers`, so the argument may be a temporary. An empty function still leaves the check that
    // the record exists. A second call replaces the first hook.
    CMainFrame::SetConnectControlHookForTesting([this, answers](CISabrel* control) {
      EXPECT_NE(frame_->FindConnection(control), nullptr) << "the record exists before the control";
      guest_test::FakeOf fake(control);
      if (answers) answers(fake);
    });
  }
  // The calls of the last connection's control.
  std::vector<std::string> LastCalls() {
    // Looks at the newest record only. Loops that open one connection after another without
    // closing them rely on this, since each pass then reads the calls of its own connection.
    if (frame_->Connections().empty()) return {};
    return guest_test::FakeOf(frame_->Connections().back()->control).Calls();
  }
  // The connection properties the road put: what comes after the language and before the
  // session's further settings.
  std::vector<std::string> ConnectionProperties() {
    // Copied once so the scan below works on one fixed list. If the language was not put, nothing
    // is picked and the result is empty.
    const std::vector<std::string> calls = LastCalls();
    std::vector<std::string> picked;
    bool inside = false;
    // `rfind(text, 0) == 0` is a test for a prefix: it looks at position 0 only. For example, the
    // calls put_Language=…, put_CommProfile=0, get_MouseMode, put_HostAddress=h1,
    // put_SessionRecordingEnabled=… give put_CommProfile=0 and put_HostAddress=h1.
    for (const std::string& call : calls) {
      if (call.rfind("put_SessionRecordingEnabled", 0) == 0) break;
      // The window's own reads and its background, when it takes the control, are not
      // connection properties.
      const bool windowsOwn = call.rfind("get_", 0) == 0 || call.rfind("put_BackgroundColor", 0) == 0;
      if (inside && !windowsOwn) picked.push_back(call);
      // Set after the push, so the language call itself stays out of the result. With the two
      // lines swapped it would be the first element of each list.
      if (call.rfind("put_Language", 0) == 0) inside = true;
    }
    return picked;
  }
  // The value of the last put of `member`, or "(none)".
  std::string LastPut(const std::string& member) {
    // Stands for a member that was not put at all, which a put with an empty value would otherwise
    // look like.
    std::string value = "(none)";
    const std::string prefix = "put_" + member + "=";
    for (const std::string& call : LastCalls())
      if (call.rfind(prefix, 0) == 0) value = call.substr(prefix.size());
    return value;
  }

  // A live connection of the stand-in control, as the road leaves it before any event.
  CISabrel* AddLive(const char16_t* name, DWORD openKinds, CWnd* remoteFrame = nullptr) {
    // Builds by hand what the road would build: a created and opened control, and a record that
    // points to it. No session is begun on the control, so the calls a test sees afterwards come
    // from the code it exercises.
    auto* control = new CISabrel(frame_);
    EXPECT_TRUE(control->Create(u"LumawebCtrl", nullptr, WS_CHILD, RECT{0, 0, 150, 50}, frame_,
                                10102, nullptr));
    // Starts at -1 so that an `Open` that succeeds without writing its result is not mistaken for
    // the 0 that means opened.
    LONG opened = -1;
    EXPECT_EQ(control->Control()->Open(&opened), S_OK);
    EXPECT_EQ(opened, 0);
    CMainFrame::ConnectionStart start;
    start.address = Text(u"10.0.0.1");
    start.displayName = Text(name);
    start.control = control;
    start.remoteFrame = remoteFrame;
    TGuestConnectionListItem* record = frame_->AddConnectionRecord(start);
    // The open kinds are bits: 1 is remote control, 2 file transfer, 4 chat, 1024 a further
    // action. They are set directly because no control event arrives here to set them, and they
    // are what `EndSessions` and `StartSession` go by.
    record->openKinds = openKinds;
    return control;
  }
};

// ---- failures before anything is made ----

TEST_F(ConnectRoad, AMissingProfileIsReportedWithItsNameAndNothingIsMade) {
  // The answer is registered before `Connect` is called, because the box opens while that call is
  // still running and the test cannot act until it returns.
  ModalAnswerer answerer;
  answerer.ExpectMessageBoxText(u"Could not find communication profile: Nowhere.",
                                MB_ICONEXCLAMATION, ModalAnswerer::EndWith(IDOK));
  EXPECT_FALSE(ConnectTo(u"10.0.0.7", u"Nowhere"));
  EXPECT_TRUE(frame_->Connections().empty());
  EXPECT_EQ(CountRemoteFrames(), 0);
}

TEST_F(ConnectRoad, AnUnreadableEntryFileIsReportedWithItsName) {
  const fs::path file = shared_ / "missing.rzp";
  // The file is not created. The expected message holds the full path, widened character by
  // character, which is correct as long as the path is plain ASCII.
  const std::string name = file.string();
  ModalAnswerer answerer;
  answerer.ExpectMessageBoxText(
      u"Error reading Phonebook file: " + std::u16string(name.begin(), name.end()) +
          u"\r\n\r\nVerify that the file exists and check the file permissions.",
      MB_ICONEXCLAMATION, ModalAnswerer::EndWith(IDOK));
  // With an entry file given, the address, display name and profile arguments may be empty: the
  // road means to take them from the file, and fails here at reading it.
  EXPECT_FALSE(frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr,
                               PathText(file), nullptr, nullptr, false, nullptr));
  EXPECT_TRUE(frame_->Connections().empty());
}

// Shows from both sides that the entry's profile wins over the argument. First the argument names
// a profile that exists and the entry one that does not, and the call fails naming the entry's.
// Then the argument "Other" does not exist, the entry's does, and the call connects.
TEST_F(ConnectRoad, AnEntryFileGivesAddressDescriptionAndProfile) {
  AddProfile(u"Entry TCP", 9);
  // The entry's profile is looked up: an unknown one is named in the message.
  const KxString file = Entry("desk.rzp", u"10.1.2.3", u"Entry profile that is not there");
  ModalAnswerer answerer;
  answerer.ExpectMessageBoxText(
      u"Could not find communication profile: Entry profile that is not there.",
      ModalAnswerer::EndWith(IDOK));
  EXPECT_FALSE(frame_->Connect(KxString(), KxString(), Text(u"Entry TCP"), 1, 0, false, nullptr,
                               file, nullptr, nullptr, false, nullptr));

  const KxString good = Entry("good.rzp", u"10.1.2.3", u"Entry TCP");
  AnswerWith({});
  ASSERT_TRUE(frame_->Connect(KxString(), KxString(), Text(u"Other"), 1, 0, false, nullptr, good,
                              nullptr, nullptr, false, nullptr));
  EXPECT_EQ(LastPut("HostAddress"), "10.1.2.3");
  EXPECT_EQ(LastPut("HostDisplayName"), "Front desk");
  const TGuestConnectionListItem& record = *frame_->Connections().back();
  EXPECT_EQ(std::string(record.profileName.GetUtf8()), "Entry TCP");
  // The record keeps the path of the entry it came from, beside the values read out of it.
  EXPECT_EQ(std::string(record.entryFile.GetUtf8()), std::string(good.GetUtf8()));
}

TEST_F(ConnectRoad, TheEditorKindShowsTheEntrysPropertiesInsteadOfConnecting) {
  AddProfile(u"Editor TCP", 9);
  const KxString file = Entry("edit.rzp", u"10.1.2.4", u"Editor TCP");
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_CONPROP_CONNECTION, ModalAnswerer::EndWith(IDCANCEL));
  // Kind 0x80000 asks for the editor. `Connect` returns false although nothing went wrong, so
  // false by itself does not mean that a message was shown.
  EXPECT_FALSE(frame_->Connect(KxString(), KxString(), KxString(), 0x80000, 0, false, nullptr,
                               file, nullptr, nullptr, false, nullptr));
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kDialog, IDD_CONPROP_CONNECTION), 1);
  EXPECT_TRUE(frame_->Connections().empty());
  EXPECT_EQ(CountRemoteFrames(), 0);
}

TEST_F(ConnectRoad, AQuivenIdWithoutTheServiceProfileNamesTheServiceProfile) {
  AddProfile(u"Plain TCP", 9);
  // The configuration may have its own service profile: this test's frame has none of
  // that name once it is removed.
  KxGuestRemoveProfile(frame_->GetGuestConfig(), Text(u"Nimbara"));
  ModalAnswerer answerer;
  answerer.ExpectMessageBoxText(u"Could not find communication profile: Nimbara.",
                                ModalAnswerer::EndWith(IDOK));
  EXPECT_FALSE(ConnectTo(u"123-456-789", u"Plain TCP"));
  EXPECT_TRUE(frame_->Connections().empty());
}

// ---- invitations ----

class ConnectInvitation : public ConnectRoad {
 protected:
  void SetUp() override {
    if (!pgr::test::FakeHostedService::Installed())
      GTEST_SKIP() << "python3 or openssl is not installed";
    ConnectRoad::SetUp();
  }
  // The CA file is taken back before the frame goes, so the fake service's certificate is not
  // accepted in whatever test runs next.
  void TearDown() override {
    WinHttpSetTrustedCaFileForTesting("");
    ConnectRoad::TearDown();
  }
  // A member of the fixture, so it lives through the whole test and `TearDown` and is destroyed
  // after both. Each test starts it with its own pages.
  pgr::test::FakeHostedService fake_{pgr::test::TestHome() / "connect-invitation-fake"};
};

TEST_F(ConnectInvitation, ALinkNotAnsweredWithSuccessIsAnInvalidInvitation) {
  AddProfile(u"Link TCP", 9);
  pgr::test::FakeServiceFixture fixture;
  pgr::test::FakePage gone;
  gone.method = "GET";
  gone.path = "/wc/gone";
  gone.status = 404;
  // Pages are collected before `Start`, which receives the fixture. The certificate file and the
  // URL are asked for once the service runs.
  fixture.pages.push_back(gone);
  ASSERT_TRUE(fake_.Start(pgr::test::FakeCert::Good, fixture));
  WinHttpSetTrustedCaFileForTesting(fake_.CaFile());
  const std::string url = fake_.Url("/wc/gone?id=7");
  const std::u16string link(url.begin(), url.end());

  ModalAnswerer answerer;
  // The road reports the 404 through the general invitation message, string 20063, and the status
  // itself does not reach the operator.
  answerer.ExpectMessageBox(20063, MB_ICONEXCLAMATION, ModalAnswerer::EndWith(IDOK));
  EXPECT_FALSE(ConnectTo(link.c_str(), u"Link TCP"));
  EXPECT_TRUE(frame_->Connections().empty());
  EXPECT_EQ(CountRemoteFrames(), 0);
}

// Follows an invitation from the link to the control. The answer's CmUrl, AuthToken and HostName
// turn into puts on the control, while HostDisplayName and AccessKey are checked on the record.
// The profile passed in is a TCP one, yet the connection runs as a hosted-service one.
TEST_F(ConnectInvitation, AnAnsweredLinkConnectsToItsHostWithItsOneTimePassword) {
  AddProfile(u"Link TCP", 9);
  pgr::test::FakeServiceFixture fixture;
  pgr::test::FakePage link;
  link.method = "GET";
  link.path = "/wc/link";
  link.status = 200;
  link.body = R"({"Success":1,"CmUrl":"https://cm.example/","AuthToken":"t0k",)"
              R"("HostName":"front-pc","HostDisplayName":"Front desk","AccessKey":"417"})";
  // The parameters list `getInfo` beside `id`, although the address given to `Connect` carries
  // only `id=42`: the road adds the other one itself.
  link.params = {{"id", "42"}, {"getInfo", "true"}};
  fixture.pages.push_back(link);
  ASSERT_TRUE(fake_.Start(pgr::test::FakeCert::Good, fixture));
  WinHttpSetTrustedCaFileForTesting(fake_.CaFile());
  const std::string url = fake_.Url("/wc/link?id=42");
  const std::u16string address(url.begin(), url.end());

  AnswerWith({});
  ASSERT_TRUE(ConnectTo(address.c_str(), u"Link TCP"));
  // CommProfile 3 is the value a hosted-service profile gives as well, not the 0 of the TCP
  // profile named in the call. The list is compared whole, so an additional put or a changed order
  // fails the test too. -1 is the automation value for true.
  const std::vector<std::string> expected = {
      "put_CommProfile=3", "put_NimbaraAddress=https://cm.example/", "put_NimbaraAuthToken=t0k",
      "put_HostAddress=front-pc", "put_UseOneTimePassword=-1"};
  EXPECT_EQ(ConnectionProperties(), expected);
  const TGuestConnectionListItem& record = *frame_->Connections().back();
  EXPECT_EQ(std::string(record.displayName.GetUtf8()), "Front desk");
  // The record is filed under a fixed name, so a caller cannot find the profile "Link TCP" through
  // it.
  EXPECT_EQ(std::string(record.profileName.GetUtf8()), "Invitation");
  EXPECT_EQ(std::u16string(record.LogonPassword().GetWide()), u"417");
}

// ---- queueing ----

TEST_F(ConnectRoad, AVoidRequestIsOnlyQueuedWhileFivePendingRowsRun) {
  AddProfile(u"Queue TCP", 9);
  // Five rows of connections under way.
  std::vector<CISabrel*> running;
  for (int i = 0; i < 5; ++i) {
    // These connections have kind 1 open but run no session. What holds the queue back is the five
    // rows in state 1 added next, which `CountPending` counts.
    running.push_back(AddLive(u"Running", 1));
    ASSERT_TRUE(
        frame_->AddMultiConnectionStatus(frame_->Connections().back().get(), u"Connecting", 1, 1));
  }
  ASSERT_EQ(frame_->MultiConnectionStatus()->CountPending(), 5);

  // Returns true although no connection was started: being queued counts as success. The tenth
  // argument, the stop flag, may be null.
  EXPECT_TRUE(frame_->Connect(Text(u"10.9.9.9"), Text(u"Queued Host"), Text(u"Queue TCP"), 1024, 0,
                              true, nullptr, KxString(), nullptr, nullptr, false, nullptr));
  ASSERT_EQ(frame_->Connections().size(), 6u);
  // The list holds records through smart pointers, so this address stays good while the list
  // grows. It dangles once the record itself is removed.
  TGuestConnectionListItem* queued = frame_->Connections().back().get();
  EXPECT_TRUE(queued->IsQueued());
  EXPECT_EQ(queued->remoteFrame, nullptr);
  EXPECT_EQ(queued->request.kinds, 1024u);
  EXPECT_EQ(CountRemoteFrames(), 0);
  CDlgStatusMultiConnection* status = frame_->MultiConnectionStatus();
  // The row is looked up by record, so its index can be used further down to show that the very
  // same row is used for the start.
  const int row = status->FindRow(queued);
  ASSERT_GE(row, 0);
  EXPECT_EQ(status->RowAt(row)->state, kStatusRowIdle);
  EXPECT_EQ(status->NextPendingRow(), row);

  // Its turn while five still run: nothing happens, it stays queued.
  EXPECT_TRUE(frame_->Connect(queued->address, queued->displayName, queued->profileName, 1024, 0,
                              true, nullptr, KxString(), nullptr, nullptr, false, queued));
  // The last argument of the call above names an existing record, so the road works on that one
  // and adds no second. The checks of the state and the row count after it depend on this.
  EXPECT_TRUE(queued->IsQueued());
  frame_->StartNextMultiConnection();
  EXPECT_TRUE(queued->IsQueued());
  EXPECT_EQ(status->RowCount(), 6);

  // Once a row is free the next call starts it: the further action is not there yet, so
  // the connection closes again and leaves no frame.
  status->UpdateRow(frame_->FindConnection(running[0]), nullptr, -1, kStatusRowDone);
  // Marking one row as done took the pending count from 5 to 4, which leaves room for one start.
  // Before that the same call did nothing.
  frame_->StartNextMultiConnection();
  // The start may have removed the record, in which case `queued` would dangle. It is therefore
  // looked up by address first, and the assertion ends the test before the pointer is used.
  ASSERT_NE(frame_->FindConnectionRecord(queued), nullptr);
  EXPECT_FALSE(queued->IsQueued());
  EXPECT_EQ(status->RowCount(), 6) << "its row is used, no second row";
  EXPECT_EQ(status->RowAt(row)->state, 1);
}

TEST_F(ConnectRoad, AVoidRequestWhoseActionIsCancelledStopsTheCallerAndLeavesNothing) {
  AddProfile(u"Action TCP", 9);
  // A separate signal from the return value: false says that this connection did not come about,
  // `stop` tells a caller working through several Hosts to leave the rest alone.
  bool stop = false;
  // The operator closes the message editor without sending.
  ModalAnswerer answers;
  // The callback runs while `Connect` is inside the modal editor. Sending WM_CLOSE there plays the
  // operator and lets the call go on.
  answers.ExpectDialog(655, [](HWND editor) { ::SendMessageW(editor, WM_CLOSE, 0, 0); });
  EXPECT_FALSE(ConnectTo(u"10.0.0.8", u"Action TCP", 1024, &stop));
  EXPECT_TRUE(stop);
  EXPECT_TRUE(frame_->Connections().empty());
  EXPECT_EQ(CountRemoteFrames(), 0) << "the frame made for it went with it";
}

// ---- the frame and control the road makes ----

TEST_F(ConnectRoad, ARefusedBeginLeavesTheHiddenFrameOnlyUntilTheConnectionCloses) {
  AddProfile(u"Begin TCP", 9);
  // The result has to be set from the hook, since the control comes into being and is asked to
  // begin within the one `Connect` call.
  AnswerWith([](const guest_test::FakeOf& fake) { fake->SetResult("BeginSession", 1); });
  EXPECT_FALSE(ConnectTo(u"10.0.0.9", u"Begin TCP"));
  // False does not mean here that nothing is left. Unlike the failures before anything is made, a
  // refused begin keeps its record, so the caller or the close has to deal with it.
  ASSERT_EQ(frame_->Connections().size(), 1u);
  TGuestConnectionListItem* record = frame_->Connections()[0].get();
  EXPECT_EQ(record->lastError, 1u) << "the refusal is kept";
  auto* remote = dynamic_cast<CFrmRemoteControl*>(record->remoteFrame);
  ASSERT_NE(remote, nullptr);
  ASSERT_NE(remote->m_hWnd, nullptr);
  EXPECT_FALSE(remote->IsWindowVisible()) << "shown only at the Host's first screen";
  EXPECT_EQ(remote->GetControl(), record->control);
  EXPECT_EQ(GetParent(record->control->m_hWnd), remote->m_hWnd);
  // The control's id inside a remote frame. `AddLive` creates its controls with 10102 under the
  // main frame, so the two cannot be confused.
  EXPECT_EQ(GetDlgCtrlID(record->control->m_hWnd), 10101);
  CString title;
  remote->GetWindowText(title);
  EXPECT_EQ(title, CString(u"10.0.0.9 - Remote Desktop")) << "no display name: the address";
  EXPECT_EQ(CountRemoteFrames(), 1);

  // Closing by the control takes the record and its hidden frame together. `record` and `remote`
  // must not be used after this line.
  frame_->CloseConnection(record->control);
  EXPECT_TRUE(frame_->Connections().empty());
  EXPECT_EQ(CountRemoteFrames(), 0);
}

TEST_F(ConnectRoad, TheControlIsOpenedAndTheSessionBegunAfterEverySetting) {
  AddProfile(u"Order TCP", 9);
  AnswerWith({});
  ASSERT_TRUE(ConnectTo(u"10.0.0.11", u"Order TCP"));
  const std::vector<std::string> calls = LastCalls();
  // Gives the index of the first exact match, or `calls.size()` if there is none. A missing call
  // thus sorts behind all the others, which would let a check such as "setting before Open" pass
  // if Open were missing. The two assertions below rule that out first.
  auto at = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  ASSERT_LT(at("Open()"), static_cast<long>(calls.size()));
  ASSERT_LT(at("BeginSession(1)"), static_cast<long>(calls.size()));
  EXPECT_EQ(calls.front().rfind("put_Language=", 0), 0u) << "the language comes first";
  EXPECT_LT(at("put_RemoteCursor=-1"), at("Open()"));
  EXPECT_LT(at("put_SmartCardRedirectMode=0"), at("Open()"));
  EXPECT_LT(at("get_MouseMode"), at("Open()"));
  EXPECT_LT(at("Open()"), at("BeginSession(1)"));
  // Nothing may follow the begin, since a setting put after it would come too late for the
  // session.
  EXPECT_EQ(calls.back(), "BeginSession(1)");
  EXPECT_EQ(LastPut("RemoteCursor"), "-1");
  EXPECT_EQ(LastPut("GraphicsMode"), "0");
  // Every shortcut, the status window's last.
  std::vector<std::string> shortcuts;
  for (const std::string& call : calls)
    if (call.rfind("get_KeyboardShortcut", 0) == 0 || call.rfind("GetKeyboardShortcut", 0) == 0)
      shortcuts.push_back(call);
  // Two spellings are collected because some shortcuts are read through a property and others
  // through a method. The test fixes their number, so a shortcut added to the road has to be
  // counted here as well.
  EXPECT_EQ(shortcuts.size(), 5u);
  TGuestConnectionListItem* record = frame_->Connections().back().get();
  auto* remote = dynamic_cast<CFrmRemoteControl*>(record->remoteFrame);
  ASSERT_NE(remote, nullptr);
  EXPECT_FALSE(remote->IsWindowVisible());
  // The wait window exists as soon as the session has begun, while the remote frame stays hidden.
  ASSERT_NE(record->waitWindow, nullptr) << "the connection waits for its Host";
}

TEST_F(ConnectRoad, TheDefaultSessionKindStandsForKindsZero) {
  AddProfile(u"Default TCP", 9);
  // The configured default is turned into the number `BeginSession` takes. 17, 18 and 19 give 1, 2
  // and 4. 16 gives 3, which is a type of its own and not 1 and 2 combined: when sessions are
  // ended, kind 0x8000 is the one that yields 3.
  const struct {
    std::int32_t defaultSession;
    const char* begin;
  } cases[] = {{17, "BeginSession(1)"}, {18, "BeginSession(2)"}, {19, "BeginSession(4)"},
               {16, "BeginSession(3)"}};
  for (const auto& c : cases) {
    // Set before the connection is made, since kind 0 is resolved while `Connect` runs. The
    // connections of earlier passes stay open until `TearDown`.
    frame_->GetGuestConfig()->SetDefaultSessionType(c.defaultSession);
    AnswerWith({});
    ASSERT_TRUE(ConnectTo(u"10.0.0.12", u"Default TCP", 0)) << c.defaultSession;
    EXPECT_EQ(LastCalls().back(), c.begin) << c.defaultSession;
  }
}

TEST_F(ConnectRoad, AControlThatCannotBeMadeStopsTheRoadAndLeavesNothing) {
  AddProfile(u"Lost TCP", 9);
  // Without its registration the component cannot be created, which is how the failure is brought
  // about.
  ASSERT_EQ(CallServer("DllUnregisterServer"), S_OK);
  ModalAnswerer answerer;
  answerer.ExpectMessageBoxText(u"Could not start the remote-control component for Reception.",
                                MB_ICONEXCLAMATION, ModalAnswerer::EndWith(IDOK));
  // The result is kept in a variable so that the registration can be restored before anything is
  // checked. Leaving the test between the two calls would let later tests run without the
  // component. The message names the display name "Reception" and not the address.
  const bool connected =
      frame_->Connect(Text(u"10.0.0.10"), Text(u"Reception"), Text(u"Lost TCP"), 1, 0, false,
                      nullptr, KxString(), nullptr, nullptr, false, nullptr);
  ASSERT_EQ(CallServer("DllRegisterServer"), S_OK);
  EXPECT_FALSE(connected);
  EXPECT_TRUE(frame_->Connections().empty());
  EXPECT_EQ(CountRemoteFrames(), 0);
}

// ---- the connection properties ----

TEST_F(ConnectRoad, ConnectionPropertiesFollowTheProfileKind) {
  using Values = std::initializer_list<std::pair<std::int32_t, std::int32_t>>;
  // Attributes: 23 sendport, 24 recvport, 112 http, 114 use_proxy, 117 default ports.
  const struct {
    // Used both as the profile's name and as the label of a failed case, so it has to differ from
    // row to row.
    const char16_t* name;
    std::int32_t kind;
    // Pairs of attribute id and value. Attributes left out keep what a new profile has, so an
    // empty list stands for the default profile.
    Values values;
    const char16_t* address;
    // The puts in order. With 117 at 0, TCP ports 5000 and 6000 are both put. For 1970 and 1970
    // TCP puts only the receive port and UDP neither. Send port 80 turns CommProfile 0 into 1.
    // With 117 at 1 the numbers are ignored. The two HTTP flags belong to TCP alone.
    std::vector<std::string> expected;
  } cases[] = {
      {u"T default", 9, {}, u"h1",
       {"put_CommProfile=0", "put_HttpEncapFlag=0", "put_HttpProxyFlag=0", "put_HostAddress=h1",
        "put_HostDisplayName=h1"}},
      {u"T http port", 9, {{117, 0}, {23, 80}, {24, 0}}, u"h2",
       {"put_CommProfile=1", "put_PortNumber=80", "put_HttpEncapFlag=0", "put_HttpProxyFlag=0",
        "put_HostAddress=h2", "put_HostDisplayName=h2"}},
      {u"T standard ports", 9, {{117, 0}, {23, 1970}, {24, 1970}}, u"h3",
       {"put_CommProfile=0", "put_RcvPortNumber=1970", "put_HttpEncapFlag=0",
        "put_HttpProxyFlag=0", "put_HostAddress=h3", "put_HostDisplayName=h3"}},
      {u"T own ports", 9, {{117, 0}, {23, 5000}, {24, 6000}, {112, 1}, {114, 1}}, u"h4",
       {"put_CommProfile=0", "put_PortNumber=5000", "put_RcvPortNumber=6000",
        "put_HttpEncapFlag=-1", "put_HttpProxyFlag=-1", "put_HostAddress=h4",
        "put_HostDisplayName=h4"}},
      {u"T ports ignored", 9, {{117, 1}, {23, 5000}, {24, 6000}}, u"h5",
       {"put_CommProfile=0", "put_HttpEncapFlag=0", "put_HttpProxyFlag=0", "put_HostAddress=h5",
        "put_HostDisplayName=h5"}},
      {u"T gateway", 9, {}, u"gw.example:to:inner",
       {"put_CommProfile=0", "put_HttpEncapFlag=0", "put_HttpProxyFlag=0",
        "put_HostAddress=inner", "put_HostDisplayName=inner", "put_GatewayAddress=gw.example"}},
      {u"U default", 8, {}, u"u1",
       {"put_CommProfile=2", "put_HostAddress=u1", "put_HostDisplayName=u1"}},
      {u"U standard ports", 8, {{117, 0}, {23, 1970}, {24, 1970}}, u"u2",
       {"put_CommProfile=2", "put_HostAddress=u2", "put_HostDisplayName=u2"}},
      {u"U own ports", 8, {{117, 0}, {23, 5000}, {24, 6000}}, u"u3",
       {"put_CommProfile=2", "put_PortNumber=5000", "put_RcvPortNumber=6000",
        "put_HostAddress=u3", "put_HostDisplayName=u3"}},
      {u"U gateway", 8, {}, u"gw.example:to:inner",
       {"put_CommProfile=2", "put_HostAddress=gw.example:to:inner",
        "put_HostDisplayName=gw.example:to:inner"}},
  };
  // The address "gw.example:to:inner" is split for TCP only: the gateway goes to GatewayAddress,
  // and "inner" becomes both host address and display name. UDP has no gateway and puts the text
  // whole.
  for (const auto& c : cases) {
    AddProfile(c.name, c.kind, c.values);
    AnswerWith({});
    // Narrowed only for the failure messages. The names are ASCII, so each character converts to
    // itself.
    const std::string label(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    ASSERT_TRUE(ConnectTo(c.address, c.name)) << label;
    EXPECT_EQ(ConnectionProperties(), c.expected) << label;
  }
}

TEST_F(ConnectRoad, AHostedServiceConnectionTakesTheCallersConnectInformation) {
  // 182 use_proxy_tcp, 183 use_proxy_http.
  AddProfile(u"Service", 16, {{182, 1}, {183, 0}});
  // Passed by address and kept on the test's stack, so it has to live until both calls below have
  // returned.
  NimbaraConnectInfo info;
  info.user = Text(u"operator");
  info.domain = Text(u"example");
  info.serviceAddress = Text(u"https://cm.example/");
  info.sessionId = Text(u"S1");
  // What the caller's information yields in both cases. It comes ahead of the proxy flags and the
  // host, and the session id goes before the account.
  const std::vector<std::string> common = {
      "put_CommProfile=3", "put_NimbaraSessionId=S1", "put_NimbaraCredentialsAccount=operator",
      "put_NimbaraCredentialsDomain=example", "put_NimbaraAddress=https://cm.example/"};
  AnswerWith({});
  ASSERT_TRUE(frame_->Connect(Text(u"desk-pc"), Text(u"Desk"), Text(u"Service"), 1, 0, false,
                              nullptr, KxString(), &info, nullptr, false, nullptr));
  std::vector<std::string> expected = common;
  // The profile's 1 and 0 arrive as -1 and 0, the automation values for true and false. Here the
  // display name "Desk" was passed and is used as it is.
  expected.insert(expected.end(), {"put_HttpProxyTcpFlag=-1", "put_HttpProxyHttpFlag=0",
                                   "put_HostAddress=desk-pc", "put_HostDisplayName=Desk"});
  EXPECT_EQ(ConnectionProperties(), expected);
  EXPECT_EQ(frame_->Connections().back()->hostedProfile, 1);

  // A Quiven connection ID names its qualifier.
  AnswerWith({});
  ASSERT_TRUE(frame_->Connect(Text(u"123-456-789"), KxString(), Text(u"Service"), 1, 0, false,
                              nullptr, KxString(), &info, nullptr, false, nullptr));
  expected = common;
  // The qualifier stands between the caller's information and the proxy flags. No display name was
  // passed this time, so the ID serves for both host properties.
  expected.insert(expected.end(), {"put_NimbaraNameQualifier=ZQV", "put_HttpProxyTcpFlag=-1",
                                   "put_HttpProxyHttpFlag=0", "put_HostAddress=123-456-789",
                                   "put_HostDisplayName=123-456-789"});
  EXPECT_EQ(ConnectionProperties(), expected);
  EXPECT_EQ(frame_->Connections().back()->quiven, 1);
}

TEST_F(ConnectRoad, AHostedServiceConnectionWhoseLogOnFailsLeavesNothing) {
  AddProfile(u"Service", 16);
  // A profile without credentials asks for them; the operator gives up.
  ModalAnswerer answerer;
  // `ConnectTo` passes no connect information, and that is why the road asks. Cancelling the
  // dialog ends the road with false and without a message box, and takes back what was made.
  answerer.ExpectDialog(637, ModalAnswerer::EndWith(IDCANCEL));
  EXPECT_FALSE(ConnectTo(u"desk-pc", u"Service"));
  EXPECT_TRUE(frame_->Connections().empty());
  EXPECT_EQ(CountRemoteFrames(), 0);
}

TEST_F(ConnectRoad, TheEntrysSettingsReachTheControlAndTheFrame) {
  AddProfile(u"Settings TCP", 9);
  PhonebookEntry entry;
  entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
  ASSERT_TRUE(entry.SetAddress(Text(u"10.3.3.3")));
  ASSERT_TRUE(entry.SetProfileName(Text(u"Settings TCP")));
  ASSERT_TRUE(entry.SetScreenBlanked(true));
  ASSERT_TRUE(entry.SetSuspendConnection(true));
  ASSERT_TRUE(entry.SetFitMode(2));
  ASSERT_TRUE(entry.SetPictureQualityLevel(4));
  ASSERT_TRUE(entry.SetRemoteControlArea(1, 2, 10, 20, 640, 480));
  ASSERT_TRUE(entry.SetKeyboardMode(2));
  ASSERT_TRUE(entry.SetMouseMode(0));
  ASSERT_TRUE(entry.SetUseGuestKeyboardLayout(true));
  ASSERT_TRUE(entry.SetWindowStyle(kKxPbStyleMaximized));
  // The settings reach the road only through this file: the call below leaves address, name and
  // profile empty, so whatever the control receives was saved and read again.
  const KxString file = PathText(shared_ / "settings.rzp");
  ASSERT_TRUE(entry.Save(file, false));
  KxXmlConfigKovraGuest* config = frame_->GetGuestConfig();
  // Smart-card redirection comes from the Guest's configuration and not from the entry. The path
  // is ensured first because a new configuration may lack that part, and the two values need a tag
  // to hang on.
  KxXmlTagInstance* connect = KxXmlConfigEnsurePath(config, kKxGuestConnectPath, 2);
  ASSERT_NE(connect, nullptr);
  ASSERT_TRUE(KxXmlSetNumberCreate(connect, kKxGuestSmartCardRedirect, 1));
  ASSERT_TRUE(KxXmlSetTextCreate(connect, kKxGuestSmartCardRedirectName, Text(u"Reader 0")));

  AnswerWith({});
  ASSERT_TRUE(frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr, file,
                              nullptr, nullptr, false, nullptr));
  // The entry's switches arrive under other names: the blanked screen as BlankHostScreenOnConnect,
  // the suspended connection as GuardHostOnConnect. The keyboard lock was not set and is still
  // put, as 0.
  EXPECT_EQ(LastPut("BlankHostScreenOnConnect"), "-1");
  EXPECT_EQ(LastPut("LockHostKeyboardOnConnect"), "0");
  EXPECT_EQ(LastPut("GuardHostOnConnect"), "-1");
  EXPECT_EQ(LastPut("StretchToFitWindow"), "2");
  EXPECT_EQ(LastPut("GraphicsMaxColors"), "1") << "quality 4 is the reduced colours";
  EXPECT_EQ(LastPut("GraphicsCompression"), "0");
  EXPECT_EQ(LastPut("KeyboardMode"), "2");
  EXPECT_EQ(LastPut("MouseMode"), "0");
  EXPECT_EQ(LastPut("UnicodeKeyboardMode"), "-1");
  // Redirection switched on together with a reader name gives mode 2. A connection without these
  // settings puts 0.
  EXPECT_EQ(LastPut("SmartCardRedirectMode"), "2");
  EXPECT_EQ(LastPut("SmartCardRedirectReaderId"), "Reader 0");
  const std::vector<std::string> area =
      guest_test::FakeOf(frame_->Connections().back()->control).CallsStartingWith("RcArea.put_");
  // The six arguments of `SetRemoteControlArea` in their order: mode 1, monitor 2, left 10, top
  // 20, width 640, height 480.
  EXPECT_EQ(area, (std::vector<std::string>{"RcArea.put_Mode=1", "RcArea.put_Monitor=2",
                                            "RcArea.put_Left=10", "RcArea.put_Top=20",
                                            "RcArea.put_Width=640", "RcArea.put_Height=480"}));
  auto* remote = dynamic_cast<CFrmRemoteControl*>(frame_->Connections().back()->remoteFrame);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->m_keyboardMode, 2) << "read back from the control";
  EXPECT_EQ(remote->m_mouseMode, 0);
  // The frame is still hidden, so the maximized style can only be remembered at this point.
  EXPECT_EQ(remote->GetWindowState(), kKxPbStyleMaximized) << "kept for the first screen";
  EXPECT_EQ(remote->m_guestKeyboard, 1);
  EXPECT_EQ(remote->m_guestKeyboardKnown, 1);
  EXPECT_EQ(remote->m_title, CString(u"10.3.3.3")) << "an entry without description: the address";
}

TEST_F(ConnectRoad, TheAutomaticClipboardSwitchSelectsTheAutomaticMode) {
  AddProfile(u"Clip TCP", 9);
  KxXmlConfigKovraGuest* config = frame_->GetGuestConfig();
  // The configured size is in kilobytes and is put in bytes: 100 * 1024 = 102400 and 7 * 1024 =
  // 7168. It is put in mode 1 too, where the automatic transfer is off.
  const struct {
    int automatic;
    std::int32_t size;
    const char* mode;
    const char* maxSize;
  } cases[] = {{0, 100, "1", "102400"}, {1, 100, "2", "102400"}, {1, 7, "2", "7168"}};
  for (const auto& c : cases) {
    config->SetRcClipboardAutoTransfer(c.automatic);
    config->SetRcClipboardAutoTransferSize(c.size);
    AnswerWith({});
    ASSERT_TRUE(ConnectTo(u"10.0.0.13", u"Clip TCP"));
    EXPECT_EQ(LastPut("ClipboardMode"), c.mode) << c.automatic;
    EXPECT_EQ(LastPut("ClipboardMaxSize"), c.maxSize) << c.size;
  }
}

TEST_F(ConnectRoad, TheMachinesCacheSizeWinsUnlessItIsMinusOneOrAbsent) {
  AddProfile(u"Cache TCP", 9);
  PhonebookEntry defaults;
  defaults.Load(static_cast<const KxString*>(nullptr), nullptr, false);
  // Taken from a default entry and not written as a number, so the test follows a change of that
  // default.
  const std::string entrySize = std::to_string(defaults.GetCacheSize());
  const struct {
    const char16_t* value;  // null: no key
    std::string expected;
  } cases[] = {{nullptr, entrySize}, {u"-1", entrySize}, {u"4096", "4096"}, {u"0", "0"}};
  for (const auto& c : cases) {
    // A null value deletes the key, which makes the first case the one without a setting. "0" in
    // the last case is a size like others and must not be treated as absent.
    WritePrivateProfileStringW(u"Guest", u"CacheSize", c.value, u"Pelgar.ini");
    AnswerWith({});
    ASSERT_TRUE(ConnectTo(u"10.0.0.14", u"Cache TCP"));
    EXPECT_EQ(LastPut("CacheSize"), c.expected);
  }
  // A null key removes the whole section, so the last size written does not reach later tests.
  WritePrivateProfileStringW(u"Guest", nullptr, nullptr, u"Pelgar.ini");
}

// ---- ending sessions ----

TEST_F(ConnectRoad, EndSessionsEndsEachAskedOpenKindInOrder) {
  CISabrel* control = AddLive(u"Kinds", 1 | 2 | 0x8000);
  // Only what is asked and open ends; chat is asked but not open.
  EXPECT_FALSE(frame_->EndSessions(control, 0x8000 | 4 | 2 | 1))
      << "the kinds are still open until the control's events say they ended";
  // These are session types and not kind bits: 1 and 2 keep their numbers, while 0x8000 becomes 3.
  // The order follows the road and not the order in the request.
  EXPECT_EQ(EndSessionTypes(control), (std::vector<LONG>{1, 2, 3}));

  // A connection of further actions ends them as one void session.
  CISabrel* action = AddLive(u"Action", 1024);
  // `AddLive` sets only the open kinds, so the requested ones are added here to mark the
  // connection as one of further actions. It ends with type 5, and the 1 in the request adds
  // nothing because it is not open.
  frame_->FindConnection(action)->requestedKinds = 1024;
  frame_->EndSessions(action, 1024 | 1);
  EXPECT_EQ(EndSessionTypes(action), (std::vector<LONG>{5}));
}

TEST_F(ConnectRoad, EndSessionsOfNoConnectionOrAQueuedOneSucceed) {
  // The pointer is just a value that matches no record. The call has to look it up before using
  // it, since it does not point to an object.
  EXPECT_TRUE(frame_->EndSessions(reinterpret_cast<CISabrel*>(0x10), 1));
  CMainFrame::ConnectionStart queued;
  queued.displayName = Text(u"Queued");
  frame_->AddConnectionRecord(queued);
  ASSERT_EQ(frame_->Connections().size(), 1u);
  // A null control stands for a queued record, which has no control yet. There is no session to
  // wait for, so the record goes at once and the call reports success.
  EXPECT_TRUE(frame_->EndSessions(nullptr, 1));
  EXPECT_TRUE(frame_->Connections().empty()) << "a queued record just goes";

  CISabrel* idle = AddLive(u"Idle", 0);
  EXPECT_TRUE(frame_->EndSessions(idle, 0xffff)) << "nothing open, nothing to end";
  EXPECT_TRUE(EndSessionTypes(idle).empty());
}

TEST_F(ConnectRoad, AnEndTheControlRefusesIsClosedByTheTimerThirtySecondsLater) {
  CISabrel* control = AddLive(u"Busy", 1);
  guest_test::FakeOf(control)->SetResult("EndSession", 4098);
  EXPECT_TRUE(frame_->EndSessions(control, 1)) << "left to the timer";
  TGuestConnectionListItem* record = frame_->FindConnection(control);
  ASSERT_NE(record, nullptr);
  // An exact comparison is possible only on the frozen clock, where no time passes between the
  // call and this line.
  EXPECT_EQ(record->closeDeadline, GetTickCount() + 30000);
  // 29000 leaves the deadline 1000 ahead and the record must stay. The later step of 1000 reaches
  // 30000 exactly, which already counts as due.
  pgr::sys::AdvanceTickForTest(29000);
  pgr::ui::PumpMessages();
  EXPECT_NE(frame_->FindConnection(control), nullptr) << "not yet";
  pgr::sys::AdvanceTickForTest(1000);
  // Polls while pumping, because the close comes from a timer message and may need more than one
  // round. `record` must not be used once the list is empty.
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return frame_->Connections().empty();
  }));
}

TEST_F(ConnectRoad, FurtherKindsOfAnOpenConnectionBeginOnItsControl) {
  CISabrel* control = AddLive(u"Open", 1);
  guest_test::FakeOf fake(control);
  // Drops the calls made while the connection was set up, so each check below sees the calls of a
  // single `StartSession`.
  fake->ClearCalls();
  frame_->StartSession(control, 1, 0, nullptr);
  EXPECT_TRUE(fake.Calls().empty()) << "remote control is open already";
  frame_->StartSession(control, 4, 0, nullptr);
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"BeginSession(4)"});
  fake->ClearCalls();
  frame_->StartSession(control, 2, 0, nullptr);
  const std::vector<std::string> calls = fake.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "get_QfmOptions") << "the Host's file-manager settings first";
  EXPECT_EQ(calls.back(), "BeginSession(2)");
  fake->ClearCalls();
  // The third argument is the command of the action, and the record keeps it for later. No session
  // begins, which sets kind 1024 apart from 4 and 2 above.
  frame_->StartSession(control, 1024, 9, nullptr);
  EXPECT_TRUE(fake.CallsStartingWith("BeginSession").empty()) << "a further action is no session";
  EXPECT_EQ(frame_->FindConnection(control)->actionCommandId, 9u);
}

TEST_F(ConnectRoad, TheHostsAccessReachesTheRecordAndTheFrame) {
  auto* remote = new CFrmRemoteControl;
  CISabrel* control = AddLive(u"Access", 1, remote);
  remote->AttachControl(control);
  TGuestConnectionListItem* record = frame_->FindConnection(control);
  // `AddLive` leaves these fields untouched. The assigned input is what adds the top bit to the
  // session flags further down.
  record->inputAssigned = 1;
  record->guestCount = 2;
  guest_test::FakeOf fake(control);
  // The numbers are set before the refresh, since that is when they are read from the control.
  fake.SetNumber("AccessPrivileges", 0x2F);
  fake.SetNumber("CurrentEncryption", 7);
  frame_->RefreshConnectionAccess(record);
  // The control's 0x2F is stored with the top bit added, 0x8000002F, and the frame gets the same
  // value as the record.
  EXPECT_EQ(record->allowedKinds, 0x8000002Fu);
  EXPECT_EQ(remote->GetAccessPrivileges(), 0x8000002Fu);
  EXPECT_TRUE(fake.Called("get_CurrentEncryption"));
  // Remote control is open: a wait shows if the Host takes longer than half a second.
  ASSERT_NE(record->waitWindow, nullptr);
  EXPECT_FALSE(record->waitWindow->IsWindowVisible());
  // The window exists from the start but stays hidden until its delay has run out. The clock has
  // to be advanced and the messages pumped, since either one alone shows nothing.
  pgr::sys::AdvanceTickForTest(500);
  pgr::ui::PumpMessages();
  EXPECT_TRUE(record->waitWindow->IsWindowVisible());

  frame_->NotifyConnectionKinds(record);
  EXPECT_EQ(remote->GetSessionFlags(), 0x80000001u) << "input assigned while remote control runs";
  // Input is still assigned, yet the top bit disappears with remote control: the flags go from
  // 0x80000001 to plain 2.
  record->openKinds = 2;
  frame_->NotifyConnectionKinds(record);
  EXPECT_EQ(remote->GetSessionFlags(), 2u);
}

TEST_F(ConnectRoad, TheCloseEndsEveryOpenKindOfEveryConnectionOnce) {
  CISabrel* first = AddLive(u"First", 1 | 2);
  CISabrel* second = AddLive(u"Second", 4);
  ::SendMessageW(frame_->GetSafeHwnd(), WM_CLOSE, 0, 0);
  // The close asks the open kinds to end and leaves the records in place. Both controls can
  // therefore still be questioned here.
  EXPECT_EQ(EndSessionTypes(first), (std::vector<LONG>{1, 2}));
  EXPECT_EQ(EndSessionTypes(second), (std::vector<LONG>{4}));
  // A retry asks no one again.
  pgr::sys::AdvanceTickForTest(CMainFrame::kCloseGatePeriod);
  pgr::ui::PumpMessages();
  // The counts are the same as before, 2 and 1, after a full gate period. A second round of
  // requests would make them 4 and 2.
  EXPECT_EQ(EndSessionTypes(first).size(), 2u);
  EXPECT_EQ(EndSessionTypes(second).size(), 1u);
  frame_->CloseConnection(first);
  frame_->CloseConnection(second);
  pgr::sys::AdvanceTickForTest(CMainFrame::kCloseGatePeriod);
  pgr::ui::PumpMessages();
  EXPECT_EQ(frame_->GetSafeHwnd(), nullptr) << "the frame closed once both had ended";
}

TEST_F(ConnectRoad, AShownFrameOutlivesItsConnectionUntilTheGateGivesUp) {
  // Two connections whose Hosts never answer, each with a frame that showed its screen.
  std::vector<HWND> windows;
  std::vector<CISabrel*> controls;
  for (int i = 0; i < 2; ++i) {
    auto* remote = new CFrmRemoteControl;
    remote->m_bAutoDelete = TRUE;
    ASSERT_TRUE(remote->CreateEx(WS_EX_WINDOWEDGE, kRemoteControlWindowClass, u"shown",
                                 WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr, nullptr));
    // Marks the frame as one whose first screen has come. This separates it from the hidden frames
    // of the other tests, which go along with their connection.
    remote->m_waitingFirstScreen = 0;
    remote->ShowWindow(SW_SHOW);
    windows.push_back(remote->m_hWnd);
    controls.push_back(AddLive(u"Shown", 1, remote));
  }
  // A connection closed on its own leaves its shown frame to the frame's own close.
  frame_->CloseConnection(controls[0]);
  // Only the handle is checked, since the record that pointed to the frame is gone by now.
  EXPECT_TRUE(IsWindow(windows[0]));
  ::DestroyWindow(windows[0]);

  // The handle is copied first, because closing may take the window away and `IsWindow` has to be
  // asked about the old one.
  const HWND main = frame_->GetSafeHwnd();
  ::SendMessageW(main, WM_CLOSE, 0, 0);
  // One gate period per pass. The upper bound makes a frame that does not close fail the check
  // below instead of looping without end.
  for (int tick = 1; tick < 300 && IsWindow(main); ++tick) {
    pgr::sys::AdvanceTickForTest(CMainFrame::kCloseGatePeriod);
    pgr::ui::PumpMessages();
  }
  pgr::ui::PumpMessages();
  EXPECT_FALSE(IsWindow(main));
  EXPECT_FALSE(IsWindow(windows[1])) << "no window of a connection outlives the main window";
}

TEST_F(ConnectRoad, ARowWhoseQueuedRecordWentIsNotStarted) {
  CMainFrame::ConnectionStart queued;
  queued.displayName = Text(u"Gone");
  TGuestConnectionListItem* record = frame_->AddConnectionRecord(queued);
  ASSERT_TRUE(frame_->AddMultiConnectionStatus(record, u"Scheduled ...", 1024, kStatusRowIdle));
  // The row stays behind and still refers to the removed record. The next start must therefore
  // look the record up before it uses it.
  frame_->RemoveConnectionRecord(nullptr);
  frame_->StartNextMultiConnection();
  CDlgStatusMultiConnection* status = frame_->MultiConnectionStatus();
  // The row is marked as failed and not left idle. Otherwise `NextPendingRow` would offer it again
  // and block the rows behind it.
  EXPECT_EQ(status->RowAt(0)->state, kStatusRowFailed);
  EXPECT_EQ(status->NextPendingRow(), -1);
  EXPECT_TRUE(frame_->Connections().empty());
  EXPECT_EQ(CountRemoteFrames(), 0);
}

// ---- Disconnect commands ----

TEST_F(ConnectRoad, DisconnectAllTellsEveryConnectionWithAFrame) {
  std::vector<HWND> windows;
  std::vector<std::unique_ptr<pgr::ui::testing::MessageRecorder>> recorders;
  for (int i = 0; i < 3; ++i) {
    // Plain windows stand in for the remote frames, as only the arrival of a message matters here.
    // All three get a recorder, including the one no connection refers to, and its count of 0
    // shows that nothing was sent around the records.
    const HWND window =
        CreateWindowExW(0, guest_test::PlainParentClass(u"ConnectRemoteStandIn"), u"remote", 0, 0,
                        0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    windows.push_back(window);
    recorders.push_back(std::make_unique<pgr::ui::testing::MessageRecorder>(
        window, std::initializer_list<UINT>{WM_COMMAND}));
    // The second connection has no frame.
    AddLive(u"Host", 1, i == 1 ? nullptr : CWnd::FromHandle(window));
  }
  // The main frame receives 30701 for all connections and passes a different command, 30700, to
  // each remote frame, which then ends its own connection.
  frame_->SendMessage(WM_COMMAND, 30701, 0);
  pgr::ui::PumpMessages();
  EXPECT_EQ(recorders[0]->Count(WM_COMMAND), 1);
  EXPECT_EQ(recorders[1]->Count(WM_COMMAND), 0);
  EXPECT_EQ(recorders[2]->Count(WM_COMMAND), 1);
  EXPECT_EQ(LOWORD(recorders[2]->Find(WM_COMMAND)->wParam), 30700);
  // The recorders go while their windows still exist, and the records let go of the frames before
  // these are destroyed. Otherwise `TearDown` would close connections whose frame is already gone.
  recorders.clear();
  for (auto& record : frame_->Connections()) record->remoteFrame = nullptr;
  for (HWND window : windows) DestroyWindow(window);
}

TEST_F(ConnectRoad, EveryConnectionsMenuItemEndsItsOwnConnection) {
  // More than 20 on purpose: the first twenty items have ids running from 30000 to 30019, and
  // those after them must get other ids that avoid 30031 to 30041.
  constexpr int kConnections = 25;
  std::vector<CISabrel*> controls;
  for (int i = 0; i < kConnections; ++i) {
    // Frames without windows: each goes with its connection.
    auto* remote = new CFrmRemoteControl;
    const std::u16string name = u"Host " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    CISabrel* control = AddLive(name.c_str(), 1, remote);
    remote->AttachControl(control);
    frame_->NotifyConnectionKinds(frame_->FindConnection(control));
    controls.push_back(control);
  }
  auto* disconnect = dynamic_cast<CMFCRibbonButton*>(frame_->Ribbon().FindByID(30702, FALSE, TRUE));
  ASSERT_NE(disconnect, nullptr);
  // The first two entries of the menu are fixed, so 25 connections make 27 and connection i stands
  // at position 2 + i.
  ASSERT_EQ(disconnect->GetSubItemCount(), 2 + kConnections);
  std::vector<UINT> ids;
  for (int i = 0; i < kConnections; ++i) {
    const CMFCRibbonBaseElement* item = disconnect->GetSubItem(2 + i);
    const TGuestConnectionListItem& record = *frame_->Connections()[static_cast<std::size_t>(i)];
    EXPECT_EQ(item->GetText(), CString(record.displayName.GetWide()));
    const UINT id = item->GetID();
    EXPECT_EQ(id, record.commandId);
    if (i < 20) {
      EXPECT_EQ(id, 30000u + static_cast<UINT>(i));
    }
    EXPECT_FALSE(id >= 30031 && id <= 30041) << "no item runs a style command";
    // Checked before the id is added, so a count of 0 means that no earlier item has it. Two items
    // sharing an id would end the wrong connection.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0);
    ids.push_back(id);
  }
  for (int i = 0; i < kConnections; ++i) {
    frame_->SendMessage(WM_COMMAND, ids[static_cast<std::size_t>(i)], 0);
    pgr::ui::PumpMessages();
    for (int j = 0; j < kConnections; ++j) {
      // After item i, the connections 0 to i have been asked once and the rest not at all. With i
      // = 2 that is one call each for 0, 1 and 2 and none for 3 to 24. The records stay in the
      // list throughout, so the ids remain valid.
      EXPECT_EQ(EndSessionTypes(controls[static_cast<std::size_t>(j)]).size(), j <= i ? 1u : 0u)
          << "item " << i << ", connection " << j;
    }
  }
  EXPECT_EQ(EndSessionTypes(controls[24]), std::vector<LONG>{1});
}

// ---- transfer results ----

TEST_F(ConnectRoad, TransferResultsReadAsTheirCodeSays) {
  // The prefix is the text of a string id; 20064 is "Invitation".
  const struct {
    // 2 is a file transfer and 16 a script. A failed script gets the sentence about the script log
    // added, so code 82, whose own text is that sentence, shows it twice.
    DWORD kind;
    // -1 means no prefix. The separating space stays, which is why " File transfer error: 0x63"
    // begins with one.
    int textId;
    // Printed in upper-case hexadecimal where the text shows it: 47 becomes 0x2F. Code 0, 5 and
    // the pending -1 come without the prefix.
    LONG code;
    // -1 means there is no second code. It can change the text as well as extend it: code 80 alone
    // is a file transfer error, 80 with 0x1F is a file IO error.
    LONG extra;
    const char16_t* text;
  } cases[] = {
      {2, 20064, 0, -1, u"Success"},
      {2, 20064, 5, -1, u"Cancelled"},
      {2, 20064, 14, -1, u"Invitation File access right error: 0xE"},
      {2, 20064, 15, -1, u"Invitation File access right error: 0xF"},
      {2, 20064, 16, -1, u"Invitation Timeout"},
      {2, 20064, 17, -1, u"Invitation Command not allowed or supported by Host"},
      {2, 20064, 33, -1, u"Invitation File exist error: 0x21"},
      {2, 20064, 47, -1, u"Invitation File exist error: 0x2F"},
      {2, 20064, 41, -1, u"Invitation File transfer error: 0x29"},
      {2, 20064, 43, -1, u"Invitation File operation error: 0x2B"},
      {2, 20064, 46, -1, u"Invitation File skipped error: 0x2E"},
      {2, 20064, 48, -1, u"Invitation Disk full"},
      {2, 20064, 80, -1, u"Invitation File transfer error: 0x50"},
      {2, 20064, 80, 0x1F, u"Invitation File IO error: 0x50, 0x1F"},
      {2, 20064, 81, 2, u"Invitation Communication error: 0x51, 0x2"},
      {2, 20064, 160, -1, u"Invitation File verification didn't match"},
      {2, 20064, -1, -1, u"Operation pending"},
      {2, -1, 99, -1, u" File transfer error: 0x63"},
      {16, 20064, 0, -1, u"Success"},
      {16, -1, 82, -1,
       u"Script file execution failed. See script log for further information.. Script file "
       u"execution failed. See script log for further information."},
      {16, 20064, 16, -1,
       u"Invitation Timeout. Script file execution failed. See script log for further "
       u"information."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CMainFrame::FormatTransferResult(c.kind, c.textId, c.code, c.extra), CString(c.text))
        << "kind " << c.kind << ", code " << c.code << ", extra " << c.extra;
  }
}

// ---- small services ----

TEST_F(ConnectRoad, AMessageTakesItsTextOrNumberArgument) {
  ModalAnswerer answerer;
  answerer.ExpectMessageBoxText(u"HTTP error 404.", MB_ICONEXCLAMATION,
                                ModalAnswerer::EndWith(IDOK));
  answerer.ExpectMessageBoxText(u"Could not find communication profile: X.", MB_ICONEXCLAMATION,
                                ModalAnswerer::EndWith(IDOK));
  // With a null text the number fills the message, here 404. The next call passes both, and the
  // number is then ignored.
  EXPECT_EQ(frame_->ShowMessage(11302, 20370, MB_ICONEXCLAMATION, nullptr, 404), IDOK);
  EXPECT_EQ(frame_->ShowMessage(20013, 20370, MB_ICONEXCLAMATION, u"X", 404), IDOK)
      << "the text argument wins";
}

TEST_F(ConnectRoad, TheHostedServicesErrorNamesTheFailureAndAsksTheQuestion) {
  // Switches to plain message boxes, the form the answers below are registered for. The setting is
  // not tied to this test, so it is put back at the end.
  SetNimbaraErrorUsesTaskDialog(false);
  ModalAnswerer answerer;
  // The service's own error code wins over the HTTP status it came with.
  answerer.ExpectMessageBox(NimbaraErrorToStringId(31, 2), MB_YESNO | MB_ICONEXCLAMATION,
                            ModalAnswerer::EndWith(IDNO));
  EXPECT_EQ(frame_->ShowNimbaraError(20321, 20301, 200, 31, MB_YESNO | MB_ICONEXCLAMATION, nullptr),
            IDNO);
  answerer.ExpectMessageBox(NimbaraErrorToStringId(408, 2), ModalAnswerer::EndWith(IDOK));
  // With a service error of 0 the HTTP status 408 decides which text is shown. In the call above
  // the status was 200 and the service's 31 was used.
  EXPECT_EQ(frame_->ShowNimbaraError(0, 0, 408, 0, MB_OK, u"desk-pc"), IDOK);
  SetNimbaraErrorUsesTaskDialog(true);
}



TEST_F(ConnectRoad, TheRelativeScriptFolderIsEmptyForTheDefault) {
  CString folder;
  frame_->GetScriptFolder(folder, true);
  EXPECT_TRUE(folder.IsEmpty()) << "a new frame uses the default folder";
  // Uses the same variable again, so the call has to replace its content. The full form names the
  // default folder that the relative form leaves empty.
  frame_->GetScriptFolder(folder, false);
  EXPECT_EQ(folder, CString(frame_->GetScriptFolderDefault().GetWide()));
}

TEST_F(ConnectRoad, AScriptCommandIsRegisteredOnceAndThenRouted) {
  // The category with index 3 is read below, so there have to be at least four.
  ASSERT_GT(frame_->Ribbon().GetCategoryCount(), 3);
  EXPECT_EQ(frame_->Ribbon().FindByID(35007, FALSE, FALSE), nullptr);
  EXPECT_TRUE(frame_->RegisterRibbonCommand(35007));
  ASSERT_NE(frame_->Ribbon().FindByID(35007, FALSE, FALSE), nullptr);
  std::vector<CMFCRibbonBaseElement*> found;
  frame_->Ribbon().GetCategory(3)->GetElementsByID(35007, found);
  EXPECT_EQ(found.size(), 1u);
  // Registering a known command succeeds as well. A caller need not ask first, and true does not
  // tell whether something was added.
  EXPECT_TRUE(frame_->RegisterRibbonCommand(35007));
  // Emptied so that the count below speaks of the second search alone.
  found.clear();
  frame_->Ribbon().GetCategory(3)->GetElementsByID(35007, found);
  EXPECT_EQ(found.size(), 1u) << "known already: not added again";
}

TEST_F(ConnectRoad, TheSupportLogGoesBesideTheUsersConfiguration) {
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(22904, MB_YESNO, ModalAnswerer::EndWith(IDNO));
  // This is the main frame's own control. No connection is open in this test, so the log does not
  // depend on one.
  guest_test::FakeOf fake(frame_->GetControl());
  ASSERT_TRUE(fake);
  fake->ClearCalls();
  frame_->SendMessage(WM_COMMAND, 32788, 0);
  pgr::ui::PumpMessages();
  // The question is answered with No and the log is saved all the same: the answer does not decide
  // whether it is written.
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kMessageBox, 22904), 1);
  const std::vector<std::string> saves = fake.CallsStartingWith("SaveSupportLog(");
  ASSERT_EQ(saves.size(), 1u);
  const std::string folder = fs::path(frame_->GetConfigFilePath()).parent_path().string();
  // Only the beginning is compared, because what follows the operating system's label depends on
  // the machine. The file goes into the folder of the configuration file, and the system
  // information is passed as the second argument.
  EXPECT_EQ(
      saves[0].rfind("SaveSupportLog(" + folder + "/PgrGuestWin.Log, \nOperating system: ", 0), 0u)
      << saves[0];
}

}  // namespace main_frame_connect_test
