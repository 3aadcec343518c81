// The file box window: status reports and results as rows (the Host's names kept inside
// the box folder), the row menu trimmed by the row's state, Open, Save as, Delete and Show
// in folder, the cancel button, keys that do not close it, and its pictures in English and
// German.
#include "products/winnt/guest/panes/dlg_prm_file_box.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>

#include "platform/ui/file_lists.h"
#include "platform/ui/menu_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/show_in_folder.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/testing/shell_recorder.h"
#include "platform/ui/ui_qt.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/tests/dialog_helpers.h"
#include "products/winnt/guest/framework/tests/window_texts.h"
#include "products/winnt/guest/panes/file_box_rules.h"
#include "products/winnt/guest/panes/tests/file_box_fixture.h"
#include "support/ui_screens.h"

namespace dlg_prm_file_box_test {

using file_box_test::FileBoxTest;
using pgr::ui::testing::ChooseMenuItem;
using pgr::ui::testing::ClickResult;
using pgr::ui::testing::DismissMenu;
using pgr::ui::testing::ModalAnswerer;

class FileBoxDialog : public FileBoxTest {
 protected:
  void SetUp() override {
    FileBoxTest::SetUp();
    MakeBox();
  }
  CDlgPrmFileBox::Status Report(int id, int type, const char16_t* name, ULONGLONG size = 0, ULONGLONG left = 0,
                                int flags = 1, int error = 0) {
    CDlgPrmFileBox::Status s;
    s.instance = id;
    s.type = type;
    s.fileName = name;
    s.size = size;
    s.remaining = left;
    s.flags = flags;
    s.error = error;
    return s;
  }
  std::u16string BoxPath(const char* name) const { return (Box() / name).u16string(); }
  // The commands the row's menu shows, in order.
  std::vector<UINT> MenuOf(int row) {
    std::vector<UINT> shown;
    ModalAnswerer answer;
    answer.ExpectMenu(IDR_FILE_BOX_MENU, [&](HWND loop) {
      if (QMenu* menu = pgr::ui::PopupMenuWidget(loop)) {
        for (QAction* action : menu->actions())
          if (!action->isSeparator()) shown.push_back(pgr::ui::MenuActionCommand(action));
      }
      DismissMenu()(loop);
    });
    box_->ShowItemMenu(row);
    return shown;
  }
};

TEST_F(FileBoxDialog, AHostsFileArrivesInTheBoxWithItsProgress) {
  box_->UpdateStatus(Report(4, 3, u"C:\\Users\\tester\\..\\report.txt", 1000, 1000));
  ASSERT_EQ(List().GetCount(), 1);
  const FileBoxItem* item = List().GetItem(0);
  EXPECT_EQ(std::u16string(item->path.GetString()), BoxPath("report.txt"));
  EXPECT_EQ(std::u16string(item->origin.GetString()), u"From: Host");
  EXPECT_FALSE(item->outgoing);

  box_->UpdateStatus(Report(4, 2, u"C:\\Users\\tester\\..\\report.txt", 1000, 750));
  EXPECT_EQ(List().GetItem(0)->progress, 25);
  box_->UpdateStatus(Report(4, 2, u"C:\\Users\\tester\\..\\report.txt", 1000, 9000));
  EXPECT_EQ(List().GetItem(0)->progress, 0);
  box_->UpdateStatus(Report(4, 2, u"C:\\Users\\tester\\..\\report.txt", 1000, 0));
  EXPECT_EQ(List().GetItem(0)->progress, 100);
  // Reports of ids nobody listed change nothing.
  box_->UpdateStatus(Report(99, 2, u"x", 10, 5));
  EXPECT_EQ(List().GetCount(), 1);

  // The engine wrote it; what the box lists never runs as a program.
  const std::u16string received = BoxPath("report.txt");
  std::ofstream(std::filesystem::path(received)) << "text";
  chmod(std::filesystem::path(received).c_str(), 0755);
  box_->AddFile(4, u"%PgrFileBox%\\report.txt", 0);
  struct stat st {};
  ASSERT_EQ(stat(std::filesystem::path(received).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  EXPECT_TRUE(List().GetItem(0)->complete);
}

TEST_F(FileBoxDialog, NamesThatLeaveTheBoxAreRefusedWithAnErrorRow) {
  int id = 5;
  for (const char16_t* name : {u"C:\\x\\..", u"", u"a/.", u"bad\x01name"}) {
    box_->UpdateStatus(Report(id++, 3, name));
  }
  ASSERT_EQ(List().GetCount(), 4);
  for (int row = 0; row < 4; ++row) {
    const FileBoxItem* item = List().GetItem(row);
    EXPECT_EQ(item->errorCode, file_box::kRefusedNameError);
    EXPECT_TRUE(item->path.IsEmpty());  // no command of the row touches a file
    EXPECT_EQ(std::u16string(item->errorText.GetString()),
              u"The Host sent a file name that names no file in the box.");
  }
  // Open, Delete and Show in folder do nothing for such a row.
  pgr::ui::testing::ScopedShellRecorder shell;
  box_->SetCurrentItem(0);
  box_->RunItemCommand(file_box::kCmdOpen);
  EXPECT_TRUE(shell.Requests().empty());
}

TEST_F(FileBoxDialog, AFailedTransferBecomesAnErrorRowAndASuccessNone) {
  box_->AddFile(12, u"%PgrFileBox%\\lost.txt", 0);
  EXPECT_EQ(List().GetCount(), 0);
  box_->AddFile(12, u"%PgrFileBox%\\lost.txt", 16);
  ASSERT_EQ(List().GetCount(), 1);
  EXPECT_EQ(List().GetItem(0)->errorCode, 16);
  EXPECT_EQ(std::u16string(List().GetItem(0)->path.GetString()), BoxPath("lost.txt"));
  EXPECT_EQ(std::u16string(List().GetItem(0)->errorText.GetString()), u"Transfer failed (16)");
}

TEST_F(FileBoxDialog, AFolderRowNamesTheFolderInTheBox) {
  box_->AddFolderItem(u"%PgrFileBox%\\photos\\*.*", u"From: Host", 3);
  ASSERT_EQ(List().GetCount(), 1);
  EXPECT_TRUE(List().GetItem(0)->folder);
  EXPECT_EQ(std::u16string(List().GetItem(0)->path.GetString()), BoxPath("photos"));
  box_->ResetItemProgress(3);
  EXPECT_EQ(List().GetItem(0)->progress, 0);
}

TEST_F(FileBoxDialog, TheRowMenuShowsWhatTheRowsStateAllows) {
  box_->UpdateStatus(Report(1, 3, u"C:\\in.txt"));
  const std::u16string mine = MakeFile("mine.txt");
  List().AddItem(C(mine), u"From: You", nullptr, TRUE, FALSE, 2);
  EXPECT_EQ(MenuOf(0), (std::vector<UINT>{file_box::kCmdDownload, file_box::kCmdClearAll}));
  EXPECT_EQ(box_->CurrentItem(), 0);
  EXPECT_EQ(MenuOf(1), (std::vector<UINT>{file_box::kCmdClearAll}));
  List().SetProgress(0, 100);
  EXPECT_EQ(MenuOf(0), (std::vector<UINT>{file_box::kCmdShowInFolder, file_box::kCmdSaveAs, file_box::kCmdOpen,
                                          file_box::kCmdClear, file_box::kCmdDelete, file_box::kCmdClearAll}));
  List().SetProgress(1, 100);
  EXPECT_EQ(MenuOf(1), (std::vector<UINT>{file_box::kCmdShowInFolder, file_box::kCmdOpen, file_box::kCmdClear,
                                          file_box::kCmdClearAll}));
}

TEST_F(FileBoxDialog, OpenHandsTheFileToTheDesktopAsOneArgument) {
  const std::u16string odd = MakeFile("box/a b; $(rm -rf x).txt");
  box_->UpdateStatus(Report(1, 3, u"C:\\a b; $(rm -rf x).txt"));
  pgr::ui::testing::ScopedShellRecorder shell;
  box_->OpenItem(0);
  EXPECT_TRUE(shell.Requests().empty());  // not complete yet
  List().SetProgress(0, 100);
  box_->OpenItem(0);
  ASSERT_EQ(shell.Requests().size(), 1u);
  EXPECT_EQ(shell.Requests()[0].file, odd);
  EXPECT_EQ(shell.Requests()[0].verb, u"open");
  EXPECT_TRUE(shell.Requests()[0].parameters.empty());
}

TEST_F(FileBoxDialog, ShowInFolderAsksTheDesktopsFileManager) {
  const std::u16string file = MakeFile("box/shown.txt");
  box_->UpdateStatus(Report(1, 3, u"shown.txt"));
  List().SetProgress(0, 100);
  std::vector<std::u16string> shown;
  pgr::ui::SetFolderShower([&](const std::u16string& path) {
    shown.push_back(path);
    return DWORD{0};
  });
  ModalAnswerer answer;
  answer.ExpectMenu(IDR_FILE_BOX_MENU, ChooseMenuItem(file_box::kCmdShowInFolder));
  box_->ShowItemMenu(0);
  guest_test::Pump();
  pgr::ui::SetFolderShower({});
  EXPECT_EQ(shown, (std::vector<std::u16string>{file}));
}

TEST_F(FileBoxDialog, SaveAsCopiesTheFileAndTheRowBecomesTheOperators) {
  const std::u16string file = MakeFile("box/in.txt", "payload");
  box_->UpdateStatus(Report(1, 3, u"in.txt"));
  List().SetProgress(0, 100);
  static std::u16string target;
  target = (Root() / "saved.txt").u16string();
  const auto previous = CDlgPrmFileBox::SetSaveTargetChooser([](CWnd*, const CString& name, CString* out) {
    EXPECT_EQ(std::u16string(name.GetString()), u"in.txt");
    *out = CString(target.c_str());
    return true;
  });
  box_->SetCurrentItem(0);
  box_->RunItemCommand(file_box::kCmdSaveAs);
  CDlgPrmFileBox::SetSaveTargetChooser(previous);
  EXPECT_EQ(guest_test::ReadAll(std::filesystem::path(target)), "payload");
  EXPECT_EQ(std::u16string(List().GetItem(0)->path.GetString()), target);
  EXPECT_TRUE(List().GetItem(0)->outgoing);
}

TEST_F(FileBoxDialog, DeleteAsksAndKeepsTheRowWhenTheDeleteFails) {
  const std::u16string file = MakeFile("box/gone.txt");
  box_->UpdateStatus(Report(1, 3, u"gone.txt"));
  List().SetProgress(0, 100);
  {
    ModalAnswerer answer;
    answer.ExpectMessageBoxText(u"Are you sure you want to delete the file: gone.txt ?", ClickResult(IDNO));
    box_->SetCurrentItem(0);
    box_->RunItemCommand(file_box::kCmdDelete);
  }
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(file)));
  EXPECT_EQ(List().GetCount(), 1);
  std::filesystem::remove(std::filesystem::path(file));
  {
    ModalAnswerer answer;
    answer.ExpectMessageBoxText(u"Are you sure you want to delete the file: gone.txt ?", ClickResult(IDYES));
    answer.ExpectMessageBox(0, MB_OK, ClickResult(IDOK));
    box_->RunItemCommand(file_box::kCmdDelete);
  }
  EXPECT_EQ(List().GetCount(), 1);  // failed: kept
  std::ofstream(std::filesystem::path(file)) << "again";
  {
    ModalAnswerer answer;
    answer.ExpectMessageBoxText(u"Are you sure you want to delete the file: gone.txt ?", ClickResult(IDYES));
    box_->RunItemCommand(file_box::kCmdDelete);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file)));
  EXPECT_EQ(List().GetCount(), 0);
}

TEST_F(FileBoxDialog, TheButtonCancelsOnlyWhileBusyAndKeysDoNotClose) {
  const HWND button = GetDlgItem(box_->m_hWnd, IDC_FILE_BOX_BUTTON);
  EXPECT_EQ(guest_test::Text(button), u"Drop files in box");
  QTest::mouseClick(pgr::ui::WidgetOf(button), Qt::LeftButton);
  EXPECT_EQ(helper_.cancels, 0);
  box_->ShowCancelHint();
  EXPECT_EQ(guest_test::Text(button), u"Click to cancel");
  QTest::mouseClick(pgr::ui::WidgetOf(button), Qt::LeftButton);
  EXPECT_EQ(helper_.cancels, 1);
  EXPECT_FALSE(box_->IsBusy());
  EXPECT_EQ(guest_test::Text(button), u"Transfer cancelling ...");

  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    QTest::keyClick(pgr::ui::WidgetOf(box_->m_hWnd), key);
    EXPECT_TRUE(::IsWindowVisible(box_->m_hWnd));
  }
}

TEST_F(FileBoxDialog, TheClipboardKeysCopyAndPasteFileLists) {
  const std::u16string mine = MakeFile("keys/mine.txt");
  List().AddItem(C(mine), u"From: You", nullptr, TRUE, FALSE, 1);
  List().SetSel(0, TRUE);
  QGuiApplication::clipboard()->setText("before");
  // Keys pass the pre-translation the program's message loop gives them.
  const pgr::ui::LoopPreTranslateScope loop([](void*, MSG* msg) { return AfxPreTranslateMessage(msg) != FALSE; },
                                            nullptr);
  QWidget* list = pgr::ui::WidgetOf(List().m_hWnd);
  ::SetFocus(List().m_hWnd);
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  guest_test::Pump();
  EXPECT_EQ(pgr::ui::ClipboardFiles(), (std::vector<std::u16string>{mine}));
  QGuiApplication::clipboard()->setText("other");
  QTest::keyClick(list, Qt::Key_Insert, Qt::ControlModifier);
  guest_test::Pump();
  EXPECT_EQ(pgr::ui::ClipboardFiles(), (std::vector<std::u16string>{mine}));
  QTest::keyClick(list, Qt::Key_Insert, Qt::ShiftModifier);
  guest_test::Pump();
  QTest::keyClick(list, Qt::Key_V, Qt::ControlModifier);
  guest_test::Pump();
  EXPECT_EQ(helper_.added, (std::vector<std::u16string>{mine, mine}));
}

// The box as the operator sees it mid-exchange: a file coming in, one done, one failed.
void FillForPicture(CDlgPrmFileBox& box, CListFileBox& list) {
  box.UpdateStatus({3, 3, u"C:\\Users\\tester\\Quarterly report.pdf", 1, 0, 4096, 4096});
  box.UpdateStatus({3, 2, u"C:\\Users\\tester\\Quarterly report.pdf", 1, 0, 4096, 2400});
  box.UpdateStatus({4, 3, u"C:\\Users\\tester\\notes.txt", 1, 0, 10, 10});
  list.SetProgress(list.FindById(4), 100);
  box.AddFile(5, u"%PgrFileBox%\\setup.log", 16);
  box.ShowCancelHint();
}

TEST_F(FileBoxDialog, PicturesWithProgressAndErrorRows) {
  box_->MoveWindow(40, 40, 360, 300);
  FillForPicture(*box_, List());
  guest_test::Pump();
  EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(box_->m_hWnd), "guest_file_box_955_en").empty());

  box_.reset();
  GuestLanguageSwitch(1031, [](LANGID) {});
  MakeBox();
  box_->MoveWindow(40, 40, 360, 300);
  FillForPicture(*box_, List());
  guest_test::Pump();
  EXPECT_EQ(guest_test::Text(GetDlgItem(box_->m_hWnd, IDC_FILE_BOX_BUTTON)), u"Zum Abbrechen klicken");
  EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(box_->m_hWnd), "guest_file_box_955_de").empty());
}

}  // namespace dlg_prm_file_box_test
