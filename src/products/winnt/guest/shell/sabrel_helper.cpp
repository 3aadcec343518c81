#include "products/winnt/guest/shell/sabrel_helper.h"

#include <climits>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "lib/base/kx_markup.h"
#include "lib/base/qtl_trace.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/error_info.h"
#include "platform/sys/codepage.h"
#include "platform/ui/ole_site.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"

// ---- traces and COM errors -----------------------------------------------------------------

namespace {

SabrelTraceHook g_traceHook = nullptr;

void SabrelTrace(const std::string& line) {
  const std::string text = "Sabrel: " + line;
  if (g_traceHook != nullptr) {
    g_traceHook(text.c_str());
  } else {
    QtlLogText(text.c_str());
  }
}

std::string HexHr(HRESULT hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
  return buffer;
}

void Check(HRESULT hr) { SabrelCheck(hr); }

CString TextOf(BSTR text) {
  if (text == nullptr) return CString();
  return CString(text, static_cast<int>(SysStringLen(text)));
}

// A BSTR out value freed when the reader is done with it.
struct OwnedBstr {
  BSTR value = nullptr;
  OwnedBstr() = default;
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  ~OwnedBstr() { SysFreeString(value); }
  CString Text() const { return TextOf(value); }
};

template <typename Interface>
struct OwnedFace {
  Interface* face = nullptr;
  OwnedFace() = default;
  OwnedFace(const OwnedFace&) = delete;
  OwnedFace& operator=(const OwnedFace&) = delete;
  ~OwnedFace() {
    if (face != nullptr) face->Release();
  }
  bool Query(IDispatch* object, REFIID iid) {
    if (object == nullptr) return false;
    void* out = nullptr;
    if (FAILED(object->QueryInterface(iid, &out)) || out == nullptr) return false;
    face = static_cast<Interface*>(out);
    return true;
  }
};

// Stands in for a missing owner: every operation's default.
CISabrelHelper g_noOwner;

}  // namespace

void SetSabrelTraceHookForTesting(SabrelTraceHook hook) { g_traceHook = hook; }

void SabrelCheck(HRESULT hr) {
  if (FAILED(hr)) throw KxComError(hr);
}

SabrelFailure SabrelCaught(std::string_view operation) {
  SabrelFailure failure;
  std::string why;
  try {
    throw;
  } catch (const KxComError& e) {
    failure.hr = e.Error();
    why = "a COM call failed with " + HexHr(failure.hr);
  } catch (const std::bad_alloc&) {
    failure.hr = E_OUTOFMEMORY;
    why = "out of memory";
  } catch (const std::exception& e) {
    failure.hr = E_FAIL;
    why = std::string("an error: ") + e.what();
  } catch (...) {
    failure.hr = E_FAIL;
    why = "an unknown error";
  }
  if (SUCCEEDED(failure.hr)) failure.hr = E_FAIL;
  const std::string line = std::string(operation) + " failed: " + why;
  SabrelTrace(line);
  failure.message = pgr::sys::Utf8ToUtf16String(line);
  return failure;
}

void SabrelMarkHandled(IDispatch* eventParam) {
  OwnedFace<::ISabrinEventParam> param;
  if (!param.Query(eventParam, QRavix::IID_ISabrinEventParam)) return;
  Check(param.face->put_Handled(VARIANT_TRUE));
}

LONGLONG SabrelParseHostId(const WCHAR* text) {
  if (text == nullptr) return 0;
  const WCHAR* p = text;
  while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  // Accumulated as a negative number, which has room for LLONG_MIN.
  LONGLONG value = 0;
  bool clamped = false;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    const int digit = *p - u'0';
    if (clamped) continue;
    if (value < (LLONG_MIN + digit) / 10) {
      clamped = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (clamped) return negative ? LLONG_MIN : LLONG_MAX;
  if (negative) return value;
  return value == LLONG_MIN ? LLONG_MAX : -value;
}

// ---- CISabrelHelper defaults ------------------------------------------------------------

void CISabrelHelper::OnConnectPost(CISabrel*, BOOL) {}
void CISabrelHelper::OnClosePost(CISabrel*, BOOL) {}
void CISabrelHelper::OnBeginSessionPost(CISabrel*, LONG, BOOL) {}
bool CISabrelHelper::OnEndSessionPost(CISabrel*, LONG) { return false; }
void CISabrelHelper::OnSessionStarted(CISabrel*, LONG) {}
void CISabrelHelper::OnConnectionLost(CISabrel*) {}
void CISabrelHelper::OnEndedByHost(CISabrel*) {}
bool CISabrelHelper::OnCommunicationError(LONG, CISabrel*, CString) { return false; }
bool CISabrelHelper::OnEncryptionError(LONG, CISabrel*, CString) { return false; }
bool CISabrelHelper::OnLoginPassword(CISabrel*, LONG, LONG, LONG, LONG, CString) { return false; }
bool CISabrelHelper::OnLoginNimbaraAccessControl(CISabrel*, LONG, CString, CString, CString,
                                                 LONGLONG, const WCHAR*) {
  return false;
}
bool CISabrelHelper::OnLoginPelgar(CISabrel*, LONG, LONG, LONG, LONG, CString) { return false; }
bool CISabrelHelper::OnLoginWindows(CISabrel*, LONG, LONG, LONG, LONG, CString) { return false; }
bool CISabrelHelper::OnLoginLdap(CISabrel*, LONG, LONG, LONG, LONG, CString) { return false; }
void CISabrelHelper::OnLoginFailed(CISabrel*, LONG) {}
void CISabrelHelper::OnCredentialsError(LONG, CISabrel*, CString) {}
void CISabrelHelper::OnWaitForAccessConfirmation(CISabrel*) {}
void CISabrelHelper::OnAccessConfirmed(CISabrel*, BOOL) {}
void CISabrelHelper::OnErrorMsg(CISabrel*, LONG, CString) {}
void CISabrelHelper::OnInfoMsg(CISabrel*, LONG, CString) {}
void CISabrelHelper::OnInfoWindow(CISabrel*, LONG) {}
void CISabrelHelper::SetAllOptimizations(CISabrel*, BOOL) {}
void CISabrelHelper::SetScaleMode(CISabrel*, int) {}
void CISabrelHelper::OnHostScreenSizeInfo(CISabrel*, LONG, LONG) {}
void CISabrelHelper::OnHostAndSkinSizeInfo(CISabrel*, LONG, LONG) {}
void CISabrelHelper::OnHostMultiGuestInfo(CISabrel*, LONG, LONG) {}
void CISabrelHelper::OnInventoryProgress(CISabrel*, LONG, LONG) {}
void CISabrelHelper::OnInventoryFile(CISabrel*, LONG, CString) {}
void CISabrelHelper::OnInventoryData(CISabrel*, LONG, CString) {}
void CISabrelHelper::OnScriptOperationResult(CISabrel*, LONG, LONG, LONG) {}
bool CISabrelHelper::OnQfmUIStart(CISabrel*) { return false; }
void CISabrelHelper::OnQfmUIEnd(CISabrel*, CString, CString) {}
void CISabrelHelper::OnSkinDownload(CISabrel*, LONG, LONG, LONG) {}
void CISabrelHelper::OnSkinSystemMenu(CISabrel*, LONG, LONG) {}
void CISabrelHelper::OnHostClipboard(CISabrel*, LONG) {}
void CISabrelHelper::OnGuestClipboard(CISabrel*, LONG) {}
void CISabrelHelper::OnClipboardTransfer(CISabrel*, LONG, LONG, LONG) {}
void CISabrelHelper::OnClipboardTransferBegin(CISabrel*) {}
void CISabrelHelper::OnClipboardTransferEnd(CISabrel*, BOOL) {}
void CISabrelHelper::OnClipboardTransferFailed(CISabrel*, LONG) {}
void CISabrelHelper::OnAutoScrollXY(CISabrel*, LONG, LONG) {}
void CISabrelHelper::OnFullScreenMode(CISabrel*) {}
bool CISabrelHelper::OnBlankScreenResult(CISabrel*, LONG) { return false; }
bool CISabrelHelper::OnInstallMonitorDriverResult(CISabrel*, LONG) { return false; }
bool CISabrelHelper::OnSmartCardEnumerateReaders(CISabrel*, CString, BOOL) { return false; }
void CISabrelHelper::OnFileBoxAction(CISabrel*, IDispatch*) {}
void CISabrelHelper::OnFileTransferStatus(CISabrel*, IDispatch*) {}
void CISabrelHelper::OnSessionRecordingState(CISabrel*, BOOL, LONG) {}
void CISabrelHelper::OnHostUserStateChanged(CISabrel*, LONG, CString, CString) {}
void CISabrelHelper::OnHostUACStateChanged(CISabrel*, LONG) {}
void CISabrelHelper::OnConnectionNotice(CISabrel*, LONG) {}

// ---- the sink's dispatch map -------------------------------------------------------------

// name, DISPID, arguments (l VT_I4, b VT_BOOL, s VT_BSTR, d VT_DISPATCH), in map order.
#define SABREL_SINK_EVENTS(X)                     \
  X(OnOpenPre, 1, "")                             \
  X(OnOpenPost, 2, "b")                           \
  X(OnClosePre, 3, "")                            \
  X(OnClosePost, 4, "b")                          \
  X(OnConnectPre, 5, "")                          \
  X(OnConnectPost, 6, "b")                        \
  X(OnDisconnectPre, 7, "")                       \
  X(OnDisconnectPost, 8, "")                      \
  X(OnBeginSessionPre, 9, "l")                    \
  X(OnBeginSessionPost, 10, "lb")                 \
  X(OnEndSessionPre, 11, "l")                     \
  X(OnEndSessionPost, 12, "lb")                   \
  X(OnSessionStarted, 13, "l")                    \
  X(OnEndedByHost, 14, "")                        \
  X(OnConnectionLost, 15, "")                     \
  X(OnLoginPassword, 16, "ldd")                   \
  X(OnLoginNimbaraAccessControl, 150, "ldd")      \
  X(OnLoginPelgar, 17, "lbdd")                    \
  X(OnLoginWindows, 18, "ldd")                    \
  X(OnLoginLdap, 19, "ld")                        \
  X(OnLoginRsa, 20, "lld")                        \
  X(OnLoginFailed, 21, "l")                       \
  X(OnEnterRsaPincode, 22, "llsllbd")             \
  X(OnHostScreenSizeInfo, 23, "ll")               \
  X(OnHostMultiGuestInfo, 24, "lll")              \
  X(OnEraseBackground, 25, "lld")                 \
  X(OnChatMessageIn, 26, "sldd")                  \
  X(OnChatMessageOut, 27, "sldd")                 \
  X(OnErrorMsg, 28, "lsd")                        \
  X(OnInfoMsg, 29, "lsd")                         \
  X(OnConnectWindow, 30, "d")                     \
  X(OnStatusWindow, 31, "d")                      \
  X(OnPropertyWindow, 32, "d")                    \
  X(OnChatUIStart, 33, "d")                       \
  X(OnChatUIEnd, 34, "")                          \
  X(OnInfoWindow, 35, "ld")                       \
  X(OnHostAndSkinSizeInfo, 100, "ll")             \
  X(OnSkinKeyDown, 101, "lld")                    \
  X(OnSkinKeyUp, 102, "lld")                      \
  X(OnRmOperationResult, 105, "lls")              \
  X(OnRmHostInfo, 106, "s")                       \
  X(OnInventoryProgress, 107, "ll")               \
  X(OnInventoryFile, 108, "ls")                   \
  X(OnInventoryData, 109, "ls")                   \
  X(OnSkinSystemMenu, 110, "ll")                  \
  X(OnQfmUIStart, 120, "d")                       \
  X(OnQfmUIEnd, 121, "ss")                        \
  X(OnRmUIStart, 122, "d")                        \
  X(OnRmUIEnd, 123, "")                           \
  X(OnSkinDownload, 124, "lll")                   \
  X(OnHostClipboard, 126, "l")                    \
  X(OnGuestClipboard, 127, "l")                   \
  X(OnClipboardTransfer, 128, "lll")              \
  X(OnClipboardTransferBegin, 129, "")            \
  X(OnClipboardTransferEnd, 130, "b")             \
  X(OnAutoScrollXY, 131, "ll")                    \
  X(OnFullScreenMode, 132, "")                    \
  X(OnBlankScreenResult, 133, "ld")               \
  X(OnInstallMonitorDriverResult, 134, "ld")      \
  X(OnScriptOperationResult, 135, "lll")          \
  X(OnSmartCardRedirectionStarted, 136, "")       \
  X(OnSmartCardRedirectionStopped, 137, "ls")     \
  X(OnSmartCardRedirectionProgress, 138, "llll")  \
  X(OnSmartCardRedirectionPossible, 139, "d")     \
  X(OnSmartCardRedirectionImpossible, 140, "l")   \
  X(OnSmartCardEnumerateReaders, 141, "sb")       \
  X(OnFileBoxAction, 142, "d")                    \
  X(OnFileTransferStatus, 143, "d")               \
  X(OnSessionRecordingState, 144, "bl")           \
  X(OnHostUserStateChanged, 145, "lss")           \
  X(OnHostUACBitsChanged, 146, "l")               \
  X(OnHostUACPromptShown, 147, "l")               \
  X(OnClipboardTransferFailed, 148, "l")

namespace {

constexpr VARTYPE ArgType(char kind) {
  switch (kind) {
    case 'b': return VT_BOOL;
    case 's': return VT_BSTR;
    case 'd': return VT_DISPATCH;
    default: return VT_I4;
  }
}

constexpr CISabrinSink::EventEntry Entry(DISPID id, const char16_t* name, const char* args) {
  CISabrinSink::EventEntry e{id, name, 0, {}};
  for (; args[e.argCount] != '\0'; ++e.argCount) e.args[e.argCount] = ArgType(args[e.argCount]);
  return e;
}

#define SABREL_SINK_ENTRY_(name, id, args) Entry(id, u## #name, args),
constexpr CISabrinSink::EventEntry kSinkEvents[] = {SABREL_SINK_EVENTS(SABREL_SINK_ENTRY_)};
#undef SABREL_SINK_ENTRY_
constexpr std::size_t kSinkEventCount = sizeof kSinkEvents / sizeof kSinkEvents[0];

HRESULT SinkCall(void* object, pgr::com::DispArgs& args);

struct SinkTable {
  pgr::com::DispMember members[kSinkEventCount];
  pgr::com::DispatchTable table;
  SinkTable() : members{}, table(Build(members), kSinkEventCount) {}
  static const pgr::com::DispMember* Build(pgr::com::DispMember* out) {
    for (std::size_t i = 0; i < kSinkEventCount; ++i) {
      pgr::com::DispMember& m = out[i];
      m.id = kSinkEvents[i].id;
      m.name = kSinkEvents[i].name;
      m.kind = DISPATCH_METHOD;
      m.result = VT_EMPTY;
      m.call = &SinkCall;
      m.tag = static_cast<int>(i);
      m.paramCount = kSinkEvents[i].argCount;
      for (BYTE p = 0; p < m.paramCount; ++p) m.params[p].type = kSinkEvents[i].args[p];
    }
    return out;
  }
};

const pgr::com::DispatchTable& SinkDispatchTable() {
  static const SinkTable table;
  return table.table;
}

}  // namespace

const CISabrinSink::EventEntry* CISabrinSink::Events() { return kSinkEvents; }
std::size_t CISabrinSink::EventCount() { return kSinkEventCount; }

// One event's arguments to its CISabrinSinkHelper operation.
struct CISabrinSink::Route {
  static void Run(CISabrinSinkHelper& h, const pgr::com::DispArgs& a) {
    auto L = [&a](UINT i) { return a.I4(i); };
    auto B = [&a](UINT i) { return a.Bool(i); };
    auto S = [&a](UINT i) { return TextOf(a.Bstr(i)); };
    auto D = [&a](UINT i) { return a.Dispatch(i); };
    switch (a.member().id) {
      case 1: h.OnOpenPre(); break;
      case 2: h.OnOpenPost(B(0)); break;
      case 3: h.OnClosePre(); break;
      case 4: h.OnClosePost(B(0)); break;
      case 5: h.OnConnectPre(); break;
      case 6: h.OnConnectPost(B(0)); break;
      case 7: h.OnDisconnectPre(); break;
      case 8: h.OnDisconnectPost(); break;
      case 9: h.OnBeginSessionPre(L(0)); break;
      case 10: h.OnBeginSessionPost(L(0), B(1)); break;
      case 11: h.OnEndSessionPre(L(0)); break;
      case 12: h.OnEndSessionPost(L(0), B(1)); break;
      case 13: h.OnSessionStarted(L(0)); break;
      case 14: h.OnEndedByHost(); break;
      case 15: h.OnConnectionLost(); break;
      case 16: h.OnLoginPassword(L(0), D(1), D(2)); break;
      case 150: h.OnLoginNimbaraAccessControl(L(0), D(1), D(2)); break;
      case 17: h.OnLoginPelgar(L(0), B(1), D(2), D(3)); break;
      case 18: h.OnLoginWindows(L(0), D(1), D(2)); break;
      case 19: h.OnLoginLdap(L(0), D(1)); break;
      case 20: h.OnLoginRsa(L(0), L(1), D(2)); break;
      case 21: h.OnLoginFailed(L(0)); break;
      case 22: h.OnEnterRsaPincode(L(0), L(1), S(2), L(3), L(4), B(5), D(6)); break;
      case 23: h.OnHostScreenSizeInfo(L(0), L(1)); break;
      case 24: h.OnHostMultiGuestInfo(L(0), L(1), L(2)); break;
      case 25: h.OnEraseBackground(L(0), L(1), D(2)); break;
      case 26: h.OnChatMessageIn(S(0), L(1), D(2), D(3)); break;
      case 27: h.OnChatMessageOut(S(0), L(1), D(2), D(3)); break;
      case 28: ErrorMessage(h, L(0), S(1), D(2)); break;
      case 29: InfoMessage(h, L(0), S(1), D(2)); break;
      case 30: h.OnConnectWindow(D(0)); break;
      case 31: h.OnStatusWindow(D(0)); break;
      case 32: h.OnPropertyWindow(D(0)); break;
      case 33: h.OnChatUIStart(D(0)); break;
      case 34: h.OnChatUIEnd(); break;
      case 35: h.OnInfoWindow(L(0), D(1)); break;
      case 100: h.OnHostAndSkinSizeInfo(L(0), L(1)); break;
      case 101: h.OnSkinKeyDown(L(0), L(1), D(2)); break;
      case 102: h.OnSkinKeyUp(L(0), L(1), D(2)); break;
      case 105: h.OnRmOperationResult(L(0), L(1), S(2)); break;
      case 106: h.OnRmHostInfo(S(0)); break;
      case 107: h.OnInventoryProgress(L(0), L(1)); break;
      case 108: h.OnInventoryFile(L(0), S(1)); break;
      case 109: h.OnInventoryData(L(0), S(1)); break;
      case 110: h.OnSkinSystemMenu(L(0), L(1)); break;
      case 120: h.OnQfmUIStart(D(0)); break;
      case 121: h.OnQfmUIEnd(S(0), S(1)); break;
      case 122: h.OnRmUIStart(D(0)); break;
      case 123: h.OnRmUIEnd(); break;
      case 124: h.OnSkinDownload(L(0), L(1), L(2)); break;
      case 126: h.OnHostClipboard(L(0)); break;
      case 127: h.OnGuestClipboard(L(0)); break;
      case 128: h.OnClipboardTransfer(L(0), L(1), L(2)); break;
      case 129: h.OnClipboardTransferBegin(); break;
      case 130: h.OnClipboardTransferEnd(B(0)); break;
      case 131: h.OnAutoScrollXY(L(0), L(1)); break;
      case 132: h.OnFullScreenMode(); break;
      case 133: h.OnBlankScreenResult(L(0), D(1)); break;
      case 134: h.OnInstallMonitorDriverResult(L(0), D(1)); break;
      case 135: h.OnScriptOperationResult(L(0), L(1), L(2)); break;
      case 136: h.OnSmartCardRedirectionStarted(); break;
      case 137: h.OnSmartCardRedirectionStopped(L(0), S(1)); break;
      case 138: h.OnSmartCardRedirectionProgress(L(0), L(1), L(2), L(3)); break;
      case 139: h.OnSmartCardRedirectionPossible(D(0)); break;
      case 140: h.OnSmartCardRedirectionImpossible(L(0)); break;
      case 141: h.OnSmartCardEnumerateReaders(S(0), B(1)); break;
      case 142: h.OnFileBoxAction(D(0)); break;
      case 143: h.OnFileTransferStatus(D(0)); break;
      case 144: h.OnSessionRecordingState(B(0), L(1)); break;
      case 145: h.OnHostUserStateChanged(L(0), S(1), S(2)); break;
      case 146: h.OnHostUACBitsChanged(L(0)); break;
      case 147: h.OnHostUACPromptShown(L(0)); break;
      case 148: h.OnClipboardTransferFailed(L(0)); break;
      default: break;
    }
  }

  static void InfoMessage(CISabrinSinkHelper& h, LONG number, CString text, IDispatch* param) {
    switch (number) {
      case 2025: h.OnAccessWaitMsg(param); break;
      case 2027: h.OnAccessAnswerMsg(VARIANT_TRUE, param); break;
      default: h.OnInfoMsg(number, std::move(text), param); break;
    }
  }

  static void ErrorMessage(CISabrinSinkHelper& h, LONG number, CString text, IDispatch* param) {
    switch (number) {
      case 1225: case 2063: case 2091: case 2107:
        h.OnErrorMsg(number, std::move(text), param);
        break;
      case 2017: case 2018:
        h.OnEncryptionErrorMsg(number, std::move(text), param);
        break;
      case 2022: case 2045:
        h.OnCommunicationErrorMsg(number, std::move(text), param);
        break;
      case 2026:
        h.OnAccessAnswerMsg(VARIANT_FALSE, param);
        break;
      case 2035: case 2043:
        h.OnCredentialsErrorMsg(number, std::move(text), param);
        break;
      case 2108:
        // The cancelled connection's message is not shown at all.
        SabrelMarkHandled(param);
        break;
      default:
        // The control shows its own message.
        break;
    }
  }
};

namespace {

// The call target of every map entry. What the event raises ends here: traced, and turned
// into the failure the control gets back with the message as the error's description.
HRESULT SinkCall(void* object, pgr::com::DispArgs& args) {
  auto* sink = static_cast<CISabrinSink*>(object);
  CISabrinSinkHelper* helper = sink->Helper();
  if (helper == nullptr) return S_OK;
  const std::string event = "event " + pgr::sys::Utf16ToUtf8String(args.member().name);
  const SabrelFailure failure =
      SabrelGuard(event, [&] { CISabrinSink::Route::Run(*helper, args); });
  if (!failure.Failed()) return S_OK;
  return pgr::com::ReportError(failure.hr, QRavix::DIID__ISabrinControlCP20, u"PgrGuest",
                               failure.message);
}

}  // namespace

// ---- CISabrinSink -----------------------------------------------------------------------

CISabrinSink::CISabrinSink(CISabrinSinkHelper* helper) : helper_(helper) {}
CISabrinSink::~CISabrinSink() = default;

void CISabrinSink::Detach() {
  helper_ = nullptr;
  Release();
}

HRESULT CISabrinSink::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == QRavix::DIID__ISabrinControlCP20) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CISabrinSink::AddRef() { return ++refs_; }

ULONG CISabrinSink::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CISabrinSink::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CISabrinSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT CISabrinSink::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                    DISPID* ids) {
  return SinkDispatchTable().GetIDsOfNames(iid, names, count, lcid, ids);
}

HRESULT CISabrinSink::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  CISabrinSinkHelper* helper = helper_;
  if (helper == nullptr) return S_OK;  // let go while the control was firing
  // Both stay while the event runs, even when the owner ends the connection inside it:
  // the wrapper's deletion waits for the bracket's end.
  AddRef();
  helper->OnSinkEventBegin();
  HRESULT hr = E_FAIL;
  try {
    hr = SinkDispatchTable().Invoke(this, id, iid, lcid, flags, params, result, exception,
                                    argError);
  } catch (...) {
    SabrelTrace("event " + std::to_string(id) + " failed: an error outside its handling");
    hr = E_FAIL;
  }
  try {
    helper->OnSinkEventEnd();
  } catch (...) {
    SabrelTrace("event " + std::to_string(id) + ": the wrapper's clean-up failed");
  }
  Release();
  return hr;
}

// ---- CISabrel -----------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CISabrel, CWnd)

CISabrel::CISabrel() = default;
CISabrel::CISabrel(CISabrelHelper* owner) : owner_(owner) {}

CISabrel::~CISabrel() {
  Unadvise();
  CloseSite();
  ReleaseControl();
}

void CISabrel::ReleaseControl() {
  if (control_ != nullptr) {
    control_->Release();
    control_ = nullptr;
  }
}

void CISabrel::CloseSite() {
  if (site_ == nullptr) return;
  // Closing the control destroys its window, which is this object's window.
  site_->Close();
  site_->Release();
  site_ = nullptr;
}

BOOL CISabrel::Create(const WCHAR* className, const WCHAR* windowName, DWORD style,
                      const RECT& rect, CWnd* parent, UINT id) {
  return Create(className, windowName, style, rect, parent, id, nullptr);
}

BOOL CISabrel::Create(const WCHAR*, const WCHAR* windowName, DWORD style, const RECT& rect,
                      CWnd* parent, UINT id, CCreateContext*) {
  if (parent == nullptr || parent->GetSafeHwnd() == nullptr || m_hWnd != nullptr) return FALSE;
  pgr::ui::OleControlSite* site = pgr::ui::OleControlSite::Create(parent->GetSafeHwnd());
  if (site == nullptr) return FALSE;
  HRESULT hr = site->CreateControl(QRavix::CLSID_Sabrel20);
  if (SUCCEEDED(hr)) hr = site->InPlaceActivate(rect);
  const HWND window = SUCCEEDED(hr) ? site->ControlWindow() : nullptr;
  if (window == nullptr || !SubclassWindow(window)) {
    SabrelTrace("the control cannot be created: " + HexHr(FAILED(hr) ? hr : E_FAIL));
    site->Close();
    site->Release();
    return FALSE;
  }
  CloseSite();
  site_ = site;
  SetDlgCtrlID(static_cast<int>(id));
  if (windowName != nullptr) SetWindowText(windowName);
  if ((style & WS_VISIBLE) == 0) ShowWindow(SW_HIDE);

  void* face = nullptr;
  if (SUCCEEDED(site->Control()->QueryInterface(QRavix::IID__ISabrel20, &face)) &&
      face != nullptr) {
    ReleaseControl();
    control_ = static_cast<_ISabrel20*>(face);
  }
  return TRUE;
}

void CISabrel::Advise() {
  if (sink_ != nullptr) return;
  sink_ = new CISabrinSink(this);
  cookie_ = 0;
  if (site_ == nullptr || site_->Control() == nullptr) return;
  void* out = nullptr;
  if (FAILED(site_->Control()->QueryInterface(IID_IConnectionPointContainer, &out)) ||
      out == nullptr) {
    return;
  }
  auto* container = static_cast<IConnectionPointContainer*>(out);
  IConnectionPoint* point = nullptr;
  if (SUCCEEDED(container->FindConnectionPoint(QRavix::DIID__ISabrinControlCP20, &point)) &&
      point != nullptr) {
    DWORD cookie = 0;
    if (SUCCEEDED(point->Advise(sink_->GetIDispatch(), &cookie))) cookie_ = cookie;
    point->Release();
  }
  container->Release();
}

void CISabrel::Unadvise() {
  if (sink_ == nullptr) return;
  if (cookie_ != 0 && site_ != nullptr && site_->Control() != nullptr) {
    void* out = nullptr;
    if (SUCCEEDED(site_->Control()->QueryInterface(IID_IConnectionPointContainer, &out)) &&
        out != nullptr) {
      auto* container = static_cast<IConnectionPointContainer*>(out);
      IConnectionPoint* point = nullptr;
      if (SUCCEEDED(container->FindConnectionPoint(QRavix::DIID__ISabrinControlCP20, &point)) &&
          point != nullptr) {
        point->Unadvise(cookie_);
        point->Release();
      }
      container->Release();
    }
  }
  cookie_ = 0;
  CISabrinSink* sink = sink_;
  sink_ = nullptr;
  sink->Detach();
}

void CISabrel::Destroy() {
  Unadvise();
  CloseSite();
  if (m_hWnd != nullptr && IsWindow(m_hWnd)) DestroyWindow();
}

void CISabrel::DestroyAndDelete(CISabrel* wrapper) {
  if (wrapper == nullptr) return;
  wrapper->Destroy();
  if (wrapper->eventDepth_ > 0) {
    wrapper->deletePending_ = true;
  } else {
    delete wrapper;
  }
}

void CISabrel::OnSinkEventBegin() { ++eventDepth_; }

void CISabrel::OnSinkEventEnd() {
  if (--eventDepth_ == 0 && deletePending_) delete this;
}

// ---- the events that reach the owner --------------------------------------------------------

namespace {

CISabrelHelper& OwnerOf(CISabrelHelper* owner) { return owner != nullptr ? *owner : g_noOwner; }

struct LoginFields {
  LONG flags = 0;
  LONG messageId = 0;
  LONG codeLength = 0;
  CString message;
};

LoginFields ReadLoginData(IDispatch* data) {
  LoginFields fields;
  OwnedFace<::ISabrinLoginData> login;
  if (!login.Query(data, QRavix::IID_ISabrinLoginData)) return fields;
  OwnedBstr message;
  Check(login.face->get_Message(&message.value));
  fields.message = message.Text();
  Check(login.face->get_MessageId(&fields.messageId));
  Check(login.face->get_CodeLength(&fields.codeLength));
  Check(login.face->get_Flags(&fields.flags));
  return fields;
}

}  // namespace

void CISabrel::OnClosePost(VARIANT_BOOL ok) { OwnerOf(owner_).OnClosePost(this, ok != 0); }
void CISabrel::OnConnectPost(VARIANT_BOOL ok) { OwnerOf(owner_).OnConnectPost(this, ok != 0); }
void CISabrel::OnBeginSessionPost(LONG type, VARIANT_BOOL ok) {
  OwnerOf(owner_).OnBeginSessionPost(this, type, ok != 0);
}
void CISabrel::OnEndSessionPost(LONG type, VARIANT_BOOL) {
  OwnerOf(owner_).OnEndSessionPost(this, type);
}
void CISabrel::OnSessionStarted(LONG type) { OwnerOf(owner_).OnSessionStarted(this, type); }
void CISabrel::OnEndedByHost() { OwnerOf(owner_).OnEndedByHost(this); }
void CISabrel::OnConnectionLost() { OwnerOf(owner_).OnConnectionLost(this); }

void CISabrel::OnLoginPassword(LONG reason, IDispatch* eventParam, IDispatch* data) {
  const LoginFields f = ReadLoginData(data);
  OwnerOf(owner_).OnLoginPassword(this, reason, f.flags, f.codeLength, f.messageId, f.message);
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnLoginNimbaraAccessControl(LONG reason, IDispatch* eventParam,
                                           IDispatch* nacData) {
  CString url, domain, hostName, encryption;
  LONGLONG hostId = 0;
  OwnedFace<::ISabrinLoginNACData> nac;
  if (nac.Query(nacData, QRavix::IID_ISabrinLoginNACData)) {
    OwnedBstr id, context, host, dom, address;
    Check(nac.face->get_HostID(&id.value));
    hostId = SabrelParseHostId(id.Text());
    Check(nac.face->get_EncryptionContext(&context.value));
    encryption = context.Text();
    Check(nac.face->get_HostName(&host.value));
    hostName = host.Text();
    Check(nac.face->get_Domain(&dom.value));
    domain = dom.Text();
    Check(nac.face->get_Url(&address.value));
    url = address.Text();
  }
  OwnerOf(owner_).OnLoginNimbaraAccessControl(this, reason, url, domain, hostName, hostId,
                                              encryption.GetString());
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnLoginPelgar(LONG reason, VARIANT_BOOL, IDispatch* eventParam, IDispatch* data) {
  const LoginFields f = ReadLoginData(data);
  OwnerOf(owner_).OnLoginPelgar(this, reason, f.flags, f.codeLength, f.messageId, f.message);
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnLoginWindows(LONG reason, IDispatch* eventParam, IDispatch* data) {
  const LoginFields f = ReadLoginData(data);
  OwnerOf(owner_).OnLoginWindows(this, reason, f.flags, f.codeLength, f.messageId, f.message);
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnLoginLdap(LONG reason, IDispatch* eventParam) {
  OwnerOf(owner_).OnLoginLdap(this, reason, 0, 0, 0, CString());
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnLoginFailed(LONG reason) { OwnerOf(owner_).OnLoginFailed(this, reason); }
void CISabrel::OnHostScreenSizeInfo(LONG width, LONG height) {
  OwnerOf(owner_).OnHostScreenSizeInfo(this, width, height);
}
void CISabrel::OnHostMultiGuestInfo(LONG event, LONG numGuests, LONG) {
  OwnerOf(owner_).OnHostMultiGuestInfo(this, event, numGuests);
}

void CISabrel::OnErrorMsg(LONG messageNumber, CString message, IDispatch* eventParam) {
  OwnerOf(owner_).OnErrorMsg(this, messageNumber, std::move(message));
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnInfoMsg(LONG messageNumber, CString message, IDispatch* eventParam) {
  OwnerOf(owner_).OnInfoMsg(this, messageNumber, std::move(message));
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnChatUIStart(IDispatch*) { OwnerOf(owner_).OnBeginSessionPost(this, 4, TRUE); }
void CISabrel::OnChatUIEnd() { OwnerOf(owner_).OnEndSessionPost(this, 4); }

void CISabrel::OnInfoWindow(LONG reason, IDispatch* eventParam) {
  OwnerOf(owner_).OnInfoWindow(this, reason);
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnHostAndSkinSizeInfo(LONG width, LONG height) {
  OwnerOf(owner_).OnHostAndSkinSizeInfo(this, width, height);
}
void CISabrel::OnSkinSystemMenu(LONG x, LONG y) { OwnerOf(owner_).OnSkinSystemMenu(this, x, y); }
void CISabrel::OnInventoryProgress(LONG left, LONG total) {
  OwnerOf(owner_).OnInventoryProgress(this, left, total);
}
void CISabrel::OnInventoryFile(LONG status, CString fileName) {
  OwnerOf(owner_).OnInventoryFile(this, status, std::move(fileName));
}
void CISabrel::OnInventoryData(LONG status, CString data) {
  OwnerOf(owner_).OnInventoryData(this, status, std::move(data));
}

void CISabrel::OnQfmUIStart(IDispatch* eventParam) {
  if (OwnerOf(owner_).OnQfmUIStart(this)) SabrelMarkHandled(eventParam);
}

void CISabrel::OnQfmUIEnd(CString pathLocal, CString pathRemote) {
  OwnerOf(owner_).OnQfmUIEnd(this, std::move(pathLocal), std::move(pathRemote));
}
void CISabrel::OnSkinDownload(LONG stage, LONG amount, LONG total) {
  OwnerOf(owner_).OnSkinDownload(this, stage, amount, total);
}
void CISabrel::OnHostClipboard(LONG size) { OwnerOf(owner_).OnHostClipboard(this, size); }
void CISabrel::OnGuestClipboard(LONG size) { OwnerOf(owner_).OnGuestClipboard(this, size); }
void CISabrel::OnClipboardTransfer(LONG direction, LONG transferred, LONG total) {
  OwnerOf(owner_).OnClipboardTransfer(this, direction, transferred, total);
}
void CISabrel::OnClipboardTransferBegin() { OwnerOf(owner_).OnClipboardTransferBegin(this); }
void CISabrel::OnClipboardTransferEnd(VARIANT_BOOL ok) {
  OwnerOf(owner_).OnClipboardTransferEnd(this, ok != 0);
}
void CISabrel::OnClipboardTransferFailed(LONG reason) {
  OwnerOf(owner_).OnClipboardTransferFailed(this, reason);
}
void CISabrel::OnAutoScrollXY(LONG x, LONG y) { OwnerOf(owner_).OnAutoScrollXY(this, x, y); }
void CISabrel::OnFullScreenMode() { OwnerOf(owner_).OnFullScreenMode(this); }

void CISabrel::OnBlankScreenResult(LONG result, IDispatch* eventParam) {
  OwnerOf(owner_).OnBlankScreenResult(this, result);
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnInstallMonitorDriverResult(LONG result, IDispatch* eventParam) {
  OwnerOf(owner_).OnInstallMonitorDriverResult(this, result);
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnScriptOperationResult(LONG status, LONG errInfo, LONG instance) {
  OwnerOf(owner_).OnScriptOperationResult(this, status, errInfo, instance);
}
void CISabrel::OnSmartCardEnumerateReaders(CString readerId, VARIANT_BOOL isLast) {
  OwnerOf(owner_).OnSmartCardEnumerateReaders(this, std::move(readerId), isLast != 0);
}
void CISabrel::OnFileBoxAction(IDispatch* data) { OwnerOf(owner_).OnFileBoxAction(this, data); }
void CISabrel::OnFileTransferStatus(IDispatch* data) {
  OwnerOf(owner_).OnFileTransferStatus(this, data);
}
void CISabrel::OnSessionRecordingState(VARIANT_BOOL active, LONG error) {
  OwnerOf(owner_).OnSessionRecordingState(this, active != 0, error);
}
void CISabrel::OnHostUserStateChanged(LONG state, CString loginName, CString loginDomain) {
  OwnerOf(owner_).OnHostUserStateChanged(this, state, std::move(loginName),
                                         std::move(loginDomain));
}
void CISabrel::OnHostUACBitsChanged(LONG state) { OwnerOf(owner_).OnHostUACStateChanged(this, state); }
void CISabrel::OnHostUACPromptShown(LONG state) { OwnerOf(owner_).OnHostUACStateChanged(this, state); }

void CISabrel::OnAccessAnswerMsg(VARIANT_BOOL allowed, IDispatch* eventParam) {
  OwnerOf(owner_).OnAccessConfirmed(this, allowed != 0);
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnAccessWaitMsg(IDispatch* eventParam) {
  OwnerOf(owner_).OnWaitForAccessConfirmation(this);
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnCredentialsErrorMsg(LONG messageNumber, CString message, IDispatch* eventParam) {
  OwnerOf(owner_).OnCredentialsError(messageNumber, this, std::move(message));
  SabrelMarkHandled(eventParam);
}

void CISabrel::OnCommunicationErrorMsg(LONG messageNumber, CString message,
                                       IDispatch* eventParam) {
  if (OwnerOf(owner_).OnCommunicationError(messageNumber, this, std::move(message))) {
    SabrelMarkHandled(eventParam);
  }
}

void CISabrel::OnEncryptionErrorMsg(LONG messageNumber, CString message, IDispatch* eventParam) {
  if (OwnerOf(owner_).OnEncryptionError(messageNumber, this, std::move(message))) {
    SabrelMarkHandled(eventParam);
  }
}

// ---- SabrelOpenResult -----------------------------------------------------------------------

namespace {

struct OpenThreadArgument {
  _ISabrel20* control;
  std::shared_ptr<std::atomic<LONG>> result;
};

void OpenThreadRoutine(void* argument) {
  auto* arg = static_cast<OpenThreadArgument*>(argument);
  SabrelOpenResult::RunOpen(arg->control, arg->result.get());
  arg->control->Release();
  delete arg;
}

void StoreOpenResult(std::atomic<LONG>* result, LONG value) {
  result->store(value, std::memory_order_release);
  result->notify_all();
}

}  // namespace

SabrelOpenResult::SabrelOpenResult() : state_(std::make_shared<std::atomic<LONG>>(kPending)) {}

void SabrelOpenResult::Reset() { state_ = std::make_shared<std::atomic<LONG>>(kPending); }

void SabrelOpenResult::RunOpen(_ISabrel20* control, std::atomic<LONG>* result) {
  LONG value = kOpenFailed;
  try {
    if (control == nullptr) throw KxComError(E_POINTER);
    LONG opened = kOpenFailed;
    Check(control->Open(&opened));
    // A negative answer would read as "still running" to the waiting start-up.
    value = opened < 0 ? kOpenFailed : opened;
  } catch (const KxComError& e) {
    SabrelTrace("Open failed with " + HexHr(e.Error()));
  } catch (const std::exception& e) {
    SabrelTrace(std::string("Open failed: ") + e.what());
  } catch (...) {
    SabrelTrace("Open failed with an unknown error");
  }
  StoreOpenResult(result, value);
}

bool SabrelOpenResult::Start(_ISabrel20* control, ThreadStart start) {
  if (control == nullptr || start == nullptr) {
    StoreOpenResult(state_.get(), kOpenFailed);
    return false;
  }
  auto* arg = new OpenThreadArgument{control, state_};
  control->AddRef();
  std::intptr_t thread = -1;
  try {
    thread = start(&OpenThreadRoutine, kStackSize, arg, 0);
  } catch (...) {
    thread = -1;
  }
  if (thread == -1) {
    SabrelTrace("the thread for Open cannot start");
    control->Release();
    delete arg;
    StoreOpenResult(state_.get(), kOpenFailed);
    return false;
  }
  return true;
}
