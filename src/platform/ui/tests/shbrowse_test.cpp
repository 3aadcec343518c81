// The folder browser answered as a user would over a real folder tree: the callback's
// order and the preselection it asks for, the chosen folder's item-id list, the
// "Make New Folder" button and its flag, and the item-id lists themselves.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ctl_test_fixture.h"
#include "platform/sys/codepage.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/shbrowse.h"
#include "platform/ui/taskdlg.h"
#include "platform/ui/testing/folder_browser_driver.h"
#include "platform/ui/testing/modal_answerer.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

using testing::BrowseCaret;
using testing::BrowseItemLabel;
using testing::BrowseTree;
using testing::ClickControl;
using testing::ClickResult;
using testing::ModalAnswerer;

using pgr::sys::Utf16ToUtf8String;
using pgr::sys::Utf8ToUtf16String;

// Runs SHBrowseForFolderW against a temporary folder tree and plays the user's part. The call is
// modal, so a test first queues its answer with a ModalAnswerer; that function runs inside the
// call, inspects the dialog and ends it by clicking a button. Meanwhile the browser's callback,
// reached through the lParam of the BROWSEINFOW, records or steers the selection. After the call
// returns, the test checks the resulting item-id list and frees it. The tests of item-id lists and
// of COM initialisation use neither dialog nor fixture.
std::u16string PathOf(PCIDLIST_ABSOLUTE list) {
  WCHAR path[MAX_PATH]{};
  EXPECT_TRUE(SHGetPathFromIDListW(list, path));
  return path;
}

// Returns what the tree says about an item having children, which decides whether it can be
// opened. The structure starts zeroed, so a query that fills in nothing reads as 0.
int ChildrenFlag(HWND dialog, HTREEITEM item) {
  TVITEMW tv{};
  tv.mask = TVIF_CHILDREN | TVIF_HANDLE;
  tv.hItem = item;
  SendMessageW(BrowseTree(dialog), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  return tv.cChildren;
}

std::u16string StatusText(HWND dialog) {
  WCHAR text[1024]{};
  GetDlgItemTextW(dialog, kBrowseStatus, text, 1024);
  return text;
}

// What the callback saw, in order, and what it does: preselect a folder when the browser
// opens, and show every selection as the status text (as the Guest's folder picker does).
struct Recorder {
  // Empty means that the callback asks for no selection.
  std::u16string preselect;
  // The message and the path it came with; BFFM_INITIALIZED is stored with an empty path.
  std::vector<std::pair<UINT, std::u16string>> calls;

  // Static, as the browser takes a plain function pointer; the recorder comes back through `data`.
  // It is used without a null test, so a test that passes no recorder must also replace lpfn.
  static int Callback(HWND hwnd, UINT message, LPARAM lParam, LPARAM data) {
    auto* self = reinterpret_cast<Recorder*>(data);
    if (message == BFFM_INITIALIZED) {
      // Recorded before the selection is sent, so the order in the list holds even if the
      // resulting change is reported from within that SendMessageW.
      self->calls.emplace_back(message, u"");
      if (!self->preselect.empty()) {
        // TRUE says that lParam is a path string; FALSE would mean an item-id list.
        SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(self->preselect.c_str()));
      }
    } else if (message == BFFM_SELCHANGED) {
      WCHAR path[MAX_PATH]{};
      SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path);
      self->calls.emplace_back(message, path);
      SendMessageW(hwnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path));
    }
    return 0;
  }
};

class UiFolderBrowser : public CtlFixture {
 public:
  void SetUp() override {
    CtlFixture::SetUp();
    // mkdtemp writes the real name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/pgr_browse_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* folder : {"alpha/beta", "alpha/gamma", "delta", ".hidden/inner"}) {
      std::filesystem::create_directories(root_ / folder);
    }
    // A plain file next to beta and gamma, so that a tree listing files would show a third child
    // under alpha. The temporary stream closes at the end of the statement.
    std::ofstream(root_ / "alpha" / "file.txt") << "x";
    folder_ = Utf8ToUtf16String(root_.string());
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal does not stop the rest
    // of the teardown.
    std::filesystem::remove_all(root_, ec);
    // The picture test switches this thread's language, which would otherwise carry over into
    // tests that run after it.
    SetThreadUILanguage(0);
    CtlFixture::TearDown();
  }

  // The result points at the fixture's display_ and at the recorder, so both must outlive the
  // browse call. The callback is set even when `recorder` is null; such callers put their own
  // callback or null in lpfn.
  BROWSEINFOW Info(UINT flags, Recorder* recorder) {
    BROWSEINFOW info{};
    info.hwndOwner = Parent();
    info.pszDisplayName = display_;
    info.lpszTitle = u"Choose the folder for received files:";
    info.ulFlags = flags;
    info.lpfn = &Recorder::Callback;
    info.lParam = reinterpret_cast<LPARAM>(recorder);
    return info;
  }

  std::u16string In(const char16_t* name) const { return folder_ + u"/" + name; }

  // root_ and folder_ name the same folder, once for std::filesystem and once in UTF-16 for the
  // API and for comparing paths.
  std::filesystem::path root_;
  std::u16string folder_;
  // Receives the chosen folder's name. The API is given no length for it and expects room for
  // MAX_PATH characters.
  WCHAR display_[MAX_PATH]{};
};

constexpr UINT kGuestFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_NEWDIALOGSTYLE;

TEST_F(UiFolderBrowser, TheCallbackPreselectsThenHearsEveryChangeAndOkGivesTheList) {
  Recorder recorder;
  recorder.preselect = In(u"alpha/beta");
  BROWSEINFOW info = Info(kGuestFlags, &recorder);
  ModalAnswerer answerer;
  // Runs while SHBrowseForFolderW is still on the stack, so capturing locals by reference is
  // sound. An ASSERT that fails in here leaves this function only, before the click on OK, and not
  // the whole test.
  answerer.ExpectDialog(kBrowseFolderTemplateId, [&](HWND dialog) {
    // Opened: initialised first, then the one selection it opened with, the preselected one.
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].first, BFFM_INITIALIZED);
    EXPECT_EQ(recorder.calls[1], std::make_pair(BFFM_SELCHANGED, In(u"alpha/beta")));
    EXPECT_EQ(BrowseItemLabel(dialog, BrowseCaret(dialog)), u"beta");
    EXPECT_EQ(StatusText(dialog), In(u"alpha/beta"));
    // The user moves up to the parent: one more change, shown in the status line.
    const HTREEITEM parent = reinterpret_cast<HTREEITEM>(
        SendMessageW(BrowseTree(dialog), TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(BrowseCaret(dialog))));
    // The callback has run by the time SendMessageW returns; the checks that follow rely on this
    // and do not wait.
    SendMessageW(BrowseTree(dialog), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(parent));
    ASSERT_EQ(recorder.calls.size(), 3u);
    EXPECT_EQ(recorder.calls[2], std::make_pair(BFFM_SELCHANGED, In(u"alpha")));
    EXPECT_EQ(StatusText(dialog), In(u"alpha"));
    // Folders only, hidden ones left out.
    std::vector<std::u16string> children;
    // Takes the first child, then each next sibling until the tree returns null. This order is
    // also the expected order of the names.
    for (HTREEITEM c = reinterpret_cast<HTREEITEM>(
             SendMessageW(BrowseTree(dialog), TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
         c != nullptr; c = reinterpret_cast<HTREEITEM>(
                           SendMessageW(BrowseTree(dialog), TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(c)))) {
      children.push_back(BrowseItemLabel(dialog, c));
    }
    EXPECT_EQ(children, (std::vector<std::u16string>{u"beta", u"gamma"}));
    // Only a folder holding folders offers to open.
    EXPECT_EQ(ChildrenFlag(dialog, parent), 1);
    // The caret now stands on alpha, so this asks about the same item as the line above. The next
    // check takes alpha's first child, beta, which is empty.
    EXPECT_EQ(ChildrenFlag(dialog, BrowseCaret(dialog)), 1);
    EXPECT_EQ(ChildrenFlag(dialog, reinterpret_cast<HTREEITEM>(SendMessageW(
                                       BrowseTree(dialog), TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)))),
              0);
    ClickControl(IDOK)(dialog);
  });
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(PathOf(list), In(u"alpha"));
  // The display name is the last part of the path alone, not the whole path.
  EXPECT_EQ(std::u16string(display_), u"alpha");
  // The returned list belongs to the caller, who frees it with CoTaskMemFree.
  CoTaskMemFree(list);
}

TEST_F(UiFolderBrowser, APreselectionByListOrOfAHiddenFolderIsHonoured) {
  struct Case {
    const char16_t* folder;
    const char16_t* label;
  };
  // The second folder lies below a hidden one, which the tree leaves out of its normal listing;
  // asking for it directly must still reach it.
  for (const Case& c : {Case{u"delta", u"delta"}, Case{u".hidden/inner", u"inner"}}) {
    SCOPED_TRACE(Utf16ToUtf8String(c.folder));
    BROWSEINFOW info = Info(kGuestFlags, nullptr);
    // Takes the place of Recorder::Callback, which could not work with the null recorder. Here
    // `data` is the wanted path itself. A lambda without captures converts to the function pointer
    // the field needs.
    info.lpfn = [](HWND hwnd, UINT message, LPARAM, LPARAM data) {
      if (message == BFFM_INITIALIZED) {
        PIDLIST_ABSOLUTE wanted = ILCreateFromPathW(reinterpret_cast<const WCHAR*>(data));
        SendMessageW(hwnd, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(wanted));
        // Freed as soon as SendMessageW returns, so the browser has to be done with the pointer by
        // then.
        ILFree(wanted);
      }
      return 0;
    };
    // Must live until the browse call returns, as lParam holds a bare pointer into it.
    const std::u16string path = In(c.folder);
    info.lParam = reinterpret_cast<LPARAM>(path.c_str());
    ModalAnswerer answerer;
    answerer.ExpectDialog(kBrowseFolderTemplateId, [&](HWND dialog) {
      EXPECT_EQ(BrowseItemLabel(dialog, BrowseCaret(dialog)), c.label);
      ClickControl(IDOK)(dialog);
    });
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(PathOf(list), path);
    CoTaskMemFree(list);
  }
}

TEST_F(UiFolderBrowser, CancelGivesNoList) {
  Recorder recorder;
  recorder.preselect = In(u"delta");
  BROWSEINFOW info = Info(kGuestFlags, &recorder);
  // A marker: if cancelling wrote anything to the buffer, even an empty name, the check after the
  // call would see it.
  display_[0] = u'?';
  ModalAnswerer answerer;
  answerer.ExpectDialog(kBrowseFolderTemplateId, ClickControl(IDCANCEL));
  EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
  EXPECT_EQ(display_[0], u'?');
  // Without a BROWSEINFOW the call returns at once; no answer is queued for a second dialog.
  EXPECT_EQ(SHBrowseForFolderW(nullptr), nullptr);
}

TEST_F(UiFolderBrowser, TheNewFolderButtonShowsOnlyInTheNewStyleWithoutTheFlag) {
  struct Case {
    UINT flags;
    bool shown;
  };
  // Both conditions are needed for the button: the new style, and no BIF_NONEWFOLDERBUTTON. The
  // third case has neither flag and still shows no button, because the style is the old one.
  for (const Case& c : {Case{kGuestFlags, true}, Case{kGuestFlags | BIF_NONEWFOLDERBUTTON, false},
                        Case{BIF_RETURNONLYFSDIRS, false}}) {
    SCOPED_TRACE(c.flags);
    BROWSEINFOW info = Info(c.flags, nullptr);
    // Also covers browsing with no callback at all.
    info.lpfn = nullptr;
    ModalAnswerer answerer;
    answerer.ExpectDialog(kBrowseFolderTemplateId, [&](HWND dialog) {
      EXPECT_EQ(IsWindowVisible(GetDlgItem(dialog, kBrowseNewFolder)) != FALSE, c.shown);
      ClickControl(IDCANCEL)(dialog);
    });
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
  }
}

TEST_F(UiFolderBrowser, MakeNewFolderCreatesSelectsAndRenamesIt) {
  Recorder recorder;
  // The new folder is made inside the selected one, so selecting the root puts it directly under
  // root_.
  recorder.preselect = folder_;
  std::filesystem::create_directories(root_ / "New Folder");  // taken: the next name is used
  BROWSEINFOW info = Info(kGuestFlags, &recorder);
  ModalAnswerer answerer;
  answerer.ExpectDialog(kBrowseFolderTemplateId, [&](HWND dialog) {
    ClickControl(kBrowseNewFolder)(dialog);
    // The folder exists on disk before its name has been edited; the edit that follows is a
    // rename.
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "New Folder (2)"));
    EXPECT_EQ(recorder.calls.back(), std::make_pair(BFFM_SELCHANGED, In(u"New Folder (2)")));
    HWND edit = reinterpret_cast<HWND>(SendMessageW(BrowseTree(dialog), TVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(edit, nullptr) << "the new folder's name is being edited";
    SetWindowTextW(edit, u"Reports");
    // FALSE keeps the typed text; TRUE would cancel the edit and leave the old name.
    SendMessageW(BrowseTree(dialog), TVM_ENDEDITLABELNOW, FALSE, 0);
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "Reports"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "New Folder (2)"));
    EXPECT_EQ(BrowseItemLabel(dialog, BrowseCaret(dialog)), u"Reports");
    // The rename is reported as a selection change, so a caller that remembers the last path does
    // not keep one that no longer exists.
    EXPECT_EQ(recorder.calls.back(), std::make_pair(BFFM_SELCHANGED, In(u"Reports")));

    // A name that is taken is refused with a message; the folder keeps its name.
    std::filesystem::create_directories(root_ / "Reports" / "taken");
    ClickControl(kBrowseNewFolder)(dialog);
    edit = reinterpret_cast<HWND>(SendMessageW(BrowseTree(dialog), TVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(edit, nullptr);
    SetWindowTextW(edit, u"taken");
    SendMessageW(BrowseTree(dialog), TVM_ENDEDITLABELNOW, FALSE, 0);
    // Nothing in Reports is called "New Folder" yet, so the name comes without a number this time.
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "Reports" / "New Folder"));
    EXPECT_EQ(BrowseItemLabel(dialog, BrowseCaret(dialog)), u"New Folder");
    ClickControl(IDOK)(dialog);
  });
  // Queued before the browser opens, since the message box comes up within the dialog's answer,
  // when the edit with the taken name ends.
  answerer.ExpectMessageBox(kBrowseMsgFolderError, MB_OK | MB_ICONERROR, ClickResult(IDOK));
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(PathOf(list), In(u"Reports/New Folder"));
  CoTaskMemFree(list);
}

TEST_F(UiFolderBrowser, ARootListLimitsTheTree) {
  PIDLIST_ABSOLUTE root = ILCreateFromPathW(In(u"alpha").c_str());
  BROWSEINFOW info = Info(kGuestFlags, nullptr);
  info.lpfn = nullptr;
  // The browser borrows the root list; the test still owns it and frees it after the call.
  info.pidlRoot = root;
  ModalAnswerer answerer;
  answerer.ExpectDialog(kBrowseFolderTemplateId, [](HWND dialog) {
    // The count includes the root itself and shows that it opens with its children already loaded.
    EXPECT_EQ(SendMessageW(BrowseTree(dialog), TVM_GETCOUNT, 0, 0), 3);  // alpha, beta, gamma
    // With no preselection the root is the selected item, so OK alone returns it.
    EXPECT_EQ(BrowseItemLabel(dialog, BrowseCaret(dialog)), u"alpha");
    ClickControl(IDOK)(dialog);
  });
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(PathOf(list), In(u"alpha"));
  CoTaskMemFree(list);
  ILFree(root);
}

TEST(UiItemIdList, PathsRoundTripAndForeignListsAreRefused) {
  // The fixed seed gives the same 200 paths on each run, so a failure can be repeated.
  std::mt19937 random(24);
  // At most MAX_PATH - 1 characters, which leaves room for the terminator in the buffer read back.
  std::uniform_int_distribution<int> length(1, MAX_PATH - 1);
  std::uniform_int_distribution<int> unit(1, 0xD7FF);  // no terminator, no surrogate halves
  for (int round = 0; round < 200; ++round) {
    std::u16string path(static_cast<size_t>(length(random)), u'\0');
    for (char16_t& c : path) c = static_cast<char16_t>(unit(random));
    PIDLIST_ABSOLUTE list = ILCreateFromPathW(path.c_str());
    ASSERT_NE(list, nullptr);
    WCHAR back[MAX_PATH]{};
    ASSERT_TRUE(SHGetPathFromIDListW(list, back));
    EXPECT_EQ(std::u16string(back), path);
    ILFree(list);
  }
  // Too long for the caller's MAX_PATH buffer: refused, not cut.
  const std::u16string longPath(MAX_PATH, u'x');
  PIDLIST_ABSOLUTE list = ILCreateFromPathW(longPath.c_str());
  // The marker shows that a refusal empties the buffer: a caller that ignores the result sees an
  // empty string and not its old contents.
  WCHAR back[MAX_PATH] = {u'?'};
  EXPECT_FALSE(SHGetPathFromIDListW(list, back));
  EXPECT_EQ(back[0], 0);
  ILFree(list);
  // Lists made elsewhere, empty lists and null are refused.
  const unsigned char foreign[] = {8, 0, 'X', 'Y', 'Z', 'W', 'a', 0, 0, 0};
  EXPECT_FALSE(SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(foreign), back));
  const unsigned char empty[] = {0, 0};
  EXPECT_FALSE(SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(empty), back));
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, back));
  EXPECT_EQ(ILCreateFromPathW(u""), nullptr);
  EXPECT_EQ(ILCreateFromPathW(nullptr), nullptr);
}

TEST(UiComApartment, InitialisationCountsPerThreadAndKeepsItsModel) {
  // The count belongs to the thread, so this also fails if an earlier test on it left COM
  // initialised.
  ASSERT_EQ(ComInitializeCount(), 0);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // S_FALSE is still a success and is counted, so it needs its own CoUninitialize. The additional
  // DDE flag does not count as another model.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // Two and not three: the refused change of model adds nothing and must not be balanced.
  EXPECT_EQ(ComInitializeCount(), 2);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(ComInitializeCount(), 0);
  CoUninitialize();  // one too many does no harm
  EXPECT_EQ(ComInitializeCount(), 0);
  // Once the count is back at 0 the thread may choose a different model, which was refused while
  // it was initialised.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

// The pictures show the fixture alone, rooted at a folder of a fixed name and with the
// status shown below that root, so that they are the same on every run and machine: no
// other folder of the machine, nor the fixture's temporary parent, may appear in them.
TEST_F(UiFolderBrowser, PicturesInEnglishAndGerman) {
  const std::filesystem::path shown = root_ / "Received files";
  for (const char* folder : {"alpha/beta", "alpha/gamma", "delta"}) {
    std::filesystem::create_directories(shown / folder);
  }
  const std::u16string shownPath = Utf8ToUtf16String(shown.string());
  // One list serves both languages, so it is freed after the loop and not in it.
  PIDLIST_ABSOLUTE pictureRoot = ILCreateFromPathW(shownPath.c_str());
  // Shows each selection below the root's parent, as a caller with a root of its own may.
  struct RelativeStatus {
    std::u16string preselect;
    // How many leading characters of a path to leave out: the temporary folder and the slash after
    // it. For a folder_ of 22 characters this is 23, and the status begins at "Received files".
    size_t hidden;
    static int Callback(HWND hwnd, UINT message, LPARAM lParam, LPARAM data) {
      const auto* self = reinterpret_cast<const RelativeStatus*>(data);
      if (message == BFFM_INITIALIZED) {
        SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE,
                     reinterpret_cast<LPARAM>(self->preselect.c_str()));
      } else if (message == BFFM_SELCHANGED) {
        WCHAR path[MAX_PATH]{};
        SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path);
        // substr throws when its start lies past the end, so this depends on the root list keeping
        // selections at or below "Received files".
        const std::u16string text = std::u16string(path).substr(self->hidden);
        SendMessageW(hwnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
      }
      return 0;
    }
  } status{shownPath + u"/alpha/gamma", folder_.size() + 1};
  for (const auto& [language, suffix] : {std::pair<LANGID, const char*>{1033, "en"}, {1031, "de"}}) {
    // Set before the dialog opens, as its texts are chosen by the thread's language.
    SetThreadUILanguage(language);
    BROWSEINFOW info = Info(kGuestFlags, nullptr);
    info.pidlRoot = pictureRoot;
    // Replaces the recorder's callback together with its lParam; the two must match, because the
    // callback casts `data` without checking.
    info.lpfn = &RelativeStatus::Callback;
    info.lParam = reinterpret_cast<LPARAM>(&status);
    ModalAnswerer answerer;
    answerer.ExpectDialog(kBrowseFolderTemplateId, [&](HWND dialog) {
      WCHAR caption[64]{};
      GetWindowTextW(dialog, caption, 64);
      EXPECT_EQ(std::u16string(caption), language == 1031 ? u"Ordner suchen" : u"Browse For Folder");
      // Two spaces stand for one level. The preselected gamma is what opens alpha.
      EXPECT_EQ(testing::BrowseTreeOutline(dialog),
                (std::vector<std::u16string>{u"Received files", u"  alpha", u"    beta",
                                             u"    gamma", u"  delta"}));
      EXPECT_EQ(StatusText(dialog), u"Received files/alpha/gamma");
      EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(dialog), std::string("ui_browse_folder_") + suffix).empty());
      // The pictures need no chosen folder, so the dialog is cancelled and there is no result list
      // to free.
      ClickControl(IDCANCEL)(dialog);
    });
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
  }
  ILFree(pictureRoot);
}

}  // namespace
}  // namespace pgr::ui::test
