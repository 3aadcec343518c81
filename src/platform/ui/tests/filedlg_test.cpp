// The file open and save dialogs answered as a user would, over a real folder: the list
// follows the filter, typed names get the default extension, the overwrite and must-exist
// checks keep the dialog open, and every way out reports what happened.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <QAbstractItemView>
#include <QtTest/QTest>

#include "ctl_test_fixture.h"
#include "platform/sys/codepage.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/testing/modal_answerer.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

using testing::ClickControl;
using testing::ClickResult;
using testing::ModalAnswerer;

using pgr::sys::Utf16ToUtf8String;
using pgr::sys::Utf8ToUtf16String;

// The names the dialog's list shows, in order.
std::vector<std::u16string> Listed(HWND dialog) {
  // Reads the rows back through list-view messages, so it sees what the control holds and not what
  // the dialog meant to add. An empty list gives an empty vector.
  std::vector<std::u16string> names;
  HWND list = GetDlgItem(dialog, kFileDlgList);
  const auto count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    WCHAR text[260]{};
    // Zeroed, so iSubItem is 0 and the message fetches the first column, the name. cchTextMax
    // counts characters and must match the array above.
    LVITEMW item{};
    item.pszText = text;
    item.cchTextMax = 260;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    names.emplace_back(text);
  }
  return names;
}

// index counts from 0, as combo boxes do, while nFilterIndex counts from 1: PickFilter(dialog, 1)
// picks the CSV pair and comes back as nFilterIndex 2.
void PickFilter(HWND dialog, int index) {
  SendDlgItemMessageW(dialog, kFileDlgType, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // CB_SETCURSEL changes the selection without telling the parent, so the notification a user's
  // pick would cause is sent by hand. Without it the list would keep the old filter.
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kFileDlgType, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, kFileDlgType)));
}

// Selects and focuses the row of exactly that name through the control's own message, with no
// mouse. A failed ASSERT leaves this helper alone; the calling action goes on, so later checks in
// it may fail as well.
void SelectRow(HWND dialog, const std::u16string& name) {
  const auto names = Listed(dialog);
  const auto it = std::find(names.begin(), names.end(), name);
  ASSERT_NE(it, names.end()) << "no row " << Utf16ToUtf8String(name);
  LVITEMW state{};
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  // The mask names the bits to change; a state bit outside it would be ignored.
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendDlgItemMessageW(dialog, kFileDlgList, LVM_SETITEMSTATE, static_cast<WPARAM>(it - names.begin()),
                      reinterpret_cast<LPARAM>(&state));
}

// A user's double click on the row of that name.
void DoubleClickRow(HWND dialog, const std::u16string& name) {
  // The position in Listed is the row number, so the lookup relies on the list not changing
  // between here and the click.
  const auto names = Listed(dialog);
  const auto it = std::find(names.begin(), names.end(), name);
  ASSERT_NE(it, names.end()) << "no row " << Utf16ToUtf8String(name);
  auto* view = dynamic_cast<QAbstractItemView*>(WidgetOf(GetDlgItem(dialog, kFileDlgList)));
  ASSERT_NE(view, nullptr);
  const QModelIndex index = view->model()->index(static_cast<int>(it - names.begin()), 0);
  // An item view takes its mouse events on the viewport, and visualRect answers in the viewport's
  // coordinates, so the click has to go there and not to the view itself.
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
}

// Replaces the whole text of the name box and presses nothing; a test that wants the name taken
// must click OK or use Choose.
void TypeName(HWND dialog, const std::u16string& name) { SetDlgItemTextW(dialog, kFileDlgName, name.c_str()); }

// What the name box holds now, whether typed, put there by a selected row or set by the dialog at
// its start.
std::u16string NameBox(HWND dialog) {
  WCHAR text[260]{};
  GetDlgItemTextW(dialog, kFileDlgName, text, 260);
  return text;
}

// The folder the dialog says it is in, compared by the tests with folder_ or In(). The buffer is
// larger than for names because this is a full path.
std::u16string FolderShown(HWND dialog) {
  WCHAR text[1024]{};
  GetDlgItemTextW(dialog, kFileDlgFolder, text, 1024);
  return text;
}

// Types a name and presses OK: the user's usual way to choose.
ModalAnswerer::Action Choose(std::u16string name) {
  // The name is captured by value because the action usually runs later, inside the modal call,
  // when Choose's own parameter is gone.
  return [name](HWND dialog) {
    TypeName(dialog, name);
    ClickControl(IDOK)(dialog);
  };
}

// Pairs of label and pattern list, each string ended by a NUL. The literal's own terminator adds
// the second NUL that closes the list, so the last written \0 must stay. Pairs count from 1 in
// nFilterIndex: text, CSV, all files.
constexpr char16_t kFilters[] = u"Text files (*.txt)\0*.txt\0CSV files (*.csv)\0*.csv\0All files (*.*)\0*.*\0";

// Gives each test a new folder with known names and the buffers an OPENFILENAMEW points to. Tests
// register what the user will do with a ModalAnswerer first and then make the modal call, which
// runs those actions before it returns.
class UiFileDialog : public CtlFixture {
 public:
  void SetUp() override {
    CtlFixture::SetUp();
    // mkdtemp writes the unique name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/pgr_filedlg_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // One name for each rule of the list: an extension in capitals, one for another filter, none
    // at all, a leading dot, and a file whose parent folder has to be made first.
    for (const char* file : {"a.txt", "b.TXT", "c.csv", "notes", ".hidden.txt", "sub/inner.txt"}) {
      std::filesystem::create_directories((root_ / file).parent_path());
      std::ofstream(root_ / file) << "x";
    }
    // The capital Z tests the sort: by character code "Zeta folder" would come before "sub",
    // without regard to case it comes after.
    std::filesystem::create_directories(root_ / "Zeta folder");
    folder_ = Utf8ToUtf16String(root_.string());
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw for a file system error, so the language and
    // the base fixture are still restored when the folder can't be removed.
    std::filesystem::remove_all(root_, ec);
    // TearDown also runs after a failed ASSERT, so a language set by the picture test does not
    // carry over into the next test.
    SetThreadUILanguage(0);
    CtlFixture::TearDown();
  }

  // Fills a record whose pointers lead into this fixture, so copies of it stay usable for the
  // whole test. It leaves file_ as it is: the text there is the dialog's starting name, which is
  // why tests that open several dialogs set file_[0] to 0 between them.
  OPENFILENAMEW Record(DWORD flags, const char16_t* defExt = nullptr) {
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = Parent();
    ofn.lpstrFilter = kFilters;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file_;
    // Counted in characters, terminator included, and equal to the size of file_; the title's
    // limit below works the same way.
    ofn.nMaxFile = 260;
    ofn.lpstrFileTitle = title_;
    ofn.nMaxFileTitle = 260;
    ofn.lpstrInitialDir = folder_.c_str();
    ofn.lpstrDefExt = defExt;
    ofn.Flags = flags;
    return ofn;
  }

  // Joins with a slash and checks nothing, so it also serves for nested names such as
  // "sub/inner.txt" and for files that don't exist.
  std::u16string In(const char16_t* name) const { return folder_ + u"/" + name; }

  std::filesystem::path root_;
  std::u16string folder_;
  // Goes both ways: the starting name before the call, the chosen full path after it. Zeroed, so a
  // text copied in without a terminator still ends.
  WCHAR file_[260]{};
  WCHAR title_[260]{};
};

TEST_F(UiFileDialog, TheListShowsFoldersThenTheFilesTheChosenFilterMatches) {
  OPENFILENAMEW ofn = Record(OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);
  ModalAnswerer answerer;
  // The expectation must stand before GetOpenFileNameW is called, since that call does not return
  // until the action has ended the dialog.
  answerer.ExpectDialog(kFileDialogTemplateId, [this](HWND dialog) {
    EXPECT_EQ(FolderShown(dialog), folder_);
    // Letters compare without case, in the patterns as in the sort; hidden names never show.
    EXPECT_EQ(Listed(dialog), (std::vector<std::u16string>{u"sub", u"Zeta folder", u"a.txt", u"b.TXT"}));
    PickFilter(dialog, 1);
    EXPECT_EQ(Listed(dialog), (std::vector<std::u16string>{u"sub", u"Zeta folder", u"c.csv"}));
    // Here "*.*" also lists "notes", which has no dot. Folders stay listed under every filter in
    // this test.
    PickFilter(dialog, 2);
    EXPECT_EQ(Listed(dialog),
              (std::vector<std::u16string>{u"sub", u"Zeta folder", u"a.txt", u"b.TXT", u"c.csv", u"notes"}));
    // A pattern typed into the name box filters in place of the type box.
    Choose(u"n*")(dialog);
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(Listed(dialog), (std::vector<std::u16string>{u"sub", u"Zeta folder", u"notes"}));
    // Picking a type puts the type box's pattern back in force over the typed "n*"; otherwise
    // c.csv would have no row to select below.
    PickFilter(dialog, 1);
    // A click on a file puts its name into the name box.
    SelectRow(dialog, u"c.csv");
    EXPECT_EQ(NameBox(dialog), u"c.csv");
    ClickControl(IDOK)(dialog);
  });
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  const std::u16string path = In(u"c.csv");
  EXPECT_EQ(std::u16string(file_), path);
  EXPECT_EQ(std::u16string(title_), u"c.csv");
  // The pick by index 1 comes back as 2, because the record counts filters from 1.
  EXPECT_EQ(ofn.nFilterIndex, 2u);
  // Offsets into the returned path: "c.csv" is the last 5 characters, so the name starts at size -
  // 5, and "csv" starts at size - 3, just after the dot.
  EXPECT_EQ(ofn.nFileOffset, path.size() - 5);
  EXPECT_EQ(ofn.nFileExtension, path.size() - 3);
}

TEST_F(UiFileDialog, FoldersOpenByNameDoubleClickAndUp) {
  OPENFILENAMEW ofn = Record(OFN_FILEMUSTEXIST);
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFileDialogTemplateId, [this](HWND dialog) {
    // OK on a folder's name opens the folder instead of returning it, and empties the name box.
    Choose(u"sub")(dialog);
    EXPECT_EQ(FolderShown(dialog), In(u"sub"));
    EXPECT_EQ(NameBox(dialog), u"");
    EXPECT_EQ(Listed(dialog), (std::vector<std::u16string>{u"inner.txt"}));
    ClickControl(kFileDlgUp)(dialog);
    EXPECT_EQ(FolderShown(dialog), folder_);
    // Enter on a focused folder row opens it, though the name box holds a name.
    TypeName(dialog, u"a.txt");
    SelectRow(dialog, u"sub");
    // Enter is judged by the focused control, so the list needs the focus here; selecting the row
    // by message doesn't move it there.
    SetFocus(GetDlgItem(dialog, kFileDlgList));
    testing::PressEnter()(dialog);
    EXPECT_EQ(FolderShown(dialog), In(u"sub"));
    ClickControl(kFileDlgUp)(dialog);
    // A double click on a folder row opens it; on a file row it chooses the file.
    DoubleClickRow(dialog, u"sub");
    EXPECT_EQ(FolderShown(dialog), In(u"sub"));
    // This ends the dialog by itself, so no OK click follows.
    DoubleClickRow(dialog, u"inner.txt");
  });
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file_), In(u"sub/inner.txt"));
}

TEST_F(UiFileDialog, StartsInTheFolderOfAPathGivenAsTheFileName) {
  const std::u16string start = In(u"sub/new.txt");
  std::copy(start.begin(), start.end(), file_);
  OPENFILENAMEW ofn = Record(OFN_OVERWRITEPROMPT);
  // With no initial folder in the record, the start in "sub" can come from the path in file_
  // alone.
  ofn.lpstrInitialDir = nullptr;
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFileDialogTemplateId, [this](HWND dialog) {
    EXPECT_EQ(FolderShown(dialog), In(u"sub"));
    EXPECT_EQ(NameBox(dialog), u"new.txt");
    // new.txt does not exist, so OK ends the dialog without the overwrite question in spite of the
    // flag.
    ClickControl(IDOK)(dialog);
  });
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file_), start);

  // A path into a folder that is gone keeps its name and starts in lpstrInitialDir.
  const std::u16string gone = In(u"gone/kept.txt");
  std::copy(gone.begin(), gone.end(), file_);
  // file_ now holds the first call's result, so the end of the new text is written out and not
  // left to the zeroed buffer.
  file_[gone.size()] = 0;
  // A new record brings lpstrInitialDir back, which is the folder this dialog has to fall back to.
  ofn = Record(0);
  answerer.ExpectDialog(kFileDialogTemplateId, [this](HWND dialog) {
    EXPECT_EQ(FolderShown(dialog), folder_);
    EXPECT_EQ(NameBox(dialog), u"kept.txt");
    ClickControl(IDCANCEL)(dialog);
  });
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
}

TEST_F(UiFileDialog, TheDefaultExtensionIsAddedOnlyToANameWithoutOne) {
  struct Case {
    const char16_t* typed;
    const char16_t* chosen;
    bool extensionDifferent;
  };
  // An extension equal to the default but for case counts as the same, so report.CSV keeps its
  // spelling and raises no flag. For archive.tar.gz the last part, gz, is what differs from csv.
  // In "sub/deeper" the extension goes to the last part of the path.
  const Case cases[] = {
      {u"report", u"report.csv", false},
      {u"report.csv", u"report.csv", false},
      {u"report.CSV", u"report.CSV", false},
      {u"report.txt", u"report.txt", true},
      {u"archive.tar.gz", u"archive.tar.gz", true},
      {u"sub/deeper", u"sub/deeper.csv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8String(c.typed));
    // The last round's result would otherwise be this round's starting name.
    file_[0] = 0;
    OPENFILENAMEW ofn = Record(OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, u"csv");
    ModalAnswerer answerer;
    answerer.ExpectDialog(kFileDialogTemplateId, Choose(c.typed));
    // report.csv is chosen in two rounds with no overwrite box expected: the dialog reports a name
    // and creates no file.
    ASSERT_TRUE(GetSaveFileNameW(&ofn));
    EXPECT_EQ(std::u16string(file_), In(c.chosen));
    EXPECT_EQ((ofn.Flags & OFN_EXTENSIONDIFFERENT) != 0, c.extensionDifferent);
  }
  // Without a default extension the name stays as typed.
  file_[0] = 0;
  OPENFILENAMEW ofn = Record(OFN_OVERWRITEPROMPT);
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFileDialogTemplateId, Choose(u"plain"));
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file_), In(u"plain"));
  // With no extension the offset points at the terminating NUL, one past the last character.
  EXPECT_EQ(ofn.nFileExtension, std::u16string(file_).size());
}

TEST_F(UiFileDialog, TheOverwritePromptsNoReturnsToTheDialogAndYesEndsIt) {
  OPENFILENAMEW ofn = Record(OFN_OVERWRITEPROMPT, u"csv");
  // Counts the answered boxes, so the dialog's action can tell that the question really came up
  // between its two OK clicks.
  int prompts = 0;
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFileDialogTemplateId, [&](HWND dialog) {
    Choose(u"c")(dialog);  // "c.csv" exists once the extension is added
    EXPECT_TRUE(IsWindowVisible(dialog)) << "No must return to the dialog";
    EXPECT_EQ(prompts, 1);
    // The name is still in the box after No, so a second OK asks again and meets the second
    // expectation.
    ClickControl(IDOK)(dialog);
  });
  // Two expectations for the same message are used in the order given: the first box is answered
  // No, the second Yes.
  answerer.ExpectMessageBox(kFileDlgMsgOverwrite, MB_YESNO | MB_ICONWARNING, [&](HWND box) {
    ++prompts;
    EXPECT_NE(MessageBoxText(box).find(u"c.csv already exists"), std::u16string::npos);
    ClickResult(IDNO)(box);
  });
  answerer.ExpectMessageBox(kFileDlgMsgOverwrite, MB_YESNO | MB_ICONWARNING, [&](HWND box) {
    ++prompts;
    ClickResult(IDYES)(box);
  });
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(prompts, 2);
  EXPECT_EQ(std::u16string(file_), In(u"c.csv"));

  // Without the flag, or for a new name, nobody is asked (an unexpected box fails).
  file_[0] = 0;
  // Flags 0 on an existing file: "c" becomes c.csv and is taken without a question.
  ofn = Record(0, u"csv");
  answerer.ExpectDialog(kFileDialogTemplateId, Choose(u"c"));
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  file_[0] = 0;
  ofn = Record(OFN_OVERWRITEPROMPT, u"csv");
  answerer.ExpectDialog(kFileDialogTemplateId, Choose(u"brand new"));
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file_), In(u"brand new.csv"));
}

TEST_F(UiFileDialog, MustExistChecksSayWhatIsMissingAndKeepTheDialog) {
  OPENFILENAMEW ofn = Record(OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFileDialogTemplateId, [](HWND dialog) {
    // The box opens and is answered inside this call, so the next line already sees the dialog
    // after the warning.
    Choose(u"missing.txt")(dialog);
    EXPECT_TRUE(IsWindowVisible(dialog));
    Choose(u"nowhere/a.txt")(dialog);
    EXPECT_TRUE(IsWindowVisible(dialog));
    Choose(u"a.txt")(dialog);
  });
  // Queued in the order the dialog meets them: first a missing file in an existing folder, then a
  // missing folder.
  answerer.ExpectMessageBox(kFileDlgMsgFileNotFound, MB_OK | MB_ICONWARNING, [](HWND box) {
    EXPECT_EQ(MessageBoxText(box), u"missing.txt\nFile not found.\nCheck the file name and try again.");
    ClickResult(IDOK)(box);
  });
  answerer.ExpectMessageBox(kFileDlgMsgPathNotFound, MB_OK | MB_ICONWARNING, ClickResult(IDOK));
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file_), In(u"a.txt"));

  // OFN_CREATEPROMPT asks about a missing file: No stays, Yes takes the new name.
  file_[0] = 0;
  ofn = Record(OFN_CREATEPROMPT);
  answerer.ExpectDialog(kFileDialogTemplateId, [](HWND dialog) {
    Choose(u"new.txt")(dialog);
    EXPECT_TRUE(IsWindowVisible(dialog));
    // Presses OK again on the kept name; this second question gets the Yes.
    ClickControl(IDOK)(dialog);
  });
  answerer.ExpectMessageBox(kFileDlgMsgCreatePrompt, MB_YESNO | MB_ICONQUESTION, ClickResult(IDNO));
  answerer.ExpectMessageBox(kFileDlgMsgCreatePrompt, MB_YESNO | MB_ICONQUESTION, ClickResult(IDYES));
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file_), In(u"new.txt"));

  // The save dialog asks for the folder only with OFN_PATHMUSTEXIST.
  file_[0] = 0;
  ofn = Record(OFN_PATHMUSTEXIST);
  answerer.ExpectDialog(kFileDialogTemplateId, [](HWND dialog) {
    Choose(u"nowhere/x.csv")(dialog);
    EXPECT_TRUE(IsWindowVisible(dialog));
    // The warning has left the dialog open, so it must be cancelled or the modal call would not
    // return.
    ClickControl(IDCANCEL)(dialog);
  });
  answerer.ExpectMessageBox(kFileDlgMsgPathNotFound, ClickResult(IDOK));
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  // A warning shown inside the dialog is no error of the call; what ended it was Cancel, which
  // reports 0.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(UiFileDialog, ABufferTooSmallIsAnErrorWithTheSizeNeeded) {
  OPENFILENAMEW ofn = Record(OFN_FILEMUSTEXIST);
  // Only the stated size shrinks; file_ itself keeps its 260 characters.
  ofn.nMaxFile = 8;
  ofn.nFilterIndex = 3;
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFileDialogTemplateId, Choose(u"a.txt"));
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  // The first character carries the size needed, terminator included. The temporary folder's path
  // has 23 characters and "/a.txt" adds 6, so the value is 29 + 1 = 30.
  EXPECT_EQ(static_cast<size_t>(file_[0]), In(u"a.txt").size() + 1);
  EXPECT_EQ(ofn.nFilterIndex, 3u) << "a failed call leaves the record";
  EXPECT_EQ(title_[0], 0);
}

TEST_F(UiFileDialog, CancelAndBadRecordsReturnFalseWithTheirCodes) {
  const std::u16string start = u"keep.txt";
  std::copy(start.begin(), start.end(), file_);
  OPENFILENAMEW ofn = Record(0);
  // A bad record first, so that Cancel is seen to clear the code.
  ofn.lStructSize = 12;
  // No answerer exists yet: the record must be refused before a dialog opens.
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
  ofn.lStructSize = sizeof(ofn);
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFileDialogTemplateId, [](HWND dialog) {
    TypeName(dialog, u"other.txt");
    ClickControl(IDCANCEL)(dialog);
  });
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  // False with code 0 means the user cancelled; false with another code means the call failed. The
  // typed "other.txt" must not reach file_ either.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(std::u16string(file_), start);

  // A missing record gets the same code as one with a wrong size.
  EXPECT_FALSE(GetSaveFileNameW(nullptr));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
  ofn.lpstrFile = nullptr;
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
  // Three characters and no NUL within nMaxFile, so the starting name has no end inside its buffer
  // and is refused.
  WCHAR unterminated[3] = {u'a', u'b', u'c'};
  ofn.lpstrFile = unterminated;
  ofn.nMaxFile = 3;
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_INVALIDFILENAME);
}

TEST_F(UiFileDialog, TheReadOnlyBoxShowsOnlyWhereAskedAndComesBackAsAFlag) {
  OPENFILENAMEW ofn = Record(OFN_FILEMUSTEXIST);
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFileDialogTemplateId, [](HWND dialog) {
    // The record did not ask for OFN_READONLY, so the box starts clear and one click sets it.
    ClickControl(kFileDlgReadOnly)(dialog);
    Choose(u"a.txt")(dialog);
  });
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_TRUE(ofn.Flags & OFN_READONLY);

  // file_ still holds the path of a.txt from the first call; Choose types over it.
  ofn = Record(OFN_HIDEREADONLY);
  answerer.ExpectDialog(kFileDialogTemplateId, [](HWND dialog) {
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, kFileDlgReadOnly)));
    Choose(u"a.txt")(dialog);
  });
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  answerer.ExpectDialog(kFileDialogTemplateId, [](HWND dialog) {
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, kFileDlgReadOnly)));
    Choose(u"a.txt")(dialog);
  });
  // No OFN_HIDEREADONLY this time: the save dialog hides the box without being asked.
  ofn = Record(0);
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
}

TEST_F(UiFileDialog, CFileDialogTakesTheMfcFilterAndAnswersByParts) {
  // FALSE makes it a save dialog. The filter is in the MFC form, with bars between the strings and
  // two at the end, and its first pair is in force at the start, which is why c.csv is the one
  // file listed.
  CFileDialog dlg(FALSE, u"csv", u"export", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                  u"CSV Files (*.csv)|*.csv|All Files (*.*)|*.*||");
  // Set through the record the class exposes, and before DoModal, which is when the dialog uses
  // it.
  dlg.m_ofn.lpstrInitialDir = folder_.c_str();
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFileDialogTemplateId, [](HWND dialog) {
    EXPECT_EQ(NameBox(dialog), u"export");
    EXPECT_EQ(Listed(dialog), (std::vector<std::u16string>{u"sub", u"Zeta folder", u"c.csv"}));
    WCHAR caption[64]{};
    GetWindowTextW(dialog, caption, 64);
    EXPECT_EQ(std::u16string(caption), u"Save As");
    ClickControl(IDOK)(dialog);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(std::u16string(dlg.GetPathName().GetString()), In(u"export.csv"));
  EXPECT_EQ(std::u16string(dlg.GetFileName().GetString()), u"export.csv");
  EXPECT_EQ(std::u16string(dlg.GetFileExt().GetString()), u"csv");
  // The title is the name without its extension, unlike lpstrFileTitle above, which came back as
  // "c.csv".
  EXPECT_EQ(std::u16string(dlg.GetFileTitle().GetString()), u"export");
  EXPECT_EQ(std::u16string(dlg.GetFolderPath().GetString()), folder_);

  CFileDialog open(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST, u"Text (*.txt)|*.txt||", nullptr);
  open.m_ofn.lpstrInitialDir = folder_.c_str();
  answerer.ExpectDialog(kFileDialogTemplateId, ClickControl(IDCANCEL));
  EXPECT_EQ(open.DoModal(), IDCANCEL);
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST(UiFileFilter, PatternsMatchAsOnWindows) {
  struct Case {
    const char16_t* name;
    const char16_t* patterns;
    bool match;
  };
  // "*.*" matches a name without a dot, "?" stands for exactly one character, blanks after a
  // semicolon are skipped, and an empty pattern matches nothing. "*a*a*a*" against "aaa" needs
  // each star to be able to match nothing, and the last case compares letters outside ASCII
  // without case.
  const Case cases[] = {
      {u"a.txt", u"*.txt", true},      {u"A.TXT", u"*.txt", true},       {u"a.txt.bak", u"*.txt", false},
      {u"notes", u"*.*", true},        {u"notes", u"*", true},           {u"x.csv", u"*.txt; *.csv", true},
      {u"x.csv", u"*.txt", false},     {u"ab.c", u"a?.c", true},         {u"abc.c", u"a?.c", false},
      {u"data1.log", u"data*.log", true}, {u"report", u"", false},       {u"aaa", u"*a*a*a*", true},
      {u"\u00C4rger.txt", u"\u00E4*.TXT", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesFileFilter(c.name, c.patterns), c.match) << Utf16ToUtf8String(c.name) << " / " << Utf16ToUtf8String(c.patterns);
  }
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside the expected text; a plain literal would be compared up to
  // its first NUL.
  EXPECT_EQ(FilterPairsFromMfcFilter(u"A (*.a)|*.a|All|*.*||"), u"A (*.a)\0*.a\0All\0*.*\0\0"s);
  // A filter without the closing bars still gets the double NUL at its end.
  EXPECT_EQ(FilterPairsFromMfcFilter(u"A (*.a)|*.a"), u"A (*.a)\0*.a\0\0"s);
}

TEST_F(UiFileDialog, PicturesInEnglishAndGerman) {
  for (const auto& [language, suffix] : {std::pair<LANGID, const char*>{1033, "en"}, {1031, "de"}}) {
    SetThreadUILanguage(language);
    for (const bool save : {false, true}) {
      file_[0] = 0;
      OPENFILENAMEW ofn = Record(save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
      ModalAnswerer answerer;
      answerer.ExpectDialog(kFileDialogTemplateId, [&](HWND dialog) {
        WCHAR caption[64]{};
        GetWindowTextW(dialog, caption, 64);
        // The English save caption is checked by the CFileDialog test.
        if (language == 1031) {
          EXPECT_EQ(std::u16string(caption), save ? u"Speichern unter" : u"\u00D6ffnen");
        }
        // Selecting a row fills the name box as well, so the picture shows the dialog in use.
        SelectRow(dialog, u"a.txt");
        const std::string name = std::string("ui_filedlg_") + (save ? "save_" : "open_") + suffix;
        // The picture has to be taken inside the action, while the window still exists; an empty
        // result means none was saved.
        EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(dialog), name).empty());
        ClickControl(IDCANCEL)(dialog);
      });
      EXPECT_FALSE(save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn));
    }
  }
  // The messages speak the dialog's language too.
  for (const auto& [language, suffix, text] :
       {std::tuple<LANGID, const char*, const char16_t*>{1033, "en", u"a.txt already exists.\nDo you want to replace it?"},
        {1031, "de", u"a.txt ist bereits vorhanden.\nM\u00F6chten Sie sie ersetzen?"}}) {
    // Set before the call, so that the dialog and the box it raises are both made in this
    // language.
    SetThreadUILanguage(language);
    OPENFILENAMEW ofn = Record(OFN_OVERWRITEPROMPT);
    ModalAnswerer answerer;
    answerer.ExpectDialog(kFileDialogTemplateId, Choose(u"a.txt"));
    answerer.ExpectMessageBox(kFileDlgMsgOverwrite, [&](HWND box) {
      EXPECT_EQ(MessageBoxText(box), text);
      EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(box), std::string("ui_filedlg_overwrite_") + suffix).empty());
      // Yes closes the box and lets the OK click that raised it finish, which ends the dialog with
      // a.txt chosen.
      ClickResult(IDYES)(box);
    });
    ASSERT_TRUE(GetSaveFileNameW(&ofn));
  }
}

}  // namespace
}  // namespace pgr::ui::test
