// Further actions on a connection: a program run on the Host, one of the four user commands,
// a message and the inventory. The operator is asked once (run-program dialog, message
// editor), the answer is kept in the record's request, and the action starts on the control
// once its void session has started; the connection's row of the multi-Host status window
// follows it, and the result events (main_frame_events.cpp) end the kind again.

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/dlg_message.h"
#include "products/winnt/guest/framework/dlg_run_program.h"
#include "products/winnt/guest/framework/dlg_status_multi.h"
#include "products/winnt/guest/shell/main_frame.h"

namespace {

constexpr DWORD kActScript = 16;
constexpr DWORD kActRunProgram = 32;
constexpr DWORD kActExecute = 64;
constexpr DWORD kActSendMessage = 1024;
constexpr DWORD kActInventory = 2048;

constexpr UINT kActIdsComposeMessage = 20078;
constexpr UINT kActIdsSending = 20080;
constexpr UINT kActIdsRetrieving = 20081;
constexpr UINT kActIdsRunProgram = 20082;
constexpr UINT kActIdsLaunching = 20083;
constexpr UINT kActIdsExecuting = 20084;
constexpr UINT kActIdsCancelled = 20085;

constexpr LONG kActErrorGeneral = 1;
constexpr LONG kActErrorInvalidParameter = 4097;

// The menu commands of the user commands and the numbers the control takes for them, in
// the order they are looked up.
struct ActCommand {
  DWORD commandId;
  LONG number;
};
constexpr ActCommand kActCommands[] = {{32885, 0}, {32886, 1}, {32884, 2}, {32887, 3}};

// One BSTR for one call.
class ActBstr {
 public:
  explicit ActBstr(const CString& text)
      : value_(SysAllocStringLen(text.GetString(), static_cast<UINT>(text.GetLength()))) {}
  explicit ActBstr(const std::u16string& text)
      : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ActBstr(const ActBstr&) = delete;
  ActBstr& operator=(const ActBstr&) = delete;
  ~ActBstr() { SysFreeString(value_); }
  operator BSTR() const { return value_; }
  bool Made() const { return value_ != nullptr; }

 private:
  BSTR value_;
};

CString ActDisplayName(const TGuestConnectionListItem* record) {
  return record->displayName.IsEmpty() ? CString() : CString(record->displayName.GetWide());
}

}  // namespace

bool CMainFrame::AdoptFurtherActionRequest(TGuestConnectionListItem* record,
                                           const ConnectRequest& request, DWORD kinds) {
  if (record == nullptr) return false;
  if (kinds == kActScript || kinds == kActRunProgram || kinds == kActSendMessage) {
    record->request = request;
    return true;
  }
  return PrepareFurtherAction(record, kinds, false, nullptr);
}

void CMainFrame::AnnounceFurtherAction(TGuestConnectionListItem* record, DWORD kinds,
                                       UINT textId) {
  const CString text = LoadUiString(textId);
  // A row of the record already there (a connection of a multi-Host operation) takes the
  // text; only a connection without one gets a row of its own.
  if (!UpdateMultiConnectionStatus(record, text.GetString(), static_cast<int>(kinds), -1)) {
    AddMultiConnectionStatus(record, text.GetString(), static_cast<int>(kinds), -1);
  }
}

bool CMainFrame::PrepareFurtherAction(TGuestConnectionListItem* record, DWORD kinds,
                                      bool announce, ConnectRequest** requestSlot) {
  if (record == nullptr) return false;
  const bool slotHolds = requestSlot != nullptr && *requestSlot != nullptr;
  const bool slotEmpty = requestSlot != nullptr && *requestSlot == nullptr;
  auto giveCopy = [&] {
    if (requestSlot != nullptr && *requestSlot == nullptr) {
      *requestSlot = new ConnectRequest(record->request);
    }
  };
  CISabrel* wrapper = record->control;
  switch (kinds) {
    case kActScript:
      if (slotEmpty) {
        giveCopy();
        AnnounceFurtherAction(record, kinds, kActIdsExecuting);
      }
      return true;
    case kActRunProgram: {
      if (slotHolds) {
        record->request = **requestSlot;
        AnnounceFurtherAction(record, kinds, kActIdsRunProgram);
        return true;
      }
      CDlgPrmRunProgram dialog(this);
      const INT_PTR answer = dialog.DoModal();
      // The dialog pumped messages: the connection may have gone meanwhile.
      record = wrapper != nullptr ? FindConnection(wrapper) : FindConnectionRecord(record);
      if (answer != IDOK || record == nullptr || record->closing) return false;
      record->request.programPath = dialog.m_strFileName;
      record->request.parameters = dialog.m_strCommandLine;
      record->request.runMode = static_cast<DWORD>(dialog.m_nShowMode);
      giveCopy();
      if (announce) AnnounceFurtherAction(record, kinds, kActIdsRunProgram);
      return true;
    }
    case kActExecute:
      if (announce) AnnounceFurtherAction(record, kinds, kActIdsExecuting);
      return true;
    case kActSendMessage: {
      if (slotHolds) {
        record->request = **requestSlot;
        AnnounceFurtherAction(record, kinds, kActIdsSending);
        return SendMessageAction(record, record->request.messagePath);
      }
      const CString title = LoadUiString(kActIdsComposeMessage);
      if (!announce || requestSlot != nullptr) {
        CDlgMessage editor(this, nullptr, 0, 0, CString(), title, FALSE, TRUE, TRUE);
        editor.SetTemporaryFolder(CString(PrivateTempFolder().c_str()));
        const INT_PTR answer = editor.DoModal();
        record = wrapper != nullptr ? FindConnection(wrapper) : FindConnectionRecord(record);
        if (answer != IDOK || record == nullptr || record->closing) return false;
        record->request.messagePath = editor.GetFileName();
        if (slotEmpty) {
          giveCopy();
          AnnounceFurtherAction(record, kinds, kActIdsSending);
          return SendMessageAction(record, record->request.messagePath);
        }
        return true;
      }
      // Modeless: the editor posts kMsgMessageComposed when it sends or closes.
      auto editor = std::make_unique<CDlgMessage>(
          this, this, kMsgMessageComposed, reinterpret_cast<WPARAM>(wrapper), CString(), title,
          FALSE, FALSE, TRUE);
      editor->SetTemporaryFolder(CString(PrivateTempFolder().c_str()));
      if (!editor->Create(IDD_MESSAGE, this)) return false;
      editor->ShowWindow(SW_SHOW);
      editor.release();  // a modeless editor deletes itself when its window goes
      return true;
    }
    case kActInventory:
      if (announce) AnnounceFurtherAction(record, kinds, kActIdsRetrieving);
      return true;
    default:
      return false;
  }
}

bool CMainFrame::StartFurtherAction(TGuestConnectionListItem* record, DWORD kinds, bool prepared,
                                    ConnectRequest** requestSlot) {
  if (record == nullptr) return false;
  CISabrel* wrapper = record->control;
  if (!prepared) {
    const bool ready = PrepareFurtherAction(record, kinds, true, requestSlot);
    record = wrapper != nullptr ? FindConnection(wrapper) : nullptr;
    if (record == nullptr) return false;
    if (!ready) {
      UpdateMultiConnectionStatus(record, LoadUiString(kActIdsCancelled).GetString(),
                                  static_cast<int>(kinds), -1);
      EndSessions(wrapper, kinds);
      return false;
    }
  }
  if ((record->openKinds & kinds) != kinds) {
    record->openKinds |= kinds;
    NotifyConnectionKinds(record);
    record = FindConnection(wrapper);
    if (record == nullptr) return false;
  }
  _ISabrel20* control = wrapper != nullptr ? wrapper->Control() : nullptr;
  if (control == nullptr) return false;
  const bool richText = (record->allowedKinds & TGuestConnectionListItem::kAllowedRichText) != 0;
  LONG result = 0;
  switch (kinds) {
    case kActInventory:
      UpdateMultiConnectionStatus(record, LoadUiString(kActIdsRetrieving).GetString(),
                                  static_cast<int>(kinds), -1);
      SabrelCheck(control->GetInventory(0, &result));
      break;
    case kActSendMessage:
      UpdateMultiConnectionStatus(record, LoadUiString(kActIdsSending).GetString(),
                                  static_cast<int>(kinds), -1);
      if (!prepared) return true;  // the preparation sent it, or the editor will
      if (!LoadMessageFile(record)) {
        result = kActErrorGeneral;
        break;
      }
      {
        const ActBstr text(MessageText(record->request));
        if (!text.Made()) {
          result = kActErrorGeneral;
          break;
        }
        SabrelCheck(control->ScriptSendMessage(text, richText ? VARIANT_TRUE : VARIANT_FALSE,
                                               &result));
      }
      break;
    case kActRunProgram: {
      UpdateMultiConnectionStatus(record, LoadUiString(kActIdsLaunching).GetString(),
                                  static_cast<int>(kinds), -1);
      const ActBstr path(record->request.programPath);
      const ActBstr parameters(record->request.parameters);
      SabrelCheck(control->ScriptRunProgram(path, parameters,
                                            static_cast<LONG>(record->request.runMode), &result));
      break;
    }
    case kActExecute: {
      UpdateMultiConnectionStatus(record, LoadUiString(kActIdsExecuting).GetString(),
                                  static_cast<int>(kinds), -1);
      result = kActErrorInvalidParameter;
      for (const ActCommand& command : kActCommands) {
        if (command.commandId == record->actionCommandId) {
          SabrelCheck(control->ScriptExecuteCommand(command.number, &result));
          break;
        }
      }
      break;
    }
    case kActScript:
      UpdateMultiConnectionStatus(record, LoadUiString(kActIdsExecuting).GetString(),
                                  static_cast<int>(kinds), -1);
      // No runner of the script file on this road: it reports the general failure.
      result = -1;
      break;
    default:
      return false;
  }
  if (result == 0) return true;
  record = FindConnection(wrapper);
  if (record == nullptr) return false;
  ReportSessionError(record, static_cast<DWORD>(result), ActDisplayName(record), CString());
  EndSessions(wrapper, kinds);
  return false;
}

std::u16string CMainFrame::MessageText(const ConnectRequest& request) {
  std::u16string text;
  if (request.data == nullptr || request.dataSize <= 1) return text;
  const int bytes = static_cast<int>(request.dataSize - 1);
  const auto* source = reinterpret_cast<const char*>(request.data);
  const int length = MultiByteToWideChar(CP_ACP, 0, source, bytes, nullptr, 0);
  if (length <= 0) return text;
  text.resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_ACP, 0, source, bytes, text.data(), length);
  // The file's own zero bytes end the text, as they end the message on the Host.
  const std::size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

bool CMainFrame::LoadMessageFile(TGuestConnectionListItem* record) {
  if (record == nullptr) return false;
  record->request.FreeData();
  CString name = record->request.messagePath;
  if (name.IsEmpty()) return false;
  name += (record->allowedKinds & TGuestConnectionListItem::kAllowedRichText) != 0 ? u".RTF"
                                                                                    : u".TXT";
  const std::string path = name.ToUtf8();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};
  struct stat facts {};
  if (fstat(fileno(file), &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
  // The size is checked before anything is allocated: a length past what the control takes
  // would wrap the 32-bit size (length + 1) and read into too small a buffer.
  if (facts.st_size < 0 || static_cast<unsigned long long>(facts.st_size) > kMaxMessageFileBytes) {
    return false;
  }
  const auto length = static_cast<DWORD>(facts.st_size);
  std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[length + 1]);
  if (!bytes) return false;
  const std::size_t read = length != 0 ? std::fread(bytes.get(), 1, length, file) : 0;
  bytes[read] = 0;
  return record->request.SetData(bytes.get(), static_cast<DWORD>(read + 1));
}

bool CMainFrame::SendMessageAction(TGuestConnectionListItem* record, const CString& messagePath) {
  if (record == nullptr || record->closing || record->mainWindowClosing || IsClosing()) {
    return false;
  }
  CISabrel* wrapper = record->control;
  if (messagePath.IsEmpty()) {
    // The editor was closed without sending: the kind ends, nothing is told.
    EndSessions(wrapper, kActSendMessage);
    return false;
  }
  const CString sending = LoadUiString(kActIdsSending);
  if (!UpdateMultiConnectionStatus(record, sending.GetString(),
                                   static_cast<int>(kActSendMessage), -1)) {
    AddMultiConnectionStatus(record, sending.GetString(), static_cast<int>(kActSendMessage), -1);
  }
  record = FindConnection(wrapper);
  if (record == nullptr) return false;
  record->request.messagePath = messagePath;
  LONG result = kActErrorGeneral;
  _ISabrel20* control = wrapper != nullptr ? wrapper->Control() : nullptr;
  if (LoadMessageFile(record) && control != nullptr) {
    const ActBstr text(MessageText(record->request));
    const bool richText =
        (record->allowedKinds & TGuestConnectionListItem::kAllowedRichText) != 0;
    if (text.Made()) {
      SabrelCheck(control->ScriptSendMessage(text, richText ? VARIANT_TRUE : VARIANT_FALSE,
                                             &result));
    }
  }
  if (result == 0) return true;
  record = FindConnection(wrapper);
  if (record == nullptr) return false;
  ReportSessionError(record, static_cast<DWORD>(result), ActDisplayName(record), CString());
  EndSessions(wrapper, kActSendMessage);
  return false;
}

LRESULT CMainFrame::OnMessageComposed(WPARAM wParam, LPARAM lParam) {
  std::unique_ptr<WCHAR[]> path(reinterpret_cast<WCHAR*>(lParam));
  // The wrapper is only compared with the list's: a stale one finds nothing.
  TGuestConnectionListItem* record = FindConnection(reinterpret_cast<const CISabrel*>(wParam));
  if (record != nullptr) SendMessageAction(record, path ? CString(path.get()) : CString());
  return 1;
}
