// The send-message editor as the operator uses it: Send writes the text twice into the
// program's private folder (the user's alone) and hands the base path on once; an empty
// editor sends nothing; closing unsent tells the owner with no path; Enter is a line break;
// the font is remembered between sessions; Save as names its file by the filter.

#include "products/winnt/guest/framework/dlg_message.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_registry.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using pgr::ui::testing::ModalAnswerer;

constexpr UINT kMessageTestNotify = 0x909;

// The owner: every notify message it got, with the path it carried (freed here).
class MessageOwner : public CWnd {
 public:
  struct Heard {
    WPARAM wParam;
    std::u16string path;
    bool withPath;
  };
  std::vector<Heard> heard;

 protected:
  LRESULT OnComposed(WPARAM wParam, LPARAM lParam) {
    std::unique_ptr<WCHAR[]> path(reinterpret_cast<WCHAR*>(lParam));
    heard.push_back({wParam, path ? std::u16string(path.get()) : std::u16string(), path != nullptr});
    return 1;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(MessageOwner, CWnd)
  ON_MESSAGE(kMessageTestNotify, OnComposed)
END_MESSAGE_MAP()

class MessageEditor : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    folder_ = pgr::test::TestHome() / ("message-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
    ASSERT_TRUE(owner_.CreateEx(0, AfxRegisterWndClass(0), u"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                nullptr, nullptr));
    DeleteRegistryTree(GuestRegistrySection(kMessageFontSection));
  }
  void TearDown() override {
    if (owner_.GetSafeHwnd() != nullptr) owner_.DestroyWindow();
    GuestResourcesTest::TearDown();
  }
  // A modeless editor telling the owner; deletes itself when its window goes.
  CDlgMessage* OpenModeless() {
    auto* editor = new CDlgMessage(nullptr, &owner_, kMessageTestNotify, 77, CString(),
                                   CString(u"Compose new message"), FALSE, FALSE, TRUE);
    editor->SetTemporaryFolder(CString(folder_.string().c_str()));
    EXPECT_TRUE(editor->Create(IDD_MESSAGE, nullptr));
    editor->ShowWindow(SW_SHOW);
    return editor;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path folder_;
  MessageOwner owner_;
};

TEST_F(MessageEditor, SendWritesBothFormsPrivatelyAndTellsTheOwnerOnce) {
  CDlgMessage* editor = OpenModeless();
  const HWND window = editor->GetSafeHwnd();
  editor->Editor().ReplaceSel(u"Back at noon.");
  ::SendMessageW(window, WM_COMMAND, ID_MESSAGE_SEND, 0);
  EXPECT_FALSE(::IsWindow(window)) << "the editor closes after sending";
  pgr::ui::PumpMessages();
  ASSERT_EQ(owner_.heard.size(), 1u) << "told once, not again by the close";
  EXPECT_EQ(owner_.heard[0].wParam, 77u);
  ASSERT_TRUE(owner_.heard[0].withPath);
  const fs::path base(CString(owner_.heard[0].path.c_str()).ToUtf8());
  EXPECT_EQ(base.parent_path(), folder_);
  EXPECT_EQ(base.filename().string().rfind("Zuv", 0), 0u);
  EXPECT_EQ(Read(base.string() + ".TXT"), "Back at noon.");
  EXPECT_NE(Read(base.string() + ".RTF").find("{\\rtf1"), std::string::npos);
  for (const char* extension : {"", ".TXT", ".RTF"}) {
    struct stat facts {};
    ASSERT_EQ(::stat((base.string() + extension).c_str(), &facts), 0) << extension;
    EXPECT_EQ(facts.st_mode & 0777, 0600u) << extension;
  }
}

TEST_F(MessageEditor, AnEmptyEditorSendsNothingAndClosingUnsentTellsWithoutPath) {
  CDlgMessage* editor = OpenModeless();
  const HWND window = editor->GetSafeHwnd();
  ::SendMessageW(window, WM_COMMAND, ID_MESSAGE_SEND, 0);
  EXPECT_TRUE(::IsWindow(window)) << "nothing to send";
  EXPECT_TRUE(fs::is_empty(folder_));
  ::SendMessageW(window, WM_CLOSE, 0, 0);
  pgr::ui::PumpMessages();
  ASSERT_EQ(owner_.heard.size(), 1u);
  EXPECT_FALSE(owner_.heard[0].withPath);
}

TEST_F(MessageEditor, EnterIsALineBreakAndDoesNotClose) {
  CDlgMessage* editor = OpenModeless();
  const HWND window = editor->GetSafeHwnd();
  QWidget* text = pgr::ui::WidgetOf(::GetDlgItem(window, IDC_MESSAGE_EDITOR));
  ASSERT_NE(text, nullptr);
  text->setFocus();
  QTest::keyClicks(text, "one");
  QTest::keyClick(text, Qt::Key_Return);
  QTest::keyClicks(text, "two");
  pgr::ui::PumpMessages();
  EXPECT_TRUE(::IsWindow(window));
  CString written;
  editor->Editor().GetTextRange(0, editor->Editor().GetTextLength(), written);
  EXPECT_NE(written.ToUtf8().find("two"), std::string::npos);
  EXPECT_GT(editor->Editor().GetTextLength(), 6) << "a line break between the words";
  editor->DestroyWindow();
}

TEST_F(MessageEditor, ASendThatCannotWriteShowsItsErrorAndStaysOpen) {
  auto* editor = new CDlgMessage(nullptr, &owner_, kMessageTestNotify, 1, CString(), CString(u"Message"),
                                 FALSE, FALSE, TRUE);
  editor->SetTemporaryFolder(CString((folder_ / "missing" / "deeper").string().c_str()));
  ASSERT_TRUE(editor->Create(IDD_MESSAGE, nullptr));
  const HWND window = editor->GetSafeHwnd();
  editor->Editor().ReplaceSel(u"text");
  ModalAnswerer answers;
  answers.ExpectMessageBox(IDS_MESSAGE_SAVE_TEMP_FAILED, [](HWND box) { ::SendMessageW(box, WM_COMMAND, IDOK, 0); });
  ::SendMessageW(window, WM_COMMAND, ID_MESSAGE_SEND, 0);
  EXPECT_TRUE(::IsWindow(window));
  pgr::ui::PumpMessages();
  EXPECT_TRUE(owner_.heard.empty());
  editor->DestroyWindow();
}

TEST_F(MessageEditor, TheFontIsRememberedBetweenSessions) {
  CDlgMessage* first = OpenModeless();
  CHARFORMAT2W format{};
  format.cbSize = sizeof format;
  first->Editor().GetSelectionCharFormat(format);
  EXPECT_EQ(std::u16string(format.szFaceName), u"Comic Sans MS") << "nothing remembered yet";
  EXPECT_EQ(format.yHeight, 220);
  CHARFORMAT2W chosen{};
  chosen.cbSize = sizeof chosen;
  chosen.dwMask = CFM_FACE | CFM_SIZE | CFM_BOLD;
  std::u16string(u"DejaVu Serif").copy(chosen.szFaceName, LF_FACESIZE - 1);
  chosen.yHeight = 300;
  chosen.dwEffects = CFE_BOLD;
  first->Editor().SetSelectionCharFormat(chosen);
  first->DestroyWindow();
  pgr::ui::PumpMessages();

  CDlgMessage* second = OpenModeless();
  CHARFORMAT2W again{};
  again.cbSize = sizeof again;
  second->Editor().GetSelectionCharFormat(again);
  EXPECT_EQ(std::u16string(again.szFaceName), u"DejaVu Serif");
  EXPECT_EQ(again.yHeight, 300);
  EXPECT_NE(again.dwEffects & CFE_BOLD, 0u);
  second->DestroyWindow();
}

TEST(MessageEditorNames, SaveAsAppendsTheFiltersExtensionWhereTheNameHasNone) {
  struct Case {
    const char16_t* name;
    int filter;
    const char16_t* saved;
  } cases[] = {
      {u"/home/u/note", 2, u"/home/u/note.rtf"},
      {u"/home/u/note", 3, u"/home/u/note.txt"},
      {u"/home/u/note.doc", 2, u"/home/u/note.doc"},
      {u"/home/u/note.text", 3, u"/home/u/note.text.txt"},
      {u"/home/u/v1.5/note", 2, u"/home/u/v1.5/note.rtf"},
      {u"/home/u/note.", 3, u"/home/u/note."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::u16string(CDlgMessage::SaveAsName(CString(c.name), c.filter).GetString()), c.saved)
        << CString(c.name).ToUtf8();
  }
}

}  // namespace

namespace {

TEST_F(MessageEditor, SaveAsWritesRichTextUnderTheNameOfTheChosenFilter) {
  CDlgMessage* editor = OpenModeless();
  editor->Editor().ReplaceSel(u"Kept for later.");
  const fs::path chosen = folder_ / "kept";
  ModalAnswerer answers;
  answers.ExpectDialog(kFileDialogTemplateId, [&](HWND dialog) {
    SetDlgItemTextW(dialog, kFileDlgName, CString(chosen.string().c_str()).GetString());
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  ::SendMessageW(editor->GetSafeHwnd(), WM_COMMAND, ID_MESSAGE_SAVE_AS, 0);
  // The rich-text filter is preselected: ".rtf" follows a name without extension.
  const fs::path saved = folder_ / "kept.rtf";
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_NE(Read(saved).find("{\\rtf1"), std::string::npos);
  EXPECT_NE(Read(saved).find("Kept for later."), std::string::npos);

  // Open reads it back into an emptied editor.
  ::SendMessageW(editor->GetSafeHwnd(), WM_COMMAND, ID_MESSAGE_NEW, 0);
  EXPECT_EQ(editor->Editor().GetTextLength(), 0);
  answers.ExpectDialog(kFileDialogTemplateId, [&](HWND dialog) {
    SetDlgItemTextW(dialog, kFileDlgName, CString(saved.string().c_str()).GetString());
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  ::SendMessageW(editor->GetSafeHwnd(), WM_COMMAND, ID_MESSAGE_OPEN, 0);
  CString text;
  editor->Editor().GetTextRange(0, editor->Editor().GetTextLength(), text);
  EXPECT_NE(text.ToUtf8().find("Kept for later."), std::string::npos);
  editor->DestroyWindow();
}

TEST_F(MessageEditor, FindNextSelectsTheNextMatchAndUndoRedoStepThroughEdits) {
  CDlgMessage* editor = OpenModeless();
  const HWND window = editor->GetSafeHwnd();
  editor->Editor().ReplaceSel(u"noon or noon", TRUE);
  editor->Editor().SetSel(0, 0);
  editor->Editor().SetFindText(CString(u"noon"));
  ::SendMessageW(window, WM_COMMAND, ID_MESSAGE_FIND_NEXT, 0);
  long start = -1, end = -1;
  editor->Editor().GetSel(start, end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 4);
  ::SendMessageW(window, WM_COMMAND, ID_MESSAGE_FIND_NEXT, 0);
  editor->Editor().GetSel(start, end);
  EXPECT_EQ(start, 8);
  EXPECT_EQ(end, 12);

  ::SendMessageW(window, WM_COMMAND, ID_MESSAGE_UNDO, 0);
  EXPECT_EQ(editor->Editor().GetTextLength(), 0) << "the typing undone";
  ::SendMessageW(window, WM_COMMAND, ID_MESSAGE_REDO, 0);
  EXPECT_EQ(editor->Editor().GetTextLength(), 12) << "and done again";
  editor->DestroyWindow();
}

}  // namespace
