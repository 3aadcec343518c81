// The connect road: every session the program opens to a Host starts here. A request
// becomes a record, a hidden remote-control frame with a new control, the control's
// connection properties, Open and BeginSession; the control's events carry it on from
// there. Also the entry points for further or finished kinds of an open connection.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_hotkey_settings.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/kx/kx_text_helpers.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/sys/codepage.h"
#include "platform/sys/ini.h"
#include "platform/sys/tick.h"
#include "platform/ui/afx_appex.h"
#include "platform/ui/afx_ribbon.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/dlg_status_multi.h"
#include "products/winnt/guest/framework/prs_cfg_conprop.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/shell/frm_remote_control.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/view_remote_control.h"
#include "products/winnt/guest/web/guest_service.h"

namespace {

constexpr UINT kConIdsCannotFindProfile = 20013;
constexpr UINT kConIdsInvalidInvitation = 20063;
constexpr UINT kConIdsInvitation = 20064;
constexpr UINT kConIdsRemoteDesktopTitle = 20077;
constexpr UINT kConIdsInitializingRow = 20079;
constexpr UINT kConIdsPhonebookUnreadable = 20166;
constexpr UINT kConIdsScheduled = 20212;
constexpr UINT kConIdsError = 20370;
constexpr UINT kConIdsPhonebook = 20377;
constexpr UINT kConIdsInitializingWait = 20400;
constexpr UINT kConIdsControlNotCreated = 20420;

constexpr DWORD kConEditorKinds = 0x80000;
constexpr LONG kConVoidSession = 5;
constexpr int kConMaxPendingRows = 5;
constexpr LONG kConInvalidStatus = 4098;
constexpr DWORD kConRefusedCloseDelay = 30000;
constexpr DWORD kConAllOptimizations = 0x3ffff;
constexpr UINT kConControlId = 10101;

// Profile kinds (the profile element's tag) and their attributes; a profile that lacks an
// attribute reads its configuration default.
constexpr std::int32_t kConProfileUdp = 8;
constexpr std::int32_t kConProfileTcp = 9;
constexpr std::int32_t kConProfileHosted = 16;
constexpr std::int32_t kConSendPort = 23;
constexpr std::int32_t kConRecvPort = 24;
constexpr std::int32_t kConHttpEncap = 112;
constexpr std::int32_t kConUseProxy = 114;
constexpr std::int32_t kConDefaultPorts = 117;
constexpr std::int32_t kConUseProxyTcp = 182;
constexpr std::int32_t kConUseProxyHttp = 183;
constexpr std::int32_t kConStandardPort = 1970;
constexpr std::int32_t kConHttpPort = 80;

// The control's communication profiles.
constexpr LONG kConCommTcp = 0;
constexpr LONG kConCommHttp = 1;
constexpr LONG kConCommUdp = 2;
constexpr LONG kConCommHosted = 3;

constexpr LONG kConClipboardManual = 1;
constexpr LONG kConClipboardAuto = 2;

// The values of "def_sess".
constexpr std::int32_t kConDefaultRemoteManagement = 16;
constexpr std::int32_t kConDefaultRemoteDesktop = 17;
constexpr std::int32_t kConDefaultFileTransfer = 18;
constexpr std::int32_t kConDefaultChat = 19;

constexpr DWORD kConFurtherKinds = 16 | 32 | 64 | 1024 | 2048;

// The shortcut types the control knows.
constexpr LONG kConShortcutCtrlAltDel = 0;
constexpr LONG kConShortcutCtrlEsc = 1;
constexpr LONG kConShortcutAltTab = 2;
constexpr LONG kConShortcutStatusWindow = 3;
constexpr LONG kConShortcutFullScreen = 4;

// One BSTR for one property put.
class ConBstr {
 public:
  explicit ConBstr(std::u16string_view text)
      : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  explicit ConBstr(const KxString& text)
      : ConBstr(text.IsEmpty() ? std::u16string_view() : std::u16string_view(text.GetWide())) {}
  ConBstr(const ConBstr&) = delete;
  ConBstr& operator=(const ConBstr&) = delete;
  ~ConBstr() { SysFreeString(value_); }
  operator BSTR() const { return value_; }

 private:
  BSTR value_;
};

VARIANT_BOOL ConBool(bool on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }

KxString ConUtf8Text(const std::string& text) {
  KxString out;
  out.SetUtf8(text.c_str());
  return out;
}

std::u16string ConWide(const KxString& text) {
  return text.IsEmpty() ? std::u16string() : std::u16string(text.GetWide());
}

// The control's session type for a kind mask.
LONG ConSessionType(DWORD kinds) { return CMainFrame::SessionTypeForKinds(kinds); }

// The session kind "def_sess" stands for; 0 for none.
DWORD ConDefaultKinds(std::int32_t valueId) {
  switch (valueId) {
    case kConDefaultRemoteDesktop: return 1;
    case kConDefaultFileTransfer: return 2;
    case kConDefaultChat: return 4;
    case kConDefaultRemoteManagement: return 0x8000;
    default: return 0;
  }
}

bool ConStartsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The element of configuration/connect, or null without a guest configuration.
KxXmlTagInstance* ConConnectElement(KxXmlConfigKovraGuest* config) {
  return config != nullptr ? KxXmlConfigEnsurePath(config, kKxGuestConnectPath, 2) : nullptr;
}

// A hot key held as text in configuration/connect; 0 when none.
WORD ConHotKey(KxXmlTagInstance* connect, std::int32_t attribute) {
  if (connect == nullptr) return 0;
  KxString text;
  KxXmlGetText(connect, attribute, text);
  return text.IsEmpty() ? 0 : KxHotkeyParse(text.GetAnsi());
}


CMainFrame::ConnectControlHook& ConControlHook() {
  static CMainFrame::ConnectControlHook hook;
  return hook;
}

}  // namespace

void CMainFrame::SetConnectControlHookForTesting(ConnectControlHook hook) {
  ConControlHook() = std::move(hook);
}

TGuestConnectionListItem* CMainFrame::FindConnection(const CISabrel* control) const {
  for (const auto& record : m_connections)
    if (record && record->control == control) return record.get();
  return nullptr;
}

bool CMainFrame::Connect(KxString address, KxString displayName, KxString profileName, DWORD kinds,
                         DWORD commandId, bool multiple, ConnectRequest** requestSlot,
                         KxString entryFile, const NimbaraConnectInfo* connectInfo, bool* stop,
                         bool startOption, TGuestConnectionListItem* existing) {
  if (stop != nullptr) *stop = false;
  KxXmlConfigKovraGuest* config = GetGuestConfig();

  // An entry file stands for its address, description and profile.
  if (address.IsEmpty() && !entryFile.IsEmpty()) {
    if (kinds == kConEditorKinds) {
      // The entry as the phonebook edits it, with its Connection page.
      CPrsCfgConProp sheet(kConIdsPhonebook, CPrsCfgConProp::kEntryModePhonebook, entryFile,
                           KxString(), false, KxString(), this);
      sheet.DoModal();
      return false;
    }
    PhonebookEntry entry;
    if (entry.Load(&entryFile, nullptr, false) != kKxPbLoaded) {
      ShowMessage(kConIdsPhonebookUnreadable, kConIdsError, MB_ICONEXCLAMATION,
                  ConWide(entryFile).c_str());
      return false;
    }
    address = entry.GetAddress();
    displayName = entry.GetDescription();
    profileName = entry.GetProfileName();
  }

  // An existing record is one this frame queued; anything else is no record of ours.
  if (existing != nullptr && FindConnectionRecord(existing) == nullptr) return false;

  KxXmlTagInstance* profile =
      config != nullptr ? KxGuestFindProfileByName(config, profileName) : nullptr;
  if (profile == nullptr) {
    ShowMessage(kConIdsCannotFindProfile, kConIdsError, MB_ICONEXCLAMATION,
                ConWide(profileName).c_str());
    return false;
  }
  std::int32_t profileKind = profile->GetTagId();
  if (profileKind != kConProfileUdp && profileKind != kConProfileTcp &&
      profileKind != kConProfileHosted) {
    profileKind = 0;
  }

  // The address forms: an invitation link, a Quiven connection ID, a gateway route.
  bool invitation = false;
  InvitationRecord invited;
  bool quiven = false;
  KxString gateway;
  const std::u16string addressText = ConWide(address);
  if (ConStartsWithNoCase(addressText, u"https://") ||
      ConStartsWithNoCase(addressText, u"http://")) {
    if (QueryWebConnectInfo(&invited, addressText.c_str(), 0, HttpRequestFactory()) != 200) {
      ShowMessage(kConIdsInvalidInvitation, kConIdsError, MB_ICONEXCLAMATION);
      return false;
    }
    address = ConUtf8Text(invited.HostName());
    displayName = ConUtf8Text(invited.HostDisplayName());
    profileName = KxString(LoadUiString(kConIdsInvitation).GetString());
    invitation = true;
  } else if (IsDashedDigitCode(addressText.c_str())) {
    if (profileKind != kConProfileHosted) {
      // The hosted-service pane names no account profile yet: the service's default one.
      profileName = KxString(u"Nimbara");
      profile = KxGuestFindProfileByName(config, profileName);
      if (profile == nullptr) {
        ShowMessage(kConIdsCannotFindProfile, kConIdsError, MB_ICONEXCLAMATION,
                    ConWide(profileName).c_str());
        return false;
      }
      profileKind = profile->GetTagId();
    }
    quiven = true;
  } else if (profileKind == kConProfileTcp && IsFromToText(addressText.c_str())) {
    KxString host;
    SplitFromTo(addressText.c_str(), &gateway, &host);
    address = host;
  }
  if (displayName.IsEmpty()) displayName = address;

  if (kinds == 0 && config != nullptr) kinds = ConDefaultKinds(config->GetDefaultSessionType());
  const LONG sessionType = ConSessionType(kinds);

  // Queueing: a multi-Host operation runs a few connections at a time.
  const bool statusFull = m_multiStatus != nullptr && m_multiStatus->m_hWnd != nullptr &&
                          m_multiStatus->CountPending() >= kConMaxPendingRows;
  if (sessionType == kConVoidSession && statusFull) {
    if (existing != nullptr) return true;  // stays queued for a later turn
    ConnectionStart queued;
    queued.address = address;
    queued.displayName = displayName;
    queued.profileName = profileName;
    queued.gateway = gateway;
    queued.entryFile = entryFile;
    queued.multiple = multiple ? 1 : 0;
    queued.actionCommandId = commandId;
    queued.hostedProfile = profileKind == kConProfileHosted ? 1 : 0;
    queued.quiven = quiven ? 1 : 0;
    queued.startOption = startOption ? 1 : 0;
    TGuestConnectionListItem* record = AddConnectionRecord(queued);
    if (record == nullptr) return false;
    if (requestSlot != nullptr && *requestSlot != nullptr) record->request = **requestSlot;
    record->request.kinds = kinds;
    AddMultiConnectionStatus(record, LoadUiString(kConIdsScheduled), static_cast<int>(kinds),
                             kStatusRowIdle);
    return true;
  }

  // The record exists before the control does, so that the control's first events find it.
  // The record owns both once it holds them.
  auto newFrame = std::make_unique<CFrmRemoteControl>();
  auto newWrapper = std::make_unique<CISabrel>(this);
  CFrmRemoteControl* frame = newFrame.get();
  CISabrel* wrapper = newWrapper.get();
  TGuestConnectionListItem* record = existing;
  if (record != nullptr) {
    record->control = newWrapper.release();
    record->remoteFrame = newFrame.release();
    NotifyConnectionOpened(record);
  } else {
    ConnectionStart start;
    start.address = address;
    start.displayName = displayName;
    start.profileName = profileName;
    start.gateway = gateway;
    start.entryFile = entryFile;
    start.control = wrapper;
    start.remoteFrame = frame;
    start.multiple = multiple ? 1 : 0;
    start.actionCommandId = commandId;
    start.hostedProfile = profileKind == kConProfileHosted ? 1 : 0;
    start.quiven = quiven ? 1 : 0;
    start.startOption = startOption ? 1 : 0;
    record = AddConnectionRecord(start);
    if (record == nullptr) {
      CISabrel::DestroyAndDelete(newWrapper.release());
      return false;  // the frame, which has no window yet, goes with its holder
    }
    newWrapper.release();
    newFrame.release();
  }
  // An entry that could not be read still answers with its defaults.
  if (!record->entry) record->entry = std::make_unique<PhonebookEntry>();
  if (record->entry->Document() == nullptr) {
    record->entry->Load(static_cast<const KxString*>(nullptr), nullptr, false);
  }
  PhonebookEntry* entry = record->entry.get();

  if (sessionType == kConVoidSession) {
    record->requestedKinds = kinds;
    record->multiple = 1;
    if (existing == nullptr) {
      const bool prepared = requestSlot != nullptr && *requestSlot != nullptr
                                ? AdoptFurtherActionRequest(record, **requestSlot, kinds)
                                : PrepareFurtherAction(record, kinds, false, nullptr);
      if (!prepared) {
        if (stop != nullptr) *stop = true;
        CloseConnection(wrapper);
        return false;
      }
    }
    if (requestSlot != nullptr && *requestSlot == nullptr) {
      *requestSlot = new ConnectRequest(record->request);
    }
  }
  if (sessionType == kConVoidSession || record->multiple) {
    const CString text = LoadUiString(kConIdsInitializingRow);
    // A queued record has its row already: it becomes pending, not a second row.
    if (existing == nullptr || !UpdateMultiConnectionStatus(record, text, -1, 1)) {
      AddMultiConnectionStatus(record, text, static_cast<int>(kinds), -1);
    }
  }

  // The frame, hidden until the Host's first screen arrives.
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  int width = CW_USEDEFAULT;
  int height = CW_USEDEFAULT;
  std::int32_t rx = 0, ry = 0, rw = 0, rh = 0;
  if (entry->GetStartupRect(rx, ry, rw, rh)) {
    x = rx;
    y = ry;
    width = rw;
    height = rh;
  }
  frame->Configure(config == nullptr || config->GetRcToolBar(),
                   config == nullptr || config->GetRcStatusBar(), entry,
                   CString(ConWide(displayName)), startOption, quiven);
  CString title(ConWide(displayName));
  title += LoadUiString(kConIdsRemoteDesktopTitle);
  CCreateContext context;
  context.m_pNewViewClass = RUNTIME_CLASS(CViewRemoteControl);
  context.m_pCurrentFrame = frame;
  // Whatever the frame does with itself once it has a window, a creation that fails leaves
  // the object here, for the connection's close to delete.
  const BOOL autoDelete = frame->m_bAutoDelete;
  frame->m_bAutoDelete = FALSE;
  const BOOL created =
      frame->CreateEx(WS_EX_WINDOWEDGE, kRemoteControlWindowClass, title, WS_OVERLAPPEDWINDOW, x, y,
                      width, height, nullptr, nullptr, &context);
  if (created) frame->m_bAutoDelete = autoDelete;
  if (!created) {
    AbandonConnection(record, displayName);
    return false;
  }

  // The control window; a control that cannot be made, or lacks its interface, ends here.
  wrapper->Create(u"LumawebCtrl", nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, 150, 50}, frame,
                  kConControlId, nullptr);
  _ISabrel20* control = wrapper->Control();
  if (control == nullptr) {
    AbandonConnection(record, displayName);
    return false;
  }
  wrapper->Advise();
  if (ConControlHook()) ConControlHook()(wrapper);

  try {
    SabrelCheck(control->put_Language(static_cast<LONG>(m_uiLanguage)));
    frame->AttachControl(wrapper);

    // Connection properties by profile kind.
    if (invitation) {
      SabrelCheck(control->put_CommProfile(kConCommHosted));
      SabrelCheck(control->put_NimbaraAddress(ConBstr(ConUtf8Text(invited.CmUrl()))));
      SabrelCheck(control->put_NimbaraAuthToken(ConBstr(ConUtf8Text(invited.AuthToken()))));
      SabrelCheck(control->put_HostAddress(ConBstr(ConUtf8Text(invited.HostName()))));
      SabrelCheck(control->put_UseOneTimePassword(ConBool(!invited.AccessKey().empty())));
      record->oneTimePassword.SetUtf8(invited.AccessKey().c_str());
    } else if (profileKind == kConProfileHosted) {
      SabrelCheck(control->put_CommProfile(kConCommHosted));
      NimbaraConnectInfo logon;
      const NimbaraConnectInfo* info = connectInfo;
      if (info == nullptr) {
        record->hostedClient = std::make_unique<GuestServiceClient>(HttpRequestFactory());
        if (LogonNimbara(profileName, &logon, record->hostedClient.get()) != 0) {
          CloseConnection(wrapper);
          return false;
        }
        info = &logon;
      }
      SabrelCheck(control->put_NimbaraSessionId(ConBstr(info->sessionId)));
      SabrelCheck(control->put_NimbaraCredentialsAccount(ConBstr(info->user)));
      SabrelCheck(control->put_NimbaraCredentialsDomain(ConBstr(info->domain)));
      SabrelCheck(control->put_NimbaraAddress(ConBstr(info->serviceAddress)));
      if (quiven)
        SabrelCheck(control->put_NimbaraNameQualifier(ConBstr(std::u16string_view(u"ZQV"))));
      SabrelCheck(control->put_HttpProxyTcpFlag(
          ConBool(KxXmlGetNumberOr(kConUseProxyTcp, profile, 0) != 0)));
      SabrelCheck(control->put_HttpProxyHttpFlag(
          ConBool(KxXmlGetNumberOr(kConUseProxyHttp, profile, 1) != 0)));
    } else if (profileKind == kConProfileTcp) {
      if (KxXmlGetNumberOr(kConDefaultPorts, profile, 1) == 0) {
        const std::int32_t sendPort = KxXmlGetNumberOr(kConSendPort, profile, kConStandardPort);
        const std::int32_t recvPort = KxXmlGetNumberOr(kConRecvPort, profile, kConStandardPort);
        SabrelCheck(
            control->put_CommProfile(sendPort == kConHttpPort ? kConCommHttp : kConCommTcp));
        if (sendPort > 0 && sendPort != kConStandardPort)
          SabrelCheck(control->put_PortNumber(sendPort));
        if (recvPort > 0) SabrelCheck(control->put_RcvPortNumber(recvPort));
      } else {
        SabrelCheck(control->put_CommProfile(kConCommTcp));
      }
      SabrelCheck(
          control->put_HttpEncapFlag(ConBool(KxXmlGetNumberOr(kConHttpEncap, profile, 0) != 0)));
      SabrelCheck(
          control->put_HttpProxyFlag(ConBool(KxXmlGetNumberOr(kConUseProxy, profile, 0) != 0)));
    } else if (profileKind == kConProfileUdp) {
      SabrelCheck(control->put_CommProfile(kConCommUdp));
      if (KxXmlGetNumberOr(kConDefaultPorts, profile, 1) == 0) {
        const std::int32_t sendPort = KxXmlGetNumberOr(kConSendPort, profile, kConStandardPort);
        const std::int32_t recvPort = KxXmlGetNumberOr(kConRecvPort, profile, 0);
        if (sendPort > 0 && sendPort != kConStandardPort)
          SabrelCheck(control->put_PortNumber(sendPort));
        if (recvPort > 0 && recvPort != kConStandardPort)
          SabrelCheck(control->put_RcvPortNumber(recvPort));
      }
    }
    if (!invitation) {
      SabrelCheck(control->put_HostAddress(ConBstr(address)));
      SabrelCheck(control->put_HostDisplayName(ConBstr(displayName)));
      if (!gateway.IsEmpty()) SabrelCheck(control->put_GatewayAddress(ConBstr(gateway)));
    }

    // The session's further settings, from the entry and the configuration.
    const bool recordAll = config != nullptr && config->GetSessionRecordingAll();
    SabrelCheck(
        control->put_SessionRecordingEnabled(ConBool(entry->GetRecordSession() || recordAll)));
    SabrelCheck(control->put_SessionRecordingFolder(ConBstr(GetSessionRecordingFolder())));
    SabrelCheck(control->put_BlankHostScreenOnConnect(ConBool(entry->GetScreenBlanked())));
    SabrelCheck(control->put_LockHostKeyboardOnConnect(ConBool(entry->GetKeyboardLocked())));
    SabrelCheck(control->put_GuardHostOnConnect(ConBool(entry->GetSuspendConnection())));
    SabrelCheck(control->put_StretchToFitWindow(entry->GetFitMode()));
    const std::int32_t quality = entry->GetPictureQualityLevel();
    SabrelCheck(control->put_GraphicsMaxColors(quality == 4 ? 1 : 0));
    SabrelCheck(control->put_GraphicsCompression(quality == 4 ? 0 : quality));
    SabrelCheck(control->put_GraphicsMode(0));
    SabrelCheck(control->put_GraphicsProgressiveQuality(ConBool(entry->GetPictureProgressive())));
    {
      std::uint16_t method = 0;
      std::int32_t monitor = 0, left = 0, top = 0, areaWidth = 0, areaHeight = 0;
      entry->GetRemoteControlArea(method, monitor, left, top, areaWidth, areaHeight);
      IDispatch* object = nullptr;
      SabrelCheck(control->get_RcArea(&object));
      SabrelObject<ISabrinRcArea> area;
      if (area.Take(object, QRavix::IID_ISabrinRcArea)) {
        SabrelCheck(area->put_Mode(method));
        SabrelCheck(area->put_Monitor(monitor));
        SabrelCheck(area->put_Left(left));
        SabrelCheck(area->put_Top(top));
        SabrelCheck(area->put_Width(areaWidth));
        SabrelCheck(area->put_Height(areaHeight));
      }
    }
    ApplySkinSettings(wrapper, entry->GetSkinMethod(), CString(ConWide(entry->GetSkinModelId())));
    ApplyChatFont(wrapper);
    SabrelCheck(control->put_KeyboardMode(entry->GetKeyboardMode()));
    SabrelCheck(control->put_UnicodeKeyboardMode(ConBool(entry->GetUseGuestKeyboardLayout())));
    SabrelCheck(control->put_MouseMode(entry->GetMouseMode()));
    SabrelCheck(control->put_RemoteCursor(VARIANT_TRUE));
    SabrelCheck(
        control->put_ShowRemoteMouseMovements(ConBool(entry->GetDisplayHostMouseMovements())));
    SabrelCheck(
        control->put_DesktopOptimizeMask(static_cast<LONG>(entry->GetDesktopOptimizationFlags())));
    SabrelCheck(control->put_EncryptionPreferred(entry->GetPreferredEncryption()));
    // A bare name: the system's folder holds the machine's file.
    const INT cacheSize =
        static_cast<INT>(GetPrivateProfileIntW(u"Guest", u"CacheSize", -1, u"Pelgar.ini"));
    SabrelCheck(control->put_CacheSize(cacheSize == -1 ? entry->GetCacheSize() : cacheSize));
    // The control knows manual and automatic transfer; "automatic" asks for the latter.
    const bool autoClipboard = config != nullptr && config->GetRcClipboardAutoTransfer();
    SabrelCheck(
        control->put_ClipboardMode(autoClipboard ? kConClipboardAuto : kConClipboardManual));
    const std::int32_t clipboardSize =
        config != nullptr ? config->GetRcClipboardAutoTransferSize() : 100;
    SabrelCheck(control->put_ClipboardMaxSize(clipboardSize * 1024));
    SabrelCheck(control->put_AutoScroll(ConBool(config == nullptr || config->GetRcAutoScroll())));
    SabrelCheck(
        control->put_AutoTakeControl(ConBool(config == nullptr || config->GetAutoTakeControl())));
    KxXmlTagInstance* connect = ConConnectElement(config);
    SetKeyboardShortcut(wrapper, ConHotKey(connect, kKxGuestHotkeyZoom), kConShortcutFullScreen);
    SetKeyboardShortcut(wrapper, ConHotKey(connect, kKxGuestHotkeyCtrlAltDel),
                        kConShortcutCtrlAltDel);
    SetKeyboardShortcut(wrapper, ConHotKey(connect, kKxGuestHotkeyCtrlEsc), kConShortcutCtrlEsc);
    SetKeyboardShortcut(wrapper, ConHotKey(connect, kKxGuestHotkeyAltTab), kConShortcutAltTab);
    SetKeyboardShortcut(wrapper, 0, kConShortcutStatusWindow);
    const bool smartCard =
        config != nullptr &&
        KxXmlConfigGetFlag2(config, kKxGuestConnectPath, kKxGuestSmartCardRedirect, false);
    SabrelCheck(control->put_SmartCardRedirectMode(smartCard ? 2 : 0));
    if (connect != nullptr &&
        connect->FindStringAttribute(kKxGuestSmartCardRedirectName) != nullptr) {
      KxString reader;
      KxXmlGetText(connect, kKxGuestSmartCardRedirectName, reader);
      SabrelCheck(control->put_SmartCardRedirectReaderId(ConBstr(reader)));
    }

    // The frame follows the control's settings.
    LONG keyboardMode = 0;
    SabrelCheck(control->get_KeyboardMode(&keyboardMode));
    frame->SetKeyboardMode(keyboardMode);
    LONG mouseMode = 0;
    SabrelCheck(control->get_MouseMode(&mouseMode));
    frame->SetMouseMode(mouseMode);
    if (frame->m_showStatusBar) {
      frame->ShowKeyboardMode();
      frame->ShowMouseMode();
    }
    frame->ShowEncryption(entry->GetPreferredEncryption());
    frame->SetStretchMode(entry->GetFitMode());
    frame->SetWindowState(entry->GetWindowStyle());
    if (!frame->IsWaitingForFirstScreen()) frame->ShowForSession();
    const DWORD optimizations = entry->GetDesktopOptimizationFlags();
    frame->SetAllOptimizationsAvailable(optimizations != kConAllOptimizations,
                                        optimizations == kConAllOptimizations);
    frame->SetGuestKeyboardLayout(entry->GetUseGuestKeyboardLayout(), TRUE);
    frame->SetShowHostMouse(entry->GetDisplayHostMouseMovements());

    ShowConnectionWait(record, nullptr, kConIdsInitializingWait, false, 0);
    if (FindConnectionRecord(record) == nullptr) return false;

    LONG opened = 0;
    SabrelCheck(control->Open(&opened));
    if (FindConnectionRecord(record) == nullptr) return false;
    ApplyFileManagerOptions(wrapper, CString(ConWide(record->address)));

    LONG begun = 0;
    SabrelCheck(control->BeginSession(sessionType, &begun));
    if (begun != 0) {
      if (TGuestConnectionListItem* still = FindConnection(wrapper)) {
        still->lastError = static_cast<DWORD>(begun);
        EndSessionKinds(wrapper, 0xffff);
      }
      return false;
    }
    return true;
  } catch (...) {
    // What failed is the caller's to hear; the connection it left half made goes first.
    if (FindConnectionRecord(record) != nullptr) CloseConnection(wrapper);
    throw;
  }
}

void CMainFrame::StartSession(CISabrel* control, DWORD kinds, DWORD commandId,
                              ConnectRequest** requestSlot) {
  TGuestConnectionListItem* record = control != nullptr ? FindConnection(control) : nullptr;
  if (record == nullptr || (record->openKinds & kinds) != 0) return;
  if ((kinds & kConFurtherKinds) != 0) {
    record->actionCommandId = commandId;
    StartFurtherAction(record, kinds, false, requestSlot);
    return;
  }
  if ((kinds & 2) != 0) ApplyFileManagerOptions(control, CString(ConWide(record->address)));
  if (FindConnection(control) == nullptr || control->Control() == nullptr) return;
  LONG begun = 0;
  SabrelCheck(control->Control()->BeginSession(ConSessionType(kinds), &begun));
}

bool CMainFrame::EndSessions(CISabrel* control, DWORD kinds) {
  TGuestConnectionListItem* record = FindConnection(control);
  if (record == nullptr) return true;
  if (record->control == nullptr) {
    RemoveConnectionRecord(nullptr);
    return true;
  }
  // Every call may end the connection through the control's events: the record is looked
  // up again after each one, and a connection that went has nothing left to end.
  LONG last = 0;
  auto endOne = [&](LONG type) -> bool {
    _ISabrel20* face = record->control->Control();
    if (face == nullptr) return false;
    LONG result = 0;
    SabrelCheck(face->EndSession(type, &result));
    last = result;
    record = FindConnection(control);
    if (record != nullptr) record->lastEndSessionResult = result;
    return record != nullptr;
  };
  const DWORD requested = record->requestedKinds;
  if (requested != 0 && (kinds & requested) != 0 && (record->openKinds & requested) != 0) {
    if (!endOne(ConSessionType(requested))) return true;
  } else {
    for (const DWORD kind : {DWORD{16}, DWORD{32}, DWORD{64}, DWORD{1024}, DWORD{2048}}) {
      if ((kinds & kind) == 0 || (record->openKinds & kind) == 0) continue;
      EndSessionKinds(control, kind);
      record = FindConnection(control);
      if (record == nullptr) return true;
    }
  }
  for (const DWORD kind : {DWORD{1}, DWORD{2}, DWORD{4}, DWORD{0x8000}}) {
    if ((kinds & kind) == 0 || (record->openKinds & kind) == 0) continue;
    if (kind == 1) {
      if (auto* frame = dynamic_cast<CFrmRemoteControl*>(record->remoteFrame)) {
        frame->PrepareEndRemoteControl();
      }
    }
    if (!endOne(ConSessionType(kind))) return true;
    if (last == kConInvalidStatus) {
      // The control refuses to end it now; the timer closes the connection later.
      DWORD deadline = GetTickCount() + kConRefusedCloseDelay;
      if (deadline == 0) deadline = 1;
      record->closeDeadline = deadline;
    }
  }
  return record->openKinds == 0 || last == kConInvalidStatus;
}

void CMainFrame::GetScriptFolder(CString& folder, bool relative) const {
  folder = CString(ConWide(m_scriptFolder));
  if (relative && folder.CompareNoCase(CString(ConWide(m_scriptFolderDefault))) == 0) {
    folder = CString();
  }
}

bool CMainFrame::RegisterRibbonCommand(UINT commandId) {
  if (m_ribbon.FindByID(commandId, FALSE, FALSE) != nullptr) return true;
  if (m_ribbon.GetCategoryCount() == 0) return false;
  CMFCRibbonCategory* category = m_ribbon.GetCategory(3);
  if (category == nullptr) return false;
  CMFCRibbonPanel* panel = category->GetPanel(0);
  if (panel == nullptr) return false;
  // Hidden: the button only makes the ribbon route the command.
  panel->Add(new CMFCRibbonButton(commandId, u""));
  return true;
}

int CMainFrame::ShowMessage(UINT textId, UINT captionId, UINT type, const WCHAR* textArgument,
                            LONG number) {
  const CString caption = LoadUiString(captionId);
  if (textArgument == nullptr && number == -1) {
    return UiMessageBox(m_hWnd, textId, captionId, type, caption);
  }
  return UiMessageBox(m_hWnd, textId, captionId, type, caption, textArgument,
                      textArgument != nullptr ? kUiNoNumber : static_cast<DWORD>(number));
}

CString CMainFrame::FormatTransferResult(DWORD sessionKind, int textId, LONG code, LONG extra) {
  enum class Args { kNone, kPrefix, kPrefixCode, kPrefixCodeExtra };
  UINT format = 23152;
  Args args = Args::kPrefixCode;
  switch (code) {
    case 0:
      format = 23150;
      args = Args::kNone;
      break;
    case 5:
      format = 23153;
      args = Args::kNone;
      break;
    case 14:
    case 15: format = 23154; break;
    case 16:
      format = 23155;
      args = Args::kPrefix;
      break;
    case 17:
      format = 23164;
      args = Args::kPrefix;
      break;
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
    case 40:
    case 47: format = 23156; break;
    case 42:
    case 43: format = 23157; break;
    case 44:
    case 45:
    case 46: format = 23158; break;
    case 48:
      format = 23159;
      args = Args::kPrefix;
      break;
    case 80:
      if (extra != -1) {
        format = 23160;
        args = Args::kPrefixCodeExtra;
      }
      break;
    case 81:
      format = 23161;
      args = Args::kPrefixCodeExtra;
      break;
    case 82:
      format = 23167;
      args = Args::kNone;
      break;
    case 160:
      format = 23162;
      args = Args::kPrefix;
      break;
    case -1:
      format = 23163;
      args = Args::kNone;
      break;
    default: break;
  }
  const CString prefix = textId != -1 ? LoadUiString(static_cast<UINT>(textId)) : CString();
  const CString pattern = LoadUiString(format);
  CString text;
  switch (args) {
    case Args::kNone: text = pattern; break;
    case Args::kPrefix: text.Format(pattern, prefix.GetString()); break;
    case Args::kPrefixCode:
      text.Format(pattern, prefix.GetString(), static_cast<unsigned>(code));
      break;
    case Args::kPrefixCodeExtra:
      text.Format(pattern, prefix.GetString(), static_cast<unsigned>(code),
                  static_cast<unsigned>(extra));
      break;
  }
  if (code != 0 && sessionKind == 16) {
    text += u". ";
    text += LoadUiString(23167);
  }
  return text;
}

// ---- connect road (additions) ----

TGuestConnectionListItem* CMainFrame::FindConnectionRecord(
    const TGuestConnectionListItem* record) const {
  for (const auto& item : m_connections)
    if (item.get() == record) return item.get();
  return nullptr;
}

void CMainFrame::AbandonConnection(TGuestConnectionListItem* record, const KxString& displayName) {
  CISabrel* wrapper = record->control;
  CloseConnection(wrapper);
  ShowMessage(kConIdsControlNotCreated, kConIdsError, MB_ICONEXCLAMATION,
              ConWide(displayName).c_str());
}
