// The folder picker as the options pages use it: the start folder preselected (the
// current directory when none is given), the selection in the status line, the chosen
// folder returned with 1, Cancel with 2, and COM started and ended around it.

#include "products/winnt/guest/framework/folder_dlg.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/shbrowse.h"
#include "platform/ui/testing/folder_browser_driver.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "support/ui_screens.h"
#include "guest_test_fixture.h"
#include "window_texts.h"

namespace {

using guest_test::Text;
using pgr::ui::WidgetOf;
using pgr::ui::testing::BrowseCaret;
using pgr::ui::testing::BrowseItemLabel;
using pgr::ui::testing::BrowseTree;
using pgr::ui::testing::ClickControl;
using pgr::ui::testing::ModalAnswerer;

// The user selects the parent of the selected folder.
void SelectParent(HWND dialog) {
  const HTREEITEM parent = reinterpret_cast<HTREEITEM>(SendMessageW(
      BrowseTree(dialog), TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(BrowseCaret(dialog))));
  SendMessageW(BrowseTree(dialog), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(parent));
}

// The start folder and the title are both texts: only the order the picker takes compiles,
// so a caller that has them the other way round, or passes bare texts, is stopped at the
// build instead of opening the browser with the path as its title.
static_assert(std::is_constructible_v<CFolderDlg, CWnd*, FolderStart, FolderTitle>);
static_assert(!std::is_constructible_v<CFolderDlg, CWnd*, FolderTitle, FolderStart>);
static_assert(!std::is_constructible_v<CFolderDlg, CWnd*, const WCHAR*, const WCHAR*>);

class GuestFolderDlg : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    char pattern[] = "/tmp/pgr_folder_dlg_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "received" / "today");
    std::filesystem::create_directories(root_ / "logs");
    owner_ = CreateWindowExW(0, guest_test::PlainParentClass(u"FolderOwner"), u"owner",
                             WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
    ownerWnd_.Attach(owner_);
  }
  void TearDown() override {
    ownerWnd_.Detach();
    guest_test::DestroyAllTopLevel();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    GuestResourcesTest::TearDown();
  }
  std::u16string In(const char* name) const {
    return pgr::sys::Utf8ToUtf16String((root_ / name).string());
  }

  std::filesystem::path root_;
  HWND owner_ = nullptr;
  CWnd ownerWnd_;
};

TEST_F(GuestFolderDlg, PreselectsTheStartFolderAndReturnsTheChosenOne) {
  const std::u16string start = In("received/today");
  CFolderDlg dialog(&ownerWnd_, FolderStart(start.c_str()),
                    FolderTitle(u"Folder for received files:"));
  ModalAnswerer answerer;
  answerer.ExpectDialog(kBrowseFolderTemplateId, [&](HWND window) {
    EXPECT_EQ(GetWindow(window, GW_OWNER), owner_);
    EXPECT_EQ(Text(GetDlgItem(window, kBrowseTitle)), u"Folder for received files:");
    EXPECT_EQ(std::u16string(CFolderDlg::GetStartFolder().GetString()), start);
    EXPECT_EQ(BrowseItemLabel(window, BrowseCaret(window)), u"today");
    EXPECT_EQ(Text(GetDlgItem(window, kBrowseStatus)), start);
    // COM is up for the thread while the browser runs.
    EXPECT_EQ(pgr::ui::ComInitializeCount(), 1);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(window, kBrowseNewFolder)));
    SelectParent(window);
    EXPECT_EQ(Text(GetDlgItem(window, kBrowseStatus)), In("received"));
    ClickControl(IDOK)(window);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(std::u16string(dialog.GetFolderPath().GetString()), In("received"));
  EXPECT_EQ(pgr::ui::ComInitializeCount(), 0);
}

TEST_F(GuestFolderDlg, CancelReturnsTwoAndNoFolder) {
  CFolderDlg dialog(&ownerWnd_, FolderStart(In("logs").c_str()), FolderTitle(u"Log folder:"));
  ModalAnswerer answerer;
  answerer.ExpectDialog(kBrowseFolderTemplateId, ClickControl(IDCANCEL));
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(dialog.GetFolderPath().IsEmpty());
  EXPECT_EQ(pgr::ui::ComInitializeCount(), 0);
}

TEST_F(GuestFolderDlg, WithoutAStartFolderTheCurrentDirectoryIsPreselected) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(root_ / "logs");
  CFolderDlg dialog(nullptr, FolderStart(nullptr), FolderTitle(u"Folder:"));
  dialog.SetNoNewFolderButton(true);
  ModalAnswerer answerer;
  answerer.ExpectDialog(kBrowseFolderTemplateId, [&](HWND window) {
    EXPECT_EQ(BrowseItemLabel(window, BrowseCaret(window)), u"logs");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, kBrowseNewFolder)));
    ClickControl(IDOK)(window);
  });
  const INT_PTR result = dialog.DoModal();
  std::filesystem::current_path(previous);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(std::u16string(dialog.GetFolderPath().GetString()), In("logs"));
}

TEST_F(GuestFolderDlg, AnApartmentStartedBeforeIsLeftAsItWas) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CFolderDlg dialog(&ownerWnd_, FolderStart(In("logs").c_str()), FolderTitle(u"Folder:"));
  ModalAnswerer answerer;
  answerer.ExpectDialog(kBrowseFolderTemplateId, [&](HWND window) {
    EXPECT_EQ(pgr::ui::ComInitializeCount(), 2);
    ClickControl(IDOK)(window);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(pgr::ui::ComInitializeCount(), 1);
  CoUninitialize();
  EXPECT_EQ(pgr::ui::ComInitializeCount(), 0);
}

// The home folder as the browser's first root, for one test: the browser opens it and
// shows it by name, not by its path.
class ScopedFolderDlgHome {
 public:
  explicit ScopedFolderDlgHome(const std::filesystem::path& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedFolderDlgHome() { setenv("HOME", old_.c_str(), 1); }
  ScopedFolderDlgHome(const ScopedFolderDlgHome&) = delete;
  ScopedFolderDlgHome& operator=(const ScopedFolderDlgHome&) = delete;

 private:
  std::string old_;
};

// The pictures must be the same on every run and machine, yet the picker shows the whole
// path of the selection and, unless the folder lies in the home folder, the machine's
// folders around it. So the start folder lies in a home folder of fixed folders at a fixed
// path. Any run may make it (the names are fixed, a run that finds it uses it) and none
// removes it, so that runs beside each other do not pull it away from one another.
TEST_F(GuestFolderDlg, PicturesInEnglishAndGerman) {
  const std::filesystem::path home = "/tmp/pgr-guest-folder-pictures";
  std::error_code made;
  std::filesystem::create_directories(home / "received" / "today", made);
  std::filesystem::create_directories(home / "logs", made);
  ASSERT_TRUE(std::filesystem::is_directory(home / "received" / "today"));
  ASSERT_TRUE(std::filesystem::is_directory(home / "logs"));
  ScopedFolderDlgHome scopedHome(home);
  struct Shot {
    LANGID language;
    const char16_t* title;
    const char* name;
    std::vector<std::u16string> outline;
  } shots[] = {
      {1033,
       u"Folder for received files:",
       "guest_folder_dlg_en",
       {u"Home", u"  logs", u"  received", u"    today", u"File System"}},
      {1031,
       u"Ordner für empfangene Dateien:",
       "guest_folder_dlg_de",
       {u"Pers\u00F6nlicher Ordner", u"  logs", u"  received", u"    today", u"Dateisystem"}},
  };
  for (const Shot& shot : shots) {
    GuestLanguageSwitch(shot.language, [](LANGID) {});
    CFolderDlg dialog(&ownerWnd_, FolderStart(u"/tmp/pgr-guest-folder-pictures/received/today"),
                      FolderTitle(shot.title));
    ModalAnswerer answerer;
    answerer.ExpectDialog(kBrowseFolderTemplateId, [&](HWND window) {
      EXPECT_EQ(Text(window), shot.language == 1031 ? u"Ordner suchen" : u"Browse For Folder");
      EXPECT_EQ(pgr::ui::testing::BrowseTreeOutline(window), shot.outline);
      EXPECT_EQ(Text(GetDlgItem(window, kBrowseStatus)),
                u"/tmp/pgr-guest-folder-pictures/received/today");
      EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(window), shot.name).empty());
      ClickControl(IDCANCEL)(window);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  }
}

}  // namespace
