// What the frame hands a connection's control before its session starts, the chat font's
// persistence, notices and system errors, the main window's show and hide, and the bodies
// of the small configuration commands.
#include "products/winnt/guest/shell/main_frame.h"

#include <memory>
#include <string>

#include "lib/kx/kx_registry.h"
#include "platform/sys/codepage.h"
#include "platform/sys/process.h"
#include "platform/sys/sync.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/focus.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/shell/chat_font.h"
#include "products/winnt/guest/shell/fm_cache.h"
#include "products/winnt/guest/shell/fm_options.h"
#include "products/winnt/guest/shell/frame_notices.h"
#include "products/winnt/guest/shell/hot_keys.h"
#include "products/winnt/guest/shell/skin_cache.h"
#include "products/winnt/guest/shell/skin_settings.h"

namespace {

constexpr UINT kSysMinimize = 0xF020;
constexpr UINT kSysMaximize = 0xF030;
constexpr UINT kSysRestore = 0xF120;

constexpr UINT kIdsError = 20370;
constexpr UINT kIdsInformation = 20372;
constexpr UINT kIdsImportQuestion = 20062;
constexpr UINT kIdsImportCaption = 20378;
constexpr UINT kIdsConfigFilter = 20600;
constexpr UINT kIdsHintsReset = 20210;
constexpr WORD kNoticeSupportLog = 9;
constexpr LONG kNoticeSupportLogSaved = 4;
constexpr WORD kNoticeNimbaraError = 10;

// Opens a folder or a text file with the desktop's opener: the path is one argument of
// the opener's process, no shell reads it.
bool OpenWithDesktopOpener(const std::string& path) {
  HANDLE process = pgr::sys::OpenWithDesktop(pgr::sys::Utf8ToUtf16String(path));
  if (process == nullptr) return false;
  CloseHandle(process);
  return true;
}

CMainFrame::OpenPathHook g_openPath = &OpenWithDesktopOpener;


// A BSTR for one property put.
class PutText {
 public:
  explicit PutText(std::u16string_view text)
      : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  PutText(const PutText&) = delete;
  PutText& operator=(const PutText&) = delete;
  ~PutText() { SysFreeString(value_); }
  operator BSTR() const { return value_; }

 private:
  BSTR value_;
};

VARIANT_BOOL VariantBool(bool on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }

std::u16string SettingsText(const CString& text) { return std::u16string(text.GetString()); }

std::u16string StringInLanguage(UINT id, LANGID language) {
  std::u16string text;
  if (!LoadStringForLanguage(text, nullptr, id, language) &&
      !CResourceManager::Instance().LoadString(id, text)) {
    text = u"?";
  }
  return text;
}

// The guard's verdict on a settings operation: traced by the guard, nothing escapes.
void GuardSettings(const char* operation, const std::function<void()>& body) {
  SabrelGuard(operation, body);
}

}  // namespace

// ---- settings for a connection's control ---------------------------------------------

void CMainFrame::ApplyFileManagerOptions(CISabrel* control, const CString& cacheSection) {
  const CString iniPath = GetFMCacheIniPath();
  ApplyFileManagerOptions(control, std::u16string_view(iniPath.GetString()), cacheSection,
                          GetGuestConfig());
}

void CMainFrame::ApplyFileManagerOptions(CISabrel* control, std::u16string_view iniPath,
                                         const CString& cacheSection,
                                         KxXmlConfigKovraGuest* config) {
  if (control == nullptr || control->Control() == nullptr || config == nullptr) return;
  GuardSettings("file-manager options", [&] {
    IDispatch* object = nullptr;
    SabrelCheck(control->Control()->get_QfmOptions(&object));
    SabrelObject<ISabrinQfmOptions> options;
    if (!options.Take(object, QRavix::IID_ISabrinQfmOptions)) return;

    const FileManagerStartOptions start =
        FileManagerStartFromCache(ReadFileManagerCache(iniPath, SettingsText(cacheSection)));
    if (start.startPathLocal) SabrelCheck(options->put_StartPathLocal(PutText(*start.startPathLocal)));
    if (start.startPathRemote) {
      SabrelCheck(options->put_StartPathRemote(PutText(*start.startPathRemote)));
    }
    if (start.viewMode) SabrelCheck(options->put_ViewMode(*start.viewMode));
    if (start.sortFlagsLocal) SabrelCheck(options->put_SortFlagsLocal(*start.sortFlagsLocal));
    if (start.sortFlagsRemote) SabrelCheck(options->put_SortFlagsRemote(*start.sortFlagsRemote));

    const FileManagerOptionBits bits = FileManagerOptionsFromConfig(*config);
    SabrelCheck(options->put_ConfirmationFlags(bits.confirmationFlags));
    LONG transfer = 0;
    SabrelCheck(options->get_TransferFlags(&transfer));
    SabrelCheck(options->put_TransferFlags(MergeTransferFlags(transfer, bits.transferFlags)));
    SabrelCheck(options->put_LayoutFlags(bits.layoutFlags));
    SabrelCheck(options->put_SaveSessionPaths(VariantBool(bits.saveSessionPaths)));
    SabrelCheck(options->put_KeyboardShortcuts(bits.keyboardShortcuts));
    SabrelCheck(options->put_IconsMode(bits.iconsMode));
  });
}

void CMainFrame::ApplySkinSettings(CISabrel* control, int skinMode, const CString& deviceId) {
  ApplySkinSettings(control, skinMode, deviceId, GetGuestConfig(),
                    std::u16string_view(m_cacheFolder.GetWide() != nullptr ? m_cacheFolder.GetWide()
                                                                           : u""));
}

void CMainFrame::ApplySkinSettings(CISabrel* control, int skinMode, const CString& deviceId,
                                   KxXmlConfigKovraGuest* config,
                                   std::u16string_view cacheFolder) {
  if (control == nullptr || control->Control() == nullptr || config == nullptr) return;
  GuardSettings("skin settings", [&] {
    std::u16string skinFolder;
    GetSkinCacheFolder(config, cacheFolder, &skinFolder);
    const SkinControlSettings settings =
        ComputeSkinSettings(SkinConfigurationFrom(*config), skinMode, 0, skinFolder, cacheFolder);

    IDispatch* object = nullptr;
    SabrelCheck(control->Control()->get_Skins(&object));
    SabrelObject<ISabrinSkinSupport> skins;
    if (!skins.Take(object, QRavix::IID_ISabrinSkinSupport)) return;
    SabrelCheck(skins->put_Enabled(VariantBool(settings.enabled)));
    if (settings.deviceId) SabrelCheck(skins->put_DeviceID(PutText(SettingsText(deviceId))));
    if (settings.repositoryAddress) {
      SabrelCheck(skins->put_RepositoryAddress(PutText(*settings.repositoryAddress)));
    }
    if (settings.repositoryPort) SabrelCheck(skins->put_RepositoryPort(*settings.repositoryPort));
    if (settings.cache) SabrelCheck(skins->put_Cache(PutText(*settings.cache)));
    if (settings.httpProxyAddress) {
      SabrelCheck(skins->put_HttpProxyAddress(PutText(*settings.httpProxyAddress)));
      SabrelCheck(skins->put_HttpProxyUseCurrentCredentials(
          VariantBool(settings.httpProxyUseCurrentCredentials.value_or(false))));
      if (settings.httpProxyLogin) {
        SabrelCheck(skins->put_HttpProxyLogin(PutText(*settings.httpProxyLogin)));
      }
      if (settings.httpProxyPassword) {
        SabrelCheck(skins->put_HttpProxyPassword(PutText(*settings.httpProxyPassword)));
      }
    }
  });
}

void CMainFrame::SetKeyboardShortcut(CISabrel* control, WORD hotKey, LONG shortcutType) {
  if (control == nullptr || control->Control() == nullptr) return;
  GuardSettings("keyboard shortcut", [&] {
    IDispatch* object = nullptr;
    SabrelCheck(control->Control()->GetKeyboardShortcut(shortcutType, &object));
    SabrelObject<ISabrinShortcut> shortcut;
    if (!shortcut.Take(object, QRavix::IID_ISabrinShortcut)) return;
    const KeyboardShortcutSetting setting = KeyboardShortcutFromHotKey(hotKey);
    SabrelCheck(shortcut->put_Alt(VariantBool(setting.alt)));
    SabrelCheck(shortcut->put_Ctrl(VariantBool(setting.ctrl)));
    SabrelCheck(shortcut->put_Shift(VariantBool(setting.shift)));
    SabrelCheck(shortcut->put_VkCode(setting.vkCode));
  });
}

void CMainFrame::ApplyChatFont(CISabrel* control) {
  if (control == nullptr || control->Control() == nullptr) return;
  GuardSettings("chat font", [&] {
    IDispatch* object = nullptr;
    SabrelCheck(control->Control()->get_ChatFont(&object));
    SabrelObject<ISabrinFont> font;
    if (!font.Take(object, QRavix::IID_ISabrinFont)) return;
    const LANGID language = GetUiLanguageId();
    const ChatFontSettings settings =
        ReadChatFont(GuestRegistrySection(kChatFontSection), StringInLanguage(kIdsChatFontName, language),
                     StringInLanguage(kIdsChatFontHeight, language));
    SabrelCheck(font->put_Name(PutText(settings.name)));
    SabrelCheck(font->put_Height(static_cast<LONG>(settings.height)));
    SabrelCheck(font->put_Effects(static_cast<LONG>(settings.effects)));
    SabrelCheck(font->put_Weight(static_cast<LONG>(settings.weight)));
    SabrelCheck(font->put_FgColor(static_cast<LONG>(settings.color)));
  });
}

void CMainFrame::SaveChatFont(CISabrel* control) {
  if (control == nullptr || control->Control() == nullptr) return;
  GuardSettings("saving the chat font", [&] {
    IDispatch* object = nullptr;
    SabrelCheck(control->Control()->get_ChatFont(&object));
    SabrelObject<ISabrinFont> font;
    if (!font.Take(object, QRavix::IID_ISabrinFont)) return;
    ChatFontSettings settings;
    BSTR name = nullptr;
    SabrelCheck(font->get_Name(&name));
    settings.name.assign(name != nullptr ? name : u"", name != nullptr ? SysStringLen(name) : 0);
    SysFreeString(name);
    LONG value = 0;
    SabrelCheck(font->get_Height(&value));
    settings.height = static_cast<DWORD>(value);
    SabrelCheck(font->get_Effects(&value));
    settings.effects = static_cast<DWORD>(value);
    SabrelCheck(font->get_Weight(&value));
    settings.weight = static_cast<DWORD>(value);
    SabrelCheck(font->get_FgColor(&value));
    settings.color = static_cast<DWORD>(value);
    WriteChatFont(GuestRegistrySection(kChatFontSection), settings);
  });
}

// ---- notices and messages ------------------------------------------------------------

LRESULT CMainFrame::OnFrameNotice(WPARAM, LPARAM lParam) {
  // The record is the handler's, whatever happens to it here.
  const std::unique_ptr<TFrameNotice> record(reinterpret_cast<TFrameNotice*>(lParam));
  if (record == nullptr) return 0;
  if ((record->kind >= 1 && record->kind <= 7) || record->kind == kNoticeSupportLog) {
    ShowNoticeBox(*record);
  } else if (record->kind == kNoticeNimbaraError) {
    const bool shown = record->number != 0;
    if (shown != m_nimbaraErrorShown) SetNimbaraErrorState(record->number, shown ? TRUE : FALSE);
  }
  return 0;
}

void CMainFrame::ShowNoticeBox(const TFrameNotice& record) {
  const std::u16string caption =
      StringInLanguage(FrameNoticeCaptionId(record.captionIndex), m_uiLanguage);
  const UINT textId = FrameNoticeTextId(record.kind, record.subCode);
  const std::u16string pattern = StringInLanguage(textId, m_uiLanguage);
  const std::u16string_view text(record.text, std::char_traits<char16_t>::length(record.text));
  const std::u16string_view second(record.secondText,
                                   std::char_traits<char16_t>::length(record.secondText));
  const std::u16string message = FormatFrameNotice(pattern, text, record.number, second);
  if (message.empty()) return;
  const bool askToView = record.kind == kNoticeSupportLog && record.subCode == kNoticeSupportLogSaved;
  pgr::ui::SetNextMessageBoxTextId(textId);
  const int answer = ::MessageBoxW(GetSafeHwnd(), message.c_str(), caption.c_str(),
                                   askToView ? MB_YESNO : MB_OK);
  // The log is opened as a document by the desktop's viewer; its path is never part of a
  // command line.
  if (askToView && answer == IDYES && !text.empty() && g_openPath != nullptr) {
    g_openPath(pgr::sys::Utf16ToUtf8String(text));
  }
}

int CMainFrame::ShowSystemError(UINT textId, UINT, DWORD error) {
  const std::u16string caption = StringInLanguage(kIdsError, m_uiLanguage);
  std::u16string text = StringInLanguage(textId, m_uiLanguage);
  if (const UINT explanation = WindowsErrorExplanationId(error); explanation != 0) {
    std::u16string more;
    if (CResourceManager::Instance().LoadString(explanation, more)) text += u"\r\n" + more;
  }
  pgr::ui::SetNextMessageBoxTextId(textId);
  return ::MessageBoxW(GetSafeHwnd(), text.c_str(), caption.c_str(), MB_OK);
}

void CMainFrame::ResetHints() {
  RegWriteDword(HKEY_CURRENT_USER, GuestRegistrySection(u"Settings"), u"ShowLogonHint", 1);
  UiMessageBox(GetSafeHwnd(), kIdsHintsReset, kIdsInformation, MB_OK | MB_ICONINFORMATION);
}

// ---- command bodies -------------------------------------------------------------------

namespace {

// The configuration file's open dialog; the chosen path, empty when none was chosen.
CString AskConfigurationFile() {
  const std::u16string filter = StringInLanguage(kIdsConfigFilter, GetUiLanguageId());
  CFileDialog dialog(TRUE, u"xml", u"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter.c_str(),
                     nullptr);
  dialog.m_ofn.nFilterIndex = 1;
  if (dialog.DoModal() != IDOK) return {};
  return dialog.GetPathName();
}

}  // namespace

void CMainFrame::OnImportConfigurationCommand() {
  if (UiMessageBox(GetSafeHwnd(), kIdsImportQuestion, kIdsImportCaption,
                   MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
    return;
  }
  const CString path = AskConfigurationFile();
  if (path.IsEmpty()) return;
  if (m_remoteControlTab != nullptr) m_remoteControlTab->modified = 1;
  if (m_configurationTab != nullptr) m_configurationTab->modified = 1;
  if (!ImportConfiguration(nullptr, path) && LoadConfiguration()) {
    ImportConfiguration(nullptr, CString(pgr::sys::Utf8ToUtf16String(m_configPath).c_str()));
  }
}

void CMainFrame::OnOpenFileCommand() { AskConfigurationFile(); }

void CMainFrame::OnSaveAsCommand() { SaveConfigurationAs(m_activeTabView); }

void CMainFrame::OnWizardCommand() { RunConfigWizard(); }

void CMainFrame::OnShowSessionRecordings() {
  const WCHAR* folder = m_recordingFolder.GetWide();
  if (folder == nullptr || *folder == 0 || g_openPath == nullptr) return;
  g_openPath(pgr::sys::Utf16ToUtf8String(folder));
}

// ---- show and hide --------------------------------------------------------------------

void CMainFrame::OnSysCommand(UINT command, LPARAM lParam) {
  CFrameWndEx::WindowProc(WM_SYSCOMMAND, command, lParam);
  const UINT kind = command & 0xFFF0;
  const HWND window = GetSafeHwnd();
  if (window == nullptr) return;
  // The window's default procedure has minimised, maximised or restored it by now.
  if (kind == kSysMinimize) {
    KxXmlConfigKovraGuest* config = GetGuestConfig();
    // The notification-area icon is the way back to a hidden window.
    if (config != nullptr && config->GetHideWhenMinimized() && config->GetInTray() &&
        IsWindowVisible()) {
      ShowWindow(SW_HIDE);
    }
  } else if (kind == kSysRestore || kind == kSysMaximize) {
    if (!IsWindowVisible()) ShowWindow(SW_SHOW);
  }
}

bool CMainFrame::IsMainWindowUncovered() const {
  CRect rect;
  GetWindowRect(&rect);
  const POINT probes[] = {{rect.left + 16, rect.top + 1}, {rect.right - 16, rect.bottom - 1}};
  for (const POINT& probe : probes) {
    const HWND hit = ::WindowFromPoint(probe);
    if (hit == nullptr || ::GetAncestor(hit, GA_ROOT) != GetSafeHwnd()) return false;
  }
  return true;
}

void CMainFrame::ToggleMainWindow() {
  const HWND window = GetSafeHwnd();
  if (window == nullptr) return;
  if (::IsIconic(window)) {
    if (!IsWindowVisible()) ShowWindow(SW_SHOW);
    PostMessage(WM_SYSCOMMAND, kSysRestore, 0);
    return;
  }
  if (IsWindowVisible() && IsMainWindowUncovered()) {
    PostMessage(WM_SYSCOMMAND, kSysMinimize, 0);
    return;
  }
  ShowWindow(SW_SHOW);
  ::SetForegroundWindow(window);
}

LRESULT CMainFrame::OnBringToFront(WPARAM, LPARAM) {
  const HWND window = GetSafeHwnd();
  if (window != nullptr && (::IsIconic(window) || !IsWindowVisible())) ToggleMainWindow();
  return 1;
}

void CMainFrame::LoadViewsOfActiveTab(KxXmlConfig* document) {
  if (m_activeTabView != nullptr) m_activeTabView->deviceBar.LoadViews(document);
}

void CMainFrame::StoreViewsOfActiveTab(KxXmlConfig* document) {
  if (m_activeTabView != nullptr) m_activeTabView->deviceBar.StoreViews(document);
}

void CMainFrame::SetOpenPathHookForTesting(OpenPathHook hook) {
  g_openPath = hook != nullptr ? hook : &OpenWithDesktopOpener;
}

bool CMainFrame::OpenPathThroughOpener(const std::string& path) {
  return g_openPath != nullptr && g_openPath(path);
}
