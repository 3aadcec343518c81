// The phonebook's CSV dialogs and the connection-properties sheet, driven as a user would:
// what the export dialog shows for its source, when it lets the user export, the main
// frame's export and import through the dialogs with their result lists, and the sheet
// the import dialog opens on its connection properties.

#include "products/winnt/guest/framework/dlg_phonebook_csv.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "lib/kx/kx_phonebook_csv.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "platform/sys/folders.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/testing/shell_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/framework/prs_cfg_conprop.h"
#include "support/ui_screens.h"
#include "window_texts.h"

namespace fs = std::filesystem;

namespace {

using guest_test::Checked;
using guest_test::Click;
using guest_test::ReadAll;
using guest_test::Text;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ClickControl;
using pgr::ui::testing::ModalAnswerer;

std::u16string FromUtf8(const std::string& text) {
  return std::u16string(CString(text.c_str()).GetString());
}

// Replaces the edit's text by typing, as a user selecting all and typing over it.
void TypeInto(HWND dialog, int id, const std::string& text) {
  QWidget* edit = WidgetOf(GetDlgItem(dialog, id));
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, QString::fromStdString(text));
}

// The sheet's page window that is shown.
HWND PageOf(HWND sheet) {
  return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

// The result list's messages: a message too wide for the list goes on over indented rows,
// which are joined here to the row they continue.
std::vector<std::u16string> ListItems(HWND list) {
  std::vector<std::u16string> items;
  const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    std::u16string item(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)), u'\0');
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item.data()));
    const size_t text = item.find_first_not_of(u' ');
    if (!items.empty() && text != 0 && text != std::u16string::npos) {
      items.back() += item.substr(text);
    } else {
      items.push_back(item);
    }
  }
  return items;
}

// An entry file with the connection texts, a login and the actions set as given.
void WriteEntry(const fs::path& path, const std::string& address, const std::string& description,
                bool locked = false) {
  fs::create_directories(path.parent_path());
  PhonebookEntry entry;
  entry.Load(static_cast<const char*>(nullptr), nullptr, false);
  ASSERT_TRUE(entry.SetAddress(KxString(address.c_str(), true)));
  ASSERT_TRUE(entry.SetDescription(KxString(description.c_str(), true)));
  ASSERT_TRUE(entry.SetComment(KxString("kept comment", true)));
  ASSERT_TRUE(entry.SetLogin(KxString("operator", true), KxPasswordString(u"s3cret"),
                             KxString("LAB", true), false));
  ASSERT_TRUE(entry.SetKeyboardLocked(locked));
  ASSERT_TRUE(entry.Save(path.string().c_str(), false));
}

class GuestPhonebookCsv : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    ASSERT_TRUE(CMainFrame::GetPhonebookFolder(root_, true));
    for (const auto& item : fs::directory_iterator(root_)) fs::remove_all(item.path());
    work_ = fs::path(root_).parent_path() / "csv-work";
    fs::remove_all(work_);
    fs::create_directories(work_);
    fs::remove(CMainFrame::GetConnectionPropertiesPath(true));
    CMainFrame::InstallPhonebookMessages();
  }
  void TearDown() override {
    CMainFrame::RemovePhonebookMessages();
    GuestResourcesTest::TearDown();
  }

  std::string root_;
  fs::path work_;
};

TEST(PhonebookRelativeLabel, TheRootIsNamedAndPathsInsideLoseIt) {
  struct Case {
    const char16_t* path;
    const char16_t* root;
    const char16_t* shown;
  } cases[] = {
      {u"/d/Phonebook", u"/d/Phonebook", u"<Phonebook>"},
      {u"/d/Phonebook/", u"/d/Phonebook", u"<Phonebook>"},
      {u"/d/Phonebook/Team/Sub", u"/d/Phonebook/", u"Team/Sub"},
      {u"C:\\Data\\Phonebook\\Team\\a.rzp", u"C:\\Data\\Phonebook", u"Team\\a.rzp"},
      // Only a whole folder name is the root's: a sibling with a longer name is not.
      {u"/d/Phonebook2/a.rzp", u"/d/Phonebook", u"/d/Phonebook2/a.rzp"},
      {u"/elsewhere/a.rzp", u"/d/Phonebook", u"/elsewhere/a.rzp"},
      {u"/d/Phonebook", u"", u"/d/Phonebook"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PhonebookRelativeLabel(c.path, c.root, u"Phonebook").str(), c.shown);
  }
}

TEST(PhonebookStripTrailingSeparators, CutsTheTrailingRunOfEitherSeparator) {
  const struct {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"C:\\Phonebook\\", u"C:\\Phonebook"},
      {u"/home/u/Phonebook///", u"/home/u/Phonebook"},
      {u"/home/u/Phone\\/\\", u"/home/u/Phone"},
      {u"/home/u/Phonebook", u"/home/u/Phonebook"},
      {u"a/b\\c", u"a/b\\c"},
      {u"", u""},
      {u"///", u""},
  };
  for (const auto& c : cases) {
    std::u16string text = c.in;
    StripTrailingSeparators(text);
    EXPECT_EQ(text, c.out) << CString(c.in).ToUtf8();
  }
}

TEST(PhonebookCsvExtension, OnlyANameWithoutExtensionGetsCsv) {
  struct Case {
    const char16_t* chosen;
    const char16_t* result;
  } cases[] = {
      {u"/home/u/book", u"/home/u/book.csv"},
      {u"/home/u/book.csv", u"/home/u/book.csv"},
      {u"/home/u/book.txt", u"/home/u/book.txt"},
      {u"/home/u.d/book", u"/home/u.d/book.csv"},   // the folder's dot is no extension
      {u"/home/u/.book", u"/home/u/.book.csv"},      // nor is a leading one
      {u"C:\\u\\book", u"C:\\u\\book.csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithCsvExtension(c.chosen).str(), c.result);
}

TEST_F(GuestPhonebookCsv, TheExportLabelNamesTheSourceAndSubfoldersOnlyForAFolder) {
  fs::create_directories(fs::path(root_) / "Team" / "Sub");
  WriteEntry(fs::path(root_) / "Team" / "a.rzp", "h1", "A");
  const fs::path outside = work_ / "b.rzp";
  WriteEntry(outside, "h2", "B");
  struct Case {
    std::string source;
    std::u16string label;
    bool folder;
  } cases[] = {
      {root_, u"Exporting folder: <Phonebook>", true},
      {root_ + "/Team/Sub", u"Exporting folder: Team/Sub", true},
      {root_ + "/Team/a.rzp", u"Exporting file: Team/a.rzp", false},
      {outside.string(), u"Exporting file: " + FromUtf8(outside.string()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    CDlgPhonebookExport dialog;
    dialog.SetSourcePath(CString(c.source.c_str()));
    dialog.SetPhonebookRoot(CString(root_.c_str()));
    dialog.SetCsvPath(u"/tmp/out.csv");
    dialog.SetIncludeSubfolders(true);
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_PHONEBOOK_EXPORT, [&](HWND window) {
      EXPECT_EQ(Text(window), u"Export Phonebook Records");
      EXPECT_EQ(Text(GetDlgItem(window, IDC_PBEXPORT_SOURCE)), c.label);
      EXPECT_EQ(Text(GetDlgItem(window, IDC_PBEXPORT_CSV_PATH)), u"/tmp/out.csv");
      EXPECT_TRUE(Checked(window, IDC_PBEXPORT_SUBFOLDERS));
      EXPECT_EQ(IsWindowEnabled(GetDlgItem(window, IDC_PBEXPORT_SUBFOLDERS)) != FALSE, c.folder);
      EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, IDC_PBEXPORT_EXPORT)));
      Click(window, IDC_PBEXPORT_EXPORT);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.IsSourceFolder(), c.folder);
    // A file has no subfolders, whatever the preset said.
    EXPECT_EQ(dialog.GetIncludeSubfolders(), c.folder);
  }
}

TEST_F(GuestPhonebookCsv, ExportIsPossibleOnlyWhileTheCsvPathIsLongerThanThreeCharacters) {
  CDlgPhonebookExport dialog;
  dialog.SetSourcePath(CString(root_.c_str()));
  dialog.SetPhonebookRoot(CString(root_.c_str()));
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PHONEBOOK_EXPORT, [&](HWND window) {
    const HWND exportButton = GetDlgItem(window, IDC_PBEXPORT_EXPORT);
    const HWND subfolders = GetDlgItem(window, IDC_PBEXPORT_SUBFOLDERS);
    const HWND edit = GetDlgItem(window, IDC_PBEXPORT_CSV_PATH);
    EXPECT_FALSE(IsWindowEnabled(exportButton));  // empty
    QTest::keyClicks(WidgetOf(edit), "a.c");
    EXPECT_FALSE(IsWindowEnabled(exportButton));  // three characters
    EXPECT_FALSE(IsWindowEnabled(subfolders));
    // Enter presses the default button, which must not export now.
    QTest::keyClick(WidgetOf(edit), Qt::Key_Return);
    EXPECT_TRUE(IsWindow(window));
    QTest::keyClicks(WidgetOf(edit), "s");
    EXPECT_TRUE(IsWindowEnabled(exportButton));
    EXPECT_TRUE(IsWindowEnabled(subfolders));
    QTest::keyClick(WidgetOf(edit), Qt::Key_Backspace);
    EXPECT_FALSE(IsWindowEnabled(exportButton));
    QTest::keyClicks(WidgetOf(edit), "sv");
    guest_test::ClickBox(subfolders);
    guest_test::ClickBox(GetDlgItem(window, IDC_PBEXPORT_PASSWORDS));
    Click(window, IDC_PBEXPORT_EXPORT);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.GetCsvPath().str(), u"a.csv");
  EXPECT_TRUE(dialog.GetIncludeSubfolders());
  EXPECT_TRUE(dialog.GetExportPasswords());

  CDlgPhonebookExport cancelled;
  cancelled.SetCsvPath(u"/tmp/x.csv");
  answerer.ExpectDialog(IDD_PHONEBOOK_EXPORT, ClickControl(IDCANCEL));
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  EXPECT_EQ(cancelled.GetCsvPath().str(), u"/tmp/x.csv");
}

// The file dialogs as the user meets them: the filter, the name typed without extension,
// the overwrite question, and Cancel leaving the path as it was.
TEST_F(GuestPhonebookCsv, SelectAsksForTheCsvFileAndAddsItsExtension) {
  std::ofstream(work_ / "old.csv") << "x";
  std::ofstream(work_ / "notes.txt") << "x";
  CDlgPhonebookExport dialog;
  dialog.SetSourcePath(CString(root_.c_str()));
  dialog.SetPhonebookRoot(CString(root_.c_str()));
  dialog.SetCsvPath(CString((work_ / "start.csv").string().c_str()));
  int overwriteQuestions = 0;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PHONEBOOK_EXPORT, [&](HWND window) {
    const HWND edit = GetDlgItem(window, IDC_PBEXPORT_CSV_PATH);
    Click(window, IDC_PBEXPORT_SELECT);  // a new name: no question, ".csv" added
    EXPECT_EQ(Text(edit), FromUtf8((work_ / "book.csv").string()));
    Click(window, IDC_PBEXPORT_SELECT);  // an existing one: asked, No, then Cancel
    EXPECT_EQ(Text(edit), FromUtf8((work_ / "book.csv").string()));
    Click(window, IDC_PBEXPORT_SELECT);  // asked again, Yes
    EXPECT_EQ(Text(edit), FromUtf8((work_ / "old.csv").string()));
    EXPECT_EQ(overwriteQuestions, 2);
    Click(window, IDC_PBEXPORT_EXPORT);
  });
  answerer.ExpectDialog(kFileDialogTemplateId, [&](HWND files) {
    EXPECT_EQ(Text(GetDlgItem(files, kFileDlgName)), u"start.csv");
    EXPECT_EQ(Text(GetDlgItem(files, kFileDlgFolder)), FromUtf8(work_.string()));
    EXPECT_EQ(guest_test::ComboItems(GetDlgItem(files, kFileDlgType)),
              (std::vector<std::u16string>{u"CSV Files (*.csv)", u"All Files (*.*)"}));
    SetDlgItemTextW(files, kFileDlgName, u"book");
    Click(files, IDOK);
  });
  answerer.ExpectDialog(kFileDialogTemplateId, [&](HWND files) {
    EXPECT_EQ(Text(GetDlgItem(files, kFileDlgName)), u"book.csv");
    SetDlgItemTextW(files, kFileDlgName, u"old");
    Click(files, IDOK);
    EXPECT_TRUE(IsWindowVisible(files));  // No keeps the dialog
    Click(files, IDCANCEL);
  });
  answerer.ExpectDialog(kFileDialogTemplateId, [&](HWND files) {
    SetDlgItemTextW(files, kFileDlgName, u"old");
    Click(files, IDOK);
  });
  answerer.ExpectMessageBox(kFileDlgMsgOverwrite, [&](HWND box) {
    ++overwriteQuestions;
    pgr::ui::testing::ClickResult(IDNO)(box);
  });
  answerer.ExpectMessageBox(kFileDlgMsgOverwrite, [&](HWND box) {
    ++overwriteQuestions;
    pgr::ui::testing::ClickResult(IDYES)(box);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.GetCsvPath().str(), FromUtf8((work_ / "old.csv").string()));
}

TEST_F(GuestPhonebookCsv, BrowseOpensAnExistingCsvFile) {
  std::ofstream(work_ / "hosts.csv") << "x";
  CDlgPhonebookImport dialog;
  dialog.SetTemplatePath(u"/nowhere/ConProp.xml");
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PHONEBOOK_IMPORT, [&](HWND window) {
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_PBIMPORT_IMPORT)));
    TypeInto(window, IDC_PBIMPORT_CSV_PATH, (work_ / "x").string());
    Click(window, IDC_PBIMPORT_BROWSE);
    EXPECT_EQ(Text(GetDlgItem(window, IDC_PBIMPORT_CSV_PATH)),
              FromUtf8((work_ / "hosts.csv").string()));
    Click(window, IDC_PBIMPORT_IMPORT);
  });
  answerer.ExpectDialog(kFileDialogTemplateId, [&](HWND files) {
    // A missing file cannot be opened: the dialog says so and stays.
    SetDlgItemTextW(files, kFileDlgName, u"missing");
    Click(files, IDOK);
    EXPECT_TRUE(IsWindowVisible(files));
    SetDlgItemTextW(files, kFileDlgName, u"hosts");
    Click(files, IDOK);
  });
  answerer.ExpectMessageBox(kFileDlgMsgFileNotFound, pgr::ui::testing::ClickResult(IDOK));
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.GetCsvPath().str(), FromUtf8((work_ / "hosts.csv").string()));
}

// Export through the main frame, then import of that file into an emptied phonebook: the
// result lists count both ways, and the damaged entry is reported by name, not by a box.
TEST_F(GuestPhonebookCsv, ExportThenImportRoundTripThroughTheDialogs) {
  WriteEntry(fs::path(root_) / "Office.rzp", "office.example", "Office");
  WriteEntry(fs::path(root_) / "Team" / "Lab, east.rzp", "10.0.0.7", "Lab, east");
  const fs::path damaged = fs::path(root_) / "Team" / "Broken.rzp";
  std::ofstream(damaged) << "<not a phonebook entry";
  const fs::path csv = work_ / "book.csv";

  CMainFrame frame;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PHONEBOOK_EXPORT, [&](HWND window) {
    EXPECT_EQ(Text(GetDlgItem(window, IDC_PBEXPORT_SOURCE)), u"Exporting folder: <Phonebook>");
    TypeInto(window, IDC_PBEXPORT_CSV_PATH, csv.string());
    guest_test::ClickBox(GetDlgItem(window, IDC_PBEXPORT_SUBFOLDERS));
    Click(window, IDC_PBEXPORT_EXPORT);
  });
  answerer.ExpectDialog(IDD_PHONEBOOK_EXPORT_RESULT, [&](HWND window) {
    EXPECT_EQ(Text(window), u"Phonebook Export Result");
    EXPECT_EQ(Text(GetDlgItem(window, IDC_PBRESULT_TEXT)),
              u"Result:\n   Records exported: 2\n   Records failed: 1");
    EXPECT_EQ(ListItems(GetDlgItem(window, IDC_PBRESULT_LIST)),
              std::vector<std::u16string>{u"Unable to read connection properties: " +
                                          FromUtf8(damaged.string())});
    Click(window, IDOK);
  });
  frame.OnExportPhonebookCsv();
  const std::string written = ReadAll(csv);
  ASSERT_EQ(written.rfind("\xEF\xBB\xBF" "FolderPath,HostName,", 0), 0u);
  EXPECT_NE(written.find("Team,10.0.0.7,"), std::string::npos);
  EXPECT_NE(written.find(",\"Lab, east\","), std::string::npos);

  // Into an empty phonebook again; the CSV path is preset with the one just used.
  for (const auto& item : fs::directory_iterator(root_)) fs::remove_all(item.path());
  answerer.ExpectDialog(IDD_PHONEBOOK_IMPORT, [&](HWND window) {
    EXPECT_EQ(Text(GetDlgItem(window, IDC_PBIMPORT_CSV_PATH)), FromUtf8(csv.string()));
    Click(window, IDC_PBIMPORT_IMPORT);
  });
  answerer.ExpectDialog(IDD_PHONEBOOK_IMPORT_RESULT, [&](HWND window) {
    EXPECT_EQ(Text(window), u"Phonebook Import Result");
    EXPECT_EQ(Text(GetDlgItem(window, IDC_PBRESULT_TEXT)),
              u"Result:\n   Records imported: 2\n   Records failed: 0");
    EXPECT_TRUE(ListItems(GetDlgItem(window, IDC_PBRESULT_LIST)).empty());
    Click(window, IDOK);
  });
  frame.OnImportPhonebookCsv();
  PhonebookEntry lab(KxString((fs::path(root_) / "Team" / "Lab, east.rzp").string().c_str(), true),
                     false);
  ASSERT_TRUE(lab.IsLoaded());
  EXPECT_EQ(std::string(lab.GetAddress().GetUtf8()), "10.0.0.7");
  EXPECT_EQ(std::string(lab.GetComment().GetUtf8()), "kept comment");
  EXPECT_TRUE(fs::exists(fs::path(root_) / "Office.rzp"));
}

TEST_F(GuestPhonebookCsv, AFailedImportSaysWhyAndLosesNothing) {
  WriteEntry(fs::path(root_) / "Office.rzp", "office.example", "Office");
  const std::string before = ReadAll(fs::path(root_) / "Office.rzp");
  const fs::path missing = work_ / "missing.csv";
  const fs::path unterminated = work_ / "bad.csv";
  std::ofstream(unterminated, std::ios::binary) << "FolderPath,HostName\r\n,Office\r\n,\"open\r\n";
  struct Case {
    fs::path csv;
    std::u16string message;
  } cases[] = {
      {missing, u"Unable to open CSV file: " + FromUtf8(missing.string())},
      {unterminated, u"Line 3: quoted fields cannot contain line breaks"},
  };
  CMainFrame frame;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv.string());
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_PHONEBOOK_IMPORT, [&](HWND window) {
      const HWND importButton = GetDlgItem(window, IDC_PBIMPORT_IMPORT);
      TypeInto(window, IDC_PBIMPORT_CSV_PATH, "");
      EXPECT_FALSE(IsWindowEnabled(importButton));
      TypeInto(window, IDC_PBIMPORT_CSV_PATH, c.csv.string());
      EXPECT_TRUE(IsWindowEnabled(importButton));
      Click(window, IDC_PBIMPORT_IMPORT);
    });
    answerer.ExpectDialog(IDD_PHONEBOOK_IMPORT_RESULT, [&](HWND window) {
      EXPECT_EQ(Text(GetDlgItem(window, IDC_PBRESULT_TEXT)),
                u"Result:\n   Records imported: 0\n   Records failed: 1");
      EXPECT_EQ(ListItems(GetDlgItem(window, IDC_PBRESULT_LIST)),
                std::vector<std::u16string>{c.message});
      Click(window, IDOK);
    });
    frame.OnImportPhonebookCsv();
    EXPECT_EQ(ReadAll(fs::path(root_) / "Office.rzp"), before);
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(root_), {}), 1);
  }
}

TEST_F(GuestPhonebookCsv, AnUnwritableTargetIsAFailureNotASuccess) {
  WriteEntry(fs::path(root_) / "Office.rzp", "office.example", "Office");
  const fs::path target = work_ / "no-such-folder" / "book.csv";
  CMainFrame frame;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PHONEBOOK_EXPORT, [&](HWND window) {
    TypeInto(window, IDC_PBEXPORT_CSV_PATH, target.string());
    Click(window, IDC_PBEXPORT_EXPORT);
  });
  answerer.ExpectDialog(IDD_PHONEBOOK_EXPORT_RESULT, [&](HWND window) {
    EXPECT_EQ(Text(GetDlgItem(window, IDC_PBRESULT_TEXT)),
              u"Result:\n   Records exported: 0\n   Records failed: 1");
    const auto items = ListItems(GetDlgItem(window, IDC_PBRESULT_LIST));
    ASSERT_EQ(items.size(), 1u);
    // The message names the file once.
    EXPECT_EQ(items[0].rfind(u"Unable to create CSV file: " + FromUtf8(target.string()), 0), 0u);
    EXPECT_EQ(items[0].find(FromUtf8(target.string())), items[0].rfind(FromUtf8(target.string())));
    Click(window, IDOK);
  });
  frame.OnExportPhonebookCsv();
  EXPECT_FALSE(fs::exists(target));
}

// A message wider than the list goes on over indented rows, each of which shows whole:
// nothing is left to scroll to, whatever the language of the dialog around it.
TEST_F(GuestPhonebookCsv, AResultMessageWiderThanTheListShowsWhole) {
  const std::string longPath =
      root_ + "/Team/Branch offices/Northern region/Hamburg harbour/Container terminal west.rzp";
  KxPhonebookExportResult exported;
  exported.exported = 4;
  exported.failed = 3;
  exported.errors = {
      {longPath, "Unable to read connection properties"},
      {"", "CSV line 3: " + std::string(150, 'x')},  // no place to break at all
      {"", "Short message"},
  };
  const std::u16string expected[] = {
      u"Unable to read connection properties: " + FromUtf8(longPath),
      u"CSV line 3: " + std::u16string(150, u'x'),
      u"Short message",
  };
  for (const LANGID language : {LANGID{1033}, LANGID{1031}}) {
    SCOPED_TRACE(language);
    GuestLanguageSwitch(language, [](LANGID) {});
    CDlgPhonebookCsvResult dialog(IDD_PHONEBOOK_EXPORT_RESULT);
    dialog.SetResult(&exported);
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_PHONEBOOK_EXPORT_RESULT, [&](HWND window) {
      const HWND list = GetDlgItem(window, IDC_PBRESULT_LIST);
      EXPECT_EQ(ListItems(list),
                std::vector<std::u16string>(std::begin(expected), std::end(expected)));
      auto* view = qobject_cast<QListWidget*>(WidgetOf(list));
      ASSERT_NE(view, nullptr);
      EXPECT_GT(view->count(), 3) << "the long messages take more than one row";
      EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << "a row is wider than the list";
      const QFontMetrics metrics(view->font());
      for (int i = 0; i < view->count(); ++i) {
        SCOPED_TRACE(view->item(i)->text().toStdString());
        EXPECT_LE(metrics.horizontalAdvance(view->item(i)->text()), view->viewport()->width());
      }
      Click(window, IDOK);
    });
    dialog.DoModal();
  }
  GuestLanguageSwitch(1033, [](LANGID) {});
}

// "Connection Properties ..." edits the import's own copy of the defaults: the imported
// entry gets the change, the user's defaults do not.
TEST_F(GuestPhonebookCsv, TheImportsConnectionPropertiesApplyToThatImportAlone) {
  const std::string defaults = CMainFrame::GetConnectionPropertiesPath(true);
  WriteEntry(defaults, "", "Defaults", false);
  const std::string defaultsBefore = ReadAll(defaults);
  const fs::path csv = work_ / "one.csv";
  std::ofstream(csv, std::ios::binary) << ",host-1,,First\r\n";

  CMainFrame frame;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PHONEBOOK_IMPORT, [&](HWND window) {
    Click(window, IDC_PBIMPORT_CONPROP);
    TypeInto(window, IDC_PBIMPORT_CSV_PATH, csv.string());
    Click(window, IDC_PBIMPORT_IMPORT);
  });
  auto copies = [] {
    int count = 0;
    for (const auto& item :
         fs::directory_iterator(pgr::sys::ProductFolder(pgr::sys::Folder::Runtime))) {
      count += item.path().filename().string().rfind("conprop-import-", 0) == 0;
    }
    return count;
  };
  answerer.ExpectDialog(IDD_CONPROP_ACTIONS, [&](HWND sheet) {
    EXPECT_EQ(Text(sheet), u"Connection properties");
    EXPECT_EQ(copies(), 1);
    const HWND page = PageOf(sheet);
    EXPECT_FALSE(Checked(page, IDC_CONPROP_LOCK));
    guest_test::ClickBox(GetDlgItem(page, IDC_CONPROP_LOCK));
    Click(sheet, IDOK);
  });
  answerer.ExpectDialog(IDD_PHONEBOOK_IMPORT_RESULT, [&](HWND window) {
    EXPECT_EQ(Text(GetDlgItem(window, IDC_PBRESULT_TEXT)),
              u"Result:\n   Records imported: 1\n   Records failed: 0");
    Click(window, IDOK);
  });
  frame.OnImportPhonebookCsv();
  PhonebookEntry first(KxString((fs::path(root_) / "First.rzp").string().c_str(), true), false);
  ASSERT_TRUE(first.IsLoaded());
  EXPECT_TRUE(first.GetKeyboardLocked());
  EXPECT_EQ(std::string(first.GetComment().GetUtf8()), "kept comment");  // from the defaults
  EXPECT_EQ(ReadAll(defaults), defaultsBefore);
  // The copy is gone.
  EXPECT_EQ(copies(), 0);
}

TEST_F(GuestPhonebookCsv, TheImportDialogsSheetSavesItsTemplateFile) {
  const fs::path templateFile = work_ / "Template.xml";
  WriteEntry(templateFile, "", "Template");
  CDlgPhonebookImport dialog;
  dialog.SetTemplatePath(CString(templateFile.string().c_str()));
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PHONEBOOK_IMPORT, [&](HWND window) {
    Click(window, IDC_PBIMPORT_CONPROP);
    Click(window, IDCANCEL);
  });
  answerer.ExpectDialog(IDD_CONPROP_ACTIONS, [&](HWND sheet) {
    guest_test::ClickBox(GetDlgItem(PageOf(sheet), IDC_CONPROP_BLANK));
    Click(sheet, IDOK);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  PhonebookEntry saved(KxString(templateFile.string().c_str(), true), false);
  ASSERT_TRUE(saved.IsLoaded());
  EXPECT_TRUE(saved.GetScreenBlanked());
  EXPECT_EQ(std::string(saved.GetDescription().GetUtf8()), "Template");
}

TEST_F(GuestPhonebookCsv, UnreadableDefaultsStopTheImportBeforeItsDialog) {
  // A folder where the defaults file belongs cannot be copied, whoever runs the test.
  const std::string defaults = CMainFrame::GetConnectionPropertiesPath(true);
  fs::create_directories(defaults);
  CMainFrame frame;
  ModalAnswerer answerer;  // no import dialog is expected: one would fail the test
  answerer.ExpectMessageBox(kKxPbMsgCannotLoad, MB_OK | MB_ICONERROR,
                            pgr::ui::testing::ClickResult(IDOK));
  frame.OnImportPhonebookCsv();
  fs::remove_all(defaults);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), {}), 0);
}

// ---- the connection-properties sheet -------------------------------------------------------

TEST_F(GuestPhonebookCsv, TheSheetSavesTheWholeFileOnOkAndNothingOnCancel) {
  const fs::path file = work_ / "ConProp.xml";
  WriteEntry(file, "host.example", "Kept description", false);
  const std::string before = ReadAll(file);

  {
    CPrsCfgConProp sheet(IDS_PB_CONPROP_CAPTION, file.string());
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_CONPROP_ACTIONS, [&](HWND window) {
      const HWND page = PageOf(window);
      guest_test::ClickBox(GetDlgItem(page, IDC_CONPROP_LOCK));
      guest_test::ClickBox(GetDlgItem(page, IDC_CONPROP_BLANK));
      Click(window, IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_FALSE(sheet.Saved());
  }
  EXPECT_EQ(ReadAll(file), before);

  CPrsCfgConProp sheet(IDS_PB_CONPROP_CAPTION, file.string());
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_CONPROP_ACTIONS, [&](HWND window) {
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, ID_APPLY_NOW)));
    const HWND page = PageOf(window);
    EXPECT_EQ(Text(GetDlgItem(page, IDC_CONPROP_LOCK)), u"Lock Host keyboard and mouse");
    guest_test::ClickBox(GetDlgItem(page, IDC_CONPROP_LOCK));
    guest_test::ClickBox(GetDlgItem(page, IDC_CONPROP_SUSPEND));
    Click(window, IDOK);
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_TRUE(sheet.Saved());

  PhonebookEntry saved(KxString(file.string().c_str(), true), false);
  ASSERT_TRUE(saved.IsLoaded());
  EXPECT_TRUE(saved.GetKeyboardLocked());
  EXPECT_TRUE(saved.GetSuspendConnection());
  EXPECT_FALSE(saved.GetScreenBlanked());
  // What no page shows is all still there, the password included.
  EXPECT_EQ(std::string(saved.GetAddress().GetUtf8()), "host.example");
  EXPECT_EQ(std::string(saved.GetDescription().GetUtf8()), "Kept description");
  EXPECT_EQ(std::string(saved.GetComment().GetUtf8()), "kept comment");
  KxString user, domain;
  KxPasswordString password;
  bool useCurrent = true;
  ASSERT_TRUE(saved.GetLogin(user, password, domain, useCurrent));
  EXPECT_EQ(std::string(user.GetUtf8()), "operator");
  EXPECT_EQ(std::u16string(password.GetWide()), u"s3cret");
  EXPECT_EQ(std::string(domain.GetUtf8()), "LAB");
  EXPECT_FALSE(useCurrent);
}

TEST_F(GuestPhonebookCsv, AMissingOrDamagedFileIsReportedAndNeverOverwritten) {
  const fs::path missing = work_ / "missing.xml";
  const fs::path damaged = work_ / "damaged.xml";
  std::ofstream(damaged) << "<KovraPhonebookEntry><unclosed";
  const std::string damagedBefore = ReadAll(damaged);
  struct Case {
    fs::path file;
    UINT message;
  } cases[] = {{missing, kKxPbMsgNotFound}, {damaged, kKxPbMsgCannotLoad}, {"", kKxPbMsgNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    CPrsCfgConProp sheet(IDS_PB_CONPROP_CAPTION, c.file.string());
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(c.message, MB_OK | MB_ICONERROR, [](HWND box) {
      EXPECT_EQ(Text(box), u"Error");
      pgr::ui::testing::ClickResult(IDOK)(box);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_FALSE(sheet.Saved());
  }
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(ReadAll(damaged), damagedBefore);
}

TEST_F(GuestPhonebookCsv, OpenFolderShowsThePhonebookFolder) {
  const fs::path file = work_ / "ConProp.xml";
  WriteEntry(file, "host.example", "D");
  pgr::ui::testing::ScopedShellRecorder shell;
  CPrsCfgConProp sheet(IDS_PB_CONPROP_CAPTION, file.string());
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_CONPROP_ACTIONS, [&](HWND window) {
    Click(PageOf(window), IDC_CONPROP_OPEN_FOLDER);
    Click(window, IDCANCEL);
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  const auto requests = shell.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].file, FromUtf8(root_));
  EXPECT_EQ(requests[0].verb, u"explore");
}

// ---- pictures ------------------------------------------------------------------------------

TEST_F(GuestPhonebookCsv, PicturesInEnglishAndGerman) {
  fs::create_directories(fs::path(root_) / "Team");
  const fs::path file = work_ / "ConProp.xml";
  WriteEntry(file, "host.example", "D", true);
  KxPhonebookImportResult imported;
  imported.imported = 3;
  imported.failed = 2;
  imported.errors = {{2, "CSV line 3: PictureQuality: value must be between 0 and 4"},
                     {4, "CSV line 6: too many fields; expected at most 29 but found 30"}};
  KxPhonebookExportResult exported;
  exported.exported = 4;
  exported.failed = 1;
  exported.errors = {{root_ + "/Team/Broken.rzp", "Unable to read connection properties"}};

  struct Language {
    LANGID id;
    const char* suffix;
    std::u16string exportCaption;
    std::u16string sheetCaption;
    std::u16string importResult;
    std::u16string cancel;
  } languages[] = {
      {1033, "en", u"Export Phonebook Records", u"Connection properties",
       u"Result:\n   Records imported: 3\n   Records failed: 2", u"Cancel"},
      {1031, "de", u"Telefonbucheinträge exportieren", u"Verbindungseigenschaften",
       u"Ergebnis:\n   Importierte Einträge: 3\n   Fehlgeschlagene Einträge: 2", u"Abbrechen"},
  };
  for (const Language& l : languages) {
    SCOPED_TRACE(l.suffix);
    GuestLanguageSwitch(l.id, [](LANGID) {});
    const std::string suffix = std::string("_") + l.suffix;
    ModalAnswerer answerer;

    CDlgPhonebookExport exportDialog;
    exportDialog.SetSourcePath(CString((root_ + "/Team").c_str()));
    exportDialog.SetPhonebookRoot(CString(root_.c_str()));
    exportDialog.SetCsvPath(u"/home/operator/Phonebook.csv");
    answerer.ExpectDialog(IDD_PHONEBOOK_EXPORT, [&](HWND window) {
      EXPECT_EQ(Text(window), l.exportCaption);
      pgr::test::SaveScreen(WidgetOf(window), "guest_phonebook_749" + suffix);
      Click(window, IDCANCEL);
    });
    exportDialog.DoModal();

    CDlgPhonebookImport importDialog;
    importDialog.SetTemplatePath(CString(file.string().c_str()));
    importDialog.SetCsvPath(u"/home/operator/Phonebook.csv");
    answerer.ExpectDialog(IDD_PHONEBOOK_IMPORT, [&](HWND window) {
      pgr::test::SaveScreen(WidgetOf(window), "guest_phonebook_747" + suffix);
      Click(window, IDC_PBIMPORT_CONPROP);
      Click(window, IDCANCEL);
    });
    answerer.ExpectDialog(IDD_CONPROP_ACTIONS, [&](HWND sheet) {
      EXPECT_EQ(Text(sheet), l.sheetCaption);
      EXPECT_EQ(Text(GetDlgItem(sheet, IDCANCEL)), l.cancel);
      pgr::test::SaveScreen(WidgetOf(sheet), "guest_phonebook_conprop_742" + suffix);
      Click(sheet, IDCANCEL);
    });
    importDialog.DoModal();

    CDlgPhonebookCsvResult importResult(IDD_PHONEBOOK_IMPORT_RESULT);
    importResult.SetResult(&imported);
    answerer.ExpectDialog(IDD_PHONEBOOK_IMPORT_RESULT, [&](HWND window) {
      EXPECT_EQ(Text(GetDlgItem(window, IDC_PBRESULT_TEXT)), l.importResult);
      EXPECT_EQ(ListItems(GetDlgItem(window, IDC_PBRESULT_LIST)).size(), 2u);
      pgr::test::SaveScreen(WidgetOf(window), "guest_phonebook_748" + suffix);
      Click(window, IDOK);
    });
    importResult.DoModal();

    CDlgPhonebookCsvResult exportResult(IDD_PHONEBOOK_EXPORT_RESULT);
    exportResult.SetResult(&exported);
    answerer.ExpectDialog(IDD_PHONEBOOK_EXPORT_RESULT, [&](HWND window) {
      pgr::test::SaveScreen(WidgetOf(window), "guest_phonebook_750" + suffix);
      Click(window, IDOK);
    });
    exportResult.DoModal();
  }
  EXPECT_EQ(ReadAll(file).empty(), false);
}

}  // namespace
