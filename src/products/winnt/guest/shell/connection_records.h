#pragma once
// The records that carry a connection through the Guest program: the main frame's record of
// each open or queued connection, the further action a pane or the command line asks of a
// connection, the hosted-service connect data and the command line's start record (the
// values a logon dialog fills in are the dialog's own LogonCredentials). Secrets are held
// in KxPasswordString only, which wipes its buffers; none of these records is ever logged.

#include <cstddef>
#include <memory>

#include "lib/kx/kx_string.h"
#include "platform/ui/afx_string.h"
#include "platform/ui/afx_wnd.h"
#include "products/winnt/guest/web/guest_service.h"

class CISabrel;
class CDialog;
class CDlgWait;
class PhonebookEntry;

// The data of one further action (send a message, run a program, run a script) on a
// connection. A copy owns a buffer of its own.
struct ConnectRequest {
  ConnectRequest() = default;
  ConnectRequest(const CString& scriptFile, LONG mode);
  ConnectRequest(const ConnectRequest& other);
  ConnectRequest& operator=(const ConnectRequest& other);
  ~ConnectRequest();

  // Replaces the data buffer with a copy of [bytes, bytes + size); size counts the
  // terminating zero byte. An empty input or a failed allocation leaves no buffer.
  bool SetData(const void* bytes, DWORD size);
  void FreeData();

  DWORD kinds = 0;     // session kinds of a queued request
  CString messagePath; // send message: base path of the composed message's files
  DWORD dataSize = 0;  // bytes in data, the terminating zero included
  BYTE* data = nullptr;
  CString programPath; // run program
  CString parameters;
  DWORD runMode = 0;
  CString scriptPath;  // run script: the "*.rzs" file
  // Run script: 1 when Shift was held at the pane's command, 2 otherwise; -1 while unset.
  LONG scriptMode = -1;
};

// What the hosted service's pane and log-on hand to a connect; the connect only reads it.
struct NimbaraConnectInfo {
  NimbaraConnectInfo() = default;
  // Copying never carries `valid` over: a copy is made valid by whoever fills it.
  NimbaraConnectInfo(const NimbaraConnectInfo& other);
  NimbaraConnectInfo& operator=(const NimbaraConnectInfo& other);
  ~NimbaraConnectInfo() = default;

  BYTE valid = 0;
  BYTE kind = 0;
  KxString user;
  KxString domain;
  KxString serviceAddress;
  KxString sessionId;
};

// What an invitation link resolves to: service address, authentication token, Host
// address, display name and one-time password, as the invitation query fills them.
using InvitationRecord = WebConnectInfo;

// One connect asked for on the command line or by a link, waiting in the main frame's
// start-request queue.
struct TStartRec {
  KxString address;
  KxString displayName;
  KxString profileName;
  KxString entryFile;
  KxString scriptFile;
  DWORD kinds = 0;
};

// The main frame's record of one open or queued connection. Made only by
// CMainFrame::AddConnectionRecord, ended only by CMainFrame::RemoveConnectionRecord.
struct TGuestConnectionListItem {
  // The values of a new record: everything empty, null or 0 except those below.
  static constexpr LONG kHostTypeUnread = -1;
  static constexpr DWORD kEndMessageDefault = 20005;
  static constexpr DWORD kEndMessageAfterRefusal = 20006;
  // Bit 31 of allowedKinds: the Host assigned input to this Guest.
  static constexpr DWORD kAllowedInputAssigned = 0x80000000u;
  // Bit 22 of allowedKinds: the Host takes rich-text messages.
  static constexpr DWORD kAllowedRichText = 0x400000u;
  // The Disconnect menu's items are this plus the record's position in the list.
  static constexpr UINT kDisconnectCommandBase = 30000;

  TGuestConnectionListItem();
  ~TGuestConnectionListItem();
  TGuestConnectionListItem(const TGuestConnectionListItem&) = delete;
  TGuestConnectionListItem& operator=(const TGuestConnectionListItem&) = delete;

  // Loads the entry file and takes the logon values from it; false when no entry could
  // be read or it holds no usable logon (the logon values then stay as they were).
  bool LoadEntry();
  // The password the first log-on sends: an invitation's one-time password wins.
  const KxPasswordString& LogonPassword() const;
  bool IsQueued() const { return control == nullptr; }

  KxString address;
  KxString displayName;
  KxString profileName;
  KxString gateway;
  KxString entryFile;
  BYTE hostedProfile = 0;  // the profile is of kind "webconnect"
  BYTE quiven = 0;         // the address is a Quiven connection ID
  // Made by the connect road when it logs on to the hosted service for this connection;
  // CMainFrame::CloseConnection frees it.
  std::unique_ptr<GuestServiceClient> hostedClient;
  DWORD openKinds = 0;
  DWORD allowedKinds = 0;
  BYTE inputAssigned = 0;
  DWORD guestCount = 0;
  UINT commandId = 0;  // the Disconnect menu item that ends this connection; 0 until given
  BYTE multiple = 0;
  CISabrel* control = nullptr;  // owned by the record while it lives; null while queued
  LONG hostType = kHostTypeUnread;
  KxString userName;
  KxPasswordString password;  // cleared after each send
  KxString domain;            // or the directory alias
  BYTE useCurrentUser = 0;
  KxPasswordString oneTimePassword;
  CWnd* remoteFrame = nullptr;  // the connection's remote-control frame, or null
  CDialog* confirmDialog = nullptr;
  CDialog* logonDialog = nullptr;
  CDlgWait* waitWindow = nullptr;
  BYTE waitCancel = 0;
  BYTE failureReported = 0;
  BYTE startOption = 0;  // started from the command line or a link
  DWORD endMessageId = kEndMessageDefault;
  DWORD lastError = 0;
  BYTE closing = 0;
  BYTE mainWindowClosing = 0;
  BYTE authenticationShown = 0;
  BYTE openedShown = 0;
  DWORD requestedKinds = 0;
  DWORD actionCommandId = 0;  // command of an execute-command action
  ConnectRequest request;
  // What the control answered the last request to end a session kind (0: accepted, the
  // end's event is to come).
  LONG lastEndSessionResult = 0;
  // Tick count (GetTickCount) at which the timer closes the connection; 0: none.
  DWORD closeDeadline = 0;
  std::unique_ptr<PhonebookEntry> entry;
  // The operator was told why the session ends (access refused, no common encryption,
  // wrong credentials; a connection failure is `failureReported`): the end that follows is
  // that one, not a lost line or an end of the Host's, and is not told again.
  BYTE endTold = 0;
};
