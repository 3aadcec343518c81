// Further actions on a connection over the stand-in control: the four user commands by
// their numbers, a program from a pane's request or the run-program dialog, a message read
// from its ".TXT" or ".RTF" file by what the Host takes (a file too large for the control
// refused before anything is allocated), the editor's send and close, the inventory, and
// the script kind this road does not run; each with the row of the multi-Host window.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <random>
#include <vector>

#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/dlg_message.h"
#include "products/winnt/guest/framework/dlg_run_program.h"
#include "products/winnt/guest/framework/dlg_status_multi.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/tests/fake_control_calls.h"
#include "products/winnt/guest/shell/tests/program_frame_fixture.h"
#include "support/test_wait.h"

namespace main_frame_actions_test {

namespace fs = std::filesystem;
using pgr::ui::testing::ModalAnswerer;

class FurtherActions : public guest_test::ProgramFrameTest {
 protected:
  void SetUp() override {
    ProgramFrameTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartFrameOnFrozenClock());
  }
  void TearDown() override {
    while (!frame_->Connections().empty()) {
      TGuestConnectionListItem* record = frame_->Connections().front().get();
      if (record->control != nullptr) {
        frame_->CloseConnection(record->control);
      } else {
        frame_->RemoveConnectionRecord(nullptr);
      }
    }
    ProgramFrameTest::TearDown();
  }

  // An open connection of a multi-Host operation, with its row, as the road leaves it once
  // its void session has started.
  CISabrel* AddLive(DWORD kinds, DWORD allowedKinds = 0) {
    auto* control = new CISabrel(frame_);
    EXPECT_TRUE(control->Create(u"LumawebCtrl", nullptr, WS_CHILD, RECT{0, 0, 150, 50}, frame_,
                                10102, nullptr));
    LONG opened = -1;
    EXPECT_EQ(control->Control()->Open(&opened), S_OK);
    CMainFrame::ConnectionStart start;
    start.address = KxString(u"10.0.0.1");
    start.displayName = KxString(u"Desk 7");
    start.control = control;
    start.multiple = 1;
    TGuestConnectionListItem* record = frame_->AddConnectionRecord(start);
    record->allowedKinds = allowedKinds;
    record->requestedKinds = kinds;  // what the void session stands for
    EXPECT_TRUE(frame_->AddMultiConnectionStatus(record, u"Initializing...",
                                                 static_cast<int>(kinds), -1));
    guest_test::FakeOf(control)->ClearCalls();
    return control;
  }
  const StatusRowRecord* RowOf(CISabrel* control) {
    CDlgStatusMultiConnection* status = frame_->MultiConnectionStatus();
    if (status == nullptr) return nullptr;
    const int row = status->FindRow(frame_->FindConnection(control));
    return row >= 0 ? status->RowAt(row) : nullptr;
  }
  // The status column of the connection's row.
  std::string RowText(CISabrel* control) {
    CDlgStatusMultiConnection* status = frame_->MultiConnectionStatus();
    if (status == nullptr) return "(no window)";
    const int row = status->FindRow(frame_->FindConnection(control));
    if (row < 0) return "(no row)";
    return status->RowStatusText(row).ToUtf8();
  }
  // A composed message's two files under `base`.
  std::string WriteMessage(const std::string& name, const std::string& text,
                           const std::string& rich) {
    const fs::path base = shared_ / name;
    std::ofstream(base.string() + ".TXT", std::ios::binary) << text;
    std::ofstream(base.string() + ".RTF", std::ios::binary) << rich;
    return base.string();
  }
};

TEST_F(FurtherActions, EachUserCommandReachesTheControlByItsNumber) {
  struct Case {
    UINT commandId;
    const char* call;
  } cases[] = {{32885, "ScriptExecuteCommand(0)"},
               {32886, "ScriptExecuteCommand(1)"},
               {32884, "ScriptExecuteCommand(2)"},
               {32887, "ScriptExecuteCommand(3)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandId);
    CISabrel* control = AddLive(64);
    frame_->StartSession(control, 64, c.commandId, nullptr);
    guest_test::FakeOf fake(control);
    EXPECT_EQ(fake.CallsStartingWith("Script"), std::vector<std::string>{c.call});
    EXPECT_EQ(RowText(control), "Executing...");
    EXPECT_EQ(frame_->FindConnection(control)->openKinds & 64, 64u);
    frame_->CloseConnection(control);
  }
}

TEST_F(FurtherActions, AnUnknownCommandIsAnInvalidParameterAndEndsTheKind) {
  CISabrel* control = AddLive(64);
  frame_->StartSession(control, 64, 32999, nullptr);
  guest_test::FakeOf fake(control);
  EXPECT_TRUE(fake.CallsStartingWith("Script").empty());
  const StatusRowRecord* row = RowOf(control);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->state, kStatusRowFailed);
  EXPECT_NE(RowText(control).find("Invalid parameters"), std::string::npos) << RowText(control);
  EXPECT_FALSE(fake.CallsStartingWith("EndSession").empty());
}

TEST_F(FurtherActions, ARunProgramRequestInTheSlotShowsNoDialog) {
  CISabrel* control = AddLive(32);
  ConnectRequest request;
  request.programPath = u"C:\\Tools\\report.exe";
  request.parameters = u"/all /quiet";
  request.runMode = 2;
  ConnectRequest* slot = &request;
  frame_->StartSession(control, 32, 0, &slot);  // no modal answerer: a dialog would fail
  guest_test::FakeOf fake(control);
  EXPECT_EQ(fake.CallsStartingWith("Script"),
            std::vector<std::string>{"ScriptRunProgram(C:\\Tools\\report.exe, /all /quiet, 2)"});
  EXPECT_EQ(RowText(control), "Launching...");
}

TEST_F(FurtherActions, ARunProgramDialogCancelledShowsCancelledAndEndsTheKind) {
  CISabrel* control = AddLive(32);
  ModalAnswerer answers;
  answers.ExpectDialog(IDD_PRM_RUN_PROGRAM, [](HWND dialog) {
    ::SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  frame_->StartSession(control, 32, 0, nullptr);
  guest_test::FakeOf fake(control);
  EXPECT_TRUE(fake.CallsStartingWith("Script").empty());
  EXPECT_EQ(RowText(control), "Cancelled");
  EXPECT_EQ(frame_->FindConnection(control)->openKinds & 32, 0u) << "the kind never opened";
}

TEST_F(FurtherActions, AMessageIsSentAsRichTextOnlyToAHostThatTakesIt) {
  // "caf\xe9" is the system code page's text of "café".
  const std::string base = WriteMessage("message", "caf\xe9 at 5", "{\\rtf1 caf\\'e9 at 5}");
  struct Case {
    const char* what;
    DWORD allowed;
    const char* call;
  } cases[] = {
      {"plain text", 0x400, "ScriptSendMessage(caf\xc3\xa9 at 5, 0)"},
      {"rich text", 0x400 | TGuestConnectionListItem::kAllowedRichText,
       "ScriptSendMessage({\\rtf1 caf\\'e9 at 5}, -1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CISabrel* control = AddLive(1024, c.allowed);
    ConnectRequest request;
    request.messagePath = CString(base.c_str());
    ConnectRequest* slot = &request;
    frame_->StartSession(control, 1024, 0, &slot);
    guest_test::FakeOf fake(control);
    EXPECT_EQ(fake.CallsStartingWith("Script"), std::vector<std::string>{c.call});
    EXPECT_EQ(RowText(control), "Sending...");
    frame_->CloseConnection(control);
  }
}

TEST_F(FurtherActions, AMissingMessageFileIsErrorOneAndEndsTheKind) {
  CISabrel* control = AddLive(1024);
  ConnectRequest request;
  request.messagePath = CString((shared_ / "never-written").string().c_str());
  ConnectRequest* slot = &request;
  frame_->StartSession(control, 1024, 0, &slot);
  guest_test::FakeOf fake(control);
  EXPECT_TRUE(fake.CallsStartingWith("Script").empty());
  const StatusRowRecord* row = RowOf(control);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->state, kStatusRowFailed);
  // The failure ended the action before its kind was open: nothing is left open to wait
  // for a result that never comes.
  EXPECT_EQ(frame_->FindConnection(control)->openKinds & 1024, 0u);
}

// A length + 1 in 32 bits wraps for a 4 GiB file; such files, and any past what the control
// takes, are refused before a buffer is made.
TEST_F(FurtherActions, AMessageFileLargerThanTheControlTakesIsRefusedBeforeAllocating) {
  CISabrel* control = AddLive(1024);
  TGuestConnectionListItem* record = frame_->FindConnection(control);
  struct Case {
    const char* what;
    unsigned long long size;
    bool loads;
  } cases[] = {
      {"4 GiB, whose size + 1 wraps to 0", 0x100000000ull, false},
      {"4 GiB - 1, whose size + 1 wraps to 0", 0xFFFFFFFFull, false},
      {"one past the limit", static_cast<unsigned long long>(CMainFrame::kMaxMessageFileBytes) + 1,
       false},
      {"empty", 0, true},
      {"small", 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = shared_ / "sized";
    {
      std::ofstream(base.string() + ".TXT", std::ios::binary);
    }
    // Sparse: no disk space is used.
    ASSERT_EQ(::truncate((base.string() + ".TXT").c_str(), static_cast<off_t>(c.size)), 0);
    record->request.messagePath = CString(base.string().c_str());
    EXPECT_EQ(frame_->LoadMessageFile(record), c.loads);
    if (c.loads) {
      ASSERT_NE(record->request.data, nullptr);
      EXPECT_EQ(record->request.dataSize, c.size + 1);
      EXPECT_EQ(record->request.data[c.size], 0);
    } else {
      EXPECT_EQ(record->request.data, nullptr);
      EXPECT_EQ(record->request.dataSize, 0u);
    }
  }
}

TEST_F(FurtherActions, AnEditorClosedWithoutSendingEndsTheKindAndTellsNothing) {
  CISabrel* control = AddLive(1024);
  frame_->FindConnection(control)->openKinds = 1024;
  frame_->OnMessageComposed(reinterpret_cast<WPARAM>(control), 0);
  guest_test::FakeOf fake(control);
  EXPECT_TRUE(fake.CallsStartingWith("Script").empty());
  EXPECT_EQ(fake.CallsStartingWith("EndSession"), std::vector<std::string>{"EndSession(5)"});
  const StatusRowRecord* row = RowOf(control);
  ASSERT_NE(row, nullptr);
  EXPECT_NE(row->state, kStatusRowFailed);
}

// The modeless editor: the operator writes and sends; the frame gets the base path, sends
// the message and the files stay the user's alone in the program's private folder.
TEST_F(FurtherActions, TheModelessEditorHandsItsPrivateFilesToTheFrame) {
  CISabrel* control = AddLive(1024);
  frame_->StartSession(control, 1024, 0, nullptr);
  HWND editor = ::FindWindowW(nullptr, u"Compose new message");
  ASSERT_NE(editor, nullptr);
  HWND text = ::GetDlgItem(editor, IDC_MESSAGE_EDITOR);
  ASSERT_NE(text, nullptr);
  ::SendMessageW(text, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"Back at noon"));
  ::SendMessageW(editor, WM_COMMAND, ID_MESSAGE_SEND, 0);
  guest_test::FakeOf fake(control);
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return !fake.CallsStartingWith("ScriptSendMessage").empty();
  }));
  EXPECT_FALSE(::IsWindow(editor));
  EXPECT_EQ(fake.CallsStartingWith("Script"),
            std::vector<std::string>{"ScriptSendMessage(Back at noon, 0)"});
  const CString path = frame_->FindConnection(control)->request.messagePath;
  const fs::path base(path.ToUtf8());
  EXPECT_EQ(base.parent_path().string(), frame_->PrivateTempFolder());
  EXPECT_EQ(base.filename().string().rfind("Zuv", 0), 0u) << base;
  for (const char* extension : {".TXT", ".RTF"}) {
    struct stat facts {};
    ASSERT_EQ(::stat((base.string() + extension).c_str(), &facts), 0) << extension;
    EXPECT_EQ(facts.st_mode & 0777, 0600u) << extension;
  }
}

TEST_F(FurtherActions, TheInventoryIsAskedOfTheControl) {
  CISabrel* control = AddLive(2048);
  frame_->StartSession(control, 2048, 0, nullptr);
  guest_test::FakeOf fake(control);
  EXPECT_EQ(fake.CallsStartingWith("GetInventory"), std::vector<std::string>{"GetInventory(0)"});
  EXPECT_EQ(RowText(control), "Retrieving...");
}

TEST_F(FurtherActions, AScriptOnThisRoadIsReportedWithTheGeneralCodeAndEnded) {
  CISabrel* control = AddLive(16);
  ConnectRequest* slot = nullptr;
  frame_->StartSession(control, 16, 0, &slot);
  delete slot;
  guest_test::FakeOf fake(control);
  const StatusRowRecord* row = RowOf(control);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->state, kStatusRowFailed);
  EXPECT_NE(RowText(control).find("0xFFFFFFFF"), std::string::npos) << RowText(control);
  EXPECT_EQ(fake.CallsStartingWith("EndSession"), std::vector<std::string>{"EndSession(5)"});
}

TEST(MessageEditorLinks, OnlyWebAndMailLinksOpen) {
  struct Case {
    const char16_t* link;
    bool opens;
  } cases[] = {
      {u"https://example.com/a?b=c", true}, {u"HTTP://example.com", true},
      {u"mailto:desk@example.com", true},   {u"file:///etc/passwd", false},
      {u"javascript:alert(1)", false},      {u"smb://server/share", false},
      {u"https:", false},                   {u"https://a b", false},
      {u"/usr/bin/xterm", false},           {u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CDlgMessage::IsOpenableLink(CString(c.link)), c.opens)
        << CString(c.link).ToUtf8();
  }
}

// What the editor writes is what the frame reads and sends: texts of the system code page's
// characters, generated from a seed, go through Send's ".TXT" file and back whole.
TEST_F(FurtherActions, AComposedTextReadsBackAsItWasWritten) {
  CISabrel* control = AddLive(1024);
  TGuestConnectionListItem* record = frame_->FindConnection(control);
  std::mt19937 random(20261230);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::u16string text;
    const int length = 1 + static_cast<int>(random() % 200);
    for (int i = 0; i < length; ++i) {
      // Printable ASCII and Latin-1 letters, which the code page holds one byte each.
      const int pick = static_cast<int>(random() % 120);
      text += pick < 95 ? static_cast<char16_t>(0x20 + pick) : static_cast<char16_t>(0xC0 + (pick - 95));
    }
    auto* editor = new CDlgMessage(nullptr, nullptr, 0, 0, CString(), CString(u"Compose"), FALSE, FALSE, TRUE);
    editor->SetTemporaryFolder(CString(frame_->PrivateTempFolder().c_str()));
    ASSERT_TRUE(editor->Create(IDD_MESSAGE, nullptr));
    editor->Editor().ReplaceSel(text.c_str());
    const HWND window = editor->GetSafeHwnd();
    ::SendMessageW(window, WM_COMMAND, ID_MESSAGE_SEND, 0);
    ASSERT_FALSE(::IsWindow(window)) << "sent and closed";
    // The editor is gone with its window; the files are named by the newest "Zuv" base.
    fs::path newest;
    for (const auto& entry : fs::directory_iterator(frame_->PrivateTempFolder())) {
      if (entry.path().extension().empty() && entry.path().filename().string().rfind("Zuv", 0) == 0 &&
          (newest.empty() || fs::last_write_time(entry) >= fs::last_write_time(newest))) {
        newest = entry.path();
      }
    }
    ASSERT_FALSE(newest.empty());
    record->request.messagePath = CString(newest.string().c_str());
    ASSERT_TRUE(frame_->LoadMessageFile(record));
    EXPECT_EQ(CMainFrame::MessageText(record->request), text);
    for (const char* extension : {"", ".TXT", ".RTF"}) fs::remove(newest.string() + extension);
  }
}

}  // namespace main_frame_actions_test
