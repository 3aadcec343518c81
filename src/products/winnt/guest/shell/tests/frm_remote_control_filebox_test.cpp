// The remote-control window's file box on the stand-in control: drops sent to the Host's
// box (files and folders, by Host version), the queue under 4098 with its retry timer, a
// refusal that leaves the running transfer alone, the Host putting and withdrawing files,
// status reports as progress, and the commands that show and hide the box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "products/control/com/aux_objects.h"
#include "products/control/engine/transfer_records.h"
#include "products/winnt/guest/panes/dlg_prm_file_box.h"
#include "products/winnt/guest/panes/file_box_rules.h"
#include "products/winnt/guest/panes/tests/file_box_fixture.h"
#include "products/winnt/guest/shell/tests/rc_frame_fixture.h"

namespace frm_remote_control_filebox_test {

using Frame = CFrmRemoteControl;

class RcFileBox : public guest_test::RcFrameTest {
 protected:
  void SetUp() override {
    RcFrameTest::SetUp();
    folder_ = std::make_unique<file_box_test::ScopedBoxFolder>();
    root_ = folder_->Root();
    ASSERT_NE(MakeFrame(), nullptr);
    rc_->m_hostVersion = file_box::kMinFileBoxHostVersion;
    rc_->m_privileges = 0xFFFFFFFF;
    fake_->ClearCalls();
  }
  void TearDown() override {
    CloseFrame();
    folder_.reset();
    RcFrameTest::TearDown();
  }
  std::u16string MakeFile(const std::string& name) { return folder_->MakeFile(name); }
  static std::string U8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }
  std::vector<std::string> Transfers() {
    std::vector<std::string> picked;
    for (const std::string& call : Calls())
      if (call.rfind("ScriptTransferFile", 0) == 0) picked.push_back(call);
    return picked;
  }
  void HostAction(LONG command, const char16_t* name, LONG mask = 0) {
    QRavix::SabrinFileBoxAction* action = nullptr;
    ASSERT_EQ(QRavix::SabrinFileBoxAction::Create(&action), S_OK);
    KxFileBoxAction record;
    record.values[0] = static_cast<std::uint32_t>(command);
    record.values[1] = static_cast<std::uint32_t>(mask);
    record.fileName = name;
    action->Fill(record, 0);
    rc_->OnFileBoxAction(action);
    action->Release();
  }
  void Status(LONG type, LONG id, const char* name, DWORD size, DWORD left) {
    QRavix::SabrinFileTransferStatus* status = nullptr;
    ASSERT_EQ(QRavix::SabrinFileTransferStatus::Create(&status), S_OK);
    KxTransferStatus record;
    record.subKind = static_cast<std::uint32_t>(type);
    record.flag = 1;
    record.jobValue = static_cast<std::uint32_t>(id);
    record.values[1] = size;
    record.values[3] = left;
    record.text = name;
    status->Fill(record);
    rc_->OnFileTransferStatus(status);
    status->Release();
  }
  CListFileBox& List() { return rc_->GetFileBox()->GetList(); }
  // Drops a file on the box: the id of its new row, -1 when none was listed.
  int Drop(const std::u16string& path) {
    const int before = List().GetCount();
    rc_->GetFileBox()->OnFileDropped(CString(path.c_str()), false);
    return List().GetCount() > before ? List().GetItem(List().GetCount() - 1)->id : -1;
  }

  std::unique_ptr<file_box_test::ScopedBoxFolder> folder_;
  std::filesystem::path root_;
};

TEST_F(RcFileBox, ADroppedFileAndFolderGoToTheHostsBox) {
  rc_->ShowFileBox();
  const std::u16string file = MakeFile("send/report.txt");
  const std::u16string folder = (root_ / "send").u16string();
  EXPECT_EQ(rc_->AddFile(CString(file.c_str())), 1);
  EXPECT_TRUE(rc_->GetFileBox()->IsBusy());
  // While it runs the folder waits; the first one's end starts it.
  EXPECT_EQ(rc_->AddFile(CString(folder.c_str())), 2);
  EXPECT_EQ(Transfers().size(), 1u);
  rc_->OnScriptOperationResult(0, 1);
  EXPECT_EQ(Transfers(), (std::vector<std::string>{
                             "ScriptTransferFile(" + U8(file) + ", %PgrFileBox%\\report.txt, -1, 1)",
                             "ScriptTransferFile(" + U8(folder) + "/*.*, %PgrFileBox%\\send\\*.*, -1, 2)",
                         }));
  // Nothing to send: no transfer, no id.
  EXPECT_EQ(rc_->AddFile(CString((root_ / "missing").u16string().c_str())), -1);
  EXPECT_EQ(Transfers().size(), 2u);

  // An older Host keeps its box in its temporary folder.
  rc_->OnScriptOperationResult(0, 2);
  rc_->m_hostVersion = file_box::kMinFileBoxHostVersion - 1;
  EXPECT_EQ(rc_->AddFile(CString(file.c_str())), 3);
  EXPECT_EQ(Transfers().back(), "ScriptTransferFile(" + U8(file) + ", %TEMP%\\report.txt, -1, 3)");
  // What such a Host sends lands in the Guest's temporary folder, and its row says so.
  HostAction(1, u"C:\\Temp\\old.txt");
  Status(3, 4, "C:\\Temp\\old.txt", 10, 10);
  const FileBoxItem* item = List().GetItem(List().FindById(4));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(std::u16string(item->path.GetString()),
            std::u16string(file_box::LocalFolderFor(0).GetString()) + u"/old.txt");
}

TEST_F(RcFileBox, AQueuedTransferStartsAfterTheResultOrOnTheRetryTimer) {
  rc_->ShowFileBox();
  const std::u16string a = MakeFile("a.txt");
  const std::u16string b = MakeFile("b.txt");
  ASSERT_EQ(Drop(a), 1);
  fake_->SetResult("ScriptTransferFile", 4098);
  ASSERT_EQ(Drop(b), 2);
  EXPECT_EQ(rc_->FileBoxQueueLength(), 1u);
  ASSERT_NE(rc_->FileBoxTransferInProgress(), nullptr);
  EXPECT_EQ(rc_->FileBoxTransferInProgress()->m_id, 1);

  // The first ends while the control is still busy: the second waits for the timer.
  fake_->ClearCalls();
  rc_->OnScriptOperationResult(0, 1);
  EXPECT_EQ(Transfers().size(), 1u);
  EXPECT_EQ(rc_->FileBoxTransferInProgress(), nullptr);
  EXPECT_EQ(rc_->FileBoxQueueLength(), 1u);
  EXPECT_EQ(List().GetItem(List().FindById(1))->progress, 100);

  fake_->SetResult("ScriptTransferFile", 0);
  pgr::sys::AdvanceTickForTest(Frame::kFileBoxRetryPeriod);
  pgr::ui::PumpMessages();
  EXPECT_EQ(Transfers().size(), 2u);
  ASSERT_NE(rc_->FileBoxTransferInProgress(), nullptr);
  EXPECT_EQ(rc_->FileBoxTransferInProgress()->m_id, 2);
  EXPECT_EQ(rc_->FileBoxQueueLength(), 0u);

  // Its result empties the queue: the button offers drops again.
  rc_->OnScriptOperationResult(0, 2);
  EXPECT_FALSE(rc_->GetFileBox()->IsBusy());
  fake_->ClearCalls();
  pgr::sys::AdvanceTickForTest(3 * Frame::kFileBoxRetryPeriod);
  pgr::ui::PumpMessages();
  EXPECT_TRUE(Transfers().empty());
}

TEST_F(RcFileBox, ARefusedTransferBecomesAnErrorRowAndLeavesTheOthersAlone) {
  rc_->ShowFileBox();
  const std::u16string a = MakeFile("a.txt");
  const std::u16string b = MakeFile("b.txt");
  const std::u16string c = MakeFile("c.txt");
  ASSERT_EQ(Drop(a), 1);
  ASSERT_EQ(Drop(b), 2);
  ASSERT_EQ(Drop(c), 3);
  EXPECT_EQ(rc_->FileBoxQueueLength(), 2u);

  // A result for another id does not end the running transfer.
  rc_->OnScriptOperationResult(0, 9);
  ASSERT_NE(rc_->FileBoxTransferInProgress(), nullptr);
  EXPECT_EQ(rc_->FileBoxTransferInProgress()->m_id, 1);

  // The control refuses the next one: its row shows why, and the one after it starts.
  fake_->SetResult("ScriptTransferFile", 87);
  rc_->OnScriptOperationResult(0, 1);
  EXPECT_EQ(List().GetItem(List().FindById(2))->errorCode, 87);
  EXPECT_EQ(List().GetItem(List().FindById(3))->errorCode, 87);
  EXPECT_EQ(rc_->FileBoxQueueLength(), 0u);
  EXPECT_FALSE(rc_->GetFileBox()->IsBusy());

  // A control that stays busy (its last script winding down, or no session) is asked
  // again each second, and after thirty answers the transfer counts as refused.
  fake_->SetResult("ScriptTransferFile", 4101);
  const std::u16string d = MakeFile("d.txt");
  ASSERT_EQ(Drop(d), 4);
  EXPECT_EQ(rc_->FileBoxQueueLength(), 1u);
  for (int second = 0; second < 40 && rc_->FileBoxQueueLength() > 0; ++second) {
    pgr::sys::AdvanceTickForTest(Frame::kFileBoxRetryPeriod);
    pgr::ui::PumpMessages();
  }
  EXPECT_EQ(rc_->FileBoxQueueLength(), 0u);
  EXPECT_EQ(List().GetItem(List().FindById(4))->errorCode, 4101);
}

TEST_F(RcFileBox, TheHostPutsAFileUnderItsLastNameOnly) {
  HostAction(1, u"C:\\Users\\tester\\..\\..\\Windows\\notes.txt");
  ASSERT_NE(rc_->GetFileBox(), nullptr);
  EXPECT_TRUE(rc_->GetSessionFlags() & Frame::kFlagFileBoxShown);
  EXPECT_EQ(Transfers(), (std::vector<std::string>{
                             "ScriptTransferFile(C:\\Users\\tester\\..\\..\\Windows\\notes.txt, "
                             "%PgrFileBox%\\notes.txt, 0, 1)"}));
  rc_->OnScriptOperationResult(0, 1);
  // A leading '/' turns into '\' on the Host's side of the name.
  HostAction(1, u"/sdcard/Download/photos", 1);
  EXPECT_EQ(Transfers().back(), "ScriptTransferFile(/sdcard/Download/photos/*.*, %PgrFileBox%\\photos\\*.*, 0, 2)");
  EXPECT_EQ(List().GetCount(), 1);  // the folder's row (the file has none: no status came)
  EXPECT_EQ(std::u16string(List().GetItem(0)->path.GetString()), (root_ / "box" / "photos").u16string());

  // Names that would leave the box start nothing and show an error row.
  fake_->ClearCalls();
  HostAction(1, u"C:\\x\\..");
  HostAction(1, u"");
  HostAction(1, u"evil\x01");
  EXPECT_TRUE(Transfers().empty());
  EXPECT_EQ(List().GetCount(), 4);
  EXPECT_EQ(List().GetItem(3)->errorCode, file_box::kRefusedNameError);
}

TEST_F(RcFileBox, TheHostWithdrawingTheRunningFileCancelsItsRow) {
  HostAction(1, u"C:\\box\\big.iso");
  Status(3, 1, "C:\\box\\big.iso", 4000, 4000);
  ASSERT_EQ(List().GetCount(), 1);
  Status(2, 1, "C:\\box\\big.iso", 4000, 1000);
  EXPECT_EQ(List().GetItem(0)->progress, 75);

  HostAction(2, u"C:\\box\\other.iso");  // another file: nothing
  EXPECT_EQ(List().GetItem(0)->errorCode, 0);
  HostAction(2, u"/box/BIG.ISO");
  EXPECT_EQ(List().GetItem(0)->errorCode, 5);
  EXPECT_EQ(std::u16string(List().GetItem(0)->errorText.GetString()), std::u16string(u"Cancelled"));
  // What the copy still reports, and its result, leave the row as it is.
  Status(2, 1, "C:\\box\\big.iso", 4000, 0);
  EXPECT_EQ(List().GetItem(0)->progress, -1);
  rc_->OnScriptOperationResult(0, 1);
  EXPECT_EQ(List().GetItem(0)->errorCode, 5);
  EXPECT_FALSE(List().GetItem(0)->complete);
}

TEST_F(RcFileBox, TheCancelButtonLeavesTheTransferRunningAndTheQueueMoving) {
  rc_->ShowFileBox();
  ASSERT_EQ(Drop(MakeFile("a.txt")), 1);
  ASSERT_EQ(Drop(MakeFile("b.txt")), 2);
  const HWND button = GetDlgItem(rc_->GetFileBox()->m_hWnd, IDC_FILE_BOX_BUTTON);
  rc_->GetFileBox()->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_FILE_BOX_BUTTON, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(button));
  CString text;
  ::GetWindowTextW(button, text.GetBuffer(64), 64);
  text.ReleaseBuffer();
  EXPECT_EQ(std::u16string(text.GetString()), u"Drop files in box");
  ASSERT_NE(rc_->FileBoxTransferInProgress(), nullptr);
  EXPECT_EQ(rc_->FileBoxTransferInProgress()->m_id, 1);
  rc_->OnScriptOperationResult(0, 1);
  ASSERT_NE(rc_->FileBoxTransferInProgress(), nullptr);
  EXPECT_EQ(rc_->FileBoxTransferInProgress()->m_id, 2);
}

TEST_F(RcFileBox, TheCommandsShowAndHideTheBox) {
  rc_->SendMessage(WM_COMMAND, 32899, 0);
  ASSERT_NE(rc_->GetFileBox(), nullptr);
  EXPECT_TRUE(::IsWindowVisible(rc_->GetFileBox()->m_hWnd));
  EXPECT_TRUE(rc_->GetSessionFlags() & Frame::kFlagFileBoxShown);
  CString title;
  rc_->GetFileBox()->GetWindowText(title);
  EXPECT_EQ(std::u16string(title.GetString()).find(u" - File Box") != std::u16string::npos, true);
  // Closing the box asks the window to hide it.
  rc_->GetFileBox()->SendMessage(WM_CLOSE);
  pgr::ui::PumpMessages();
  EXPECT_FALSE(::IsWindowVisible(rc_->GetFileBox()->m_hWnd));
  EXPECT_FALSE(rc_->GetSessionFlags() & Frame::kFlagFileBoxShown);
  rc_->SendMessage(WM_COMMAND, 32899, 0);
  EXPECT_TRUE(::IsWindowVisible(rc_->GetFileBox()->m_hWnd));
  rc_->SendMessage(WM_COMMAND, 32899, 0);
  EXPECT_FALSE(::IsWindowVisible(rc_->GetFileBox()->m_hWnd));
}

}  // namespace frm_remote_control_filebox_test
