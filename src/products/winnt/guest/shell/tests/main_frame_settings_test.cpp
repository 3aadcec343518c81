// What the main frame hands a connection's control, read back from the engine control
// itself; the chat font kept and restored; the frame's notices (the support log opened as
// a document, never through a command line), system errors and hint reset; and the main
// window's show and hide.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_registry.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_ribbon.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/tests/dialog_helpers.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/shell/chat_font.h"
#include "products/winnt/guest/shell/fm_cache.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/tests/bare_main_frame.h"
#include "products/winnt/guest/shell/skin_cache.h"
#include "products/winnt/guest/shell/tests/control_library.h"
#include "support/test_env.h"

namespace main_frame_settings_test {

namespace fs = std::filesystem;
using pgr::ui::testing::ClickResult;
using pgr::ui::testing::ModalAnswerer;

HRESULT CallControlLibrary(const char* name) {
  return guest_test::CallLibraryExport(PGR_GUEST_REAL_SABREL, name);
}

template <typename Interface>
struct Held {
  Interface* face = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (face != nullptr) face->Release();
  }
  Interface* operator->() const { return face; }
};

template <typename Interface>
void Query(IDispatch* object, REFIID iid, Held<Interface>& out) {
  ASSERT_NE(object, nullptr);
  void* face = nullptr;
  ASSERT_EQ(object->QueryInterface(iid, &face), S_OK);
  object->Release();
  out.face = static_cast<Interface*>(face);
}

std::u16string Text(BSTR value) {
  std::u16string text(value != nullptr ? value : u"", value != nullptr ? SysStringLen(value) : 0);
  SysFreeString(value);
  return text;
}

// The frame with its window and the engine control of one connection.
class MainFrameSettings : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    guest_test::DestroyAllTopLevel();
    DeleteRegistryTree(GuestRegistrySection(nullptr));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CallControlLibrary("DllRegisterServer"), S_OK);
    frame_ = new guest_test::BareMainFrame;
    ASSERT_TRUE(frame_->LoadFrame(100, WS_OVERLAPPEDWINDOW));
    control_ = new CISabrel(frame_);
    ASSERT_TRUE(control_->Create(u"LumawebCtrl", nullptr, WS_CHILD, RECT{0, 0, 150, 50}, frame_,
                                 10101, nullptr));
    ASSERT_NE(control_->Control(), nullptr);
    auto config = std::make_unique<KxXmlConfigKovraGuest>();
    ASSERT_EQ(config->CreateDefault(), 0u);
    frame_->SetConfig(std::move(config), "");
    folder_ = pgr::test::TestHome() / "main_frame_settings";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    CMainFrame::SetOpenPathHookForTesting(nullptr);
    if (control_ != nullptr) CISabrel::DestroyAndDelete(control_);
    frame_->DestroyWindow();
    delete frame_;
    CoFreeUnusedLibraries();
    CallControlLibrary("DllUnregisterServer");
    while (pgr::com::ComInitializeCount() > 0) CoUninitialize();
    guest_test::DestroyAllTopLevel();
    GuestResourcesTest::TearDown();
  }

  void FileManagerOptions(Held<ISabrinQfmOptions>& out) {
    IDispatch* object = nullptr;
    ASSERT_EQ(control_->Control()->get_QfmOptions(&object), S_OK);
    Query(object, QRavix::IID_ISabrinQfmOptions, out);
  }
  void ChatFont(Held<ISabrinFont>& out) {
    IDispatch* object = nullptr;
    ASSERT_EQ(control_->Control()->get_ChatFont(&object), S_OK);
    Query(object, QRavix::IID_ISabrinFont, out);
  }

  CMainFrame* frame_ = nullptr;
  CISabrel* control_ = nullptr;
  fs::path folder_;
};

// ---- the file manager ----

TEST_F(MainFrameSettings, TheCacheSetsWhatAppliesAndTheControlKeepsItsTransferBits) {
  const std::u16string ini = pgr::sys::Utf8ToUtf16String((folder_ / "FMCache.ini").string());
  FileManagerSessionState five{u"/home/a", u"C:\\Data", 5, 3, 8 | 2};
  FileManagerSessionState four{u"", u"", 4, 2, 1};
  ASSERT_TRUE(WriteFileManagerCache(ini, u"host-five", five));
  ASSERT_TRUE(WriteFileManagerCache(ini, u"host-four", four));

  // The control keeps the file manager's numbers only while it is open.
  LONG opened = -1;
  ASSERT_EQ(control_->Control()->Open(&opened), S_OK);
  ASSERT_EQ(opened, 0);
  Held<ISabrinQfmOptions> options;
  FileManagerOptions(options);
  ASSERT_EQ(options->put_TransferFlags(24), S_OK);
  LONG viewBefore = -1;
  ASSERT_EQ(options->get_ViewMode(&viewBefore), S_OK);

  CMainFrame::ApplyFileManagerOptions(control_, ini, CString(u"host-five"), frame_->GetGuestConfig());
  LONG value = 0;
  ASSERT_EQ(options->get_ViewMode(&value), S_OK);
  EXPECT_EQ(value, viewBefore) << "view layout 5 is no view mode";
  BSTR text = nullptr;
  ASSERT_EQ(options->get_StartPathLocal(&text), S_OK);
  EXPECT_EQ(Text(text), u"/home/a");
  ASSERT_EQ(options->get_StartPathRemote(&text), S_OK);
  EXPECT_EQ(Text(text), u"C:\\Data");
  ASSERT_EQ(options->get_SortFlagsLocal(&value), S_OK);
  EXPECT_EQ(value, 3);
  ASSERT_EQ(options->get_SortFlagsRemote(&value), S_OK);
  EXPECT_EQ(value, 8 | 2);
  // Compression and encryption stay; the configured bits (defaults: sub-folders, delta
  // transfer, crash recovery) join them.
  ASSERT_EQ(options->get_TransferFlags(&value), S_OK);
  EXPECT_EQ(value, 24 | 4 | 32 | 64);
  ASSERT_EQ(options->get_ConfirmationFlags(&value), S_OK);
  EXPECT_EQ(value, 1 | 4 | 8 | 16);
  ASSERT_EQ(options->get_LayoutFlags(&value), S_OK);
  EXPECT_EQ(value, 1 | 2);
  VARIANT_BOOL save = VARIANT_FALSE;
  ASSERT_EQ(options->get_SaveSessionPaths(&save), S_OK);
  EXPECT_EQ(save, VARIANT_TRUE);

  CMainFrame::ApplyFileManagerOptions(control_, ini, CString(u"host-four"), frame_->GetGuestConfig());
  ASSERT_EQ(options->get_ViewMode(&value), S_OK);
  EXPECT_EQ(value, 4);
  // Empty folders in the cache leave the start paths as they were.
  ASSERT_EQ(options->get_StartPathLocal(&text), S_OK);
  EXPECT_EQ(Text(text), u"/home/a");
  ASSERT_EQ(options->get_TransferFlags(&value), S_OK);
  EXPECT_EQ(value, 24 | 4 | 32 | 64);
  ASSERT_EQ(control_->Control()->Close(&opened), S_OK);
}

TEST_F(MainFrameSettings, SkinsLookedUpInAnEmptyFolderComeFromTheSkinCache) {
  KxXmlConfigKovraGuest* config = frame_->GetGuestConfig();
  config->SetSkinLookupMode(21);  // skin_lookup_in_folder
  config->SetSkinLookupFolder(KxString(u""));
  const std::u16string cache = pgr::sys::Utf8ToUtf16String(folder_.string()) + u"/";
  CMainFrame::ApplySkinSettings(control_, 2, CString(u"device-7"), config, cache);

  IDispatch* object = nullptr;
  ASSERT_EQ(control_->Control()->get_Skins(&object), S_OK);
  Held<ISabrinSkinSupport> skins;
  Query(object, QRavix::IID_ISabrinSkinSupport, skins);
  std::u16string skinFolder;
  GetSkinCacheFolder(config, cache, &skinFolder);
  ASSERT_FALSE(skinFolder.empty());
  BSTR text = nullptr;
  ASSERT_EQ(skins->get_RepositoryAddress(&text), S_OK);
  EXPECT_EQ(Text(text), skinFolder);
  LONG port = 0;
  ASSERT_EQ(skins->get_RepositoryPort(&port), S_OK);
  EXPECT_EQ(port, 80);
  ASSERT_EQ(skins->get_DeviceID(&text), S_OK);
  EXPECT_EQ(Text(text), u"device-7");
  ASSERT_EQ(skins->get_Cache(&text), S_OK);
  EXPECT_EQ(Text(text), cache + u"Skins");
  VARIANT_BOOL enabled = VARIANT_FALSE;
  ASSERT_EQ(skins->get_Enabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_TRUE);
}

TEST_F(MainFrameSettings, KeyboardShortcutFromAHotKeyValue) {
  frame_->SetKeyboardShortcut(control_, static_cast<WORD>((5 << 8) | 0x41), 1);
  IDispatch* object = nullptr;
  ASSERT_EQ(control_->Control()->GetKeyboardShortcut(1, &object), S_OK);
  Held<ISabrinShortcut> shortcut;
  Query(object, QRavix::IID_ISabrinShortcut, shortcut);
  VARIANT_BOOL on = VARIANT_FALSE;
  ASSERT_EQ(shortcut->get_Alt(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  ASSERT_EQ(shortcut->get_Ctrl(&on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
  ASSERT_EQ(shortcut->get_Shift(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  LONG key = 0;
  ASSERT_EQ(shortcut->get_VkCode(&key), S_OK);
  EXPECT_EQ(key, 0x41);
}

// ---- the chat font ----

TEST_F(MainFrameSettings, ADefaultHeightBelowFourGivesTen) {
  // A translation whose default height reads "3".
  static const pgr::ui::ResString strings[] = {{20610, u"Tahoma"}, {20611, u"3"}};
  static const pgr::ui::ResLanguage languages[] = {
      {1033, strings, std::size(strings), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0}};
  static const pgr::ui::ResModule module{"ChatDefaults", languages, std::size(languages)};
  pgr::ui::RegisterResourceModule(module, GetModuleHandleW(nullptr));
  frame_->ApplyChatFont(control_);
  guest_test::RegisterGuestResources();

  Held<ISabrinFont> font;
  ChatFont(font);
  LONG height = 0;
  ASSERT_EQ(font->get_Height(&height), S_OK);
  EXPECT_EQ(height, 10);
  BSTR name = nullptr;
  ASSERT_EQ(font->get_Name(&name), S_OK);
  EXPECT_EQ(Text(name), u"Tahoma");
  LONG weight = 0;
  ASSERT_EQ(font->get_Weight(&weight), S_OK);
  EXPECT_EQ(weight, 400);
}

TEST_F(MainFrameSettings, TheChatFontIsKeptAndHandedBack) {
  {
    Held<ISabrinFont> font;
    ChatFont(font);
    BSTR name = SysAllocString(u"DejaVu Sans");
    ASSERT_EQ(font->put_Name(name), S_OK);
    SysFreeString(name);
    ASSERT_EQ(font->put_Height(14), S_OK);
    ASSERT_EQ(font->put_Weight(700), S_OK);
    ASSERT_EQ(font->put_Effects(3), S_OK);
    ASSERT_EQ(font->put_FgColor(0x123456), S_OK);
  }
  frame_->SaveChatFont(control_);
  const ChatFontSettings stored =
      ReadChatFont(GuestRegistrySection(kChatFontSection), u"Arial", u"10");
  const ChatFontSettings expected{u"DejaVu Sans", 14, 3, 700, 0x123456};
  EXPECT_EQ(stored, expected);

  // A second connection's control gets the same font.
  auto* other = new CISabrel(frame_);
  ASSERT_TRUE(other->Create(u"LumawebCtrl", nullptr, WS_CHILD, RECT{0, 0, 150, 50}, frame_, 10102,
                            nullptr));
  frame_->ApplyChatFont(other);
  IDispatch* object = nullptr;
  ASSERT_EQ(other->Control()->get_ChatFont(&object), S_OK);
  Held<ISabrinFont> font;
  Query(object, QRavix::IID_ISabrinFont, font);
  LONG value = 0;
  ASSERT_EQ(font->get_Height(&value), S_OK);
  EXPECT_EQ(value, 14);
  ASSERT_EQ(font->get_FgColor(&value), S_OK);
  EXPECT_EQ(value, 0x123456);
  CISabrel::DestroyAndDelete(other);
}

// ---- notices and messages ----

std::vector<std::string> g_opened;
bool RecordOpen(const std::string& path) {
  g_opened.push_back(path);
  return true;
}

TFrameNotice* SupportLogNotice(const std::u16string& path) {
  auto* record = new TFrameNotice;
  record->kind = 9;
  record->subCode = 4;
  record->captionIndex = 2;
  std::char_traits<char16_t>::copy(record->text, path.c_str(), path.size() + 1);
  return record;
}

TEST_F(MainFrameSettings, TheSavedSupportLogOpensAsADocumentOnlyWhenAskedTo) {
  CMainFrame::SetOpenPathHookForTesting(&RecordOpen);
  g_opened.clear();
  // A name a shell would split or run: it must reach the opener as it stands.
  const std::u16string path = u"/tmp/logs dir/PgrGuestWin\"; rm -rf ~;\".Log";
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer);
    std::u16string shown;
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(22904, MB_YESNO, [&](HWND box) {
      shown = pgr::ui::MessageBoxText(box);
      ClickResult(answer)(box);
    });
    EXPECT_EQ(frame_->OnFrameNotice(0, reinterpret_cast<LPARAM>(SupportLogNotice(path))), 0);
    EXPECT_NE(shown.find(path), std::u16string::npos);
  }
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], pgr::sys::Utf16ToUtf8String(path));

  // A notice without a box (the hosted-service indication) and none at all.
  auto* quiet = new TFrameNotice;
  quiet->kind = 10;
  EXPECT_EQ(frame_->OnFrameNotice(0, reinterpret_cast<LPARAM>(quiet)), 0);
  EXPECT_EQ(frame_->OnFrameNotice(0, 0), 0);
}

TEST_F(MainFrameSettings, SystemErrorsGetTheirExplanation) {
  const struct {
    DWORD error;
    const char16_t* explanation;
  } cases[] = {{5, u"\r\nAccess is denied."},
               {183, u"\r\nFile/folder name already exists."},
               {9999, u""}};
  for (const auto& c : cases) {
    std::u16string shown;
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(20058, MB_OK, [&](HWND box) {
      shown = pgr::ui::MessageBoxText(box);
      ClickResult(IDOK)(box);
    });
    EXPECT_EQ(frame_->ShowSystemError(20058, 0, c.error), IDOK);
    EXPECT_EQ(shown, std::u16string(u"Could not load Connection properties.") + c.explanation);
  }
}

TEST_F(MainFrameSettings, ResettingHintsShowsTheLogonHintAgain) {
  RegWriteDword(HKEY_CURRENT_USER, GuestRegistrySection(u"Settings"), u"ShowLogonHint", 0);
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(20210, ClickResult(IDOK));
  frame_->ResetHints();
  DWORD value = 0;
  ASSERT_TRUE(RegReadDword(HKEY_CURRENT_USER, GuestRegistrySection(u"Settings"), u"ShowLogonHint",
                           &value, false));
  EXPECT_EQ(value, 1u);
}

TEST_F(MainFrameSettings, RoutedCommandsAreOffWithoutAnActivePane) {
  CCmdUIState state(32850);
  frame_->OnUpdateRoutedCommand(&state);
  EXPECT_FALSE(state.m_bEnabled);
}

TEST_F(MainFrameSettings, SessionRecordingsOpenTheirFolder) {
  CMainFrame::SetOpenPathHookForTesting(&RecordOpen);
  g_opened.clear();
  frame_->OnShowSessionRecordings();
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], pgr::sys::Utf16ToUtf8String(frame_->GetSessionRecordingFolder().GetWide()));
}

TEST_F(MainFrameSettings, ImportingAsksFirstAndThenForTheFile) {
  {
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(20062, MB_YESNO | MB_ICONEXCLAMATION, ClickResult(IDNO));
    frame_->OnImportConfigurationCommand();  // no file dialog after No
  }
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(20062, MB_YESNO | MB_ICONEXCLAMATION, ClickResult(IDYES));
  answerer.ExpectDialog(kFileDialogTemplateId, ModalAnswerer::EndWith(IDCANCEL));
  frame_->OnImportConfigurationCommand();
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kDialog, kFileDialogTemplateId), 1);
}

// Every open connection's control speaks the language the user switches to.
TEST_F(MainFrameSettings, ALanguageSwitchReachesEveryOpenConnection) {
  frame_->Connections().push_back(std::make_unique<TGuestConnectionListItem>());
  frame_->Connections().back()->control = control_;
  frame_->Connections().push_back(std::make_unique<TGuestConnectionListItem>());  // none yet
  ASSERT_TRUE(frame_->Ribbon().Create(frame_));
  ASSERT_TRUE(frame_->CreateRibbon());
  frame_->FillLanguageBox();
  auto* box = dynamic_cast<CMFCRibbonComboBox*>(frame_->Ribbon().FindByID(30100, FALSE));
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(box->SelectItem(static_cast<DWORD_PTR>(1031)));
  frame_->OnLanguage();
  LONG language = 0;
  ASSERT_EQ(control_->Control()->get_Language(&language), S_OK);
  EXPECT_EQ(language, 1031);
  frame_->Connections().clear();
}

// ---- show and hide ----

TEST_F(MainFrameSettings, ShowHideMinimisesAnUncoveredWindowAndRaisesACoveredOne) {
  frame_->SetWindowPos(nullptr, 100, 100, 600, 400, SWP_NOZORDER);
  frame_->ShowWindow(SW_SHOW);
  guest_test::Pump();
  const HWND window = frame_->GetSafeHwnd();

  frame_->ToggleMainWindow();
  guest_test::Pump();
  EXPECT_TRUE(IsIconic(window)) << "uncovered: minimised";

  frame_->ToggleMainWindow();
  guest_test::Pump();
  EXPECT_FALSE(IsIconic(window)) << "minimised: restored";
  EXPECT_TRUE(IsWindowVisible(window));

  // Another window over the right half of it, bottom-right probe point included.
  const HWND cover = CreateWindowExW(0, guest_test::PlainParentClass(u"MainFrameCover"), u"cover",
                                     WS_OVERLAPPED | WS_VISIBLE, 400, 80, 400, 500, nullptr, nullptr,
                                     nullptr, nullptr);
  ASSERT_NE(cover, nullptr);
  SetWindowPos(cover, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  guest_test::Pump();
  frame_->ToggleMainWindow();
  guest_test::Pump();
  EXPECT_FALSE(IsIconic(window)) << "covered: brought forward, not minimised";
  EXPECT_TRUE(IsWindowVisible(window));
  DestroyWindow(cover);
}

TEST_F(MainFrameSettings, MinimisedToTheTrayWhenTheConfigurationSaysSo) {
  frame_->ShowWindow(SW_SHOW);
  guest_test::Pump();
  const HWND window = frame_->GetSafeHwnd();
  frame_->OnSysCommand(0xF020, 0);
  EXPECT_TRUE(IsWindowVisible(window)) << "minimised, not hidden, by default";

  frame_->OnSysCommand(0xF120, 0);
  frame_->GetGuestConfig()->SetHideWhenMinimized(1);
  frame_->GetGuestConfig()->SetInTray(1);
  frame_->OnSysCommand(0xF020, 0);
  EXPECT_FALSE(IsWindowVisible(window));

  // Another instance asks this one forward: a hidden window comes back.
  EXPECT_EQ(frame_->OnBringToFront(0, 0), 1);
  guest_test::Pump();
  EXPECT_TRUE(IsWindowVisible(window));
}

}  // namespace main_frame_settings_test
