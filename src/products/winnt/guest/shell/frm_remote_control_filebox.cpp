// The remote-control window's file box: the box itself, the transfers it starts on the
// control one at a time with a queue behind them, and the control's file-box events.
//
// The queue: while one of the box's transfers runs the others wait, and so does one the
// control answers 4098 (another one runs) or 4101 (its last script still winds down); the
// next result advances the queue, and a 1 s timer starts the first waiting transfer
// whenever none runs, so that a transfer turned away at the moment the queue advanced is
// not left waiting for an event that never comes (after 30 busy answers it counts as
// refused). A transfer the control refuses with another code is dropped alone: the one in
// progress goes on and its result still moves the queue.
//
// A Host's file name is only ever the last part of what it sends, checked by the box's
// rules before anything is started (file_box_rules.h).

#include <algorithm>

#include "lib/kx/kx_files.h"
#include "platform/com/com_types.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/panes/dlg_prm_file_box.h"
#include "products/winnt/guest/panes/file_box_rules.h"
#include "products/winnt/guest/shell/frm_remote_control.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"
#include "products/winnt/guest/shell/sabrel_helper.h"

namespace {

constexpr LONG kTransferStarted = 0;
constexpr LONG kTransferBusy = 4098;
// The control's answer while its previous script still winds down (or without a session).
constexpr LONG kTransferNoSession = 4101;
// Busy answers a waiting transfer takes before it counts as refused: about 30 s of retries.
constexpr int kMaxBusyAttempts = 30;

bool Busy(LONG result) { return result == kTransferBusy || result == kTransferNoSession; }
constexpr LONG kTransferCancelled = 5;
constexpr DWORD kFileTransferKind = 2;
constexpr int kTransferResultPrefix = 23151;

CString TakeBstr(BSTR text) {
  CString value(text != nullptr ? text : u"");
  if (text != nullptr) SysFreeString(text);
  return value;
}

template <typename Face>
Face* FaceOf(IDispatch* object, const IID& iid) {
  Face* face = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&face)))) return nullptr;
  return face;
}

}  // namespace

// ---- the box ---------------------------------------------------------------------------------------

void CFrmRemoteControl::ShowFileBox() {
  if (m_fileBox != nullptr && m_fileBox->GetSafeHwnd() != nullptr) {
    if (::IsIconic(m_fileBox->m_hWnd)) m_fileBox->PostMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    m_fileBox->ShowWindow(SW_SHOW);
  } else {
    // The start-up's diagnostic flag: the list's press handling then tells of each step.
    CListFileBox::SetDiagnosticBoxes(GuestDebugMessageBoxes());
    m_fileBox = std::make_unique<CDlgPrmFileBox>(this);
    CString title;
    GetWindowText(title);
    if (!m_fileBox->CreateBox(title + LoadUiString(IDS_FILE_BOX_TITLE))) {
      m_fileBox.reset();
      return;
    }
    m_fileBox->SetTransferHelper(this);
    m_fileBox->SetLocalFolder(file_box::LocalFolderFor(m_hostVersion));
    m_fileBox->ShowWindow(SW_SHOW);
  }
  m_sessionFlags |= kFlagFileBoxShown;
}

void CFrmRemoteControl::HideFileBox() {
  if (m_fileBox != nullptr && m_fileBox->GetSafeHwnd() != nullptr) m_fileBox->ShowWindow(SW_HIDE);
  m_sessionFlags &= ~kFlagFileBoxShown;
}

void CFrmRemoteControl::DestroyFileBox() {
  if (m_fileBoxRetrying && GetSafeHwnd() != nullptr) KillTimer(kFileBoxRetryTimer);
  m_fileBoxRetrying = 0;
  m_fileBox.reset();
  m_fileBoxTransfer.reset();
  m_fileBoxQueue.clear();
}

// ---- the transfer helper -----------------------------------------------------------------------

int CFrmRemoteControl::AddFile(const CString& path) {
  bool notDirectory = false;
  if (path.IsEmpty() || !PathExists(path.GetString(), &notDirectory)) return -1;
  return StartFileBoxTransfer(path, true, !notDirectory, -1);
}

void CFrmRemoteControl::CancelTransfer() {
  // The control has no way to stop one transfer: the box only stops showing it as busy.
  if (m_fileBox != nullptr) m_fileBox->ShowDropHint();
}

CString CFrmRemoteControl::GetErrorText(int code) {
  return CMainFrame::FormatTransferResult(kFileTransferKind, kTransferResultPrefix, code);
}

// ---- transfers -------------------------------------------------------------------------------------

LONG CFrmRemoteControl::CallScriptTransferFile(const CFileBoxTransferFile& transfer) {
  if (m_control == nullptr || m_control->Control() == nullptr) return -1;
  LONG result = -1;
  const SabrelFailure failure = SabrelGuard("file box transfer", [&] {
    BSTR from = SysAllocString(transfer.From.GetString());
    BSTR to = SysAllocString(transfer.To.GetString());
    const HRESULT hr = m_control->Control()->ScriptTransferFile(
        from, to, transfer.m_toHost ? VARIANT_TRUE : VARIANT_FALSE, transfer.m_id, &result);
    SysFreeString(from);
    SysFreeString(to);
    SabrelCheck(hr);
  });
  return failure.Failed() ? -1 : result;
}

int CFrmRemoteControl::StartFileBoxTransfer(const CString& path, bool toHost, bool isFolder, int id) {
  CString from = path;
  CString to = path;
  bool slashPath = false;
  if (!path.IsEmpty() && path[0] == u'/') {
    file_box::ReplaceSlashes(to);
    slashPath = true;
  }
  // A Host path names one file in the Guest's box: its last part, checked.
  CString name = file_box::LastPart(to);
  if (!toHost && !file_box::HostFileName(to, &name)) {
    if (id == -1) id = m_nextFileBoxId++;
    if (m_fileBox != nullptr) m_fileBox->AddRefusedItem(path, id);
    return -1;
  }
  to = file_box::HostBoxPrefix(m_hostVersion) + name;
  if (isFolder) {
    from += slashPath ? u"/*.*" : u"\\*.*";
    to += u"\\*.*";
  }
  if (id == -1) id = m_nextFileBoxId++;
  if (m_fileBox != nullptr) {
    m_fileBox->SetLocalFolder(file_box::LocalFolderFor(m_hostVersion));
    if (isFolder) {
      m_fileBox->AddFolderItem(to, LoadUiString(toHost ? IDS_FILE_BOX_FROM_YOU : IDS_FILE_BOX_FROM_HOST), id);
    } else {
      m_fileBox->ResetItemProgress(id);
    }
  }
  auto transfer = std::make_unique<CFileBoxTransferFile>(from, to, toHost, id);
  // One of ours runs: the control would only turn this one away.
  const LONG result = m_fileBoxTransfer != nullptr ? kTransferBusy : CallScriptTransferFile(*transfer);
  if (result == kTransferStarted) {
    m_fileBoxTransfer = std::move(transfer);
    if (m_fileBox != nullptr) m_fileBox->ShowCancelHint();
    return id;
  }
  if (Busy(result)) {
    transfer->m_attempts = 1;
    m_fileBoxQueue.push_back(std::move(transfer));
    if (!m_fileBoxRetrying && GetSafeHwnd() != nullptr) {
      SetTimer(kFileBoxRetryTimer, kFileBoxRetryPeriod, nullptr);
      m_fileBoxRetrying = 1;
    }
    return id;
  }
  // Refused: this one is dropped; the transfer in progress goes on.
  if (!toHost && m_fileBox != nullptr) m_fileBox->AddFile(id, to, result);
  return -1;
}

void CFrmRemoteControl::AdvanceFileBoxQueue() {
  while (!m_fileBoxQueue.empty() && m_fileBoxTransfer == nullptr) {
    CFileBoxTransferFile& next = *m_fileBoxQueue.front();
    const LONG result = CallScriptTransferFile(next);
    if (Busy(result) && ++next.m_attempts < kMaxBusyAttempts) break;  // the timer tries again
    std::unique_ptr<CFileBoxTransferFile> taken = std::move(m_fileBoxQueue.front());
    m_fileBoxQueue.erase(m_fileBoxQueue.begin());
    if (result == kTransferStarted) {
      m_fileBoxTransfer = std::move(taken);
      if (m_fileBox != nullptr) m_fileBox->ShowCancelHint();
      break;
    }
    if (m_fileBox != nullptr) m_fileBox->AddFile(taken->m_id, taken->To, result);
  }
  if (m_fileBoxQueue.empty()) {
    if (m_fileBoxRetrying && GetSafeHwnd() != nullptr) KillTimer(kFileBoxRetryTimer);
    m_fileBoxRetrying = 0;
    if (m_fileBoxTransfer == nullptr && m_fileBox != nullptr) m_fileBox->ShowDropHint();
  }
}

void CFrmRemoteControl::RetryFileBoxQueue() {
  if (m_fileBoxTransfer != nullptr) return;  // its result moves the queue
  AdvanceFileBoxQueue();
}

// ---- the control's events --------------------------------------------------------------------

void CFrmRemoteControl::OnFileBoxAction(IDispatch* action) {
  ShowFileBox();
  auto* face = FaceOf<ISabrinFileBoxAction>(action, QRavix::IID_ISabrinFileBoxAction);
  if (face == nullptr) return;
  LONG command = 0;
  LONG mask = 0;
  BSTR fileName = nullptr;
  const bool read = SUCCEEDED(face->get_Command(&command)) && SUCCEEDED(face->get_Mask(&mask)) &&
                    SUCCEEDED(face->get_Filename(&fileName));
  face->Release();
  CString name = TakeBstr(fileName);
  if (!read) return;
  if (command == 1) {
    // The Host put a file into its box.
    const int id = m_nextFileBoxId++;
    StartFileBoxTransfer(name, false, (mask & 1) != 0, id);
  } else if (command == 2) {
    // The Host withdrew a file: the transfer of that name, when it runs, is over.
    if (!name.IsEmpty() && name[0] == u'/') file_box::ReplaceSlashes(name);
    if (m_fileBoxTransfer != nullptr &&
        file_box::LastPart(name).CompareNoCase(file_box::LastPart(m_fileBoxTransfer->To).GetString()) == 0) {
      m_fileBoxTransfer->m_done = 1;
      if (m_fileBox != nullptr) {
        m_fileBox->AddFile(m_fileBoxTransfer->m_id, file_box::LastPart(m_fileBoxTransfer->To), kTransferCancelled);
      }
    }
  }
}

void CFrmRemoteControl::OnFileTransferStatus(IDispatch* statusObject) {
  if (m_fileBox == nullptr) return;
  auto* face = FaceOf<ISabrinFileTransferStatus>(statusObject, QRavix::IID_ISabrinFileTransferStatus);
  if (face == nullptr) return;
  LONG type = 0, flags = 0, instance = 0, sizeLow = 0, sizeHigh = 0, leftLow = 0, leftHigh = 0, error = 0;
  BSTR fileName = nullptr;
  const bool read = SUCCEEDED(face->get_Type(&type)) && SUCCEEDED(face->get_Flags(&flags)) &&
                    SUCCEEDED(face->get_Instance(&instance)) && SUCCEEDED(face->get_Filename(&fileName)) &&
                    SUCCEEDED(face->get_FileSizeLow(&sizeLow)) && SUCCEEDED(face->get_FileSizeHigh(&sizeHigh)) &&
                    SUCCEEDED(face->get_FileRemainingLow(&leftLow)) &&
                    SUCCEEDED(face->get_FileRemainingHigh(&leftHigh)) && SUCCEEDED(face->get_FileError(&error));
  face->Release();
  CDlgPrmFileBox::Status status;
  status.fileName = TakeBstr(fileName);
  if (!read) return;
  auto wide = [](LONG high, LONG low) {
    return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | static_cast<DWORD>(low);
  };
  // The Host withdrew the running file: its row stays cancelled whatever the copy still says.
  if (m_fileBoxTransfer != nullptr && m_fileBoxTransfer->m_done && m_fileBoxTransfer->m_id == instance) return;
  status.instance = instance;
  status.type = type;
  status.flags = flags;
  // The engine does not always mark a copy from the Host as such; the box's own record of
  // the transfer knows its direction.
  if (m_fileBoxTransfer != nullptr && m_fileBoxTransfer->m_id == instance && !m_fileBoxTransfer->m_toHost) {
    status.flags |= 1;
  }
  status.error = error;
  status.size = wide(sizeHigh, sizeLow);
  status.remaining = wide(leftHigh, leftLow);
  m_fileBox->UpdateStatus(status);
}

void CFrmRemoteControl::OnScriptOperationResult(LONG status, LONG instance) {
  if (m_fileBox == nullptr || m_fileBoxTransfer == nullptr) return;
  // Only the running transfer's result moves the queue; a stray id changes nothing.
  if (instance != m_fileBoxTransfer->m_id) return;
  if (!m_fileBoxTransfer->m_done) m_fileBox->AddFile(instance, m_fileBoxTransfer->To, status);
  m_fileBoxTransfer.reset();
  AdvanceFileBoxQueue();
}
