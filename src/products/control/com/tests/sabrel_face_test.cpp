// Every member driven through the three ways in: the vtable face, the dispatch face's own
// slots and Invoke, over a fake implementation. The wrapper (pointer checks, presets,
// safety level, open test, trace) must answer alike on every path.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "products/control/com/sabrel_face.h"
#include "products/control/com/tests/aux_test_support.h"

namespace QRavix {
namespace {

using aux_test::Narrow;

// ---- a dispatch object to hand out ----
class FakeObject final : public IDispatch {
 public:
  ULONG refs = 0;
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    return E_NOTIMPL;
  }
};

std::string Show(LONG v) { return std::to_string(v); }
std::string Show(VARIANT_BOOL v) { return "b" + std::to_string(v); }
std::string Show(BSTR v) { return v == nullptr ? "null" : "'" + Narrow(v) + "'"; }
std::string Show(LONG* v) { return v == nullptr ? "nullout" : "out"; }

// ---- the fake implementation: records each call, answers with recognisable values ----
class FakeImpl : public SabrelImpl {
 public:
  bool opened = true;
  bool allow = true;
  std::vector<SafetyLevel> asked;
  std::vector<std::string> trace;
  std::vector<std::string> calls;
  FakeObject object;

  bool IsOpenedFlag() override { return opened; }
  bool AllowSafetyLevel(SafetyLevel level) override {
    asked.push_back(level);
    return allow;
  }
  void TraceLine(std::string_view text) override { trace.emplace_back(text); }
  const void* TraceAddress() override { return reinterpret_cast<const void*>(0x1234); }

  void Give(LONG* v) { *v = 42; }
  void Give(VARIANT_BOOL* v) { *v = VARIANT_TRUE; }
  void Give(BSTR* v) { *v = SysAllocString(u"given"); }
  void Give(VARIANT* v) {
    v->vt = VT_I4;
    v->lVal = 42;
  }
  void Give(IDispatch** v) {
    object.AddRef();
    *v = &object;
  }
  HRESULT Result(LONG* r) {
    if (r != nullptr) *r = 77;
    return S_OK;
  }
  HRESULT Result(BSTR* r) {
    *r = SysAllocString(u"made");
    return S_OK;
  }
  HRESULT Result(IDispatch** r) {
    Give(r);
    return S_OK;
  }
  HRESULT Result() { return S_OK; }
  void Out(LONG* p) {
    if (p != nullptr) *p = 11;
  }
  template <typename T>
  void Out(const T&) {}

#define FAKE_(kind, id, N, L, O, F, ...) FAKE_##kind(N, __VA_ARGS__)
#define FAKE_GET(N, T)                                   \
  HRESULT get_##N##__nocheck(SABREL_IN_##T* v) override { \
    calls.push_back("get_" #N);                           \
    Give(v);                                              \
    return S_OK;                                          \
  }
#define FAKE_PUT(N, T)                                    \
  HRESULT put_##N##__nocheck(SABREL_IN_##T v) override {  \
    calls.push_back("put_" #N "(" + Show(v) + ")");       \
    return S_OK;                                          \
  }
#define FAKE_RES_VOID
#define FAKE_RES_I4 result
#define FAKE_RES_BSTR result
#define FAKE_RES_DISPATCH result
#define FAKE_METHOD0(N, R)                                \
  HRESULT N##__nocheck(SABREL_RESULT0_##R) override {     \
    calls.push_back(#N "()");                             \
    return Result(FAKE_RES_##R);                          \
  }
#define FAKE_METHOD1(N, R, T1, N1)                                        \
  HRESULT N##__nocheck(SABREL_IN_##T1 N1 SABREL_RESULTN_##R) override {   \
    calls.push_back(#N "(" + Show(N1) + ")");                             \
    Out(N1);                                                              \
    return Result(FAKE_RES_##R);                                          \
  }
#define FAKE_METHOD2(N, R, T1, N1, T2, N2)                                               \
  HRESULT N##__nocheck(SABREL_IN_##T1 N1, SABREL_IN_##T2 N2 SABREL_RESULTN_##R) override { \
    calls.push_back(#N "(" + Show(N1) + "," + Show(N2) + ")");                           \
    Out(N1);                                                                             \
    Out(N2);                                                                             \
    return Result(FAKE_RES_##R);                                                         \
  }
#define FAKE_METHOD3(N, R, T1, N1, T2, N2, T3, N3)                                       \
  HRESULT N##__nocheck(SABREL_IN_##T1 N1, SABREL_IN_##T2 N2,                             \
                       SABREL_IN_##T3 N3 SABREL_RESULTN_##R) override {                  \
    calls.push_back(#N "(" + Show(N1) + "," + Show(N2) + "," + Show(N3) + ")");          \
    Out(N1);                                                                             \
    Out(N2);                                                                             \
    Out(N3);                                                                             \
    return Result(FAKE_RES_##R);                                                         \
  }
#define FAKE_METHOD4(N, R, T1, N1, T2, N2, T3, N3, T4, N4)                                   \
  HRESULT N##__nocheck(SABREL_IN_##T1 N1, SABREL_IN_##T2 N2, SABREL_IN_##T3 N3,              \
                       SABREL_IN_##T4 N4 SABREL_RESULTN_##R) override {                      \
    calls.push_back(#N "(" + Show(N1) + "," + Show(N2) + "," + Show(N3) + "," + Show(N4) + \
                    ")");                                                                    \
    Out(N1);                                                                                 \
    Out(N2);                                                                                 \
    Out(N3);                                                                                 \
    Out(N4);                                                                                 \
    return Result(FAKE_RES_##R);                                                             \
  }
  SABREL_MEMBERS(FAKE_)
};

// ---- driving one entry ----
enum class Path { Core, Dispatch, Invoke };
const Path kPaths[] = {Path::Core, Path::Dispatch, Path::Invoke};
const char* PathName(Path p) {
  return p == Path::Core ? "ISabrinCore20" : p == Path::Dispatch ? "_ISabrel20" : "Invoke";
}

struct Mode {
  bool nullOut = false;  // null out pointers (vtable paths only)
  bool nullStr = false;  // a put of a null string
  int badArg = -1;       // Invoke: this parameter gets a text that is no number
  bool dropArg = false;  // Invoke: one argument too few
};

struct Outcome {
  HRESULT hr = S_OK;
  std::string text;
  UINT argError = ~0u;
  bool operator==(const Outcome& o) const { return hr == o.hr && text == o.text; }
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  char hr[16];
  std::snprintf(hr, sizeof hr, "%08X", static_cast<unsigned>(o.hr));
  return os << "{hr " << hr << ", '" << o.text << "'}";
}

// Renders take what they render (strings freed, references released).
std::string Render(LONG v) { return "i:" + std::to_string(v); }
std::string Render(VARIANT_BOOL v) { return "b:" + std::to_string(v); }
std::string Render(BSTR v) {
  std::string out = v == nullptr ? "s:NULL" : "s:" + Narrow(v);
  SysFreeString(v);
  return out;
}
std::string Render(IDispatch* v) {
  if (v == nullptr) return "d:null";
  v->Release();
  return "d:obj";
}
std::string Render(VARIANT v) {
  std::string out;
  switch (v.vt) {
    case VT_EMPTY: return "";
    case VT_I4: return Render(v.lVal);
    case VT_BOOL: return Render(v.boolVal);
    case VT_BSTR: out = Render(v.bstrVal); v.vt = VT_EMPTY; return out;
    case VT_DISPATCH: out = Render(v.pdispVal); v.vt = VT_EMPTY; return out;
    default: VariantClear(&v); return "vt:" + std::to_string(v.vt);
  }
}
std::string RenderOut(LONG* p) { return p == nullptr ? "" : " o:" + std::to_string(*p); }
template <typename T>
std::string RenderOut(const T&) {
  return "";
}

// Argument values the drivers pass.
struct Args {
  LONG outs[4] = {-77, -77, -77, -77};
  int nextOut = 0;
  BSTR text = SysAllocString(u"a");
  Args() = default;
  Args(const Args&) = delete;
  ~Args() { SysFreeString(text); }
};
LONG Make(Args&, const Mode&, LONG*) { return 5; }
VARIANT_BOOL Make(Args&, const Mode&, VARIANT_BOOL*) { return VARIANT_TRUE; }
BSTR Make(Args& a, const Mode& m, BSTR*) { return m.nullStr ? nullptr : a.text; }
LONG* Make(Args& a, const Mode& m, LONG**) {
  LONG* p = &a.outs[a.nextOut++];
  return m.nullOut ? nullptr : p;
}

VARIANT ToVariant(LONG v) {
  VARIANT out{};
  out.vt = VT_I4;
  out.lVal = v;
  return out;
}
VARIANT ToVariant(VARIANT_BOOL v) {
  VARIANT out{};
  out.vt = VT_BOOL;
  out.boolVal = v;
  return out;
}
VARIANT ToVariant(BSTR v) {  // shallow: the Args keep the text
  VARIANT out{};
  out.vt = VT_BSTR;
  out.bstrVal = v;
  return out;
}
VARIANT ToVariant(LONG* v) {
  VARIANT out{};
  out.vt = VT_BYREF | VT_I4;
  out.plVal = v;
  return out;
}

BSTR NotANumber() {
  static BSTR text = SysAllocString(u"not a number");
  return text;
}

// Invoke with the arguments in declaration order.
Outcome InvokeEntry(SabrelFace& face, int entry, std::vector<VARIANT> args, const Mode& m) {
  const SabrelMemberInfo& info = SabrelMember(entry);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (static_cast<int>(i) == m.badArg && (args[i].vt == VT_I4 || args[i].vt == VT_BOOL)) {
      args[i] = ToVariant(NotANumber());
    }
  }
  if (m.dropArg && !args.empty()) args.pop_back();
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (info.kind == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  Outcome out;
  out.hr = face.Invoke(info.id, IID_NULL, LOCALE_USER_DEFAULT, info.kind, &params,
                       info.kind == DISPATCH_PROPERTYPUT ? nullptr : &result, &exception,
                       &out.argError);
  // A failing member reaches a script as an exception carrying its HRESULT.
  if (out.hr == DISP_E_EXCEPTION) {
    out.hr = exception.scode;
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
  }
  out.text = Render(result);
  return out;
}

using Driver = Outcome (*)(SabrelFace&, Path, const Mode&);

#define DRIVE_(kind, id, N, L, O, F, ...) DRIVE_##kind(N, __VA_ARGS__)
#define DRIVE_GET(N, T)                                                             \
  [](SabrelFace& face, Path path, const Mode& m) {                                  \
    if (path == Path::Invoke) return InvokeEntry(face, SabrelEntry::get_##N, {}, m); \
    SABREL_IN_##T v{};                                                              \
    Outcome out;                                                                    \
    SABREL_IN_##T* p = m.nullOut ? nullptr : &v;                                    \
    out.hr = path == Path::Core ? face.Core()->get_##N(p) : face.Dispatch()->get_##N(p); \
    if (p != nullptr && SUCCEEDED(out.hr)) out.text = Render(v);                    \
    return out;                                                                     \
  },
#define DRIVE_PUT(N, T)                                                             \
  [](SabrelFace& face, Path path, const Mode& m) {                                  \
    Args a;                                                                         \
    SABREL_IN_##T v = Make(a, m, static_cast<SABREL_IN_##T*>(nullptr));             \
    if (path == Path::Invoke)                                                       \
      return InvokeEntry(face, SabrelEntry::put_##N, {ToVariant(v)}, m);            \
    Outcome out;                                                                    \
    out.hr = path == Path::Core ? face.Core()->put_##N(v) : face.Dispatch()->put_##N(v); \
    return out;                                                                     \
  },
// Result locals and their rendering.
#define DRIVE_LOCAL_VOID int
#define DRIVE_LOCAL_I4 LONG
#define DRIVE_LOCAL_BSTR BSTR
#define DRIVE_LOCAL_DISPATCH IDispatch*
#define DRIVE_PASS0_VOID
#define DRIVE_PASSN_VOID
#define DRIVE_PASS0_I4 rp
#define DRIVE_PASSN_I4 , rp
#define DRIVE_PASS0_BSTR rp
#define DRIVE_PASSN_BSTR , rp
#define DRIVE_PASS0_DISPATCH rp
#define DRIVE_PASSN_DISPATCH , rp
#define DRIVE_RENDER_VOID(r) std::string()
#define DRIVE_RENDER_I4(r) Render(r)
#define DRIVE_RENDER_BSTR(r) Render(r)
#define DRIVE_RENDER_DISPATCH(r) Render(r)
#define DRIVE_METHOD(N, R, DECLS, INVOKEARGS, CALLARGS, OUTS)                         \
  [](SabrelFace& face, Path path, const Mode& m) {                                    \
    Args a;                                                                           \
    DECLS                                                                             \
    Outcome out;                                                                      \
    if (path == Path::Invoke) {                                                       \
      out = InvokeEntry(face, SabrelEntry::N, {INVOKEARGS}, m);                       \
    } else {                                                                          \
      [[maybe_unused]] DRIVE_LOCAL_##R r{};                                           \
      [[maybe_unused]] DRIVE_LOCAL_##R* rp = m.nullOut ? nullptr : &r;                \
      out.hr = path == Path::Core ? face.Core()->N CALLARGS : face.Dispatch()->N CALLARGS; \
      if (SUCCEEDED(out.hr) && !m.nullOut) out.text = DRIVE_RENDER_##R(r);            \
    }                                                                                 \
    if (SUCCEEDED(out.hr)) out.text += std::string() OUTS;                            \
    return out;                                                                       \
  },
#define DRIVE_DECL(T, N1) SABREL_IN_##T N1 = Make(a, m, static_cast<SABREL_IN_##T*>(nullptr));
#define DRIVE_METHOD0(N, R) DRIVE_METHOD(N, R, , , (DRIVE_PASS0_##R), )
#define DRIVE_METHOD1(N, R, T1, N1) \
  DRIVE_METHOD(N, R, DRIVE_DECL(T1, N1), ToVariant(N1), (N1 DRIVE_PASSN_##R), + RenderOut(N1))
#define DRIVE_METHOD2(N, R, T1, N1, T2, N2)                                           \
  DRIVE_METHOD(N, R, DRIVE_DECL(T1, N1) DRIVE_DECL(T2, N2), ToVariant(N1) COMMA ToVariant(N2), \
               (N1, N2 DRIVE_PASSN_##R), + RenderOut(N1) + RenderOut(N2))
#define DRIVE_METHOD3(N, R, T1, N1, T2, N2, T3, N3)                                   \
  DRIVE_METHOD(N, R, DRIVE_DECL(T1, N1) DRIVE_DECL(T2, N2) DRIVE_DECL(T3, N3),        \
               ToVariant(N1) COMMA ToVariant(N2) COMMA ToVariant(N3),                 \
               (N1, N2, N3 DRIVE_PASSN_##R), + RenderOut(N1) + RenderOut(N2) + RenderOut(N3))
#define DRIVE_METHOD4(N, R, T1, N1, T2, N2, T3, N3, T4, N4)                           \
  DRIVE_METHOD(N, R,                                                                  \
               DRIVE_DECL(T1, N1) DRIVE_DECL(T2, N2) DRIVE_DECL(T3, N3) DRIVE_DECL(T4, N4), \
               ToVariant(N1) COMMA ToVariant(N2) COMMA ToVariant(N3) COMMA ToVariant(N4), \
               (N1, N2, N3, N4 DRIVE_PASSN_##R),                                      \
               + RenderOut(N1) + RenderOut(N2) + RenderOut(N3) + RenderOut(N4))
#define COMMA ,

const Driver kDrivers[] = {SABREL_MEMBERS(DRIVE_)};
static_assert(std::size(kDrivers) == kSabrelEntryCount);

// What kind of value an entry hands back, for the expectations below.
enum class Shape { I4, Bool, Bstr, Variant, Object, Void };
#define SHAPE_I4 Shape::I4
#define SHAPE_BOOL Shape::Bool
#define SHAPE_BSTR Shape::Bstr
#define SHAPE_VARIANT Shape::Variant
#define SHAPE_DISPATCH Shape::Object
#define SHAPE_VOID Shape::Void
#define SHAPE_(kind, id, N, L, O, F, T, ...) SHAPE_##T,
const Shape kShapes[] = {SABREL_MEMBERS(SHAPE_)};

// The out arguments an entry has, rendered as the driver renders them after a call that
// did not reach the implementation (the wrapper presets them to 0).
#define OUTS_(kind, id, N, L, O, F, ...) OUTS_##kind(__VA_ARGS__),
#define OUTS_GET(T) ""
#define OUTS_PUT(T) ""
#define OUT_ONE_I4 ""
#define OUT_ONE_BOOL ""
#define OUT_ONE_BSTR ""
#define OUT_ONE_OUTI4 " o:0"
#define OUTS_METHOD0(R) ""
#define OUTS_METHOD1(R, T1, N1) OUT_ONE_##T1
#define OUTS_METHOD2(R, T1, N1, T2, N2) OUT_ONE_##T1 OUT_ONE_##T2
#define OUTS_METHOD3(R, T1, N1, T2, N2, T3, N3) OUT_ONE_##T1 OUT_ONE_##T2 OUT_ONE_##T3
#define OUTS_METHOD4(R, T1, N1, T2, N2, T3, N3, T4, N4) \
  OUT_ONE_##T1 OUT_ONE_##T2 OUT_ONE_##T3 OUT_ONE_##T4
const char* const kPresetOuts[] = {SABREL_MEMBERS(OUTS_)};
static_assert(std::size(kPresetOuts) == kSabrelEntryCount);

// The function name the fake records for an entry.
std::string CallName(int entry) {
  const SabrelMemberInfo& m = SabrelMember(entry);
  if (m.kind == DISPATCH_PROPERTYGET) return std::string("get_") + m.name;
  if (m.kind == DISPATCH_PROPERTYPUT) return std::string("put_") + m.name + "(";
  return std::string(m.name) + "(";
}
bool Reached(const FakeImpl& impl, int entry) {
  return impl.calls.size() == 1 && impl.calls[0].rfind(CallName(entry), 0) == 0;
}

// A getter's preset as the driver renders it.
std::string Preset(int entry) {
  const SabrelMemberInfo& m = SabrelMember(entry);
  switch (kShapes[entry]) {
    case Shape::I4: return (m.flags & kPresetZero) != 0 ? "i:0" : "i:-1";
    case Shape::Bool: return "b:0";
    case Shape::Bstr: return "s:";
    case Shape::Object: return "d:null";
    default: return "";
  }
}

class SabrelFaceTest : public ::testing::Test {
 protected:
  // Runs one entry through one path on a fresh call log.
  Outcome Run(int entry, Path path, const Mode& mode = {}) {
    impl.calls.clear();
    impl.asked.clear();
    impl.trace.clear();
    return kDrivers[entry](face, path, mode);
  }

  FakeImpl impl;
  SabrelFace face{impl, nullptr};
};

TEST_F(SabrelFaceTest, EveryEntryReachesItsImplementationAlikeOnEveryPath) {
  for (int e = 0; e < kSabrelEntryCount; ++e) {
    const SabrelMemberInfo& m = SabrelMember(e);
    SCOPED_TRACE(CallName(e));
    Outcome first;
    std::vector<std::string> firstCalls;
    for (Path path : kPaths) {
      SCOPED_TRACE(PathName(path));
      const Outcome out = Run(e, path);
      EXPECT_EQ(out.hr, S_OK);
      EXPECT_TRUE(Reached(impl, e)) << (impl.calls.empty() ? "" : impl.calls[0]);
      const std::vector<SafetyLevel> asked =
          m.level == SafetyLevel::None ? std::vector<SafetyLevel>{}
                                       : std::vector<SafetyLevel>{m.level};
      EXPECT_EQ(impl.asked, asked);
      if (path == Path::Core) {
        first = out;
        firstCalls = impl.calls;
      } else {
        EXPECT_EQ(out, first);
        EXPECT_EQ(impl.calls, firstCalls);
      }
    }
  }
  EXPECT_EQ(impl.object.refs, 0u) << "an object reference was lost or leaked";
}

TEST_F(SabrelFaceTest, AGuardedEntryRefusedByItsLevelNeverReachesTheImplementation) {
  impl.allow = false;
  int guarded = 0;
  for (int e = 0; e < kSabrelEntryCount; ++e) {
    const SabrelMemberInfo& m = SabrelMember(e);
    SCOPED_TRACE(CallName(e));
    for (Path path : kPaths) {
      SCOPED_TRACE(PathName(path));
      const Outcome out = Run(e, path);
      if (m.level == SafetyLevel::None) {
        EXPECT_TRUE(Reached(impl, e));
        continue;
      }
      EXPECT_TRUE(impl.calls.empty());
      Outcome expected;
      if (m.kind == DISPATCH_PROPERTYGET) {
        expected.text = Preset(e);
      } else if (m.kind == DISPATCH_PROPERTYPUT) {
        expected.hr = (m.flags & kRefusedAccessDenied) != 0 ? E_ACCESSDENIED : S_OK;
      } else {
        switch (kShapes[e]) {
          case Shape::I4: expected.text = "i:4102"; break;  // QGA_ERR_NOT_SAFE
          case Shape::Bstr: expected.text = "s:"; break;
          case Shape::Object: expected.text = "d:null"; break;
          case Shape::Void: expected.hr = E_ACCESSDENIED; break;
          default: break;
        }
        if (SUCCEEDED(expected.hr)) expected.text += kPresetOuts[e];
      }
      EXPECT_EQ(out, expected);
    }
    guarded += m.level != SafetyLevel::None;
  }
  EXPECT_GT(guarded, 40);
}

TEST_F(SabrelFaceTest, ANotOpenedControlAnswersWithoutReachingTheImplementation) {
  impl.opened = false;
  for (int e = 0; e < kSabrelEntryCount; ++e) {
    const SabrelMemberInfo& m = SabrelMember(e);
    SCOPED_TRACE(CallName(e));
    for (Path path : kPaths) {
      SCOPED_TRACE(PathName(path));
      const Outcome out = Run(e, path);
      if (m.open == OpenTest::NoOpenTest) {
        EXPECT_TRUE(Reached(impl, e));
        continue;
      }
      EXPECT_TRUE(impl.calls.empty());
      Outcome expected;
      if (m.open == OpenTest::OpenUnexpected) {
        expected.hr = E_UNEXPECTED;
      } else if (m.kind == DISPATCH_PROPERTYGET) {
        expected.text = m.open == OpenTest::OpenZero ? "i:0" : Preset(e);
      } else if (m.kind == DISPATCH_METHOD) {
        ASSERT_EQ(kShapes[e], Shape::I4);
        expected.text = m.open == OpenTest::OpenError ? "i:1" : "i:4099";
        expected.text += kPresetOuts[e];
      }
      EXPECT_EQ(out, expected);
    }
  }
}

TEST_F(SabrelFaceTest, TheLevelIsTestedBeforeTheOpenState) {
  impl.opened = false;
  impl.allow = false;
  for (Path path : kPaths) {
    EXPECT_EQ(Run(SabrelEntry::BeginSession, path).text, "i:4102") << PathName(path);
    EXPECT_EQ(Run(SabrelEntry::SendGoSolo, path).text, "i:4102") << PathName(path);
  }
  impl.allow = true;
  EXPECT_EQ(Run(SabrelEntry::SendGoSolo, Path::Core).text, "i:4099");
  EXPECT_EQ(Run(SabrelEntry::SendCtrlAltDel, Path::Core).text, "i:1");
  EXPECT_EQ(Run(SabrelEntry::get_CurrentPortNumber, Path::Core).text, "i:0");
  EXPECT_EQ(Run(SabrelEntry::get_CurrentCommProfile, Path::Core).text, "i:-1");
  EXPECT_EQ(Run(SabrelEntry::get_CurrentHostAddress, Path::Core).text, "s:");
  EXPECT_EQ(Run(SabrelEntry::get_IsConnected, Path::Core).text, "b:0");
}

TEST_F(SabrelFaceTest, NullOutPointersAreRefusedBeforeAnythingElse) {
  impl.allow = false;  // a refusal must not hide the pointer check
  for (int e = 0; e < kSabrelEntryCount; ++e) {
    const SabrelMemberInfo& m = SabrelMember(e);
    if (m.kind == DISPATCH_PROPERTYPUT) continue;
    if (m.kind == DISPATCH_METHOD && std::string(kPresetOuts[e]).empty() &&
        kShapes[e] == Shape::Void) {
      continue;  // nothing to point at
    }
    SCOPED_TRACE(CallName(e));
    for (Path path : {Path::Core, Path::Dispatch}) {
      SCOPED_TRACE(PathName(path));
      const Outcome out = Run(e, path, Mode{.nullOut = true});
      if ((m.flags & kNullResultOk) != 0) {
        EXPECT_EQ(out.hr, S_OK);
        continue;
      }
      EXPECT_EQ(out.hr, (m.flags & kNullOutInvalidArg) != 0 ? E_INVALIDARG : E_POINTER);
      EXPECT_TRUE(impl.calls.empty());
      EXPECT_TRUE(impl.asked.empty());
    }
  }
}

TEST_F(SabrelFaceTest, ANullResultPointerOfInvokeRmOperationOnlySkipsTheRequestId) {
  for (Path path : {Path::Core, Path::Dispatch}) {
    EXPECT_EQ(Run(SabrelEntry::InvokeRmOperation, path, Mode{.nullOut = true}).hr, S_OK);
    EXPECT_EQ(impl.calls, std::vector<std::string>{"InvokeRmOperation(5,5,'a')"});
  }
}

TEST_F(SabrelFaceTest, NullStringsInPuts) {
  for (int e = 0; e < kSabrelEntryCount; ++e) {
    const SabrelMemberInfo& m = SabrelMember(e);
    if (m.kind != DISPATCH_PROPERTYPUT || kShapes[e] != Shape::Bstr) continue;
    SCOPED_TRACE(CallName(e));
    for (Path path : kPaths) {
      SCOPED_TRACE(PathName(path));
      const Outcome out = Run(e, path, Mode{.nullStr = true});
      if ((m.flags & kNullStrRefused) != 0) {
        EXPECT_EQ(out.hr, E_INVALIDARG);
        EXPECT_TRUE(impl.calls.empty());
      } else {
        EXPECT_EQ(out.hr, S_OK);
        EXPECT_EQ(impl.calls, std::vector<std::string>{CallName(e) + "null)"});
      }
    }
  }
  // The two that take a null string as empty.
  EXPECT_EQ(SabrelMember(SabrelEntry::put_HttpProxyAddress).flags & kNullStrRefused, 0u);
  EXPECT_EQ(SabrelMember(SabrelEntry::put_SmartCardRedirectReaderId).flags & kNullStrRefused,
            0u);
  EXPECT_NE(SabrelMember(SabrelEntry::put_SessionRecordingFolder).flags & kNullStrRefused, 0u);
}

TEST_F(SabrelFaceTest, InvokeReportsTheArgumentThatDoesNotConvert) {
  int checked = 0;
  for (int e = 0; e < kSabrelEntryCount; ++e) {
    const pgr::com::DispMember& row = SabrelDispatchTable().begin()[e];
    for (int i = 0; i < row.paramCount; ++i) {
      const VARTYPE type = row.params[i].type;
      if ((row.params[i].flags & pgr::com::DISP_PARAM_OUT) != 0) continue;
      if (type != VT_I4 && type != VT_BOOL) continue;
      SCOPED_TRACE(CallName(e) + " parameter " + std::to_string(i));
      const Outcome out = Run(e, Path::Invoke, Mode{.badArg = i});
      EXPECT_EQ(out.hr, DISP_E_TYPEMISMATCH);
      EXPECT_EQ(out.argError, static_cast<UINT>(row.paramCount - 1 - i));
      EXPECT_TRUE(impl.calls.empty());
      ++checked;
    }
    if (row.paramCount > 0 && row.kind == DISPATCH_METHOD) {
      SCOPED_TRACE(CallName(e) + " one argument short");
      EXPECT_EQ(Run(e, Path::Invoke, Mode{.dropArg = true}).hr, DISP_E_BADPARAMCOUNT);
      EXPECT_TRUE(impl.calls.empty());
    }
  }
  EXPECT_GT(checked, 50);
}

TEST_F(SabrelFaceTest, InvokeCoercesScriptValues) {
  const auto invoke = [&](int entry, std::vector<VARIANT> args) {
    impl.calls.clear();
    return InvokeEntry(face, entry, std::move(args), {});
  };
  VARIANT real{};
  real.vt = VT_R8;
  real.dblVal = 3.0;
  EXPECT_EQ(invoke(SabrelEntry::put_CompressionLevel, {real}).hr, S_OK);
  EXPECT_EQ(impl.calls, std::vector<std::string>{"put_CompressionLevel(3)"});

  BSTR digits = SysAllocString(u"12");
  Outcome out = invoke(SabrelEntry::SendChatMessage, {ToVariant(digits), ToVariant(digits)});
  EXPECT_EQ(out, (Outcome{S_OK, "i:77"}));
  EXPECT_EQ(impl.calls, std::vector<std::string>{"SendChatMessage('12',12)"});
  SysFreeString(digits);

  out = invoke(SabrelEntry::SendAltTab, {ToVariant(LONG{2})});
  EXPECT_EQ(impl.calls, std::vector<std::string>{"SendAltTab(b-1)"});

  // An out argument must come by reference.
  out = invoke(SabrelEntry::GetEleRequestStatusBitsErr, {ToVariant(LONG{0})});
  EXPECT_EQ(out.hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(out.argError, 0u);
  LONG winErr = -5;
  out = invoke(SabrelEntry::GetEleRequestStatusBitsErr, {ToVariant(&winErr)});
  EXPECT_EQ(out, (Outcome{S_OK, "i:77"}));
  EXPECT_EQ(winErr, 11);
}

TEST_F(SabrelFaceTest, TheGuestProgramsRawSlotCallsReachTheSameWrapper) {
  using GetI4 = HRESULT (*)(ISabrinCore20*, LONG*);
  using Method1 = HRESULT (*)(ISabrinCore20*, LONG, LONG*);
  void** vtable = *reinterpret_cast<void***>(face.Core());
  LONG value = 0;
  EXPECT_EQ(reinterpret_cast<GetI4>(vtable[3])(face.Core(), &value), S_OK);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(impl.calls, std::vector<std::string>{"get_CurrentCommProfile"});

  impl.calls.clear();
  impl.allow = false;
  EXPECT_EQ(reinterpret_cast<Method1>(vtable[3 + SabrelEntry::BeginSession])(face.Core(), 1,
                                                                              &value),
            S_OK);
  EXPECT_EQ(value, QGA_ERR_NOT_SAFE);
  EXPECT_TRUE(impl.calls.empty());
  EXPECT_EQ(impl.asked, std::vector<SafetyLevel>{SafetyLevel::WithConfirmation});
}

TEST_F(SabrelFaceTest, TracedPutsAndCallPairs) {
  struct Case {
    int entry;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {SabrelEntry::put_CompressionLevel, {"\r\nCtrl_0x1234:CQRavixCtrl::put_CompressionLevel(5)"}},
      {SabrelEntry::put_CurrentCompressionLevel,
       {"\r\nCtrl_0x1234:CQRavixCtrl::put_CurrentCompressionLevel(5)"}},
      {SabrelEntry::put_AutoScroll, {"\r\nCtrl_0x1234:CQRavixCtrl::put_AutoScroll(-1)"}},
      {SabrelEntry::put_HttpEncapFlag, {"\r\nCtrl_0x1234:CQRavixCtrl::put_HttpEncapFlag(-1)"}},
      {SabrelEntry::put_HostAddress, {"\r\nCtrl_0x1234:CQRavixCtrl::put_HostAddress(a)"}},
      {SabrelEntry::put_NimbaraNameQualifier,
       {"\r\nCtrl_0x1234:CQRavixCtrl::put_NimbaraNameQualifier(a)"}},
      // Secrets and paths write nothing.
      {SabrelEntry::put_NimbaraCredentialsPassword, {}},
      {SabrelEntry::put_NimbaraAuthToken, {}},
      {SabrelEntry::put_SmartCardRedirectReaderId, {}},
      {SabrelEntry::put_SessionRecordingFolder, {}},
      {SabrelEntry::put_BackgroundColor, {}},
      {SabrelEntry::get_CompressionLevel, {}},
      {SabrelEntry::BeginSession,
       {"\r\nCtrl_0x1234:CQRavixCtrl::BeginSession(SessionType=5){",
        "\r\nCtrl_0x1234:CQRavixCtrl::BeginSession}"}},
      {SabrelEntry::EndSession,
       {"\r\nCtrl_0x1234:CQRavixCtrl::EndSession (SessionType=5){",
        "\r\nCtrl_0x1234:CQRavixCtrl::EndSession }"}},
      {SabrelEntry::Open,
       {"\r\nCtrl_0x1234:CQRavixCtrl::Open(){", "\r\nCtrl_0x1234:CQRavixCtrl::Open}"}},
  };
  for (const Case& c : cases) {
    for (Path path : kPaths) {
      Run(c.entry, path);
      EXPECT_EQ(impl.trace, c.lines) << CallName(c.entry) << " via " << PathName(path);
    }
  }
  // The sign is shown for the HTTP flags, and a refused put is still traced.
  impl.allow = false;
  VARIANT_BOOL off = VARIANT_FALSE;
  impl.trace.clear();
  EXPECT_EQ(face.Core()->put_HttpProxyTcpFlag(off), S_OK);
  EXPECT_EQ(impl.trace,
            std::vector<std::string>{"\r\nCtrl_0x1234:CQRavixCtrl::put_HttpProxyTcpFlag(+0)"});
  impl.trace.clear();
  impl.calls.clear();
  EXPECT_EQ(face.Core()->put_SessionRecordingEnabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(impl.trace,
            std::vector<std::string>{"\r\nCtrl_0x1234:CQRavixCtrl::put_SessionRecordingEnabled(-1)"});
  EXPECT_TRUE(impl.calls.empty());
}

TEST_F(SabrelFaceTest, NotBuiltEntriesAnswerFailedWithoutClaimingSuccess) {
  struct Bare : SabrelImpl {
    bool IsOpenedFlag() override { return true; }
    bool AllowSafetyLevel(SafetyLevel) override { return true; }
    void TraceLine(std::string_view) override {}
  } bare;
  SabrelFace plain(bare, nullptr);
  LONG result = 0;
  EXPECT_EQ(plain.Core()->SendCtrlAltDel(&result), S_OK);
  EXPECT_EQ(result, QGA_ERROR);
  LONG value = 9;
  EXPECT_EQ(plain.Core()->get_CurrentCommProfile(&value), S_OK);
  EXPECT_EQ(value, -1);
  BSTR text = nullptr;
  EXPECT_EQ(plain.Dispatch()->get_Version(&text), S_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 0u);
  SysFreeString(text);
  BSTR file = SysAllocString(u"/tmp/x");
  EXPECT_EQ(plain.Core()->SaveSupportLog(file, file), E_NOTIMPL);
  SysFreeString(file);
  EXPECT_EQ(bare.CurrentHostDisplayName__nocheck(&text), S_OK);
  EXPECT_EQ(SysStringLen(text), 0u);
  SysFreeString(text);
}

TEST_F(SabrelFaceTest, TheCheckedBeginSessionAppliesTheFacesLevelAndOpenTest) {
  LONG result = 0;
  EXPECT_EQ(impl.BeginSessionChecked(1, nullptr), E_POINTER);
  EXPECT_TRUE(impl.asked.empty());

  impl.allow = false;
  EXPECT_EQ(impl.BeginSessionChecked(1, &result), S_OK);
  EXPECT_EQ(result, QGA_ERR_NOT_SAFE);
  EXPECT_EQ(impl.asked, std::vector<SafetyLevel>{SafetyLevel::WithConfirmation});

  impl.allow = true;
  impl.opened = false;
  EXPECT_EQ(impl.BeginSessionChecked(1, &result), S_OK);
  EXPECT_EQ(result, QGA_ERR_NOT_OPENED);
  EXPECT_TRUE(impl.calls.empty());

  impl.opened = true;
  EXPECT_EQ(impl.BeginSessionChecked(2, &result), S_OK);
  EXPECT_EQ(result, 77);
  EXPECT_EQ(impl.calls, std::vector<std::string>{"BeginSession(2)"});
}

// The faces have one identity: the owner's.
TEST(SabrelFaceIdentity, QueryInterfaceGoesToTheOwnerAndQueryFaceHandsOutBothFaces) {
  struct Owner final : IUnknown {
    ULONG refs = 1;
    SabrelFace* face = nullptr;
    HRESULT QueryInterface(REFIID iid, void** object) override {
      if (face->QueryFace(iid, object)) return S_OK;
      if (iid == IID_IUnknown) {
        *object = this;
        AddRef();
        return S_OK;
      }
      *object = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
  } owner;
  struct Bare : SabrelImpl {
    bool IsOpenedFlag() override { return true; }
    bool AllowSafetyLevel(SafetyLevel) override { return true; }
    void TraceLine(std::string_view) override {}
  } bare;
  SabrelFace face(bare, &owner);
  owner.face = &face;

  void* core = nullptr;
  ASSERT_EQ(face.Dispatch()->QueryInterface(IID_ISabrinCore20, &core), S_OK);
  EXPECT_EQ(core, face.Core());
  void* disp = nullptr;
  ASSERT_EQ(face.Core()->QueryInterface(IID_IDispatch, &disp), S_OK);
  EXPECT_EQ(disp, static_cast<IDispatch*>(face.Dispatch()));
  void* named = nullptr;
  ASSERT_EQ(face.Core()->QueryInterface(IID__ISabrel20, &named), S_OK);
  EXPECT_EQ(named, disp);
  void* unknown = nullptr;
  ASSERT_EQ(face.Core()->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(&owner));
  EXPECT_EQ(owner.refs, 5u);
  face.Core()->Release();
  face.Dispatch()->Release();
  face.Dispatch()->Release();
  owner.Release();
  EXPECT_EQ(owner.refs, 1u);
  void* other = &owner;
  EXPECT_EQ(face.Core()->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
}

}  // namespace
}  // namespace QRavix

// The macros end with this file, which a unity build shares with other files.
#undef FAKE_
#undef FAKE_GET
#undef FAKE_PUT
#undef FAKE_RES_VOID
#undef FAKE_RES_I4
#undef FAKE_RES_BSTR
#undef FAKE_RES_DISPATCH
#undef FAKE_METHOD0
#undef FAKE_METHOD1
#undef FAKE_METHOD2
#undef FAKE_METHOD3
#undef FAKE_METHOD4
#undef DRIVE_
#undef DRIVE_GET
#undef DRIVE_PUT
#undef DRIVE_LOCAL_VOID
#undef DRIVE_LOCAL_I4
#undef DRIVE_LOCAL_BSTR
#undef DRIVE_LOCAL_DISPATCH
#undef DRIVE_PASS0_VOID
#undef DRIVE_PASSN_VOID
#undef DRIVE_PASS0_I4
#undef DRIVE_PASSN_I4
#undef DRIVE_PASS0_BSTR
#undef DRIVE_PASSN_BSTR
#undef DRIVE_PASS0_DISPATCH
#undef DRIVE_PASSN_DISPATCH
#undef DRIVE_RENDER_VOID
#undef DRIVE_RENDER_I4
#undef DRIVE_RENDER_BSTR
#undef DRIVE_RENDER_DISPATCH
#undef DRIVE_METHOD
#undef DRIVE_DECL
#undef DRIVE_METHOD0
#undef DRIVE_METHOD1
#undef DRIVE_METHOD2
#undef DRIVE_METHOD3
#undef DRIVE_METHOD4
#undef COMMA
#undef SHAPE_I4
#undef SHAPE_BOOL
#undef SHAPE_BSTR
#undef SHAPE_VARIANT
#undef SHAPE_DISPATCH
#undef SHAPE_VOID
#undef SHAPE_
#undef OUTS_
#undef OUTS_GET
#undef OUTS_PUT
#undef OUT_ONE_I4
#undef OUT_ONE_BOOL
#undef OUT_ONE_BSTR
#undef OUT_ONE_OUTI4
#undef OUTS_METHOD0
#undef OUTS_METHOD1
#undef OUTS_METHOD2
#undef OUTS_METHOD3
#undef OUTS_METHOD4
