// The members that reach the session's auxiliary services: the clipboard, the Host command
// scripts, remote-management operations and the inventory, and the events those services
// raise. The wrappers of the faces have made the pointer checks, the site policy and the
// open test before these run.

#include <string>

#include "platform/com/com_types.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

namespace {

std::u16string Text(BSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

// The flags of an inventory request: the low 27 bits.
constexpr LONG kInventoryFlagsMask = 0x7FFFFFF;

}  // namespace

// ---- clipboard ----

HRESULT CQRavixCtrl::get_ClipboardMode__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = clipboardMode;
  return S_OK;
}

HRESULT CQRavixCtrl::put_ClipboardMode__nocheck(LONG value) {
  // Joins or leaves the clipboard viewer chain; a value out of range is ignored.
  SetClipboardMode(value);
  return S_OK;
}

HRESULT CQRavixCtrl::get_ClipboardMaxSize__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = clipboardMaxSize;
  return S_OK;
}

HRESULT CQRavixCtrl::put_ClipboardMaxSize__nocheck(LONG value) {
  if (clipboardMaxSize >= 0) clipboardMaxSize = value;
  return S_OK;
}

HRESULT CQRavixCtrl::ClipboardSend__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(CallAuxDriver({AuxRequest::ClipboardSend}));
  return S_OK;
}

HRESULT CQRavixCtrl::ClipboardReceive__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(CallAuxDriver({AuxRequest::ClipboardReceive}));
  return S_OK;
}

HRESULT CQRavixCtrl::ClipboardCancel__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(CallAuxDriver({AuxRequest::ClipboardCancel}));
  return S_OK;
}

// ---- Host command scripts and inventory ----

HRESULT CQRavixCtrl::ScriptSendMessage__nocheck(BSTR message, VARIANT_BOOL isRtf, LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(
      CallAuxDriver({AuxRequest::SendMessage, {isRtf != 0 ? 1 : 0}, {Text(message)}}));
  return S_OK;
}

HRESULT CQRavixCtrl::ScriptRunProgram__nocheck(BSTR path, BSTR parameters, LONG mode,
                                               LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(
      CallAuxDriver({AuxRequest::RunProgram, {mode}, {Text(path), Text(parameters)}}));
  return S_OK;
}

HRESULT CQRavixCtrl::ScriptExecuteCommand__nocheck(LONG command, LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(CallAuxDriver({AuxRequest::ExecuteCommand, {command}}));
  return S_OK;
}

HRESULT CQRavixCtrl::ScriptTransferFile__nocheck(BSTR from, BSTR to, VARIANT_BOOL toHost,
                                                 LONG instance, LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(CallAuxDriver(
      {AuxRequest::TransferFile, {toHost != 0 ? 1 : 0, 0, 0, instance}, {Text(from), Text(to)}}));
  return S_OK;
}

HRESULT CQRavixCtrl::GetInventory__nocheck(LONG flags, LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(
      CallAuxDriver({AuxRequest::Inventory, {flags & kInventoryFlagsMask}}));
  return S_OK;
}

// ---- remote management ----

HRESULT CQRavixCtrl::InvokeRmOperation__nocheck(LONG snapinId, LONG opId, BSTR param,
                                                LONG* result) {
  CallAuxDriver({AuxRequest::InvokeRm, {snapinId, opId}, {Text(param)}, result});
  return S_OK;
}

// ---- the driver ----

DWORD CQRavixCtrl::CallAuxDriver(const AuxCall& call) {
  QRavix::X::Networker& n = *networker_;
  const auto& v = call.values;
  const auto& t = call.texts;
  switch (call.request) {
    case AuxRequest::ClipboardSend:
      return n.ClipboardSendRequest(false);
    case AuxRequest::ClipboardReceive:
      return n.ClipboardReceiveRequest(false, 0);
    case AuxRequest::ClipboardCancel:
      return n.ClipboardCancelRequest();
    case AuxRequest::SendMessage:
      return n.ScriptSendMessage(t[0], v[0] != 0);
    case AuxRequest::RunProgram:
      return n.ScriptRunProgram(t[0], t[1], v[0]);
    case AuxRequest::ExecuteCommand:
      return n.ScriptExecuteCommand(v[0]);
    case AuxRequest::TransferFile:
      return n.ScriptTransferFile(t[0], t[1], v[0] != 0, v[3]);
    case AuxRequest::Inventory:
      return n.GetInventory(v[0]);
    case AuxRequest::InvokeRm:
      n.InvokeRmOperation(v[0], v[1], t[0], call.requestId, false);
      return 0;
  }
  return QRavix::QGA_ERROR;
}

// ---- the events ----

void CQRavixCtrl::OnScriptOperationResult(LONG status, LONG errInfo, LONG instance) {
  Raise({"OnScriptOperationResult", {status, errInfo, instance}, {}, {}, {}});
  comFace_.OnScriptOperationResult(status, errInfo, instance);
}

void CQRavixCtrl::OnInventoryProgress(LONG left, LONG total) {
  Raise({"OnInventoryProgress", {left, total}, {}, {}, {}});
  comFace_.OnInventoryProgress(left, total);
}

void CQRavixCtrl::OnInventoryFile(LONG status, const std::u16string& path) {
  Raise({"OnInventoryFile", {status}, {path}, {}, {}});
  comFace_.OnInventoryFile(status, path.c_str());
}

void CQRavixCtrl::OnInventoryData(LONG status, const std::u16string& data) {
  Raise({"OnInventoryData", {status}, {data}, {}, {}});
  comFace_.OnInventoryData(status, data.c_str());
}

void CQRavixCtrl::OnRmOperationResult(LONG requestId, LONG status, const std::u16string& value) {
  Raise({"OnRmOperationResult", {requestId, status}, {value}, {}, {}});
  comFace_.OnRmOperationResult(requestId, status, value.c_str());
}

void CQRavixCtrl::OnRmHostInfo(const std::u16string& value) {
  Raise({"OnRmHostInfo", {}, {value}, {}, {}});
  comFace_.OnRmHostInfo(value.c_str());
}
