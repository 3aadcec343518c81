// The control's session-recording members: the two settings the next remote-control
// session records with, and the running session's recording, switched and read through
// the session driver. The wrappers of the faces have already applied the pointer checks,
// the site level (a refused put answers E_ACCESSDENIED) and the open test.

#include <string>

#include "platform/com/com_types.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

namespace {

// The driver's recording operations and the state bits of its query.
constexpr DWORD kQuery = 0, kStart = 1, kStop = 2, kPause = 3, kResume = 4;
constexpr DWORD kStateRecording = 1, kStatePaused = 2;

VARIANT_BOOL Vb(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

DWORD CQRavixCtrl::RecordingRequest(DWORD operation, DWORD* state) {
  return networker_->SessionRecording(operation, state);
}

HRESULT CQRavixCtrl::get_SessionRecordingEnabled__nocheck(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = Vb(nextConnection_.SessionRecordingEnabled);
  return S_OK;
}

HRESULT CQRavixCtrl::put_SessionRecordingEnabled__nocheck(VARIANT_BOOL value) {
  nextConnection_.SessionRecordingEnabled = value != VARIANT_FALSE;
  // What the next remote-control session reads as it starts.
  sessionRecordingEnabled = nextConnection_.SessionRecordingEnabled;
  return S_OK;
}

HRESULT CQRavixCtrl::get_SessionRecordingFolder__nocheck(BSTR* value) {
  if (value == nullptr) return E_POINTER;
  if (!nextConnection_.SessionRecordingFolder) return S_OK;  // never set: null
  const std::u16string& folder = *nextConnection_.SessionRecordingFolder;
  BSTR copy = SysAllocStringLen(folder.data(), static_cast<UINT>(folder.size()));
  if (copy == nullptr) return E_OUTOFMEMORY;
  SysFreeString(*value);
  *value = copy;
  return S_OK;
}

HRESULT CQRavixCtrl::put_SessionRecordingFolder__nocheck(BSTR value) {
  if (value == nullptr) return E_INVALIDARG;
  nextConnection_.SessionRecordingFolder = std::u16string(value, SysStringLen(value));
  sessionRecordingFolder = *nextConnection_.SessionRecordingFolder;
  return S_OK;
}

namespace {

// A state bit of the running session's recording: false before Open, E_UNEXPECTED while
// the control closes, E_FAIL when the driver's query failed.
template <typename Ctrl>
HRESULT ReadRecordingBit(Ctrl& control, DWORD bit, VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = VARIANT_FALSE;
  if (control.IsClosing()) return E_UNEXPECTED;
  if (!control.IsOpened()) return S_OK;
  DWORD state = 0;
  if (control.RecordingRequest(kQuery, &state) != 0) return E_FAIL;
  *value = Vb((state & bit) != 0);
  return S_OK;
}

template <typename Ctrl>
HRESULT SwitchRecording(Ctrl& control, DWORD operation) {
  if (!control.IsOpened() || control.IsClosing()) return E_UNEXPECTED;
  DWORD state = 0;
  return control.RecordingRequest(operation, &state) == 0 ? S_OK : E_FAIL;
}

}  // namespace

HRESULT CQRavixCtrl::get_SessionRecordingActive__nocheck(VARIANT_BOOL* value) {
  return ReadRecordingBit(*this, kStateRecording, value);
}

HRESULT CQRavixCtrl::put_SessionRecordingActive__nocheck(VARIANT_BOOL value) {
  return SwitchRecording(*this, value != VARIANT_FALSE ? kStart : kStop);
}

HRESULT CQRavixCtrl::get_SessionRecordingPaused__nocheck(VARIANT_BOOL* value) {
  return ReadRecordingBit(*this, kStatePaused, value);
}

HRESULT CQRavixCtrl::put_SessionRecordingPaused__nocheck(VARIANT_BOOL value) {
  return SwitchRecording(*this, value != VARIANT_FALSE ? kPause : kResume);
}
