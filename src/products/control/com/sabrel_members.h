#pragma once
// The control's members, listed once. The list generates the vtable face ISabrinCore20 and
// the dispatch face _ISabrel20 (entry n at slot 3 + n and 7 + n), the dispatch table, the
// implementation layer (one `__nocheck` function per entry) and the table of attributes the
// wrapper of every entry reads. The Guest program calls by slot: never reorder, insert or
// remove an entry; a property contributes one entry per accessor, in the order listed.
//
// Entry: X(kind, DISPID, Name, level, open, flags, ...)
//   GET     Name, Type              -> get_Name(Type* value)
//   PUT     Name, Type              -> put_Name(Type value)
//   METHODn Name, Result, (Type, ArgName) x n
//                                   -> Name(Type ArgName..., Result* result)
// Types: I4, BOOL (VARIANT_BOOL), BSTR, VARIANT, DISPATCH (an auxiliary object: a dual
// interface, handed out as its IDispatch), OUTI4 (a LONG the member writes through; by
// reference to scripts). Result VOID: no result argument.
//
// level: the site safety level the wrapper applies (None: every context).
// open:  NoOpenTest, or what the wrapper answers while the control is not open:
//        NotOpened (a method's result QGA_ERR_NOT_OPENED, a getter its preset, a put
//        nothing), OpenError (a method's result QGA_ERROR), OpenZero (a getter reads 0),
//        OpenUnexpected (E_UNEXPECTED).
// flags: kTraceI / kTracePlus / kTraceS (a put writes its trace line, the value as "%i",
//        "%+d" or the text), kTracePair (entry and return are traced as a pair),
//        kTraceSpaced (the pair's text has a blank before "("), kNullStrRefused (a put of
//        a null string is E_INVALIDARG), kRefusedAccessDenied (a refusal by the level is
//        E_ACCESSDENIED), kPresetZero (a getter's preset is 0, not -1),
//        kNullOutInvalidArg (a null out argument is E_INVALIDARG, not E_POINTER),
//        kNullResultOk (a null result pointer only means nothing is written).

#define SABREL_MEMBERS(X) \
  X(GET, 1, CurrentCommProfile, None, NotOpened, 0, I4) \
  X(GET, 2, CurrentHostAddress, None, NotOpened, 0, BSTR) \
  X(GET, 3, CurrentPortNumber, None, OpenZero, 0, I4) \
  X(GET, 4, CurrentGatewayAddress, None, NotOpened, 0, BSTR) \
  X(GET, 5, CurrentHttpProxyAddress, None, NotOpened, 0, BSTR) \
  X(GET, 6, CurrentGraphicsMode, None, NotOpened, 0, I4) \
  X(GET, 7, CurrentGraphicsMaxColors, None, NotOpened, 0, I4) \
  X(PUT, 7, CurrentGraphicsMaxColors, None, NotOpened, kTraceI, I4) \
  X(GET, 9, CurrentCompressionLevel, None, NotOpened, 0, I4) \
  X(PUT, 9, CurrentCompressionLevel, None, NotOpened, kTraceI, I4) \
  X(GET, 11, CurrentEncryptionPreferred, None, NotOpened, 0, I4) \
  X(GET, 12, IsOpen, None, NoOpenTest, 0, BOOL) \
  X(GET, 13, IsConnected, None, NotOpened, 0, BOOL) \
  X(GET, 14, SessionStatus, None, NoOpenTest, kPresetZero, I4) \
  X(GET, 15, HostScreenWidth, None, NotOpened, 0, I4) \
  X(GET, 16, HostScreenHeight, None, NotOpened, 0, I4) \
  X(GET, 17, IsMultiguestAdminOnHost, None, NotOpened, 0, BOOL) \
  X(GET, 18, NumGuestsOnHost, None, NoOpenTest, kPresetZero, I4) \
  X(GET, 19, ChatFont, None, NoOpenTest, 0, DISPATCH) \
  X(GET, 30, CommProfile, None, NoOpenTest, 0, I4) \
  X(PUT, 30, CommProfile, None, NoOpenTest, kTraceI, I4) \
  X(GET, 31, HostAddress, None, NoOpenTest, 0, BSTR) \
  X(PUT, 31, HostAddress, None, NoOpenTest, kTraceS | kNullStrRefused, BSTR) \
  X(GET, 32, PortNumber, None, NoOpenTest, 0, I4) \
  X(PUT, 32, PortNumber, None, NoOpenTest, kTraceI, I4) \
  X(GET, 33, GatewayAddress, None, NoOpenTest, 0, BSTR) \
  X(PUT, 33, GatewayAddress, None, NoOpenTest, kTraceS | kNullStrRefused, BSTR) \
  X(GET, 34, HttpProxyAddress, None, NoOpenTest, 0, BSTR) \
  X(PUT, 34, HttpProxyAddress, None, NoOpenTest, kTraceS, BSTR) \
  X(PUT, 35, CompressionLevel, None, NoOpenTest, kTraceI, I4) \
  X(GET, 35, CompressionLevel, None, NoOpenTest, 0, I4) \
  X(PUT, 36, EncryptionPreferred, None, NoOpenTest, kTraceI, I4) \
  X(GET, 36, EncryptionPreferred, None, NoOpenTest, 0, I4) \
  X(PUT, 37, GraphicsMode, None, NoOpenTest, kTraceI, I4) \
  X(GET, 37, GraphicsMode, None, NoOpenTest, 0, I4) \
  X(PUT, 38, GraphicsMaxColors, None, NoOpenTest, kTraceI, I4) \
  X(GET, 38, GraphicsMaxColors, None, NoOpenTest, 0, I4) \
  X(PUT, 39, LockHostKeyboardOnConnect, None, NoOpenTest, kTraceI, BOOL) \
  X(GET, 39, LockHostKeyboardOnConnect, None, NoOpenTest, 0, BOOL) \
  X(PUT, 40, BlankHostScreenOnConnect, None, NoOpenTest, kTraceI, BOOL) \
  X(GET, 40, BlankHostScreenOnConnect, None, NoOpenTest, 0, BOOL) \
  X(PUT, 41, GuardHostOnConnect, None, NoOpenTest, kTraceI, BOOL) \
  X(GET, 41, GuardHostOnConnect, None, NoOpenTest, 0, BOOL) \
  X(GET, 42, HostDisplayName, None, NoOpenTest, 0, BSTR) \
  X(PUT, 42, HostDisplayName, None, NoOpenTest, kTraceS | kNullStrRefused, BSTR) \
  X(PUT, 50, DesktopOptimizeMask, None, NoOpenTest, kTraceI, I4) \
  X(GET, 50, DesktopOptimizeMask, None, NoOpenTest, 0, I4) \
  X(GET, 51, StretchToFitWindow, None, NoOpenTest, 0, I4) \
  X(PUT, 51, StretchToFitWindow, None, NoOpenTest, kTraceI, I4) \
  X(GET, 52, AutoScroll, None, NoOpenTest, 0, BOOL) \
  X(PUT, 52, AutoScroll, None, NoOpenTest, kTraceI, BOOL) \
  X(GET, 53, ScrollPositionX, None, NoOpenTest, 0, I4) \
  X(PUT, 53, ScrollPositionX, None, NoOpenTest, kTraceI, I4) \
  X(GET, 54, ScrollPositionY, None, NoOpenTest, 0, I4) \
  X(PUT, 54, ScrollPositionY, None, NoOpenTest, kTraceI, I4) \
  X(GET, 57, RcArea, None, NoOpenTest, 0, DISPATCH) \
  X(GET, 60, MouseMode, None, NoOpenTest, 0, I4) \
  X(PUT, 60, MouseMode, None, NoOpenTest, kTraceI, I4) \
  X(GET, 61, ShowRemoteMouseMovements, None, NoOpenTest, 0, BOOL) \
  X(PUT, 61, ShowRemoteMouseMovements, None, NoOpenTest, kTraceI, BOOL) \
  X(GET, 62, KeyboardMode, None, NoOpenTest, 0, I4) \
  X(PUT, 62, KeyboardMode, None, NoOpenTest, kTraceI, I4) \
  X(GET, 63, UnicodeKeyboardMode, None, NoOpenTest, 0, BOOL) \
  X(PUT, 63, UnicodeKeyboardMode, None, NoOpenTest, kTraceI, BOOL) \
  X(GET, 55, RemoteCursor, None, NoOpenTest, 0, BOOL) \
  X(PUT, 55, RemoteCursor, None, NoOpenTest, kTraceI, BOOL) \
  X(GET, 56, AutoTakeControl, None, NoOpenTest, 0, BOOL) \
  X(PUT, 56, AutoTakeControl, None, NoOpenTest, kTraceI, BOOL) \
  X(GET, 70, Language, None, NoOpenTest, 0, I4) \
  X(PUT, 70, Language, None, NoOpenTest, kTraceI, I4) \
  X(GET, 76, NimbaraAddress, None, NoOpenTest, 0, BSTR) \
  X(PUT, 76, NimbaraAddress, None, NoOpenTest, kTraceS | kNullStrRefused, BSTR) \
  X(GET, 77, NimbaraCredentialsAccount, TrustedSite, NoOpenTest, 0, BSTR) \
  X(PUT, 77, NimbaraCredentialsAccount, None, NoOpenTest, kNullStrRefused, BSTR) \
  X(GET, 78, NimbaraCredentialsPassword, TrustedSite, NoOpenTest, 0, BSTR) \
  X(PUT, 78, NimbaraCredentialsPassword, None, NoOpenTest, kNullStrRefused, BSTR) \
  X(GET, 79, NimbaraCredentialsDomain, TrustedSite, NoOpenTest, 0, BSTR) \
  X(PUT, 79, NimbaraCredentialsDomain, None, NoOpenTest, kTraceS | kNullStrRefused, BSTR) \
  X(GET, 80, NimbaraCredentials2FA, TrustedSite, NoOpenTest, 0, BSTR) \
  X(PUT, 80, NimbaraCredentials2FA, None, NoOpenTest, kNullStrRefused, BSTR) \
  X(GET, 200, NimbaraProvidedTicket, TrustedSite, NoOpenTest, 0, BSTR) \
  X(PUT, 200, NimbaraProvidedTicket, None, NoOpenTest, kNullStrRefused, BSTR) \
  X(GET, 201, NimbaraNameQualifier, TrustedSite, NoOpenTest, 0, BSTR) \
  X(PUT, 201, NimbaraNameQualifier, None, NoOpenTest, kTraceS | kNullStrRefused, BSTR) \
  X(GET, 202, NimbaraAuthToken, TrustedSite, NoOpenTest, 0, BSTR) \
  X(PUT, 202, NimbaraAuthToken, None, NoOpenTest, kNullStrRefused, BSTR) \
  X(GET, 203, NimbaraLinkedCredentialsToken, TrustedSite, NoOpenTest, 0, BSTR) \
  X(PUT, 203, NimbaraLinkedCredentialsToken, None, NoOpenTest, kNullStrRefused, BSTR) \
  X(GET, 204, NimbaraSessionId, TrustedSite, NoOpenTest, 0, BSTR) \
  X(PUT, 204, NimbaraSessionId, None, NoOpenTest, kNullStrRefused, BSTR) \
  X(METHOD0, 81, Open, None, NoOpenTest, kTracePair, I4) \
  X(METHOD0, 82, Close, None, NoOpenTest, kTracePair, I4) \
  X(METHOD1, 83, BeginSession, WithConfirmation, NotOpened, kTracePair, I4, I4, SessionType) \
  X(METHOD1, 84, EndSession, None, NotOpened, kTracePair | kTraceSpaced, I4, I4, SessionType) \
  X(METHOD1, 85, SendLoginPassword, None, NotOpened, 0, I4, BSTR, Pwd) \
  X(METHOD3, 86, SendLoginPelgar, None, OpenError, 0, I4, BSTR, GuestId, BSTR, Pwd, BSTR, NewPassword) \
  X(METHOD3, 87, SendLoginWindows, None, NotOpened, 0, I4, BSTR, UserId, BSTR, Domain, BSTR, Pwd) \
  X(METHOD3, 88, SendLoginLdap, None, NotOpened, 0, I4, BSTR, Server, BSTR, User, BSTR, Pwd) \
  X(METHOD4, 89, SendLoginRsa, None, NotOpened, 0, I4, BSTR, UserId, BSTR, Pco, BSTR, Pwd, BSTR, NewPassword) \
  X(METHOD1, 90, SendLoginRsaPin, None, NotOpened, 0, I4, BSTR, Pin) \
  X(METHOD0, 130, SendCurrentUserLoginWindows, None, NotOpened, 0, I4) \
  X(METHOD2, 131, SendLoginPassword2FA, None, NotOpened, 0, I4, BSTR, Pwd, BSTR, Pwd2FA) \
  X(METHOD0, 330, ProvideNacTicketAndSendLogin, None, NotOpened, 0, I4) \
  X(METHOD2, 331, SendLoginNAC, None, NotOpened, 0, I4, BSTR, Ticket, BSTR, Secret) \
  X(METHOD4, 132, SendLoginPelgar2FA, None, OpenError, 0, I4, BSTR, GuestId, BSTR, Pwd, BSTR, NewPassword, BSTR, Pwd2FA) \
  X(METHOD4, 133, SendLoginWindows2FA, None, NotOpened, 0, I4, BSTR, UserId, BSTR, Domain, BSTR, Pwd, BSTR, Pwd2FA) \
  X(METHOD1, 134, SendCurrentUserLoginWindows2FA, None, NotOpened, 0, I4, BSTR, Pwd2FA) \
  X(METHOD0, 101, CancelLogin, None, NotOpened, 0, I4) \
  X(METHOD0, 102, SendRefreshScreen, ActiveConnection, OpenError, 0, I4) \
  X(METHOD0, 91, SendCtrlAltDel, ActiveConnection, OpenError, 0, I4) \
  X(METHOD0, 92, SendCtrlEsc, ActiveConnection, OpenError, 0, I4) \
  X(METHOD1, 93, SendAltTab, ActiveConnection, OpenError, 0, I4, BOOL, bSendAltUp) \
  X(METHOD1, 94, SendAltShiftTab, ActiveConnection, OpenError, 0, I4, BOOL, bSendAltUp) \
  X(METHOD0, 95, SendAltUp, ActiveConnection, OpenError, 0, I4) \
  X(METHOD0, 96, SendGoSolo, ActiveConnection, NotOpened, 0, I4) \
  X(METHOD0, 97, RequestKeyboardAndMouseControl, ActiveConnection, NotOpened, 0, I4) \
  X(METHOD1, 98, SendGuardHost, ActiveConnection, NotOpened, 0, I4, BOOL, Guard) \
  X(METHOD2, 99, SendChatMessage, ActiveConnection, NotOpened, 0, I4, BSTR, Message, I4, ChatSubCmd) \
  X(METHOD2, 100, SetCustomString, TrustedSite, NoOpenTest, 0, I4, I4, StringId, BSTR, Str) \
  X(METHOD1, 103, GetKeyboardShortcut, ActiveConnection, NoOpenTest, 0, DISPATCH, I4, ShortcutType) \
  X(GET, 110, Skins, None, NoOpenTest, 0, DISPATCH) \
  X(GET, 111, BackgroundColor, None, NoOpenTest, 0, I4) \
  X(PUT, 111, BackgroundColor, None, NoOpenTest, 0, I4) \
  X(GET, 120, Version, None, NoOpenTest, 0, BSTR) \
  X(GET, 250, Events, None, NoOpenTest, 0, VARIANT) \
  X(GET, 251, ClipboardMode, None, NoOpenTest, 0, I4) \
  X(PUT, 251, ClipboardMode, None, NoOpenTest, 0, I4) \
  X(GET, 252, ClipboardMaxSize, None, NoOpenTest, 0, I4) \
  X(PUT, 252, ClipboardMaxSize, None, NoOpenTest, 0, I4) \
  X(METHOD0, 253, ClipboardSend, ActiveConnection, NotOpened, 0, I4) \
  X(METHOD0, 254, ClipboardReceive, ActiveConnection, NotOpened, 0, I4) \
  X(METHOD0, 255, ClipboardCancel, ActiveConnection, NotOpened, 0, I4) \
  X(GET, 256, UseOneTimePassword, None, NoOpenTest, 0, BOOL) \
  X(PUT, 256, UseOneTimePassword, None, NoOpenTest, 0, BOOL) \
  X(GET, 259, CacheSize, None, NoOpenTest, 0, I4) \
  X(PUT, 259, CacheSize, None, NoOpenTest, kTraceI, I4) \
  X(GET, 260, CurrentCacheSize, None, NotOpened, 0, I4) \
  X(GET, 261, CurrentEncryption, None, NotOpened, 0, I4) \
  X(GET, 262, AccessPrivileges, None, NotOpened, 0, I4) \
  X(METHOD1, 263, SendBlankScreen, ActiveConnection, NotOpened, 0, I4, BOOL, val) \
  X(METHOD1, 264, SendLockKeyboardAndMouse, ActiveConnection, NotOpened, 0, I4, BOOL, val) \
  X(METHOD0, 266, SendInstallMonitorDriver, ActiveConnection, NotOpened, 0, I4) \
  X(GET, 267, HostType, None, NotOpened, 0, I4) \
  X(GET, 268, ControlWidth, None, NoOpenTest, 0, I4) \
  X(GET, 269, ControlHeight, None, NoOpenTest, 0, I4) \
  X(METHOD1, 270, SendMarkerMode, ActiveConnection, NotOpened, 0, I4, BOOL, val) \
  X(METHOD2, 271, ScriptSendMessage, TrustedSite, NotOpened, 0, I4, BSTR, Message, BOOL, IsRTF) \
  X(METHOD3, 272, ScriptRunProgram, TrustedSite, NotOpened, 0, I4, BSTR, Path, BSTR, Parameters, I4, Mode) \
  X(METHOD1, 273, ScriptExecuteCommand, TrustedSite, NotOpened, 0, I4, I4, Command) \
  X(GET, 275, QfmOptions, None, NoOpenTest, 0, DISPATCH) \
  X(METHOD3, 125, InvokeRmOperation, TrustedSite, NoOpenTest, kNullResultOk, I4, I4, snapinId, I4, opId, BSTR, param) \
  X(METHOD1, 126, GetInventory, TrustedSite, NotOpened, 0, I4, I4, Flags) \
  X(PUT, 300, GraphicsCompression, None, NoOpenTest, kTraceI, I4) \
  X(GET, 300, GraphicsCompression, None, NoOpenTest, 0, I4) \
  X(GET, 301, CurrentGraphicsCompression, None, NotOpened, 0, I4) \
  X(METHOD3, 302, SendUnicode, ActiveConnection, NotOpened, 0, I4, I4, keycode, I4, Flags, BOOL, special) \
  X(GET, 303, IsWebSafeInstallPath, None, NoOpenTest, 0, BOOL) \
  X(GET, 304, SmartCardRedirectMode, None, NoOpenTest, kPresetZero, I4) \
  X(PUT, 304, SmartCardRedirectMode, None, NoOpenTest, 0, I4) \
  X(GET, 305, SmartCardRedirectReaderId, None, NoOpenTest, 0, BSTR) \
  X(PUT, 305, SmartCardRedirectReaderId, None, NoOpenTest, 0, BSTR) \
  X(METHOD0, 306, WatchSmartCardReader, ActiveConnection, NotOpened, 0, I4) \
  X(METHOD0, 307, UnwatchSmartCardReader, ActiveConnection, NotOpened, 0, I4) \
  X(METHOD0, 308, StartSmartCardRedirection, ActiveConnection, NotOpened, 0, I4) \
  X(METHOD0, 309, StopSmartCardRedirection, ActiveConnection, NotOpened, 0, I4) \
  X(METHOD0, 310, EnumerateSmartCardReaders, ActiveConnection, NotOpened, 0, I4) \
  X(GET, 311, CurrentHostName, None, NotOpened, 0, BSTR) \
  X(PUT, 312, GraphicsProgressiveQuality, None, NoOpenTest, kTraceI, BOOL) \
  X(GET, 312, GraphicsProgressiveQuality, None, NoOpenTest, 0, BOOL) \
  X(GET, 313, CurrentGraphicsProgressiveQuality, None, NoOpenTest, 0, BOOL) \
  X(GET, 314, MonitorCount, None, NoOpenTest, kPresetZero, I4) \
  X(GET, 315, MonitorPrimary, None, NoOpenTest, kPresetZero, I4) \
  X(GET, 317, MonitorExtendedSupport, None, NoOpenTest, 0, BOOL) \
  X(METHOD1, 316, SendRcArea, None, NoOpenTest, 0, VOID, OUTI4, result) \
  X(METHOD4, 318, ScriptTransferFile, DesktopOnly, NotOpened, 0, I4, BSTR, FromFileName, BSTR, ToFileName, BOOL, bFromGuestToHost, I4, Instance) \
  X(PUT, 319, SessionRecordingEnabled, TrustedSite, NoOpenTest, kTraceI, BOOL) \
  X(GET, 319, SessionRecordingEnabled, None, NoOpenTest, 0, BOOL) \
  X(PUT, 320, SessionRecordingFolder, TrustedSite, NoOpenTest, kNullStrRefused, BSTR) \
  X(GET, 320, SessionRecordingFolder, None, NoOpenTest, 0, BSTR) \
  X(METHOD1, 321, GenerateRegId, DesktopOnly, NoOpenTest, 0, BSTR, BSTR, Context) \
  X(GET, 322, GetEleRequestStatusBits, None, NoOpenTest, 0, I4) \
  X(METHOD0, 323, SendRequestElevation, ActiveConnection, NotOpened, 0, I4) \
  /* Level ActiveConnection and the open test: the member applies them after its */ \
  /* argument checks, which answer first, also to a page. */ \
  X(METHOD3, 324, SendLoginElevation, None, NoOpenTest, 0, I4, BSTR, UserId, BSTR, Domain, BSTR, Pwd) \
  X(METHOD0, 325, PromptElevation, None, NotOpened, 0, I4) \
  X(METHOD1, 326, GetEleRequestStatusBitsErr, None, NoOpenTest, 0, I4, OUTI4, winErr) \
  X(METHOD4, 20, CurrentHostVersionRange, None, NoOpenTest, kNullOutInvalidArg, VOID, OUTI4, pVerMinHi, OUTI4, pVerMinLo, OUTI4, pVerMaxHi, OUTI4, pVerMaxLo) \
  X(METHOD2, 327, SaveSupportLog, DesktopOnly, NoOpenTest, kRefusedAccessDenied, VOID, BSTR, Filename, BSTR, appendLogLines) \
  X(GET, 340, CurrentHttpEncapFlag, None, NotOpened, 0, BOOL) \
  X(GET, 341, HttpEncapFlag, None, NoOpenTest, 0, BOOL) \
  X(PUT, 341, HttpEncapFlag, None, NoOpenTest, kTracePlus, BOOL) \
  X(GET, 342, CurrentHttpProxyFlag, None, NotOpened, 0, BOOL) \
  X(GET, 343, HttpProxyFlag, None, NoOpenTest, 0, BOOL) \
  X(PUT, 343, HttpProxyFlag, None, NoOpenTest, kTracePlus, BOOL) \
  X(GET, 344, CurrentRcvPortNumber, None, NotOpened, 0, I4) \
  X(GET, 345, RcvPortNumber, None, NoOpenTest, 0, I4) \
  X(PUT, 345, RcvPortNumber, None, NoOpenTest, kTraceI, I4) \
  X(GET, 346, HttpEncapHttpFlag, None, NoOpenTest, 0, BOOL) \
  X(PUT, 346, HttpEncapHttpFlag, None, NoOpenTest, kTracePlus, BOOL) \
  X(GET, 347, HttpEncapTcpFlag, None, NoOpenTest, 0, BOOL) \
  X(PUT, 347, HttpEncapTcpFlag, None, NoOpenTest, kTracePlus, BOOL) \
  X(GET, 348, HttpProxyHttpFlag, None, NoOpenTest, 0, BOOL) \
  X(PUT, 348, HttpProxyHttpFlag, None, NoOpenTest, kTracePlus, BOOL) \
  X(GET, 349, HttpProxyTcpFlag, None, NoOpenTest, 0, BOOL) \
  X(PUT, 349, HttpProxyTcpFlag, None, NoOpenTest, kTracePlus, BOOL) \
  X(GET, 350, SessionRecordingActive, None, NotOpened, 0, BOOL) \
  X(PUT, 350, SessionRecordingActive, TrustedSite, OpenUnexpected, kRefusedAccessDenied, BOOL) \
  X(GET, 351, SessionRecordingPaused, None, NotOpened, 0, BOOL) \
  X(PUT, 351, SessionRecordingPaused, TrustedSite, OpenUnexpected, kRefusedAccessDenied, BOOL)
