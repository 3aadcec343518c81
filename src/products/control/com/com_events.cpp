#include "products/control/com/com_events.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "platform/com/dispatch_gen.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_enums.h"

namespace QRavix::UI {

// ---- the event table -------------------------------------------------------------------

namespace {

using R = EventRoute;
using P = EventPolicy;
using S = EventSuppression;

constexpr EventInfo kEvents[] = {
    {1, "OnOpenPre", "", R::Chain, P::Always, S::ClearBefore, true},
    {2, "OnOpenPost", "b", R::Chain, P::Always, S::Unchanged, true},
    {3, "OnClosePre", "", R::Chain, P::Always, S::Unchanged, true},
    {4, "OnClosePost", "b", R::Chain, P::Always, S::Unchanged, true},
    {5, "OnConnectPre", "", R::Chain, P::Always, S::FireWhenClearThenClear, true},
    {6, "OnConnectPost", "b", R::Chain, P::Always, S::FireWhenClear, true},
    {7, "OnDisconnectPre", "", R::Chain, P::Always, S::Unchanged, true},
    {8, "OnDisconnectPost", "", R::Chain, P::Always, S::Unchanged, true},
    {9, "OnBeginSessionPre", "l", R::Chain, P::Always, S::FireWhenClear, true},
    {10, "OnBeginSessionPost", "lb", R::Chain, P::Always, S::FireWhenClear, true},
    {11, "OnEndSessionPre", "l", R::Chain, P::Always, S::Unchanged, true},
    {12, "OnEndSessionPost", "lb", R::Chain, P::Always, S::Unchanged, true},
    {13, "OnSessionStarted", "l", R::Chain, P::Always, S::ClearBefore, true},
    {14, "OnEndedByHost", "", R::Chain, P::Always, S::Unchanged, true},
    {15, "OnConnectionLost", "", R::Chain, P::Always, S::Unchanged, true},
    {16, "OnLoginPassword", "lpd", R::Chain, P::Always, S::ClearBefore, true},
    {150, "OnLoginNimbaraAccessControl", "lpn", R::Chain, P::Always, S::ClearBefore, true},
    {17, "OnLoginPelgar", "lbpd", R::Chain, P::Always, S::ClearBefore, true},
    {18, "OnLoginWindows", "lpd", R::Chain, P::Always, S::ClearBefore, true},
    {19, "OnLoginLdap", "lp", R::Chain, P::Always, S::ClearBefore, true},
    {20, "OnLoginRsa", "llp", R::Chain, P::Always, S::ClearBefore, true},
    {21, "OnLoginFailed", "l", R::Chain, P::Always, S::ClearBefore, true},
    {22, "OnEnterRsaPincode", "llsllbp", R::Chain, P::Always, S::Unchanged, true},
    {23, "OnHostScreenSizeInfo", "ll", R::Chain, P::Always, S::ClearBefore, true},
    {24, "OnHostMultiGuestInfo", "lll", R::Chain, P::Always, S::Unchanged, true},
    {25, "OnEraseBackground", "llp", R::Chain, P::Always, S::Unchanged, false},
    {26, "OnChatMessageIn", "slfp", R::Chain, P::ActiveConnection, S::Unchanged, true},
    {27, "OnChatMessageOut", "slfp", R::Chain, P::ActiveConnection, S::Unchanged, true},
    {28, "OnErrorMsg", "lsp", R::Chain, P::Always, S::Unchanged, true},
    {29, "OnInfoMsg", "lsp", R::Chain, P::Always, S::Unchanged, true},
    {30, "OnConnectWindow", "p", R::Chain, P::Always, S::Unchanged, true},
    {31, "OnStatusWindow", "p", R::Chain, P::Always, S::Unchanged, true},
    {32, "OnPropertyWindow", "p", R::Chain, P::Always, S::Unchanged, true},
    {33, "OnChatUIStart", "p", R::Chain, P::Always, S::Unchanged, true},
    {34, "OnChatUIEnd", "", R::Chain, P::Always, S::Unchanged, true},
    {35, "OnInfoWindow", "lp", R::Chain, P::Always, S::Unchanged, true},
    {100, "OnHostAndSkinSizeInfo", "ll", R::Chain, P::Always, S::Unchanged, true},
    {101, "OnSkinKeyDown", "llp", R::Face, P::ActiveConnection, S::Unchanged, false},
    {102, "OnSkinKeyUp", "llp", R::Face, P::ActiveConnection, S::Unchanged, false},
    {105, "OnRmOperationResult", "lls", R::Face, P::Always, S::Unchanged, false},
    {106, "OnRmHostInfo", "s", R::Face, P::Always, S::Unchanged, false},
    {107, "OnInventoryProgress", "ll", R::Face, P::Always, S::Unchanged, false},
    {108, "OnInventoryFile", "ls", R::Face, P::Always, S::Unchanged, false},
    {109, "OnInventoryData", "ls", R::Face, P::Always, S::Unchanged, false},
    {110, "OnSkinSystemMenu", "ll", R::Chain, P::ActiveConnection, S::Unchanged, false},
    {120, "OnQfmUIStart", "p", R::Face, P::Always, S::Unchanged, false},
    {121, "OnQfmUIEnd", "ss", R::Face, P::Always, S::Unchanged, false},
    {122, "OnRmUIStart", "p", R::Face, P::Always, S::Unchanged, false},
    {123, "OnRmUIEnd", "", R::Face, P::Always, S::Unchanged, false},
    {124, "OnSkinDownload", "lll", R::Face, P::Always, S::Unchanged, false},
    {126, "OnHostClipboard", "l", R::Face, P::Always, S::Unchanged, false},
    {127, "OnGuestClipboard", "l", R::Face, P::Always, S::Unchanged, false},
    {128, "OnClipboardTransfer", "lll", R::Face, P::Always, S::Unchanged, false},
    {129, "OnClipboardTransferBegin", "", R::Face, P::Always, S::Unchanged, false},
    {130, "OnClipboardTransferEnd", "b", R::Face, P::Always, S::Unchanged, false},
    {131, "OnAutoScrollXY", "ll", R::Face, P::Always, S::Unchanged, false},
    {132, "OnFullScreenMode", "", R::Face, P::Always, S::Unchanged, false},
    {133, "OnBlankScreenResult", "lp", R::Face, P::Always, S::Unchanged, false},
    {134, "OnInstallMonitorDriverResult", "lp", R::Face, P::Always, S::Unchanged, false},
    {135, "OnScriptOperationResult", "lll", R::Face, P::Always, S::Unchanged, false},
    {136, "OnSmartCardRedirectionStarted", "", R::Chain, P::ActiveConnection, S::Unchanged, false},
    {137, "OnSmartCardRedirectionStopped", "ls", R::Chain, P::ActiveConnection, S::Unchanged, false},
    {138, "OnSmartCardRedirectionProgress", "llll", R::Chain, P::ActiveConnection, S::Unchanged, false},
    {139, "OnSmartCardRedirectionPossible", "p", R::Chain, P::ActiveConnection, S::Unchanged, false},
    {140, "OnSmartCardRedirectionImpossible", "l", R::Chain, P::ActiveConnection, S::Unchanged, false},
    {141, "OnSmartCardEnumerateReaders", "sb", R::Chain, P::ActiveConnection, S::Unchanged, false},
    {142, "OnFileBoxAction", "o", R::Face, P::Always, S::Unchanged, false},
    {143, "OnFileTransferStatus", "o", R::Face, P::Always, S::Unchanged, false},
    {144, "OnSessionRecordingState", "bl", R::Face, P::Always, S::Unchanged, false},
    {145, "OnHostUserStateChanged", "lss", R::Face, P::Always, S::Unchanged, false},
    {146, "OnHostUACBitsChanged", "l", R::Face, P::Always, S::Unchanged, false},
    {147, "OnHostUACPromptShown", "l", R::Face, P::Always, S::Unchanged, false},
    {148, "OnClipboardTransferFailed", "l", R::Face, P::Always, S::Unchanged, false},
};
static_assert(std::size(kEvents) == SabrinEvents::kSlotCount);

}  // namespace

const EventInfo* EventTable() { return kEvents; }
std::size_t EventTableSize() { return std::size(kEvents); }

const EventInfo* FindEvent(DISPID id) {
  for (const EventInfo& e : kEvents) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// ---- firing ---------------------------------------------------------------------------

EventFireError::EventFireError(HRESULT hr)
    : std::runtime_error("an event could not be fired (HRESULT " + std::to_string(static_cast<unsigned>(hr)) + ")"),
      hr_(hr) {}

bool EnumEventSinks(const FireContext& context, IDispatch** sink, DISPID* dispid, DWORD& index, DWORD& count) {
  if (index == 0) count = context.point != nullptr ? context.point->SlotCount() : 0;
  while (index < count) {
    // The array may have grown since the walk began; a slot beyond its end reads empty.
    IUnknown* held = context.point != nullptr ? context.point->SinkAt(index) : nullptr;
    ++index;
    if (held != nullptr) {
      // The sink answered the point's dispinterface: its pointer is an IDispatch.
      *sink = static_cast<IDispatch*>(held);
      *dispid = context.dispid;
      return true;
    }
  }
  if (index == count) {
    ++index;
    if (context.scriptHandler != nullptr) {
      *sink = context.scriptHandler;
      *dispid = DISPID_VALUE;
      return true;
    }
  }
  return false;
}

namespace {

// The argument VARIANTs of one firing; frees the texts it made.
class ArgVariants {
 public:
  ArgVariants(const EventArg* args, std::size_t count) : count_(count) {
    if (count > kMaxEventArgs) throw std::invalid_argument("an event has at most 8 arguments");
    for (std::size_t i = 0; i < count; ++i) {
      VARIANT& v = vars_[count - 1 - i];
      const EventArg& a = args[i];
      switch (a.kind) {
        case EventArg::Kind::Long:
          v.vt = VT_I4;
          v.lVal = a.value;
          break;
        case EventArg::Kind::Bool:
          v.vt = VT_BOOL;
          v.boolVal = static_cast<VARIANT_BOOL>(a.value);
          break;
        case EventArg::Kind::Text:
          v.vt = VT_BSTR;
          v.bstrVal = SysAllocString(a.text);
          if (a.text != nullptr && v.bstrVal == nullptr) {
            v.vt = VT_ERROR;
            v.scode = E_OUTOFMEMORY;
            throw EventFireError(E_OUTOFMEMORY);
          }
          break;
        case EventArg::Kind::Object:
          // Borrowed: each target gets its own reference when its copy is made.
          v.vt = VT_DISPATCH;
          v.pdispVal = a.object;
          break;
      }
    }
  }
  ~ArgVariants() {
    for (std::size_t i = 0; i < count_; ++i) {
      if (vars_[i].vt == VT_BSTR) SysFreeString(vars_[i].bstrVal);
    }
  }
  ArgVariants(const ArgVariants&) = delete;
  ArgVariants& operator=(const ArgVariants&) = delete;
  const VARIANT* data() const { return vars_; }
  UINT count() const { return static_cast<UINT>(count_); }

 private:
  VARIANT vars_[kMaxEventArgs] = {};
  std::size_t count_;
};

// The script handler alone, for a control that has no connection point.
HRESULT InvokeHandler(IDispatch* handler, const VARIANT* args, UINT count) {
  VARIANT copies[kMaxEventArgs] = {};
  for (UINT i = 0; i < count; ++i) {
    const HRESULT hr = VariantCopy(&copies[i], &args[i]);
    if (FAILED(hr)) {
      for (UINT k = 0; k < i; ++k) VariantClear(&copies[k]);
      throw EventFireError(hr);
    }
  }
  DISPPARAMS params{count > 0 ? copies : nullptr, nullptr, count, 0};
  VARIANT result{};
  handler->AddRef();
  const HRESULT hr = handler->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                     &result, nullptr, nullptr);
  handler->Release();
  VariantClear(&result);
  for (UINT i = 0; i < count; ++i) VariantClear(&copies[i]);
  return hr;
}

}  // namespace

HRESULT FireEvent(const FireContext& context, const EventArg* args, std::size_t count) {
  ArgVariants vars(args, count);
  if (context.point != nullptr) {
    return context.point->Fire(context.dispid, vars.data(), vars.count(), context.scriptHandler);
  }
  if (context.scriptHandler != nullptr) return InvokeHandler(context.scriptHandler, vars.data(), vars.count());
  return S_OK;
}

HRESULT FireEvent(const FireContext& context, std::initializer_list<EventArg> args) {
  return FireEvent(context, args.begin(), args.size());
}

// ---- the control's event objects --------------------------------------------------------

namespace {
template <typename Object>
IDispatch* Made(HRESULT (*create)(Object**)) {
  Object* object = nullptr;
  if (FAILED(create(&object)) || object == nullptr) return nullptr;
  return object;  // the creator's reference, for the caller
}
// The factories' objects: an IDispatch this factory handed out is the object's first base.
template <typename Object, typename Interface>
Object* As(IDispatch* object) {
  return static_cast<Object*>(static_cast<Interface*>(object));
}
}  // namespace

IDispatch* SabrinEventObjects::NewEventParam() { return Made(&SabrinEventParam::Create); }
IDispatch* SabrinEventObjects::NewLoginData() { return Made(&SabrinLoginData::Create); }
IDispatch* SabrinEventObjects::NewNacData() { return Made(&SabrinLoginNACData::Create); }
IDispatch* SabrinEventObjects::NewFont() { return Made(&SabrinFont::Create); }

void SabrinEventObjects::LoadEventParam(IDispatch* object, const EventParamRecord& record) {
  const std::uint8_t bytes[2] = {record.Handled, record.Canceled};
  As<SabrinEventParam, ISabrinEventParam>(object)->LoadRecord(bytes);
}

void SabrinEventObjects::StoreEventParam(IDispatch* object, EventParamRecord* record) {
  std::uint8_t bytes[2] = {};
  As<SabrinEventParam, ISabrinEventParam>(object)->StoreRecord(bytes);
  record->Handled = bytes[0];
  record->Canceled = bytes[1];
}

void SabrinEventObjects::FillLoginData(IDispatch* object, const LoginDataRecord& record) {
  As<SabrinLoginData, ISabrinLoginData>(object)->Fill(record);
}

void SabrinEventObjects::FillNacData(IDispatch* object, const NacDataRecord& record) {
  As<SabrinLoginNACData, ISabrinLoginNACData>(object)->Fill(record);
}

void SabrinEventObjects::FillFont(IDispatch* object, const ChatFontRecord& record) {
  As<SabrinFont, ISabrinFont>(object)->SetRecord(record);
}

// ---- the COM face -----------------------------------------------------------------------

namespace {

constexpr std::size_t kTraceChars = 400;

// Room for a message's text in a trace line's argument list: the buffer less the longest
// " (MsgNo=-2147483648,  Message=" and ")".
constexpr std::size_t kTraceTextChars = kTraceChars - 32;

// A wide text for a trace line, as UTF-8 into `out` (cut at a character boundary when the
// buffer is full); "(null)" for no text.
const char* TraceText(const WCHAR* text, char (&out)[kTraceTextChars]) {
  if (text == nullptr) return "(null)";
  std::size_t n = 0;
  auto put = [&](unsigned bytes, char32_t c) {
    if (n + bytes >= sizeof out) return false;
    if (bytes == 1) {
      out[n++] = static_cast<char>(c);
    } else if (bytes == 2) {
      out[n++] = static_cast<char>(0xC0 | (c >> 6));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (bytes == 3) {
      out[n++] = static_cast<char>(0xE0 | (c >> 12));
      out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out[n++] = static_cast<char>(0xF0 | (c >> 18));
      out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    return true;
  };
  for (const WCHAR* p = text; *p != 0; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    const unsigned bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (!put(bytes, c)) break;
  }
  out[n] = 0;
  return out;
}


}  // namespace

// One face operation: its entry and exit trace lines, the auxiliary objects it took (put back
// at the tail of their lists however the operation ends) and the records they answer to.
class SubscriberU_Com::Call {
 public:
  // `name` null: the operation writes no trace. `args` the formatted argument list.
  Call(SubscriberU_Com& face, const char* name, const char* args = "") : face_(face) {
    if (name == nullptr) return;
    std::snprintf(head_, sizeof head_, "\r\nCtrl_%p:QRavix::UI::SubscriberU_Com::%s", face_.host_.TraceAddress(),
                  name);
    traced_ = true;
    char line[2 * kTraceChars + 2];
    std::snprintf(line, sizeof line, "%s%s{", head_, args);
    face_.host_.Trace(line);
  }
  ~Call() {
    for (int i = 0; i < taken_; ++i) items_[i].list->push_back(items_[i].object);  // room reserved
    if (traced_) {
      char line[kTraceChars + 2];
      std::snprintf(line, sizeof line, "%s}", head_);
      face_.host_.Trace(line);
    }
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  IDispatch* Param(EventParamRecord* record) {
    IDispatch* object = Take(face_.idleParams_, face_.createdParams_, &EventObjectFactory::NewEventParam);
    face_.objects_->LoadEventParam(object, record != nullptr ? *record : EventParamRecord{});
    items_[taken_ - 1].record = record;
    return object;
  }
  IDispatch* LoginData(const LoginDataRecord* record) {
    IDispatch* object = Take(face_.idleLoginData_, face_.createdLoginData_, &EventObjectFactory::NewLoginData);
    face_.objects_->FillLoginData(object, record != nullptr ? *record : LoginDataRecord{});
    return object;
  }
  IDispatch* NacData(const NacDataRecord* record) {
    IDispatch* object = Take(face_.idleNacData_, face_.createdNacData_, &EventObjectFactory::NewNacData);
    face_.objects_->FillNacData(object, record != nullptr ? *record : NacDataRecord{});
    return object;
  }
  IDispatch* Font(const ChatFontRecord* record) {
    IDispatch* object = Take(face_.idleFonts_, face_.createdFonts_, &EventObjectFactory::NewFont);
    face_.objects_->FillFont(object, record != nullptr ? *record : ChatFontRecord{});
    return object;
  }
  // The container's answer back into the records; the data objects are not copied back.
  void StoreAnswers() {
    for (int i = 0; i < taken_; ++i) {
      if (items_[i].record != nullptr) face_.objects_->StoreEventParam(items_[i].object, items_[i].record);
    }
  }

 private:
  IDispatch* Take(std::vector<IDispatch*>& list, std::size_t& created, IDispatch* (EventObjectFactory::*make)()) {
    IDispatch* object = nullptr;
    if (!list.empty()) {
      object = list.front();
      list.erase(list.begin());
    } else {
      // Room for every object of this kind, so that putting it back never allocates.
      list.reserve(created + 1);
      object = (face_.objects_->*make)();
      if (object == nullptr) throw EventFireError(E_OUTOFMEMORY);
      ++created;
    }
    items_[taken_++] = {&list, object, nullptr};
    return object;
  }

  struct Item {
    std::vector<IDispatch*>* list;
    IDispatch* object;
    EventParamRecord* record;
  };
  SubscriberU_Com& face_;
  char head_[kTraceChars] = {};
  bool traced_ = false;
  Item items_[2] = {};
  int taken_ = 0;
};

SubscriberU_Com::SubscriberU_Com(ComEventHost& host, EventObjectFactory* objects)
    : host_(host), objects_(objects != nullptr ? objects : &ownObjects_) {}

SubscriberU_Com::~SubscriberU_Com() {
  for (auto* list : {&idleFonts_, &idleLoginData_, &idleNacData_, &idleParams_}) {
    for (IDispatch* object : *list) object->Release();
    list->clear();
  }
}

FireContext SubscriberU_Com::Context(DISPID id) {
  SabrinEvents* scripts = host_.ScriptEvents();
  return {host_.EventPoint(), scripts != nullptr ? scripts->Handler(id) : nullptr, id};
}

namespace {
// The formatted argument list of a trace line.
struct TraceArgs {
  char text[kTraceChars] = {};
  template <typename... A>
  explicit TraceArgs(const char* format, A... args) {
    std::snprintf(text, sizeof text, format, args...);
  }
};
}  // namespace

// ---- chain events ----

void SubscriberU_Com::OnLoginPassword(LONG reason, EventParamRecord* param, const LoginDataRecord* data) {
  Call call(*this, "OnLoginPassword");
  host_.EventSuppression().Clear();
  IDispatch* p = call.Param(param);
  IDispatch* d = call.LoginData(data);
  FireEvent(Context(EventId::OnLoginPassword), {EventArg::Long(reason), EventArg::Object(p), EventArg::Object(d)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnLoginNimbaraAccessControl(LONG reason, EventParamRecord* param, const NacDataRecord* data) {
  Call call(*this, "OnLoginNimbaraAccessControl");
  host_.EventSuppression().Clear();
  IDispatch* p = call.Param(param);
  IDispatch* d = call.NacData(data);
  FireEvent(Context(EventId::OnLoginNimbaraAccessControl),
            {EventArg::Long(reason), EventArg::Object(p), EventArg::Object(d)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnLoginPelgar(LONG reason, VARIANT_BOOL securityServer, EventParamRecord* param,
                                    const LoginDataRecord* data) {
  Call call(*this, "OnLoginPelgar");
  host_.EventSuppression().Clear();
  IDispatch* p = call.Param(param);
  IDispatch* d = call.LoginData(data);
  FireEvent(Context(EventId::OnLoginPelgar),
            {EventArg::Long(reason), EventArg::Bool(securityServer), EventArg::Object(p), EventArg::Object(d)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnLoginWindows(LONG reason, EventParamRecord* param, const LoginDataRecord* data) {
  Call call(*this, "OnLoginWindows");
  host_.EventSuppression().Clear();
  IDispatch* p = call.Param(param);
  IDispatch* d = call.LoginData(data);
  FireEvent(Context(EventId::OnLoginWindows), {EventArg::Long(reason), EventArg::Object(p), EventArg::Object(d)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnLoginLdap(LONG reason, EventParamRecord* param) {
  Call call(*this, "OnLoginLdap");
  host_.EventSuppression().Clear();
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnLoginLdap), {EventArg::Long(reason), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnLoginRsa(LONG reason, LONG shadow, EventParamRecord* param) {
  Call call(*this, "OnLoginRsa");
  host_.EventSuppression().Clear();
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnLoginRsa), {EventArg::Long(reason), EventArg::Long(shadow), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnLoginFailed(LONG reason) {
  Call call(*this, "OnLoginFailed", TraceArgs("(Reason=%i)", reason).text);
  host_.EventSuppression().Clear();
  FireEvent(Context(EventId::OnLoginFailed), {EventArg::Long(reason)});
}

void SubscriberU_Com::OnHostScreenSizeInfo(LONG width, LONG height) {
  Call call(*this, "OnHostScreenSizeInfo", TraceArgs("(Width=%i, Height=%i)", width, height).text);
  host_.EventSuppression().Clear();
  FireEvent(Context(EventId::OnHostScreenSizeInfo), {EventArg::Long(width), EventArg::Long(height)});
}

void SubscriberU_Com::OnConnectPre() {
  Call call(*this, "OnConnectPre");
  EventSuppressionFlag& flag = host_.EventSuppression();
  if (flag.IsSet()) {
    flag.Clear();
    return;
  }
  // Cleared afterwards in every case, also when a handler set it meanwhile or a firing threw.
  struct ClearAfter {
    EventSuppressionFlag& flag;
    ~ClearAfter() { flag.Clear(); }
  } clearAfter{flag};
  FireEvent(Context(EventId::OnConnectPre), {});
}

void SubscriberU_Com::OnConnectPost(VARIANT_BOOL ok) {
  Call call(*this, "OnConnectPost", TraceArgs("(Ok=%i)", static_cast<int>(ok)).text);
  if (host_.EventSuppression().IsSet()) return;
  FireEvent(Context(EventId::OnConnectPost), {EventArg::Bool(ok)});
}

void SubscriberU_Com::OnOpenPre() {
  Call call(*this, "OnOpenPre");
  host_.EventSuppression().Clear();
  FireEvent(Context(EventId::OnOpenPre), {});
}

void SubscriberU_Com::OnOpenPost(VARIANT_BOOL ok) {
  Call call(*this, "OnOpenPost", TraceArgs("(Ok=%i)", static_cast<int>(ok)).text);
  FireEvent(Context(EventId::OnOpenPost), {EventArg::Bool(ok)});
}

void SubscriberU_Com::OnClosePre() {
  Call call(*this, "OnClosePre");
  FireEvent(Context(EventId::OnClosePre), {});
}

void SubscriberU_Com::OnClosePost(VARIANT_BOOL ok) {
  Call call(*this, "OnClosePost", TraceArgs("(Ok=%i)", static_cast<int>(ok)).text);
  FireEvent(Context(EventId::OnClosePost), {EventArg::Bool(ok)});
}

void SubscriberU_Com::OnBeginSessionPre(LONG type) {
  Call call(*this, "OnBeginSessionPre", TraceArgs("(Type=%i)", type).text);
  if (host_.EventSuppression().IsSet()) return;
  FireEvent(Context(EventId::OnBeginSessionPre), {EventArg::Long(type)});
}

void SubscriberU_Com::OnBeginSessionPost(LONG type, VARIANT_BOOL ok) {
  Call call(*this, "OnBeginSessionPost", TraceArgs("(Type=%i, Ok=%i)", type, static_cast<int>(ok)).text);
  if (host_.EventSuppression().IsSet()) return;
  FireEvent(Context(EventId::OnBeginSessionPost), {EventArg::Long(type), EventArg::Bool(ok)});
}

void SubscriberU_Com::OnSessionStarted(LONG type) {
  Call call(*this, "OnSessionStarted", TraceArgs("(Type=%i)", type).text);
  host_.EventSuppression().Clear();
  // A device Host's keyboard has no scan codes: characters go as Unicode before any container
  // hears of the session.
  if (IsDeviceHostType(host_.SessionHostType())) host_.SetUnicodeKeyboardMode();
  FireEvent(Context(EventId::OnSessionStarted), {EventArg::Long(type)});
}

void SubscriberU_Com::OnEndSessionPre(LONG type) {
  Call call(*this, "OnEndSessionPre", TraceArgs("(Type=%i)", type).text);
  FireEvent(Context(EventId::OnEndSessionPre), {EventArg::Long(type)});
}

void SubscriberU_Com::OnEndSessionPost(LONG type, VARIANT_BOOL ok) {
  Call call(*this, "OnEndSessionPost", TraceArgs("(Type=%i, Ok=%i)", type, static_cast<int>(ok)).text);
  FireEvent(Context(EventId::OnEndSessionPost), {EventArg::Long(type), EventArg::Bool(ok)});
}

void SubscriberU_Com::OnEndedByHost() {
  Call call(*this, "OnEndedByHost");
  FireEvent(Context(EventId::OnEndedByHost), {});
}

void SubscriberU_Com::OnDisconnectPre() {
  Call call(*this, "OnDisconnectPre");
  FireEvent(Context(EventId::OnDisconnectPre), {});
}

void SubscriberU_Com::OnDisconnectPost() {
  Call call(*this, "OnDisconnectPost");
  FireEvent(Context(EventId::OnDisconnectPost), {});
}

void SubscriberU_Com::OnEnterRsaPincode(LONG reason, LONG mode, const WCHAR* suggestedPin, LONG minLength,
                                        LONG maxLength, VARIANT_BOOL allowNonNumeric, EventParamRecord* param) {
  Call call(*this, "OnEnterRsaPincode");
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnEnterRsaPincode),
            {EventArg::Long(reason), EventArg::Long(mode), EventArg::Text(suggestedPin), EventArg::Long(minLength),
             EventArg::Long(maxLength), EventArg::Bool(allowNonNumeric), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnSessionChanged(LONG oldStatus, LONG newStatus) {
  char line[2 * kTraceChars];
  std::snprintf(line, sizeof line,
                "\r\nCtrl_%p:QRavix::UI::SubscriberU_Com::OnSessionChanged(oldState=%i, newState=%i)",
                host_.TraceAddress(), oldStatus, newStatus);
  host_.Trace(line);
}

void SubscriberU_Com::OnChatChanged(LONG oldState, LONG newState) {
  char line[2 * kTraceChars];
  std::snprintf(line, sizeof line, "\r\nCtrl_%p:QRavix::UI::SubscriberU_Com::OnChatChanged(oldState=%i, newState=%i)",
                host_.TraceAddress(), oldState, newState);
  host_.Trace(line);
}

void SubscriberU_Com::OnErrorMsg(LONG number, const WCHAR* text, EventParamRecord* param) {
  char shown[kTraceTextChars];
  Call call(*this, "OnErrorMsg", TraceArgs(" (MsgNo=%i,  Message=%s)", number, TraceText(text, shown)).text);
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnErrorMsg), {EventArg::Long(number), EventArg::Text(text), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnInfoMsg(LONG number, const WCHAR* text, EventParamRecord* param) {
  char shown[kTraceTextChars];
  Call call(*this, "OnInfoMsg", TraceArgs(" (MsgNo=%i,  Message=%s)", number, TraceText(text, shown)).text);
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnInfoMsg), {EventArg::Long(number), EventArg::Text(text), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnConnectWindow(EventParamRecord* param) {
  Call call(*this, "OnConnectWindow");
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnConnectWindow), {EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnStatusWindow(EventParamRecord* param) {
  Call call(*this, "OnStatusWindow");
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnStatusWindow), {EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnPropertyWindow(EventParamRecord* param) {
  Call call(*this, "OnPropertyWindow");
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnPropertyWindow), {EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnConnectionLost() {
  Call call(*this, "OnConnectionLost");
  FireEvent(Context(EventId::OnConnectionLost), {});
}

void SubscriberU_Com::OnHostMultiGuestInfo(LONG event, LONG guests, LONG error) {
  Call call(*this, "OnHostMultiGuestInfo");
  FireEvent(Context(EventId::OnHostMultiGuestInfo),
            {EventArg::Long(event), EventArg::Long(guests), EventArg::Long(error)});
}

void SubscriberU_Com::OnHostKeyboardFlags(LONG) {
  char line[kTraceChars];
  std::snprintf(line, sizeof line, "\r\nCtrl_%p:QRavix::UI::SubscriberU_Com::OnHostKeyboardFlags", host_.TraceAddress());
  host_.Trace(line);
}

void SubscriberU_Com::OnEraseBackground(HWND window, HDC dc, EventParamRecord* param) {
  Call call(*this, nullptr);
  IDispatch* p = call.Param(param);
  // The source interface carries handles as 32-bit longs.
  FireEvent(Context(EventId::OnEraseBackground),
            {EventArg::Long(static_cast<LONG>(reinterpret_cast<std::uintptr_t>(window))),
             EventArg::Long(static_cast<LONG>(reinterpret_cast<std::uintptr_t>(dc))), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnChatMessageOut(const WCHAR* text, LONG subCommand, const ChatFontRecord* font,
                                       EventParamRecord* param) {
  Call call(*this, "OnChatMessageOut");
  if (!host_.AllowActiveConnection()) return;
  IDispatch* f = call.Font(font);
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnChatMessageOut),
            {EventArg::Text(text), EventArg::Long(subCommand), EventArg::Object(f), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnChatMessageIn(const WCHAR* text, LONG subCommand, const ChatFontRecord* font,
                                      EventParamRecord* param) {
  Call call(*this, "OnChatMessageIn");
  if (!host_.AllowActiveConnection()) return;
  IDispatch* f = call.Font(font);
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnChatMessageIn),
            {EventArg::Text(text), EventArg::Long(subCommand), EventArg::Object(f), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnChatUIEnd() {
  Call call(*this, "OnChatUIEnd");
  FireEvent(Context(EventId::OnChatUIEnd), {});
}

void SubscriberU_Com::OnChatUIStart(EventParamRecord* param) {
  Call call(*this, "OnChatUIStart");
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnChatUIStart), {EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnInfoWindow(LONG reason, EventParamRecord* param) {
  Call call(*this, "OnInfoWindow", TraceArgs(" (Reason=%i)", reason).text);
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnInfoWindow), {EventArg::Long(reason), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnClosed() {
  char line[kTraceChars];
  std::snprintf(line, sizeof line, "\r\nCtrl_%p:QRavix::UI::SubscriberU_Com::OnClosed", host_.TraceAddress());
  host_.Trace(line);
}

void SubscriberU_Com::OnHostAndSkinSizeInfo(LONG width, LONG height) {
  Call call(*this, "OnHostAndSkinSizeInfo", TraceArgs("(Width=%i, Height=%i)", width, height).text);
  FireEvent(Context(EventId::OnHostAndSkinSizeInfo), {EventArg::Long(width), EventArg::Long(height)});
}

void SubscriberU_Com::OnSkinKeyDown(LONG wParam, LONG lParam, EventParamRecord* param) {
  if (!host_.AllowActiveConnection()) return;
  Call call(*this, nullptr);
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnSkinKeyDown), {EventArg::Long(wParam), EventArg::Long(lParam), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnSkinKeyUp(LONG wParam, LONG lParam, EventParamRecord* param) {
  if (!host_.AllowActiveConnection()) return;
  Call call(*this, nullptr);
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnSkinKeyUp), {EventArg::Long(wParam), EventArg::Long(lParam), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnSkinSystemMenu(LONG x, LONG y) {
  if (!host_.AllowActiveConnection()) return;
  FireEvent(Context(EventId::OnSkinSystemMenu), {EventArg::Long(x), EventArg::Long(y)});
}

void SubscriberU_Com::OnSmartCardRedirectionStarted() {
  if (!host_.AllowActiveConnection()) return;
  FireEvent(Context(EventId::OnSmartCardRedirectionStarted), {});
}

void SubscriberU_Com::OnSmartCardRedirectionStopped(LONG reason, const WCHAR* errorText) {
  if (!host_.AllowActiveConnection()) return;
  FireEvent(Context(EventId::OnSmartCardRedirectionStopped), {EventArg::Long(reason), EventArg::Text(errorText)});
}

void SubscriberU_Com::OnSmartCardRedirectionProgress(LONG bytesIn, LONG bytesOut, LONG packetsIn, LONG packetsOut) {
  if (!host_.AllowActiveConnection()) return;
  FireEvent(Context(EventId::OnSmartCardRedirectionProgress),
            {EventArg::Long(bytesIn), EventArg::Long(bytesOut), EventArg::Long(packetsIn), EventArg::Long(packetsOut)});
}

void SubscriberU_Com::OnSmartCardRedirectionPossible(EventParamRecord* param, BYTE* focus) {
  if (!host_.AllowActiveConnection()) return;
  Call call(*this, nullptr);
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnSmartCardRedirectionPossible), {EventArg::Object(p)});
  // The smart-card support reads the focus together with the Handled answer.
  if (focus != nullptr) *focus = host_.HasFocus() ? 1 : 0;
  call.StoreAnswers();
}

void SubscriberU_Com::OnSmartCardRedirectionImpossible(LONG reason) {
  if (!host_.AllowActiveConnection()) return;
  FireEvent(Context(EventId::OnSmartCardRedirectionImpossible), {EventArg::Long(reason)});
}

void SubscriberU_Com::OnSmartCardEnumerateReaders(const WCHAR* readerId, VARIANT_BOOL last) {
  if (!host_.AllowActiveConnection()) return;
  FireEvent(Context(EventId::OnSmartCardEnumerateReaders), {EventArg::Text(readerId), EventArg::Bool(last)});
}

// ---- events only containers receive ----

void SubscriberU_Com::OnRmOperationResult(LONG requestId, LONG status, const WCHAR* value) {
  FireEvent(Context(EventId::OnRmOperationResult),
            {EventArg::Long(requestId), EventArg::Long(status), EventArg::Text(value)});
}

void SubscriberU_Com::OnRmHostInfo(const WCHAR* value) {
  FireEvent(Context(EventId::OnRmHostInfo), {EventArg::Text(value)});
}

void SubscriberU_Com::OnInventoryProgress(LONG left, LONG total) {
  FireEvent(Context(EventId::OnInventoryProgress), {EventArg::Long(left), EventArg::Long(total)});
}

void SubscriberU_Com::OnInventoryFile(LONG status, const WCHAR* fileName) {
  FireEvent(Context(EventId::OnInventoryFile), {EventArg::Long(status), EventArg::Text(fileName)});
}

void SubscriberU_Com::OnInventoryData(LONG status, const WCHAR* data) {
  FireEvent(Context(EventId::OnInventoryData), {EventArg::Long(status), EventArg::Text(data)});
}

void SubscriberU_Com::OnQfmUIStart(EventParamRecord* param) {
  Call call(*this, nullptr);
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnQfmUIStart), {EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnQfmUIEnd(const WCHAR* pathLocal, const WCHAR* pathRemote) {
  FireEvent(Context(EventId::OnQfmUIEnd), {EventArg::Text(pathLocal), EventArg::Text(pathRemote)});
}

void SubscriberU_Com::OnRmUIStart(EventParamRecord* param) {
  Call call(*this, nullptr);
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnRmUIStart), {EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnRmUIEnd() { FireEvent(Context(EventId::OnRmUIEnd), {}); }

void SubscriberU_Com::OnSkinDownload(LONG stage, LONG amount, LONG total) {
  FireEvent(Context(EventId::OnSkinDownload), {EventArg::Long(stage), EventArg::Long(amount), EventArg::Long(total)});
}

void SubscriberU_Com::OnHostClipboard(LONG size) { FireEvent(Context(EventId::OnHostClipboard), {EventArg::Long(size)}); }

void SubscriberU_Com::OnGuestClipboard(LONG size) {
  FireEvent(Context(EventId::OnGuestClipboard), {EventArg::Long(size)});
}

void SubscriberU_Com::OnClipboardTransfer(LONG direction, LONG transferred, LONG total) {
  FireEvent(Context(EventId::OnClipboardTransfer),
            {EventArg::Long(direction), EventArg::Long(transferred), EventArg::Long(total)});
}

void SubscriberU_Com::OnClipboardTransferBegin() { FireEvent(Context(EventId::OnClipboardTransferBegin), {}); }

void SubscriberU_Com::OnClipboardTransferEnd(VARIANT_BOOL ok) {
  FireEvent(Context(EventId::OnClipboardTransferEnd), {EventArg::Bool(ok)});
}

void SubscriberU_Com::OnAutoScrollXY(LONG x, LONG y) {
  FireEvent(Context(EventId::OnAutoScrollXY), {EventArg::Long(x), EventArg::Long(y)});
}

void SubscriberU_Com::OnFullScreenMode() { FireEvent(Context(EventId::OnFullScreenMode), {}); }

void SubscriberU_Com::OnBlankScreenResult(LONG result, EventParamRecord* param) {
  Call call(*this, nullptr);
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnBlankScreenResult), {EventArg::Long(result), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnInstallMonitorDriverResult(LONG result, EventParamRecord* param) {
  Call call(*this, nullptr);
  IDispatch* p = call.Param(param);
  FireEvent(Context(EventId::OnInstallMonitorDriverResult), {EventArg::Long(result), EventArg::Object(p)});
  call.StoreAnswers();
}

void SubscriberU_Com::OnScriptOperationResult(LONG status, LONG errInfo, LONG instance) {
  FireEvent(Context(EventId::OnScriptOperationResult),
            {EventArg::Long(status), EventArg::Long(errInfo), EventArg::Long(instance)});
}

void SubscriberU_Com::OnFileBoxAction(IDispatch* data) {
  FireEvent(Context(EventId::OnFileBoxAction), {EventArg::Object(data)});
}

void SubscriberU_Com::OnFileTransferStatus(IDispatch* data) {
  FireEvent(Context(EventId::OnFileTransferStatus), {EventArg::Object(data)});
}

void SubscriberU_Com::OnSessionRecordingState(VARIANT_BOOL active, LONG error) {
  FireEvent(Context(EventId::OnSessionRecordingState), {EventArg::Bool(active), EventArg::Long(error)});
}

void SubscriberU_Com::OnHostUserStateChanged(LONG state, const WCHAR* loginName, const WCHAR* loginDomain) {
  FireEvent(Context(EventId::OnHostUserStateChanged),
            {EventArg::Long(state), EventArg::Text(loginName), EventArg::Text(loginDomain)});
}

void SubscriberU_Com::OnHostUACBitsChanged(LONG state) {
  FireEvent(Context(EventId::OnHostUACBitsChanged), {EventArg::Long(state)});
}

void SubscriberU_Com::OnHostUACPromptShown(LONG state) {
  FireEvent(Context(EventId::OnHostUACPromptShown), {EventArg::Long(state)});
}

void SubscriberU_Com::OnClipboardTransferFailed(LONG failure) {
  // Not declared by the source interface: only sinks that dispatch by DISPID hear it.
  FireEvent(Context(EventId::OnClipboardTransferFailed), {EventArg::Long(failure)});
}

}  // namespace QRavix::UI
