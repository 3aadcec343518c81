// The wrappers of both faces and the implementation layer's "not built yet" answers.

#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_type_lib.h"

#include <cstdio>
#include <string>

#include <QString>

namespace QRavix {
namespace {

// Stands for the result argument of a method that has none.
struct NoResult {};

std::string Narrow(BSTR text) {
  if (text == nullptr) return "(null)";
  return QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text)))
      .toStdString();
}

// A string out value that the call left null becomes a new empty string: a caller always
// gets a string it can free.
HRESULT Finish(BSTR* value, HRESULT hr) {
  if (SUCCEEDED(hr) && value != nullptr && *value == nullptr) {
    *value = SysAllocString(u"");
    if (*value == nullptr) return E_OUTOFMEMORY;
  }
  return hr;
}
HRESULT Finish(LONG*, HRESULT hr) { return hr; }
HRESULT Finish(VARIANT_BOOL*, HRESULT hr) { return hr; }
HRESULT Finish(VARIANT*, HRESULT hr) { return hr; }
HRESULT Finish(IDispatch**, HRESULT hr) { return hr; }
HRESULT Finish(NoResult*, HRESULT hr) { return hr; }

// "Not built yet" answers of the implementation layer.
HRESULT NotBuilt(LONG* result) {
  if (result != nullptr) *result = QGA_ERROR;
  return S_OK;
}
HRESULT NotBuilt(BSTR*) { return S_OK; }
HRESULT NotBuilt(IDispatch**) { return S_OK; }
HRESULT NotBuilt(NoResult*) { return E_NOTIMPL; }

}  // namespace

// The steps every wrapper takes, on the attributes of its entry.
class SabrelFace::Call {
 public:
  Call(SabrelFace& face, int entry) : impl_(face.impl_), m_(SabrelMember(entry)) {}
  ~Call() {
    if (entered_) impl_.TraceLine(prefix_ + "}");
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // ---- 1. trace ----
  bool Pairs() const { return (m_.flags & kTracePair) != 0; }
  void Arg(const char* name, LONG v) { AddArg(name, std::to_string(v)); }
  void Arg(const char* name, VARIANT_BOOL v) { AddArg(name, std::to_string(v)); }
  void Arg(const char* name, BSTR) { AddArg(name, "..."); }
  void Arg(const char*, LONG*) {}
  void Enter() {
    prefix_ = Head() + m_.name + ((m_.flags & kTraceSpaced) != 0 ? " " : "");
    impl_.TraceLine(prefix_ + "(" + args_ + "){");
    entered_ = true;
  }
  void TracePut(LONG v) {
    if ((m_.flags & (kTraceI | kTracePlus)) == 0) return;
    char text[24];
    std::snprintf(text, sizeof text, (m_.flags & kTracePlus) != 0 ? "%+d" : "%i",
                  static_cast<int>(v));
    PutLine(text);
  }
  void TracePut(VARIANT_BOOL v) { TracePut(static_cast<LONG>(v)); }
  void TracePut(BSTR v) {
    if ((m_.flags & kTraceS) != 0) PutLine(Narrow(v));
  }
  void TracePut(VARIANT) {}
  void TracePut(IDispatch*) {}

  // ---- 2. pointer checks ----
  bool NullRefused(BSTR v) const { return v == nullptr && (m_.flags & kNullStrRefused) != 0; }
  template <typename T>
  bool NullRefused(const T&) const {
    return false;
  }
  HRESULT CheckArg(LONG* out) const {
    if (out != nullptr) return S_OK;
    return (m_.flags & kNullOutInvalidArg) != 0 ? E_INVALIDARG : E_POINTER;
  }
  template <typename T>
  HRESULT CheckArg(const T&) const {
    return S_OK;
  }
  template <typename P>
  HRESULT CheckResult(P* result) const {
    return result == nullptr && (m_.flags & kNullResultOk) == 0 ? E_POINTER : S_OK;
  }
  HRESULT CheckResult(NoResult*) const { return S_OK; }

  // ---- 3. presets ----
  void Preset(LONG* v) const { *v = (m_.flags & kPresetZero) != 0 ? 0 : -1; }
  void Preset(VARIANT_BOOL* v) const { *v = VARIANT_FALSE; }
  void Preset(BSTR* v) const { *v = nullptr; }
  void Preset(VARIANT* v) const { VariantInit(v); }
  void Preset(IDispatch** v) const { *v = nullptr; }
  void PresetArg(LONG* out) const { *out = 0; }
  template <typename T>
  void PresetArg(const T&) const {}
  // A method's result starts as "failed": a body that never writes it reports no success.
  void PresetResult(LONG* r) const {
    if (r != nullptr) *r = QGA_ERROR;
  }
  void PresetResult(BSTR* r) const {
    if (r != nullptr) *r = nullptr;
  }
  void PresetResult(IDispatch** r) const {
    if (r != nullptr) *r = nullptr;
  }
  void PresetResult(NoResult*) const {}

  // ---- 4. safety level ----
  bool Allowed() const {
    return m_.level == SafetyLevel::None || impl_.AllowSafetyLevel(m_.level);
  }
  // A getter keeps its preset; a put stores nothing.
  HRESULT RefusedAccess() const {
    return (m_.flags & kRefusedAccessDenied) != 0 ? E_ACCESSDENIED : S_OK;
  }
  HRESULT RefusedMethod(LONG* r) const {
    if (r != nullptr) *r = QGA_ERR_NOT_SAFE;
    return RefusedAccess();
  }
  HRESULT RefusedMethod(BSTR*) const { return RefusedAccess(); }
  HRESULT RefusedMethod(IDispatch**) const { return RefusedAccess(); }
  // Nothing carries the refusal but the HRESULT: never S_OK for work not done.
  HRESULT RefusedMethod(NoResult*) const { return E_ACCESSDENIED; }

  // ---- 6. open test ----
  bool Opened() const { return m_.open == OpenTest::NoOpenTest || impl_.IsOpenedFlag(); }
  HRESULT NotOpenGet(LONG* v) const {
    if (m_.open == OpenTest::OpenZero) *v = 0;
    return NotOpenAccess();
  }
  template <typename P>
  HRESULT NotOpenGet(P*) const {
    return NotOpenAccess();
  }
  HRESULT NotOpenAccess() const {
    return m_.open == OpenTest::OpenUnexpected ? E_UNEXPECTED : S_OK;
  }
  HRESULT NotOpenMethod(LONG* r) const {
    if (m_.open == OpenTest::OpenUnexpected) return E_UNEXPECTED;
    if (r != nullptr) *r = m_.open == OpenTest::OpenError ? QGA_ERROR : QGA_ERR_NOT_OPENED;
    return S_OK;
  }
  template <typename P>
  HRESULT NotOpenMethod(P*) const {
    return m_.open == OpenTest::OpenUnexpected ? E_UNEXPECTED : S_OK;
  }

 private:
  std::string Head() const {
    char text[64];
    std::snprintf(text, sizeof text, "\r\nCtrl_%p:CQRavixCtrl::", impl_.TraceAddress());
    return text;
  }
  void PutLine(const std::string& value) {
    impl_.TraceLine(Head() + "put_" + m_.name + "(" + value + ")");
  }
  void AddArg(const char* name, const std::string& value) {
    if (!args_.empty()) args_ += ",";
    args_ += name;
    args_ += "=";
    args_ += value;
  }

  SabrelImpl& impl_;
  const SabrelMemberInfo& m_;
  bool entered_ = false;
  std::string prefix_;
  std::string args_;
};

// ---- the implementation layer's defaults ----

SabrelImpl::~SabrelImpl() = default;

HRESULT SabrelImpl::CurrentHostDisplayName__nocheck(BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = SysAllocString(u"");
  return *name == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT SabrelImpl::BeginSessionChecked(LONG sessionType, LONG* result) {
  if (result == nullptr) return E_POINTER;
  if (!AllowSafetyLevel(SafetyLevel::WithConfirmation)) {
    *result = QGA_ERR_NOT_SAFE;
    return S_OK;
  }
  if (!IsOpenedFlag()) {
    *result = QGA_ERR_NOT_OPENED;
    return S_OK;
  }
  *result = QGA_ERROR;
  return BeginSession__nocheck(sessionType, result);
}

#define SABREL_UARGS_METHOD0(R) SABREL_RESULT0_##R
#define SABREL_UARGS_METHOD1(R, T1, N1) SABREL_IN_##T1 SABREL_RESULTN_##R
#define SABREL_UARGS_METHOD2(R, T1, N1, T2, N2) SABREL_IN_##T1, SABREL_IN_##T2 SABREL_RESULTN_##R
#define SABREL_UARGS_METHOD3(R, T1, N1, T2, N2, T3, N3) \
  SABREL_IN_##T1, SABREL_IN_##T2, SABREL_IN_##T3 SABREL_RESULTN_##R
#define SABREL_UARGS_METHOD4(R, T1, N1, T2, N2, T3, N3, T4, N4) \
  SABREL_IN_##T1, SABREL_IN_##T2, SABREL_IN_##T3, SABREL_IN_##T4 SABREL_RESULTN_##R
#define SABREL_RESULTPTR_VOID static_cast<NoResult*>(nullptr)
#define SABREL_RESULTPTR_I4 result
#define SABREL_RESULTPTR_BSTR result
#define SABREL_RESULTPTR_DISPATCH result

#define SABREL_DEFAULT_(kind, id, N, L, O, F, ...) SABREL_DEFAULT_##kind(N, __VA_ARGS__)
#define SABREL_DEFAULT_GET(N, T) \
  HRESULT SabrelImpl::get_##N##__nocheck(SABREL_IN_##T*) { return S_OK; }
#define SABREL_DEFAULT_PUT(N, T) \
  HRESULT SabrelImpl::put_##N##__nocheck(SABREL_IN_##T) { return S_OK; }
#define SABREL_DEFAULT_METHOD(N, R, ...)                                  \
  HRESULT SabrelImpl::N##__nocheck(SABREL_UARGS_METHOD##__VA_ARGS__) {   \
    return NotBuilt(SABREL_RESULTPTR_##R);                                \
  }
#define SABREL_DEFAULT_METHOD0(N, R) SABREL_DEFAULT_METHOD(N, R, 0(R))
#define SABREL_DEFAULT_METHOD1(N, R, ...) SABREL_DEFAULT_METHOD(N, R, 1(R, __VA_ARGS__))
#define SABREL_DEFAULT_METHOD2(N, R, ...) SABREL_DEFAULT_METHOD(N, R, 2(R, __VA_ARGS__))
#define SABREL_DEFAULT_METHOD3(N, R, ...) SABREL_DEFAULT_METHOD(N, R, 3(R, __VA_ARGS__))
#define SABREL_DEFAULT_METHOD4(N, R, ...) SABREL_DEFAULT_METHOD(N, R, 4(R, __VA_ARGS__))

SABREL_MEMBERS(SABREL_DEFAULT_)

// ---- the face ----

SabrelFace::SabrelFace(SabrelImpl& impl, IUnknown* owner) : impl_(impl), owner_(owner) {}

bool SabrelFace::QueryFace(REFIID iid, void** object) {
  if (object == nullptr) return false;
  if (iid == IID_ISabrinCore20) {
    *object = Core();
  } else if (iid == IID__ISabrel20 || iid == IID_IDispatch) {
    *object = Dispatch();
  } else {
    return false;
  }
  AddRef();
  return true;
}

HRESULT SabrelFace::QueryInterface(REFIID iid, void** object) {
  if (owner_ != nullptr) return owner_->QueryInterface(iid, object);
  if (object == nullptr) return E_POINTER;
  if (QueryFace(iid, object)) return S_OK;
  if (iid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(Core());
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG SabrelFace::AddRef() { return owner_ != nullptr ? owner_->AddRef() : ++refs_; }
ULONG SabrelFace::Release() { return owner_ != nullptr ? owner_->Release() : --refs_; }

HRESULT SabrelFace::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT SabrelFace::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return SabrelTypeInfo(IID__ISabrel20, info);
}

HRESULT SabrelFace::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                  DISPID* ids) {
  return SabrelDispatchTable().GetIDsOfNames(iid, names, count, lcid, ids);
}

HRESULT SabrelFace::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  return SabrelDispatchTable().Invoke(static_cast<_ISabrel20*>(this), id, iid, lcid, flags,
                                      params, result, exception, argError);
}

// ---- the wrappers ----

#define SABREL_WRAP_(kind, id, N, L, O, F, ...) SABREL_WRAP_##kind(N, __VA_ARGS__)
#define SABREL_WRAP_GET(N, T)                                          \
  SABREL_SIG_GET(SabrelFace::get_##N, T) {                             \
    Call c(*this, SabrelEntry::get_##N);                               \
    if (value == nullptr) return E_POINTER;                            \
    c.Preset(value);                                                   \
    if (!c.Allowed()) return Finish(value, S_OK);                      \
    if (!c.Opened()) return Finish(value, c.NotOpenGet(value));        \
    return Finish(value, impl_.get_##N##__nocheck(value));             \
  }
#define SABREL_WRAP_PUT(N, T)                                          \
  SABREL_SIG_PUT(SabrelFace::put_##N, T) {                             \
    Call c(*this, SabrelEntry::put_##N);                               \
    c.TracePut(value);                                                 \
    if (c.NullRefused(value)) return E_INVALIDARG;                     \
    if (!c.Allowed()) return c.RefusedAccess();                        \
    if (!c.Opened()) return c.NotOpenAccess();                         \
    return impl_.put_##N##__nocheck(value);                            \
  }
// ARGS: the argument names, each followed by a comma; PASS: the call's arguments.
#define SABREL_WRAP_METHOD(N, R, TRACE, CHECK, PRESET, PASS)           \
  {                                                                    \
    Call c(*this, SabrelEntry::N);                                     \
    if (c.Pairs()) {                                                   \
      TRACE c.Enter();                                                 \
    }                                                                  \
    auto* res = SABREL_RESULTPTR_##R;                                  \
    HRESULT hr = S_OK;                                                 \
    CHECK if (FAILED(hr = c.CheckResult(res))) return hr;              \
    PRESET c.PresetResult(res);                                        \
    if (!c.Allowed()) return Finish(res, c.RefusedMethod(res));        \
    if (!c.Opened()) return Finish(res, c.NotOpenMethod(res));         \
    return Finish(res, impl_.N##__nocheck PASS);                       \
  }
#define SABREL_T(N1) c.Arg(#N1, N1);
#define SABREL_C(N1) if (FAILED(hr = c.CheckArg(N1))) return hr;
#define SABREL_P(N1) c.PresetArg(N1);
#define SABREL_WRAP_METHOD0(N, R)                                      \
  SABREL_SIG_METHOD0(SabrelFace::N, R)                                 \
  SABREL_WRAP_METHOD(N, R, , , , (SABREL_PASS0_##R))
#define SABREL_WRAP_METHOD1(N, R, T1, N1)                              \
  SABREL_SIG_METHOD1(SabrelFace::N, R, T1, N1)                         \
  SABREL_WRAP_METHOD(N, R, SABREL_T(N1), SABREL_C(N1), SABREL_P(N1),   \
                     (N1 SABREL_PASSN_##R))
#define SABREL_WRAP_METHOD2(N, R, T1, N1, T2, N2)                      \
  SABREL_SIG_METHOD2(SabrelFace::N, R, T1, N1, T2, N2)                 \
  SABREL_WRAP_METHOD(N, R, SABREL_T(N1) SABREL_T(N2),                  \
                     SABREL_C(N1) SABREL_C(N2), SABREL_P(N1) SABREL_P(N2), \
                     (N1, N2 SABREL_PASSN_##R))
#define SABREL_WRAP_METHOD3(N, R, T1, N1, T2, N2, T3, N3)              \
  SABREL_SIG_METHOD3(SabrelFace::N, R, T1, N1, T2, N2, T3, N3)         \
  SABREL_WRAP_METHOD(N, R, SABREL_T(N1) SABREL_T(N2) SABREL_T(N3),     \
                     SABREL_C(N1) SABREL_C(N2) SABREL_C(N3),           \
                     SABREL_P(N1) SABREL_P(N2) SABREL_P(N3),           \
                     (N1, N2, N3 SABREL_PASSN_##R))
#define SABREL_WRAP_METHOD4(N, R, T1, N1, T2, N2, T3, N3, T4, N4)                      \
  SABREL_SIG_METHOD4(SabrelFace::N, R, T1, N1, T2, N2, T3, N3, T4, N4)                 \
  SABREL_WRAP_METHOD(N, R, SABREL_T(N1) SABREL_T(N2) SABREL_T(N3) SABREL_T(N4),        \
                     SABREL_C(N1) SABREL_C(N2) SABREL_C(N3) SABREL_C(N4),              \
                     SABREL_P(N1) SABREL_P(N2) SABREL_P(N3) SABREL_P(N4),              \
                     (N1, N2, N3, N4 SABREL_PASSN_##R))
#define SABREL_PASS0_VOID
#define SABREL_PASSN_VOID
#define SABREL_PASS0_I4 result
#define SABREL_PASSN_I4 , result
#define SABREL_PASS0_BSTR result
#define SABREL_PASSN_BSTR , result
#define SABREL_PASS0_DISPATCH result
#define SABREL_PASSN_DISPATCH , result

SABREL_MEMBERS(SABREL_WRAP_)

}  // namespace QRavix
