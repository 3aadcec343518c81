#pragma once
// The enumerations of the control's type library and the result codes of its members.
// Every value travels through the COM faces as a 32-bit signed integer, so each is a plain
// enumeration over int32_t with its own element names: scripts and the Guest program use the
// numbers, C++ callers the names.

#include <cstdint>

namespace QRavix {

// What a member reports in its result argument (the HRESULT stays S_OK).
enum ErrorCode_t : std::int32_t {
  QGA_OK = 0,  // done
  QGA_ERROR = 1,  // failed (also: no session driver, driver refused)
  QGA_ERR_BASE = 4096,  // base of the control's own codes
  QGA_ERR_INVALID_PARAMETER = 4097,  // an argument is out of its range or empty
  QGA_ERR_INVALID_STATUS = 4098,  // the control or session is in the wrong state (already open, closing, elevation not possible)
  QGA_ERR_NOT_OPENED = 4099,  // `Open` has not succeeded
  QGA_ERR_PERMISSION_DENIED = 4100,  // the session driver refused the operation
  QGA_ERR_NO_SESSION = 4101,  // no session to act on
  QGA_ERR_NOT_SAFE = 4102,  // refused by the site safety policy
  QGA_ERR_NOT_AVAILABLE = 4103,  // the Host does not offer the feature
  QGA_ERR_NIMBARA_PARAMETERS = 17,  // hosted service: bad parameters
  QGA_ERR_NIMBARA_CREDENTIAL = 18,  // hosted service: bad credentials
  QGA_ERR_NIMBARA_TIMEOUT = 19,  // hosted service: time-out
  QGA_ERR_NIMBARA_UNAVAILABLE = 20,  // hosted service unavailable
  QGA_ERR_NIMBARA_PROXYAUTHENTICATIONREQUIRED = 21,  // proxy authentication required
  QGA_ERR_NIMBARA_PROXYUSE = 22,  // proxy must be used
  QGA_ERR_NIMBARA_USERNOTFOUND = 23,  // user not found
  QGA_ERR_NIMBARA_HOSTNOTFOUND = 24,  // Host not found
  QGA_ERR_NIMBARA_CANCELLEDBYUSER = 25,  // cancelled by the user
  QGA_ERR_NIMBARA_QUIVEN_LIMIT_EXCEEDED = 26,  // on-demand Host limit exceeded
  QGA_ERR_NIMBARA_QUIVEN_SUBSC_REQUIRED = 27,  // on-demand subscription required
  QGA_ERR_NIMBARA_2FA_REQUIRED = 28,  // two-factor code required
  QGA_ERR_NIMBARA_NAC_ACCESS_DENIED = 29,  // access control denied
  QGA_ERR_NIMBARA_TLSREQUIRED = 31,  // TLS required
  QGA_ERR_NIMBARA_USERLOCKEDOUT = 32,  // user locked out
  QGA_ERR_NIMBARA_USERDISABLED = 33,  // user disabled
  QGA_ERR_NIMBARA_HOSTDISABLED = 34,  // Host disabled
  QGA_ERR_NIMBARA_NEWVERSIONREQUIRED = 35,  // newer version required
  QGA_ERR_NIMBARA_PASSWORD_EXPIRED = 39,  // password expired
  QGA_ERR_NIMBARA_PASSWORD_CHANGE_REQUIRED = 40,  // password change required
  QGA_ERR_NIMBARA_2FA_PROTECTION_REQUIRED = 41,  // two-factor protection required
  QGA_ERR_CANCELLEDBYUSER = 48,  // the user cancelled a built-in dialog
};

enum FontEffect_t : std::int32_t {
  FontEffect_Italic = 1,
  FontEffect_StrikeOut = 2,
};

enum RcAreaMode_t : std::int32_t {
  RcAreaMode_None = 0,
  RcAreaMode_Rect = 1,
  RcAreaMode_Monitor = 2,
};

enum ShortcutType_t : std::int32_t {
  ShortcutType_AltCtrlDel = 0,
  ShortcutType_CtrlEsc = 1,
  ShortcutType_AltTab = 2,
  ShortcutType_Status = 3,
  ShortcutType_FullScreen = 4,
};

enum CommProfile_t : std::int32_t {
  CommProfile_TCP = 0,
  CommProfile_HTTP = 1,
  CommProfile_UDP = 2,
  CommProfile_Nimbara = 3,
};

enum SessionType_t : std::int32_t {
  SessionType_RemoteControl = 1,
  SessionType_Qfm = 2,
  SessionType_Rm = 3,
  SessionType_Chat = 4,
  SessionType_Void = 5,
};

enum MouseMode_t : std::int32_t {
  MouseMode_Local = 0,
  MouseMode_Remote = 1,
  MouseMode_None = 2,
};

enum KeyboardMode_t : std::int32_t {
  KeyboardMode_Local = 0,
  KeyboardMode_Remote = 1,
  KeyboardMode_None = 2,
};

enum StretchMode_t : std::int32_t {
  Stretch_FitWindowToHost = 0,
  Stretch_FitHostToWindow = 1,
  Stretch_FitNone = 2,
};

enum GraphicsMode_t : std::int32_t {
  GraphicsMode_Hook = 0,
  GraphicsMode_AccBitmap = 1,
  GraphicsMode_NormalBitmap = 2,
};

enum MaxColors_t : std::int32_t {
  MaxColors_Actual = 0,
  MaxColors_256 = 1,
  MaxColors_16 = 2,
  MaxColors_2 = 3,
};

enum CompressionLevel_t : std::int32_t {
  CompressionLevel_Auto = 0,
  CompressionLevel_None = 1,
  CompressionLevel_Low = 2,
  CompressionLevel_High = 3,
};

enum EncryptionLevel_t : std::int32_t {
  EncryptionLevel_Compatible = 0,
  EncryptionLevel_None = 1,
  EncryptionLevel_DataIntegrity = 2,
  EncryptionLevel_Keyboard = 3,
  EncryptionLevel_DataIntegrityAndKeyboard = 4,
  EncryptionLevel_High = 5,
  EncryptionLevel_VeryHigh = 6,
  EncryptionLevel_Unknown = 255,
};

enum DesktopOptimization_t : std::int32_t {
  DesktopOptimization_DisableEverything = 1,
  DesktopOptimization_DisableWallpaper = 2,
  DesktopOptimization_DisableScreenSaver = 4,
  DesktopOptimization_DisableAnimation = 8,
  DesktopOptimization_DisableFullWindowDrag = 16,
  DesktopOptimization_DisableMenuAnimation = 32,
  DesktopOptimization_DisableComboboxAnimation = 64,
  DesktopOptimization_DisableSmoothScrolling = 128,
  DesktopOptimization_DisableGradientCaption = 256,
  DesktopOptimization_DisableActiveDesktop = 512,
  DesktopOptimization_DisableMenuFade = 1024,
  DesktopOptimization_DisableSelectionFade = 2048,
  DesktopOptimization_DisableTooltipFade = 4096,
  DesktopOptimization_DisableMenuDropShadowEffect = 8192,
  DesktopOptimization_DisableFontSmoothing = 16384,
  DesktopOptimization_DisableVistaAero = 32768,
  DesktopOptimization_DisableOverlappedContent = 65536,
  DesktopOptimization_DisableVistaAnimations = 131072,
  DesktopOptimization_OptimizeDPI = 262144,
};

enum Language_t : std::int32_t {
  Language_English = 1033,
  Language_Arabic = 1025,
  Language_Brazilian = 1046,
  Language_Chinese = 2052,
  Language_Czech = 1029,
  Language_German = 1031,
  Language_Danish = 1030,
  Language_Spanish = 1034,
  Language_Finnish = 1035,
  Language_French = 1036,
  Language_ChineseHK = 3076,
  Language_Israeli = 1037,
  Language_Italian = 1040,
  Language_Japanese = 1041,
  Language_Korean = 1042,
  Language_Dutch = 1043,
  Language_Norwegian = 1044,
  Language_Portuguese = 2070,
  Language_Russian = 1049,
  Language_Swedish = 1053,
};

enum MultiguestEvent_t : std::int32_t {
  MultiguestEvent_InputAssigned = 1,
  MultiguestEvent_InputRevoked = 2,
  MultiguestEvent_InputDenied = 4,
  MultiguestEvent_ConnectionsChanged = 8,
  MultiguestEvent_MultiSessionsSuspended = 16,
  MultiguestEvent_MultiSessionsAllowed = 32,
  MultiguestEvent_MultiSessionsDeninied = 64,
  MultiguestEvent_ClipboardAvailable = 128,
  MultiguestEvent_FeaturesChanged = 256,
  MultiguestEvent_BlankScreenOn = 512,
  MultiguestEvent_BlankScreenOff = 1024,
  MultiguestEvent_MultiMonitorInformation = 2048,
};

enum SessionStatus_t : std::int32_t {
  SessionStatus_Idle = 0,
  SessionStatus_Connecting = 1,
  SessionStatus_Opening = 2,
  SessionStatus_Authenticating = 3,
  SessionStatus_Starting = 4,
  SessionStatus_Running = 5,
  SessionStatus_Closing = 6,
};

enum InfoWindowReason_t : std::int32_t {
  InfoWindowReason_Connecting = 1,
  InfoWindowReason_Connected = 2,
  InfoWindowReason_CancelLogin = 3,
  InfoWindowReason_Disconnecting = 4,
  InfoWindowReason_Closing = 5,
};

enum ClipboardMode_t : std::int32_t {
  ClipboardOff = 0,
  ClipboardManual = 1,
  ClipboardAuto = 2,
};

enum AccessPrivilege_t : std::int32_t {
  AccessPrivilege_RemoteControl = 1,
  AccessPrivilege_FileTransfer = 2,
  AccessPrivilege_Chat = 4,
  AccessPrivilege_RunProgram = 32,
  AccessPrivilege_ExecuteCommand = 64,
  AccessPrivilege_LockKeybAndMs = 128,
  AccessPrivilege_BlankScreen = 256,
  AccessPrivilege_SendHostMessage = 1024,
  AccessPrivilege_GetInventory = 2048,
  AccessPrivilege_RemoteManagement = 32768,
  AccessPrivilege_SuspendMultiSessions = 65536,
  AccessPrivilege_VoidSession = 524288,
  AccessPrivilege_Clipboard = 1048576,
  AccessPrivilege_MarkerMode = 2097152,
  AccessPrivilege_SendHostMessageRTF = 4194304,
  AccessPrivilege_FileBox = 8388608,
};

enum HostType_t : std::int32_t {
  HostType_DOS = 0,
  HostType_OS2 = 1,
  HostType_Win = 2,
  HostType_WinCE = 4,
  HostType_Linux = 6,
  HostType_EPOC = 7,
  HostType_Sun = 8,
  HostType_Mac = 9,
  HostType_Symbian = 10,
  HostType_IOS = 11,
  HostType_Android = 12,
  HostType_Blackberry = 13,
};

// Device Hosts: keyboards without scan codes.
constexpr bool IsDeviceHostType(std::int32_t type) {
  switch (type) {
    case HostType_WinCE:
    case HostType_EPOC:
    case HostType_Symbian:
    case HostType_IOS:
    case HostType_Android:
    case HostType_Blackberry:
      return true;
    default:
      return false;
  }
}

enum Qfm_Sort_t : std::int32_t {
  Qfm_SortByName = 0,
  Qfm_SortByExt = 1,
  Qfm_SortBySize = 2,
  Qfm_SortByDate = 3,
  Qfm_SortByAttrib = 4,
  Qfm_SortAscending = 8,
  Qfm_SortDescending = 0,
  Qfm_SortAuto = 16,
};

enum Qfm_View_t : std::int32_t {
  Qfm_ViewLargeIcons = 1,
  Qfm_ViewSmallIcons = 2,
  Qfm_ViewList = 3,
  Qfm_ViewDetails = 4,
};

enum Qfm_Log_t : std::int32_t {
  Qfm_LogCreate = 1,
  Qfm_LogAppend = 2,
};

enum Qfm_Transfer_t : std::int32_t {
  Qfm_TransferIfExists = 1,
  Qfm_TransferOneWay = 2,
  Qfm_TransferSubfolders = 4,
  Qfm_TransferCompress = 8,
  Qfm_TransferEncrypt = 16,
  Qfm_TransferDelta = 32,
  Qfm_TransferRecovery = 64,
  Qfm_TransferCloseDialog = 128,
  Qfm_TransferEndSession = 256,
};

enum Qfm_Confirm_t : std::int32_t {
  Qfm_ConfirmNonEmpty = 1,
  Qfm_ConfirmFiles = 2,
  Qfm_ConfirmReadOnly = 4,
  Qfm_ConfirmHidden = 8,
  Qfm_ConfirmSystem = 16,
  Qfm_ConfirmDragAndDrop = 32,
};

enum Qfm_Show_t : std::int32_t {
  Qfm_ShowToolbar = 1,
  Qfm_ShowStatusbar = 2,
};

enum Qfm_Hotkeys_t : std::int32_t {
  Qfm_HotkeysSystem = 0,
  Qfm_HotkeysApp = 1,
};

enum Qfm_Icons_t : std::int32_t {
  Qfm_IconsHost = 1,
  Qfm_IconsLocal = 2,
  Qfm_IconsDefault = 3,
};

enum MHU_UAC_t : std::int32_t {
  MHUAC_BASEMASK = 3,
  MHUAC_CAN_ELE_REQUEST = 1,
  MHUAC_NEEDPWD = 3,
  MHUAC_SUCCESS = 2,
  MHUAC_WILLUAC = 4,
  MHUAC_PENDING = 8,
  MHUAC_ERRMASK = 112,
  MHUAC_FAILED = 16,
  MHUAC_NOTADMIN = 32,
  MHUAC_BADLOGIN = 64,
  MHUAC_PROMPT_SHOWN = 256,
};

enum SmartCardRedirectMode_t : std::int32_t {
  SmartCardRedirectMode_Off = 0,
  SmartCardRedirectMode_Manual = 1,
  SmartCardRedirectMode_Auto = 2,
};

enum SmartCardRedirectStopped_t : std::int32_t {
  SmartCardRedirectStopped_EndedByGuest = 0,
  SmartCardRedirectStopped_EndedByHost = 1,
  SmartCardRedirectStopped_Failure = 2,
};

enum SmartCardRedirectImpossible_t : std::int32_t {
  SmartCardRedirectImpossible_NoReader = 0,
  SmartCardRedirectImpossible_NoCard = 1,
  SmartCardRedirectImpossible_NoHostSupport = 2,
  SmartCardRedirectImpossible_Closed = 10,
};

enum BlankScreenResult_t : std::int32_t {
  BlankScreenResult_Success = 0,
  BlankScreenResult_BadAdapter = 1,
  BlankScreenResult_NoDriver = 2,
  BlankScreenResult_DriverFailed = 3,
  BlankScreenResult_OverlayMultiMon = 4,
  BlankScreenResult_OverlayFailed = 5,
  BlankScreenResult_SysCmdFailed = 6,
  BlankScreenResult_NoMethod = 7,
  BlankScreenResult_DriverAsk = 50,
  BlankScreenResult_Failed = 255,
};

enum LoginMiscFlags_t : std::int32_t {
  LoginMiscFlags_NoDomain = 1,
  LoginMiscFlags_2FA_Enabled = 2,
  LoginMiscFlags_2FA_DigitsOnly = 4,
};

enum LoginReason_t : std::int32_t {
  MessageAccessServerGuestNotDefinedOnServer = 12,
  MessageAccessServerGuestNotAllowedToRcHost = 13,
  MessageAccessServerHostNotDefinedOnServer = 14,
  MessageAccessServerGuestLocked = 15,
  MessagePasswordTooLong = 16,
  MessageGuestidTooLong = 17,
  MessageUsernameTooLong = 18,
  MessageServiceAliasNameTooLong = 19,
  MessageNoAccessToClosedUserGroup = 20,
  MessageInvalidPassword = 23,
  MessageTooManyInvalidPasswords = 24,
  MessageMustChangePassword = 25,
  MessageOutOfMemory = 26,
  MessageLdapServiceError = 32,
  MessageLdapGroupNotFound = 33,
  MessageLdapUserNotFound = 34,
  MessageLdapServerLoginFailed = 35,
  MessageLdapLoginNameNotResolved = 36,
  MessageLdapNoObject = 37,
  MessageLdapSslRequired = 38,
  MessageLdapUnsupportedAuthenticationMethod = 39,
  MessageLdapAuthenticationError = 40,
  MessageLdapInsufficientRights = 41,
  MessageLdapServerNotFound = 42,
  MessageLdapServerConnectError = 43,
  MessageLdapUnsupportedFeature = 44,
  MessageLdapError = 45,
  MessageKssNoServerRunning = 46,
  MessageKssNonConformingPassword = 47,
  MessageKssError = 48,
  MessageRsaValidationFailed = 49,
  MessageRsaPincodeChanged = 50,
  MessageRsaNextPasscodeRequired = 51,
  MessageNACConfigurationError = 53,
  MessageNACAuthorizationError = 54,
  MessageNACConnectionError = 55,
  MessageNACTlsError = 56,
  MessageNACHostDisabledError = 57,
  MessageNACUnknownError = 58,
};

// The enumerations of the type library, ErrorCode_t among them.
inline constexpr int kSabrelEnumerationCount = 36;

}  // namespace QRavix
