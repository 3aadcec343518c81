// The attribute table and the dispatch table, both generated from SABREL_MEMBERS.

#include <iterator>

#include "products/control/com/sabrel_face.h"

namespace QRavix {
namespace {

// ---- attribute rows ----
#define SABREL_KIND_GET DISPATCH_PROPERTYGET
#define SABREL_KIND_PUT DISPATCH_PROPERTYPUT
#define SABREL_KIND_METHOD0 DISPATCH_METHOD
#define SABREL_KIND_METHOD1 DISPATCH_METHOD
#define SABREL_KIND_METHOD2 DISPATCH_METHOD
#define SABREL_KIND_METHOD3 DISPATCH_METHOD
#define SABREL_KIND_METHOD4 DISPATCH_METHOD
#define SABREL_INFO_(kind, id, N, L, O, F, ...)                                     \
  {SabrelEntry::SABREL_NAME_##kind(N), id, #N, SABREL_KIND_##kind, SafetyLevel::L, \
   OpenTest::O, F},

constexpr SabrelMemberInfo kInfo[] = {SABREL_MEMBERS(SABREL_INFO_)};
static_assert(std::size(kInfo) == kSabrelEntryCount);

// ---- dispatch: call targets ----
// Each target calls the dispatch face's own slot, so Invoke runs the same wrapper as a
// vtable call.
#define SABREL_VT_I4 VT_I4
#define SABREL_VT_BOOL VT_BOOL
#define SABREL_VT_BSTR VT_BSTR
#define SABREL_VT_VARIANT VT_VARIANT
#define SABREL_VT_DISPATCH VT_DISPATCH
#define SABREL_VT_OUTI4 VT_I4
#define SABREL_VT_VOID VT_EMPTY
#define SABREL_PF_I4 0
#define SABREL_PF_BOOL 0
#define SABREL_PF_BSTR 0
#define SABREL_PF_VARIANT 0
#define SABREL_PF_DISPATCH 0
#define SABREL_PF_OUTI4 ::pgr::com::DISP_PARAM_OUT
#define SABREL_ARG_I4(a, i) (a).I4(i)
#define SABREL_ARG_BOOL(a, i) (a).Bool(i)
#define SABREL_ARG_BSTR(a, i) (a).Bstr(i)
#define SABREL_ARG_VARIANT(a, i) (a).Variant(i)
#define SABREL_ARG_DISPATCH(a, i) (a).Dispatch(i)
#define SABREL_ARG_OUTI4(a, i) static_cast<LONG*>((a).Out(i))
#define SABREL_RET_I4(a, v) (a).ReturnI4(v)
#define SABREL_RET_BOOL(a, v) (a).ReturnBool(v)
#define SABREL_RET_BSTR(a, v) (a).ReturnBstr(v)
#define SABREL_RET_VARIANT(a, v) (a).ReturnVariant(v)
#define SABREL_RET_DISPATCH(a, v) (a).ReturnDispatch(v)
#define SABREL_LOCAL_VOID int
#define SABREL_LOCAL_I4 LONG
#define SABREL_LOCAL_BSTR BSTR
#define SABREL_LOCAL_DISPATCH IDispatch*
#define SABREL_PASS0_VOID(r)
#define SABREL_PASSN_VOID(r)
#define SABREL_PASS0_I4(r) &r
#define SABREL_PASSN_I4(r) , &r
#define SABREL_PASS0_BSTR(r) &r
#define SABREL_PASSN_BSTR(r) , &r
#define SABREL_PASS0_DISPATCH(r) &r
#define SABREL_PASSN_DISPATCH(r) , &r
#define SABREL_RETURN_VOID(a, r) (void)(r)
#define SABREL_RETURN_I4(a, r) SABREL_RET_I4(a, r)
#define SABREL_RETURN_BSTR(a, r) SABREL_RET_BSTR(a, r)
#define SABREL_RETURN_DISPATCH(a, r) SABREL_RET_DISPATCH(a, r)

#define SABREL_THUNK_(kind, id, N, L, O, F, ...) SABREL_THUNK_##kind(N, __VA_ARGS__)
#define SABREL_THUNK_GET(N, T)                                         \
  static HRESULT get_##N(void* o, ::pgr::com::DispArgs& a) {          \
    SABREL_IN_##T v{};                                                 \
    const HRESULT hr = static_cast<_ISabrel20*>(o)->get_##N(&v);       \
    if (SUCCEEDED(hr)) SABREL_RET_##T(a, v);                           \
    return hr;                                                         \
  }
#define SABREL_THUNK_PUT(N, T)                                         \
  static HRESULT put_##N(void* o, ::pgr::com::DispArgs& a) {          \
    return static_cast<_ISabrel20*>(o)->put_##N(SABREL_ARG_##T(a, 0)); \
  }
#define SABREL_THUNK_BODY(N, R, ARGS)                                  \
  static HRESULT N(void* o, ::pgr::com::DispArgs& a) {                \
    [[maybe_unused]] SABREL_LOCAL_##R r{};                             \
    const HRESULT hr = static_cast<_ISabrel20*>(o)->N ARGS;            \
    if (SUCCEEDED(hr)) SABREL_RETURN_##R(a, r);                        \
    return hr;                                                         \
  }
#define SABREL_THUNK_METHOD0(N, R) SABREL_THUNK_BODY(N, R, (SABREL_PASS0_##R(r)))
#define SABREL_THUNK_METHOD1(N, R, T1, N1) \
  SABREL_THUNK_BODY(N, R, (SABREL_ARG_##T1(a, 0) SABREL_PASSN_##R(r)))
#define SABREL_THUNK_METHOD2(N, R, T1, N1, T2, N2) \
  SABREL_THUNK_BODY(N, R, (SABREL_ARG_##T1(a, 0), SABREL_ARG_##T2(a, 1) SABREL_PASSN_##R(r)))
#define SABREL_THUNK_METHOD3(N, R, T1, N1, T2, N2, T3, N3)                      \
  SABREL_THUNK_BODY(N, R, (SABREL_ARG_##T1(a, 0), SABREL_ARG_##T2(a, 1),       \
                           SABREL_ARG_##T3(a, 2) SABREL_PASSN_##R(r)))
#define SABREL_THUNK_METHOD4(N, R, T1, N1, T2, N2, T3, N3, T4, N4)              \
  SABREL_THUNK_BODY(N, R, (SABREL_ARG_##T1(a, 0), SABREL_ARG_##T2(a, 1),       \
                           SABREL_ARG_##T3(a, 2), SABREL_ARG_##T4(a, 3) SABREL_PASSN_##R(r)))

struct Targets {
  SABREL_MEMBERS(SABREL_THUNK_)
};

// ---- dispatch: rows ----
#define SABREL_PARAM(T, N) {SABREL_VT_##T, SABREL_PF_##T, u"" #N}
#define SABREL_ROW_(kind, id, N, L, O, F, ...) SABREL_ROW_##kind(id, N, __VA_ARGS__)
#define SABREL_ROW_GET(id, N, T)                                                         \
  {id, u"" #N, DISPATCH_PROPERTYGET, SABREL_VT_##T, &Targets::get_##N,                   \
   SabrelEntry::get_##N, 0, {}},
#define SABREL_ROW_PUT(id, N, T)                                                         \
  {id, u"" #N, DISPATCH_PROPERTYPUT, VT_EMPTY, &Targets::put_##N, SabrelEntry::put_##N, 1, \
   {SABREL_PARAM(T, N)}},
#define SABREL_ROW_METHOD0(id, N, R) \
  {id, u"" #N, DISPATCH_METHOD, SABREL_VT_##R, &Targets::N, SabrelEntry::N, 0, {}},
#define SABREL_ROW_METHOD1(id, N, R, T1, N1)                                         \
  {id, u"" #N, DISPATCH_METHOD, SABREL_VT_##R, &Targets::N, SabrelEntry::N, 1,       \
   {SABREL_PARAM(T1, N1)}},
#define SABREL_ROW_METHOD2(id, N, R, T1, N1, T2, N2)                                 \
  {id, u"" #N, DISPATCH_METHOD, SABREL_VT_##R, &Targets::N, SabrelEntry::N, 2,       \
   {SABREL_PARAM(T1, N1), SABREL_PARAM(T2, N2)}},
#define SABREL_ROW_METHOD3(id, N, R, T1, N1, T2, N2, T3, N3)                         \
  {id, u"" #N, DISPATCH_METHOD, SABREL_VT_##R, &Targets::N, SabrelEntry::N, 3,       \
   {SABREL_PARAM(T1, N1), SABREL_PARAM(T2, N2), SABREL_PARAM(T3, N3)}},
#define SABREL_ROW_METHOD4(id, N, R, T1, N1, T2, N2, T3, N3, T4, N4)                 \
  {id, u"" #N, DISPATCH_METHOD, SABREL_VT_##R, &Targets::N, SabrelEntry::N, 4,       \
   {SABREL_PARAM(T1, N1), SABREL_PARAM(T2, N2), SABREL_PARAM(T3, N3), SABREL_PARAM(T4, N4)}},

constexpr ::pgr::com::DispMember kRows[] = {SABREL_MEMBERS(SABREL_ROW_)};
static_assert(std::size(kRows) == kSabrelEntryCount);

}  // namespace

const SabrelMemberInfo& SabrelMember(int entry) { return kInfo[entry]; }

const pgr::com::DispatchTable& SabrelDispatchTable() {
  static const pgr::com::DispatchTable table(kRows, std::size(kRows));
  return table;
}

}  // namespace QRavix
