#include "products/winnt/guest/framework/own_richedit.h"

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/fontdlg.h"
#include "platform/ui/message.h"
#include "platform/ui/printer.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/dlg_text_find.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "support/test_env.h"
#include "support/ui_screens.h"

namespace {

using guest_test::Click;

namespace fs = std::filesystem;
using guest_test::DestroyAllTopLevel;
using guest_test::ReadAll;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ModalAnswerer;

const WCHAR* RichEditParentClass() {
  return guest_test::PlainParentClass(u"GuestOwnRichEditParent");
}

CString PathText(const fs::path& path) { return CString(path.u16string().c_str()); }

class GuestOwnRichEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyAllTopLevel();
    parent_ =
        CreateWindowExW(0, RichEditParentClass(), u"rich edit", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                        80, 80, 420, 320, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    folder_ = pgr::test::TestHome() / "own_richedit";
    fs::create_directories(folder_);
    edit_ = MakeEdit();
    pgr::ui::ClearBeepLog();
  }
  void TearDown() override {
    edit_.reset();
    DestroyAllTopLevel();
  }

  std::unique_ptr<CRichEditCtrlEx> MakeEdit(bool richText = true) {
    auto edit = std::make_unique<CRichEditCtrlEx>();
    EXPECT_TRUE(edit->Create(WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL,
                             CRect(10, 10, 390, 270), CWnd::FromHandle(parent_), 1500));
    edit->Setup(false, richText);
    return edit;
  }

  // "Hello bold world" with "bold" bold.
  void FillSample(CRichEditCtrlEx& edit) {
    edit.SetWindowText(u"Hello bold world");
    edit.SetSel(6, 10);
    edit.ToggleSelectionEffect(CFM_BOLD, CFE_BOLD);
    edit.SetSel(0, 0);
  }

  HWND parent_ = nullptr;
  fs::path folder_;
  std::unique_ptr<CRichEditCtrlEx> edit_;
};

TEST_F(GuestOwnRichEdit, SetupSetsOptionsEventsModeAndReadOnly) {
  EXPECT_EQ(edit_->GetEventMask() & (ENM_LINK | ENM_CHANGE), ENM_LINK | ENM_CHANGE);
  EXPECT_EQ(edit_->GetTextMode() & TM_RICHTEXT, TM_RICHTEXT);
  EXPECT_FALSE(edit_->IsReadOnlySetup());

  auto plain = MakeEdit(false);
  EXPECT_EQ(plain->GetTextMode() & TM_PLAINTEXT, TM_PLAINTEXT);

  auto viewer = std::make_unique<CRichEditCtrlEx>();
  ASSERT_TRUE(viewer->Create(WS_VISIBLE | ES_MULTILINE, CRect(10, 10, 200, 100),
                             CWnd::FromHandle(parent_), 1501));
  viewer->SetWindowText(u"fixed");
  viewer->Setup(true, true);
  EXPECT_TRUE(viewer->IsReadOnlySetup());
  EXPECT_NE(viewer->GetOptions() & ECO_READONLY, 0u);
  viewer->SetFocus();
  QTest::keyClicks(WidgetOf(viewer->m_hWnd), "typed");
  EXPECT_EQ(viewer->GetWindowTextString(), CString(u"fixed"));
}

struct SaveCase {
  const char* file;
  bool richMode;
  bool expectRtf;
};

TEST_F(GuestOwnRichEdit, SaveFormatFollowsTheSuffixElseTheTextMode) {
  const SaveCase cases[] = {
      {"doc.rtf", true, true},      {"Report.RtF", false, true}, {"notes.txt", true, false},
      {"NOTES.TXT", true, false},   {"data.log", true, true},    {"data.log", false, false},
      {"rtf", true, true},  // shorter than a suffix: the mode decides
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.richMode ? " rich" : " plain"));
    auto edit = MakeEdit(c.richMode);
    FillSample(*edit);
    const fs::path file = folder_ / c.file;
    DWORD error = 99;
    ASSERT_TRUE(edit->SaveFile(PathText(file), &error));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(edit->GetFileName(), PathText(file));
    const std::string written = ReadAll(file);
    if (c.expectRtf) {
      EXPECT_EQ(written.rfind("{\\rtf", 0), 0u) << written;
    } else {
      EXPECT_EQ(written, "Hello bold world");
    }
  }
}

TEST_F(GuestOwnRichEdit, RtfRoundTripKeepsTheEffectsAndMarksTheControlModified) {
  FillSample(*edit_);
  const fs::path file = folder_ / "round.rtf";
  ASSERT_TRUE(edit_->SaveFile(PathText(file), nullptr));

  auto loaded = MakeEdit();
  loaded->SetWindowText(u"old content");
  loaded->SetSel(0, 3);
  loaded->SetModify(FALSE);
  DWORD error = 99;
  ASSERT_TRUE(loaded->LoadFile(PathText(file), &error));
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(loaded->GetWindowTextString(), CString(u"Hello bold world"));
  EXPECT_TRUE(loaded->GetModify());
  long start = -1, end = -1;
  loaded->GetSel(start, end);
  EXPECT_EQ(start, end);
  loaded->SetSel(6, 10);
  EXPECT_EQ(loaded->GetSelectionEffect(CFM_BOLD, CFE_BOLD), 1);
  loaded->SetSel(0, 5);
  EXPECT_EQ(loaded->GetSelectionEffect(CFM_BOLD, CFE_BOLD), 0);
}

TEST_F(GuestOwnRichEdit, LoadReadsRtfOnlyForAnRtfSuffix) {
  const std::string rtf = "{\\rtf1\\ansi {\\b Bold} plain}";
  pgr::test::WriteFile(folder_ / "as.rtf", rtf);
  pgr::test::WriteFile(folder_ / "as.txt", rtf);
  ASSERT_TRUE(edit_->LoadFile(PathText(folder_ / "as.rtf"), nullptr));
  EXPECT_EQ(edit_->GetWindowTextString(), CString(u"Bold plain"));
  ASSERT_TRUE(edit_->LoadFile(PathText(folder_ / "as.txt"), nullptr));
  EXPECT_EQ(edit_->GetWindowTextString(), CString(u"{\\rtf1\\ansi {\\b Bold} plain}"));
  // An empty path reloads the file name held.
  pgr::test::WriteFile(folder_ / "as.txt", "changed");
  ASSERT_TRUE(edit_->LoadFile(CString(), nullptr));
  EXPECT_EQ(edit_->GetWindowTextString(), CString(u"changed"));
}

TEST_F(GuestOwnRichEdit, FailedLoadsLeaveTheContentAsItWas) {
  EXPECT_FALSE(edit_->LoadFile(CString(), nullptr));  // no name yet
  EXPECT_FALSE(edit_->SaveFile(CString(), nullptr));
  FillSample(*edit_);
  edit_->SetSel(6, 10);
  DWORD error = 0;
  EXPECT_FALSE(edit_->LoadFile(PathText(folder_ / "missing.txt"), &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  pgr::test::WriteFile(folder_ / "broken.rtf", "{\\rtf1 {\\b never closed");
  EXPECT_FALSE(edit_->LoadFile(PathText(folder_ / "broken.rtf"), &error));
  EXPECT_NE(error, 0u);
  EXPECT_EQ(edit_->GetWindowTextString(), CString(u"Hello bold world"));
  long start = -1, end = -1;
  edit_->GetSel(start, end);
  EXPECT_EQ(start, 6);
  EXPECT_EQ(end, 10);
}

// ---- find -------------------------------------------------------------------------------------

//                       0    5    10    16   21
constexpr const WCHAR* kFindText = u"word Word sword word.";

struct FindStep {
  LONG matchStart;  // -1: nothing found
};

struct FindCase {
  const char* name;
  bool wholeWord;
  bool matchCase;
  bool down;
  LONG caret;
  std::vector<LONG> matches;  // successive FindNext results, then one that finds nothing
};

TEST_F(GuestOwnRichEdit, FindNextWalksTheMatchesInTheChosenDirection) {
  const FindCase cases[] = {
      {"down, any case, inside words", false, false, true, 0, {0, 5, 11, 16}},
      {"down, whole words, match case", true, true, true, 0, {0, 16}},
      {"down from the middle", true, false, true, 7, {16}},
      {"up from the end, whole words", true, false, false, 21, {16, 5, 0}},
      {"up, match case", false, true, false, 21, {16, 11, 0}},
      {"up from the start stays at 0", false, false, false, 0, {}},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto edit = MakeEdit();
    edit->SetWindowText(kFindText);
    edit->SetSel(c.caret, c.caret);
    edit->SetFindText(u"word");
    edit->SetFindOptions(c.wholeWord, c.matchCase, c.down);
    pgr::ui::ClearBeepLog();
    for (LONG expected : c.matches) {
      ASSERT_TRUE(edit->FindNext()) << "expected a match at " << expected;
      long start = -1, end = -1;
      edit->GetSel(start, end);
      EXPECT_EQ(start, expected);
      EXPECT_EQ(end, expected + 4);
      EXPECT_EQ(edit->GetLastFindPosition(), expected + 1);
    }
    EXPECT_TRUE(pgr::ui::BeepLog().empty());
    long before = -1, beforeEnd = -1;
    edit->GetSel(before, beforeEnd);
    EXPECT_FALSE(edit->FindNext());
    EXPECT_EQ(pgr::ui::BeepLog().size(), 1u);
    EXPECT_EQ(edit->GetLastFindPosition(), -1);
    long after = -1, afterEnd = -1;
    edit->GetSel(after, afterEnd);
    EXPECT_EQ(after, before);
    EXPECT_EQ(afterEnd, beforeEnd);
    EXPECT_GE(after, 0);
  }
}

class GuestOwnRichEditFind : public GuestOwnRichEdit {
 protected:
  void SetUp() override {
    instance_ = guest_test::RegisterGuestResources();
    guest_test::StartEnglishResources(instance_);
    GuestOwnRichEdit::SetUp();
  }
  void TearDown() override {
    GuestOwnRichEdit::TearDown();
    guest_test::StopResources();
  }
  HINSTANCE instance_ = nullptr;
};

// The options by keyboard: focus the button, press Space.
void PressSpace(HWND dialog, int id) {
  const HWND button = GetDlgItem(dialog, id);
  SetFocus(button);
  QTest::keyClick(WidgetOf(button), Qt::Key_Space);
}

TEST_F(GuestOwnRichEditFind, FindDialogSearchesWithWhatTheUserChose) {
  edit_->SetWindowText(kFindText);
  edit_->SetSel(21, 21);
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_TEXT_FIND, [](HWND dialog) {
    const HWND text = GetDlgItem(dialog, IDC_FIND_TEXT);
    SetFocus(text);
    SendMessageW(text, EM_SETSEL, 0, -1);
    QTest::keyClicks(WidgetOf(text), "Word");
    PressSpace(dialog, IDC_FIND_WHOLE_WORD);
    PressSpace(dialog, IDC_FIND_CASE);
    PressSpace(dialog, IDC_FIND_UP);
    Click(dialog, IDC_FIND_NEXT);
  });
  // No find text yet: FindNext asks for one.
  ASSERT_TRUE(edit_->FindNext());
  long start = -1, end = -1;
  edit_->GetSel(start, end);
  EXPECT_EQ(start, 5);
  EXPECT_EQ(end, 9);
  EXPECT_EQ(edit_->GetFindText(), CString(u"Word"));
  EXPECT_TRUE(edit_->IsWholeWord());
  EXPECT_TRUE(edit_->IsMatchCase());
  EXPECT_FALSE(edit_->IsSearchDown());
  // The options stay for the next search without the dialog.
  EXPECT_FALSE(edit_->FindNext());
  EXPECT_EQ(pgr::ui::BeepLog().size(), 1u);
}

TEST_F(GuestOwnRichEditFind, CancelledFindDialogSearchesNothing) {
  edit_->SetWindowText(kFindText);
  edit_->SetSel(0, 0);
  edit_->SetFindText(u"sword");
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_TEXT_FIND, [](HWND dialog) {
    QTest::keyClicks(WidgetOf(GetDlgItem(dialog, IDC_FIND_TEXT)), "xyz");
    Click(dialog, IDCANCEL);
  });
  EXPECT_FALSE(edit_->ShowFindDialog());
  EXPECT_EQ(edit_->GetFindText(), CString(u"sword"));
  long start = -1, end = -1;
  edit_->GetSel(start, end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);
  EXPECT_TRUE(pgr::ui::BeepLog().empty());
}

// ---- effects and fonts ------------------------------------------------------------------------

TEST_F(GuestOwnRichEdit, EffectsToggleAndReadMixedSelections) {
  FillSample(*edit_);
  struct Step {
    LONG start, end;
    DWORD mask, effect;
    bool toggle;
    int expected;
  };
  const Step steps[] = {
      {6, 10, CFM_BOLD, CFE_BOLD, false, 1},
      {0, 5, CFM_BOLD, CFE_BOLD, false, 0},
      {0, 16, CFM_BOLD, CFE_BOLD, false, -1},  // mixed
      {0, 16, CFM_BOLD, CFE_BOLD, true, 1},    // the first character was plain: all bold
      {0, 16, CFM_BOLD, CFE_BOLD, true, 0},
      {0, 5, CFM_ITALIC, CFE_ITALIC, true, 1},
      {0, 16, CFM_ITALIC, CFE_ITALIC, false, -1},
      {0, 16, CFM_BOLD, CFE_BOLD, false, 0},  // italic changed nothing else
      {11, 16, CFM_UNDERLINE, CFE_UNDERLINE, true, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.start << ".." << s.end << " mask " << s.mask);
    edit_->SetSel(s.start, s.end);
    if (s.toggle) edit_->ToggleSelectionEffect(s.mask, s.effect);
    EXPECT_EQ(edit_->GetSelectionEffect(s.mask, s.effect), s.expected);
  }
}

TEST_F(GuestOwnRichEdit, ChosenFontGoesOntoTheSelectionInTwips) {
  FillSample(*edit_);
  edit_->SetSel(0, 5);
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFontDialogTemplateId, [](HWND dialog) {
    const HWND faces = GetDlgItem(dialog, kFontDlgFace);
    const LRESULT courier = SendMessageW(faces, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(u"Courier New"));
    ASSERT_GE(courier, 0);
    SendMessageW(faces, CB_SETCURSEL, static_cast<WPARAM>(courier), 0);
    SendMessageW(GetDlgItem(dialog, kFontDlgStyle), CB_SETCURSEL, 2, 0);  // Bold
    SetDlgItemTextW(dialog, kFontDlgSize, u"12");
    Click(dialog, kFontDlgUnderline);
    pgr::test::SaveScreen(WidgetOf(dialog), "own_richedit_font_dialog");
    Click(dialog, IDOK);
  });
  ASSERT_TRUE(edit_->ChooseSelectionFont());
  CHARFORMAT2W format{};
  format.cbSize = sizeof format;
  edit_->GetSelectionCharFormat(format);
  EXPECT_EQ(std::u16string(format.szFaceName), u"Courier New");
  EXPECT_EQ(format.yHeight, 240);  // 12 points
  EXPECT_EQ(edit_->GetSelectionEffect(CFM_BOLD, CFE_BOLD), 1);
  EXPECT_EQ(edit_->GetSelectionEffect(CFM_UNDERLINE, CFE_UNDERLINE), 1);
  EXPECT_EQ(edit_->GetSelectionEffect(CFM_ITALIC, CFE_ITALIC), 0);
  // The rest of the text kept its format.
  edit_->SetSel(11, 16);
  EXPECT_EQ(edit_->GetSelectionEffect(CFM_UNDERLINE, CFE_UNDERLINE), 0);

  answerer.ExpectDialog(kFontDialogTemplateId, ModalAnswerer::EndWith(IDCANCEL));
  EXPECT_FALSE(edit_->ChooseSelectionFont());
}

// ---- printing and focus -----------------------------------------------------------------------

// Whether the PDF's text holds `text` (ASCII) as UTF-16 big-endian, the form its document
// information is written in.
bool PdfHoldsText(const std::string& pdf, const std::string& text) {
  std::string wide;
  for (char c : text) {
    wide += '\0';
    wide += c;
  }
  return pdf.find(wide) != std::string::npos || pdf.find(text) != std::string::npos;
}

// Pages of a PDF: its page objects ("/Type /Page", not "/Pages").
int PdfPageCount(const std::string& pdf) {
  int count = 0;
  for (size_t at = pdf.find("/Type /Page"); at != std::string::npos;
       at = pdf.find("/Type /Page", at + 1)) {
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++count;
  }
  return count;
}

TEST_F(GuestOwnRichEdit, PrintWritesEveryPageAndNoBlankOne) {
  struct PrintCase {
    const char* name;
    int lines;
    int minPages, maxPages;
    const char* fileName;  // null: none
  };
  const PrintCase cases[] = {{"one line", 1, 1, 1, nullptr},
                             {"long text", 300, 3, 60, "printed-notes.txt"}};
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string text;
    for (int i = 0; i < c.lines; ++i) {
      if (i) text += u"\r\n";
      text += u"Line " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
              u" of the printed text, long enough to show how the lines fall on pages.";
    }
    auto edit = MakeEdit();
    edit->SetWindowText(text.c_str());
    if (c.fileName) {
      ASSERT_TRUE(edit->SaveFile(PathText(folder_ / c.fileName), nullptr));
    }
    const fs::path pdf = folder_ / (std::string(c.name) + ".pdf");
    const HDC dc = pgr::ui::CreatePdfPrinterDC(pdf.u16string().c_str());
    ASSERT_NE(dc, nullptr);
    EXPECT_TRUE(edit->Print(dc));
    DeleteDC(dc);
    const std::string written = ReadAll(pdf);
    const int pages = PdfPageCount(written);
    EXPECT_GE(pages, c.minPages);
    EXPECT_LE(pages, c.maxPages);
    EXPECT_TRUE(PdfHoldsText(written, c.fileName ? c.fileName : "Untitled"));
  }
}

TEST_F(GuestOwnRichEdit, SelectionIsKeptWhenTheFocusGoes) {
  edit_->SetWindowText(kFindText);
  edit_->SetFocus();
  edit_->SetSel(5, 9);
  ::SetFocus(parent_);
  const CHARRANGE kept = edit_->GetKeptSelection();
  EXPECT_EQ(kept.cpMin, 5);
  EXPECT_EQ(kept.cpMax, 9);
}

TEST_F(GuestOwnRichEdit, Picture) {
  FillSample(*edit_);
  edit_->SetSel(11, 16);
  edit_->ToggleSelectionEffect(CFM_ITALIC, CFE_ITALIC);
  edit_->SetSel(16, 16);
  edit_->ReplaceSel(u"\r\nVisit https://www.example.com/ for more.");
  pgr::ui::PumpMessages();
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(parent_), "own_richedit").empty());
}

}  // namespace
