#pragma once
// One list, both faces: an interface's members are listed once, and the list generates
// the interface's virtual slots (in list order, after IUnknown's or IDispatch's) and its
// dispatch table with a call target per member.
//
//   #define MY_MEMBERS(X)
//     X(GET, 12, 0, IsOpen, BOOL)
//     X(GET, 31, 0, HostAddress, BSTR)
//     X(PUT, 31, 0, HostAddress, BSTR)
//     X(METHOD2, 100, 2, SetCustomString, I4, I4, StringId, BSTR, Str)
//   (one entry per line, each line but the last ending in a backslash)
//
//   class IMyCore : public IUnknown { public: PGR_DISP_SLOTS(MY_MEMBERS) };
//   class IMyDispatch : public IDispatch { public: PGR_DISP_SLOTS(MY_MEMBERS) };
//   PGR_DISP_TABLE(MyTable, IMyDispatch, MY_MEMBERS)
//   ... MyTable::Table().Invoke(static_cast<IMyDispatch*>(this), ...)
//
// Entries: X(kind, DISPID, tag, Name, ...) where tag is an int the table keeps for the
// owner (a safety level, say), and kind is
//   GET      Name, Type                 -> HRESULT get_Name(Type* value)
//   PUT      Name, Type                 -> HRESULT put_Name(Type value)
//   METHODn  Name, Result, (Type, ArgName) x n, n = 0..6
//                                       -> HRESULT Name(Type ArgName..., Result* result)
// Result VOID: the method has no result argument. Types: I2 I4 I8 UI1 UI2 UI4 R4 R8 BOOL
// (VARIANT_BOOL) BSTR DISPATCH UNKNOWN VARIANT, and for results only OBJECT(Interface):
// a pointer to a dual interface (derived from IDispatch), VT_DISPATCH to scripts. An
// object coming in from a script is a DISPATCH: its interface is the target's to ask for.
// Out results are owned by the caller (a BSTR, an interface reference, a VARIANT's
// contents); in-arguments stay the caller's. Optional parameters and defaults are for
// hand-written tables (dispatch.h); the generated ones are all required.

#include "platform/com/dispatch.h"

#include <iterator>

// ---- type tokens ----
#define PGR_DT_IN_I2 SHORT
#define PGR_DT_IN_I4 LONG
#define PGR_DT_IN_I8 LONGLONG
#define PGR_DT_IN_UI1 BYTE
#define PGR_DT_IN_UI2 USHORT
#define PGR_DT_IN_UI4 ULONG
#define PGR_DT_IN_R4 float
#define PGR_DT_IN_R8 double
#define PGR_DT_IN_BOOL VARIANT_BOOL
#define PGR_DT_IN_BSTR BSTR
#define PGR_DT_IN_DISPATCH IDispatch*
#define PGR_DT_IN_UNKNOWN IUnknown*
#define PGR_DT_IN_VARIANT VARIANT
#define PGR_DT_VT_I2 VT_I2
#define PGR_DT_VT_I4 VT_I4
#define PGR_DT_VT_I8 VT_I8
#define PGR_DT_VT_UI1 VT_UI1
#define PGR_DT_VT_UI2 VT_UI2
#define PGR_DT_VT_UI4 VT_UI4
#define PGR_DT_VT_R4 VT_R4
#define PGR_DT_VT_R8 VT_R8
#define PGR_DT_VT_BOOL VT_BOOL
#define PGR_DT_VT_BSTR VT_BSTR
#define PGR_DT_VT_DISPATCH VT_DISPATCH
#define PGR_DT_VT_UNKNOWN VT_UNKNOWN
#define PGR_DT_VT_VARIANT VT_VARIANT
#define PGR_DT_ARG_I2(a, i) (a).I2(i)
#define PGR_DT_ARG_I4(a, i) (a).I4(i)
#define PGR_DT_ARG_I8(a, i) (a).I8(i)
#define PGR_DT_ARG_UI1(a, i) (a).UI1(i)
#define PGR_DT_ARG_UI2(a, i) (a).UI2(i)
#define PGR_DT_ARG_UI4(a, i) (a).UI4(i)
#define PGR_DT_ARG_R4(a, i) (a).R4(i)
#define PGR_DT_ARG_R8(a, i) (a).R8(i)
#define PGR_DT_ARG_BOOL(a, i) (a).Bool(i)
#define PGR_DT_ARG_BSTR(a, i) (a).Bstr(i)
#define PGR_DT_ARG_DISPATCH(a, i) (a).Dispatch(i)
#define PGR_DT_ARG_UNKNOWN(a, i) (a).Unknown(i)
#define PGR_DT_ARG_VARIANT(a, i) (a).Variant(i)
#define PGR_DT_RET_I2(a, v) (a).ReturnI2(v)
#define PGR_DT_RET_I4(a, v) (a).ReturnI4(v)
#define PGR_DT_RET_I8(a, v) (a).ReturnI8(v)
#define PGR_DT_RET_UI1(a, v) (a).ReturnUI1(v)
#define PGR_DT_RET_UI2(a, v) (a).ReturnUI2(v)
#define PGR_DT_RET_UI4(a, v) (a).ReturnUI4(v)
#define PGR_DT_RET_R4(a, v) (a).ReturnR4(v)
#define PGR_DT_RET_R8(a, v) (a).ReturnR8(v)
#define PGR_DT_RET_BOOL(a, v) (a).ReturnBool(v)
#define PGR_DT_RET_BSTR(a, v) (a).ReturnBstr(v)
#define PGR_DT_RET_DISPATCH(a, v) (a).ReturnDispatch(v)
#define PGR_DT_RET_UNKNOWN(a, v) (a).ReturnUnknown(v)
#define PGR_DT_RET_VARIANT(a, v) (a).ReturnVariant(v)
// Result arguments: none for VOID.
#define PGR_DT_RESULT0_VOID
#define PGR_DT_RESULTN_VOID
#define PGR_DT_LOCAL_VOID int
#define PGR_DT_PASS0_VOID(r)
#define PGR_DT_PASSN_VOID(r)
#define PGR_DT_RETURN_VOID(a, r) (void)(r)
#define PGR_DT_RESULT0_I2 SHORT* result
#define PGR_DT_RESULTN_I2 , SHORT* result
#define PGR_DT_LOCAL_I2 SHORT
#define PGR_DT_PASS0_I2(r) &r
#define PGR_DT_PASSN_I2(r) , &r
#define PGR_DT_RETURN_I2(a, r) PGR_DT_RET_I2(a, r)
#define PGR_DT_RESULT0_I4 LONG* result
#define PGR_DT_RESULTN_I4 , LONG* result
#define PGR_DT_LOCAL_I4 LONG
#define PGR_DT_PASS0_I4(r) &r
#define PGR_DT_PASSN_I4(r) , &r
#define PGR_DT_RETURN_I4(a, r) PGR_DT_RET_I4(a, r)
#define PGR_DT_RESULT0_I8 LONGLONG* result
#define PGR_DT_RESULTN_I8 , LONGLONG* result
#define PGR_DT_LOCAL_I8 LONGLONG
#define PGR_DT_PASS0_I8(r) &r
#define PGR_DT_PASSN_I8(r) , &r
#define PGR_DT_RETURN_I8(a, r) PGR_DT_RET_I8(a, r)
#define PGR_DT_RESULT0_UI1 BYTE* result
#define PGR_DT_RESULTN_UI1 , BYTE* result
#define PGR_DT_LOCAL_UI1 BYTE
#define PGR_DT_PASS0_UI1(r) &r
#define PGR_DT_PASSN_UI1(r) , &r
#define PGR_DT_RETURN_UI1(a, r) PGR_DT_RET_UI1(a, r)
#define PGR_DT_RESULT0_UI2 USHORT* result
#define PGR_DT_RESULTN_UI2 , USHORT* result
#define PGR_DT_LOCAL_UI2 USHORT
#define PGR_DT_PASS0_UI2(r) &r
#define PGR_DT_PASSN_UI2(r) , &r
#define PGR_DT_RETURN_UI2(a, r) PGR_DT_RET_UI2(a, r)
#define PGR_DT_RESULT0_UI4 ULONG* result
#define PGR_DT_RESULTN_UI4 , ULONG* result
#define PGR_DT_LOCAL_UI4 ULONG
#define PGR_DT_PASS0_UI4(r) &r
#define PGR_DT_PASSN_UI4(r) , &r
#define PGR_DT_RETURN_UI4(a, r) PGR_DT_RET_UI4(a, r)
#define PGR_DT_RESULT0_R4 float* result
#define PGR_DT_RESULTN_R4 , float* result
#define PGR_DT_LOCAL_R4 float
#define PGR_DT_PASS0_R4(r) &r
#define PGR_DT_PASSN_R4(r) , &r
#define PGR_DT_RETURN_R4(a, r) PGR_DT_RET_R4(a, r)
#define PGR_DT_RESULT0_R8 double* result
#define PGR_DT_RESULTN_R8 , double* result
#define PGR_DT_LOCAL_R8 double
#define PGR_DT_PASS0_R8(r) &r
#define PGR_DT_PASSN_R8(r) , &r
#define PGR_DT_RETURN_R8(a, r) PGR_DT_RET_R8(a, r)
#define PGR_DT_RESULT0_BOOL VARIANT_BOOL* result
#define PGR_DT_RESULTN_BOOL , VARIANT_BOOL* result
#define PGR_DT_LOCAL_BOOL VARIANT_BOOL
#define PGR_DT_PASS0_BOOL(r) &r
#define PGR_DT_PASSN_BOOL(r) , &r
#define PGR_DT_RETURN_BOOL(a, r) PGR_DT_RET_BOOL(a, r)
#define PGR_DT_RESULT0_BSTR BSTR* result
#define PGR_DT_RESULTN_BSTR , BSTR* result
#define PGR_DT_LOCAL_BSTR BSTR
#define PGR_DT_PASS0_BSTR(r) &r
#define PGR_DT_PASSN_BSTR(r) , &r
#define PGR_DT_RETURN_BSTR(a, r) PGR_DT_RET_BSTR(a, r)
#define PGR_DT_RESULT0_DISPATCH IDispatch** result
#define PGR_DT_RESULTN_DISPATCH , IDispatch** result
#define PGR_DT_LOCAL_DISPATCH IDispatch*
#define PGR_DT_PASS0_DISPATCH(r) &r
#define PGR_DT_PASSN_DISPATCH(r) , &r
#define PGR_DT_RETURN_DISPATCH(a, r) PGR_DT_RET_DISPATCH(a, r)
#define PGR_DT_RESULT0_UNKNOWN IUnknown** result
#define PGR_DT_RESULTN_UNKNOWN , IUnknown** result
#define PGR_DT_LOCAL_UNKNOWN IUnknown*
#define PGR_DT_PASS0_UNKNOWN(r) &r
#define PGR_DT_PASSN_UNKNOWN(r) , &r
#define PGR_DT_RETURN_UNKNOWN(a, r) PGR_DT_RET_UNKNOWN(a, r)
#define PGR_DT_RESULT0_VARIANT VARIANT* result
#define PGR_DT_RESULTN_VARIANT , VARIANT* result
#define PGR_DT_LOCAL_VARIANT VARIANT
#define PGR_DT_PASS0_VARIANT(r) &r
#define PGR_DT_PASSN_VARIANT(r) , &r
#define PGR_DT_RETURN_VARIANT(a, r) PGR_DT_RET_VARIANT(a, r)

// OBJECT(I): the token pastes into a macro that takes the interface, so each use below
// expands to the interface's pointer type or to the helper that then takes the arguments.
#define PGR_DT_IN_OBJECT(I) I*
#define PGR_DT_VT_OBJECT(I) VT_DISPATCH
#define PGR_DT_RET_OBJECT(I) PGR_DT_RET_OBJECT_IMPL
#define PGR_DT_RET_OBJECT_IMPL(a, v) (a).ReturnDispatch(v)
#define PGR_DT_RESULT0_OBJECT(I) I** result
#define PGR_DT_RESULTN_OBJECT(I) , I** result
#define PGR_DT_LOCAL_OBJECT(I) I*
#define PGR_DT_PASS0_OBJECT(I) PGR_DT_PASS0_POINTER
#define PGR_DT_PASS0_POINTER(r) &r
#define PGR_DT_PASSN_OBJECT(I) PGR_DT_PASSN_POINTER
#define PGR_DT_PASSN_POINTER(r) , &r
#define PGR_DT_RETURN_OBJECT(I) PGR_DT_RET_OBJECT_IMPL
#define PGR_DISP_VT_RESULT_OBJECT(I) VT_DISPATCH

// ---- slots ----
#define PGR_DISP_SLOTS(LIST) LIST(PGR_DISP_SLOT_)
#define PGR_DISP_SLOT_(kind, ...) PGR_DISP_SLOT_##kind(__VA_ARGS__)
#define PGR_DISP_SLOT_GET(id, tag, N, T) virtual HRESULT get_##N(PGR_DT_IN_##T* value) = 0;
#define PGR_DISP_SLOT_PUT(id, tag, N, T) virtual HRESULT put_##N(PGR_DT_IN_##T value) = 0;
#define PGR_DISP_SLOT_METHOD0(id, tag, N, R) virtual HRESULT N(PGR_DT_RESULT0_##R) = 0;
#define PGR_DISP_SLOT_METHOD1(id, tag, N, R, T1, N1) \
  virtual HRESULT N(PGR_DT_IN_##T1 N1 PGR_DT_RESULTN_##R) = 0;
#define PGR_DISP_SLOT_METHOD2(id, tag, N, R, T1, N1, T2, N2) \
  virtual HRESULT N(PGR_DT_IN_##T1 N1, PGR_DT_IN_##T2 N2 PGR_DT_RESULTN_##R) = 0;
#define PGR_DISP_SLOT_METHOD3(id, tag, N, R, T1, N1, T2, N2, T3, N3) \
  virtual HRESULT N(PGR_DT_IN_##T1 N1, PGR_DT_IN_##T2 N2, PGR_DT_IN_##T3 N3 PGR_DT_RESULTN_##R) = 0;
#define PGR_DISP_SLOT_METHOD4(id, tag, N, R, T1, N1, T2, N2, T3, N3, T4, N4) \
  virtual HRESULT N(PGR_DT_IN_##T1 N1, PGR_DT_IN_##T2 N2, PGR_DT_IN_##T3 N3, PGR_DT_IN_##T4 N4 PGR_DT_RESULTN_##R) = 0;
#define PGR_DISP_SLOT_METHOD5(id, tag, N, R, T1, N1, T2, N2, T3, N3, T4, N4, T5, N5) \
  virtual HRESULT N(PGR_DT_IN_##T1 N1, PGR_DT_IN_##T2 N2, PGR_DT_IN_##T3 N3, PGR_DT_IN_##T4 N4, PGR_DT_IN_##T5 N5 PGR_DT_RESULTN_##R) = 0;
#define PGR_DISP_SLOT_METHOD6(id, tag, N, R, T1, N1, T2, N2, T3, N3, T4, N4, T5, N5, T6, N6) \
  virtual HRESULT N(PGR_DT_IN_##T1 N1, PGR_DT_IN_##T2 N2, PGR_DT_IN_##T3 N3, PGR_DT_IN_##T4 N4, PGR_DT_IN_##T5 N5, PGR_DT_IN_##T6 N6 PGR_DT_RESULTN_##R) = 0;

// ---- call targets ----
#define PGR_DISP_THUNK_(kind, ...) PGR_DISP_THUNK_##kind(__VA_ARGS__)
#define PGR_DISP_THUNK_GET(id, tag, N, T)                                   \
  static HRESULT get_##N(void* o, ::pgr::com::DispArgs& a) {               \
    PGR_DT_IN_##T v{};                                                      \
    const HRESULT hr = static_cast<Face*>(o)->get_##N(&v);                  \
    if (SUCCEEDED(hr)) PGR_DT_RET_##T(a, v);                                \
    return hr;                                                              \
  }
#define PGR_DISP_THUNK_PUT(id, tag, N, T)                                   \
  static HRESULT put_##N(void* o, ::pgr::com::DispArgs& a) {               \
    return static_cast<Face*>(o)->put_##N(PGR_DT_ARG_##T(a, 0));           \
  }
#define PGR_DISP_THUNK_METHOD0(id, tag, N, R) \
  static HRESULT N(void* o, ::pgr::com::DispArgs& a) { \
    [[maybe_unused]] PGR_DT_LOCAL_##R r{}; \
    (void)a; \
    const HRESULT hr = static_cast<Face*>(o)->N( PGR_DT_PASS0_##R(r)); \
    if (SUCCEEDED(hr)) PGR_DT_RETURN_##R(a, r); \
    return hr; \
  }
#define PGR_DISP_THUNK_METHOD1(id, tag, N, R, T1, N1) \
  static HRESULT N(void* o, ::pgr::com::DispArgs& a) { \
    [[maybe_unused]] PGR_DT_LOCAL_##R r{}; \
    (void)a; \
    const HRESULT hr = static_cast<Face*>(o)->N(PGR_DT_ARG_##T1(a, 0) PGR_DT_PASSN_##R(r)); \
    if (SUCCEEDED(hr)) PGR_DT_RETURN_##R(a, r); \
    return hr; \
  }
#define PGR_DISP_THUNK_METHOD2(id, tag, N, R, T1, N1, T2, N2) \
  static HRESULT N(void* o, ::pgr::com::DispArgs& a) { \
    [[maybe_unused]] PGR_DT_LOCAL_##R r{}; \
    (void)a; \
    const HRESULT hr = static_cast<Face*>(o)->N(PGR_DT_ARG_##T1(a, 0), PGR_DT_ARG_##T2(a, 1) PGR_DT_PASSN_##R(r)); \
    if (SUCCEEDED(hr)) PGR_DT_RETURN_##R(a, r); \
    return hr; \
  }
#define PGR_DISP_THUNK_METHOD3(id, tag, N, R, T1, N1, T2, N2, T3, N3) \
  static HRESULT N(void* o, ::pgr::com::DispArgs& a) { \
    [[maybe_unused]] PGR_DT_LOCAL_##R r{}; \
    (void)a; \
    const HRESULT hr = static_cast<Face*>(o)->N(PGR_DT_ARG_##T1(a, 0), PGR_DT_ARG_##T2(a, 1), PGR_DT_ARG_##T3(a, 2) PGR_DT_PASSN_##R(r)); \
    if (SUCCEEDED(hr)) PGR_DT_RETURN_##R(a, r); \
    return hr; \
  }
#define PGR_DISP_THUNK_METHOD4(id, tag, N, R, T1, N1, T2, N2, T3, N3, T4, N4) \
  static HRESULT N(void* o, ::pgr::com::DispArgs& a) { \
    [[maybe_unused]] PGR_DT_LOCAL_##R r{}; \
    (void)a; \
    const HRESULT hr = static_cast<Face*>(o)->N(PGR_DT_ARG_##T1(a, 0), PGR_DT_ARG_##T2(a, 1), PGR_DT_ARG_##T3(a, 2), PGR_DT_ARG_##T4(a, 3) PGR_DT_PASSN_##R(r)); \
    if (SUCCEEDED(hr)) PGR_DT_RETURN_##R(a, r); \
    return hr; \
  }
#define PGR_DISP_THUNK_METHOD5(id, tag, N, R, T1, N1, T2, N2, T3, N3, T4, N4, T5, N5) \
  static HRESULT N(void* o, ::pgr::com::DispArgs& a) { \
    [[maybe_unused]] PGR_DT_LOCAL_##R r{}; \
    (void)a; \
    const HRESULT hr = static_cast<Face*>(o)->N(PGR_DT_ARG_##T1(a, 0), PGR_DT_ARG_##T2(a, 1), PGR_DT_ARG_##T3(a, 2), PGR_DT_ARG_##T4(a, 3), PGR_DT_ARG_##T5(a, 4) PGR_DT_PASSN_##R(r)); \
    if (SUCCEEDED(hr)) PGR_DT_RETURN_##R(a, r); \
    return hr; \
  }
#define PGR_DISP_THUNK_METHOD6(id, tag, N, R, T1, N1, T2, N2, T3, N3, T4, N4, T5, N5, T6, N6) \
  static HRESULT N(void* o, ::pgr::com::DispArgs& a) { \
    [[maybe_unused]] PGR_DT_LOCAL_##R r{}; \
    (void)a; \
    const HRESULT hr = static_cast<Face*>(o)->N(PGR_DT_ARG_##T1(a, 0), PGR_DT_ARG_##T2(a, 1), PGR_DT_ARG_##T3(a, 2), PGR_DT_ARG_##T4(a, 3), PGR_DT_ARG_##T5(a, 4), PGR_DT_ARG_##T6(a, 5) PGR_DT_PASSN_##R(r)); \
    if (SUCCEEDED(hr)) PGR_DT_RETURN_##R(a, r); \
    return hr; \
  }

// ---- table rows ----
#define PGR_DISP_ROW_(kind, ...) PGR_DISP_ROW_##kind(__VA_ARGS__)
#define PGR_DISP_VT_RESULT_VOID VT_EMPTY
#define PGR_DISP_VT_RESULT_I2 VT_I2
#define PGR_DISP_VT_RESULT_I4 VT_I4
#define PGR_DISP_VT_RESULT_I8 VT_I8
#define PGR_DISP_VT_RESULT_UI1 VT_UI1
#define PGR_DISP_VT_RESULT_UI2 VT_UI2
#define PGR_DISP_VT_RESULT_UI4 VT_UI4
#define PGR_DISP_VT_RESULT_R4 VT_R4
#define PGR_DISP_VT_RESULT_R8 VT_R8
#define PGR_DISP_VT_RESULT_BOOL VT_BOOL
#define PGR_DISP_VT_RESULT_BSTR VT_BSTR
#define PGR_DISP_VT_RESULT_DISPATCH VT_DISPATCH
#define PGR_DISP_VT_RESULT_UNKNOWN VT_UNKNOWN
#define PGR_DISP_VT_RESULT_VARIANT VT_VARIANT
#define PGR_DISP_ROW_GET(id, tag, N, T) \
  {id, u"" #N, DISPATCH_PROPERTYGET, PGR_DT_VT_##T, &get_##N, tag, 0, {}},
#define PGR_DISP_ROW_PUT(id, tag, N, T) \
  {id, u"" #N, DISPATCH_PROPERTYPUT, VT_EMPTY, &put_##N, tag, 1, {{PGR_DT_VT_##T, 0, u"" #N}}},
#define PGR_DISP_ROW_METHOD0(id, tag, N, R) \
  {id, u"" #N, DISPATCH_METHOD, PGR_DISP_VT_RESULT_##R, &N, tag, 0, {}},
#define PGR_DISP_ROW_METHOD1(id, tag, N, R, T1, N1) \
  {id, u"" #N, DISPATCH_METHOD, PGR_DISP_VT_RESULT_##R, &N, tag, 1, {{PGR_DT_VT_##T1, 0, u"" #N1}}},
#define PGR_DISP_ROW_METHOD2(id, tag, N, R, T1, N1, T2, N2) \
  {id, u"" #N, DISPATCH_METHOD, PGR_DISP_VT_RESULT_##R, &N, tag, 2, {{PGR_DT_VT_##T1, 0, u"" #N1}, {PGR_DT_VT_##T2, 0, u"" #N2}}},
#define PGR_DISP_ROW_METHOD3(id, tag, N, R, T1, N1, T2, N2, T3, N3) \
  {id, u"" #N, DISPATCH_METHOD, PGR_DISP_VT_RESULT_##R, &N, tag, 3, {{PGR_DT_VT_##T1, 0, u"" #N1}, {PGR_DT_VT_##T2, 0, u"" #N2}, {PGR_DT_VT_##T3, 0, u"" #N3}}},
#define PGR_DISP_ROW_METHOD4(id, tag, N, R, T1, N1, T2, N2, T3, N3, T4, N4) \
  {id, u"" #N, DISPATCH_METHOD, PGR_DISP_VT_RESULT_##R, &N, tag, 4, {{PGR_DT_VT_##T1, 0, u"" #N1}, {PGR_DT_VT_##T2, 0, u"" #N2}, {PGR_DT_VT_##T3, 0, u"" #N3}, {PGR_DT_VT_##T4, 0, u"" #N4}}},
#define PGR_DISP_ROW_METHOD5(id, tag, N, R, T1, N1, T2, N2, T3, N3, T4, N4, T5, N5) \
  {id, u"" #N, DISPATCH_METHOD, PGR_DISP_VT_RESULT_##R, &N, tag, 5, {{PGR_DT_VT_##T1, 0, u"" #N1}, {PGR_DT_VT_##T2, 0, u"" #N2}, {PGR_DT_VT_##T3, 0, u"" #N3}, {PGR_DT_VT_##T4, 0, u"" #N4}, {PGR_DT_VT_##T5, 0, u"" #N5}}},
#define PGR_DISP_ROW_METHOD6(id, tag, N, R, T1, N1, T2, N2, T3, N3, T4, N4, T5, N5, T6, N6) \
  {id, u"" #N, DISPATCH_METHOD, PGR_DISP_VT_RESULT_##R, &N, tag, 6, {{PGR_DT_VT_##T1, 0, u"" #N1}, {PGR_DT_VT_##T2, 0, u"" #N2}, {PGR_DT_VT_##T3, 0, u"" #N3}, {PGR_DT_VT_##T4, 0, u"" #N4}, {PGR_DT_VT_##T5, 0, u"" #N5}, {PGR_DT_VT_##T6, 0, u"" #N6}}},

// A struct `Name` with the call targets, the rows (Name::kMembers, in list order) and the
// table (Name::Table()). Invoke's object pointer must be a FACE*.
#define PGR_DISP_TABLE(Name, FACE, LIST)                                              \
  struct Name {                                                                       \
    using Face = FACE;                                                                \
    LIST(PGR_DISP_THUNK_)                                                             \
    static constexpr ::pgr::com::DispMember kMembers[] = {LIST(PGR_DISP_ROW_)};       \
    static const ::pgr::com::DispatchTable& Table() {                                 \
      static const ::pgr::com::DispatchTable table(kMembers, std::size(kMembers));    \
      return table;                                                                   \
    }                                                                                 \
  };

// IDispatch's four members for a class body whose dispatch face is TABLE::Face, served
// from TABLE (a PGR_DISP_TABLE). There is no type information: GetTypeInfoCount answers 0
// and GetTypeInfo DISP_E_BADINDEX.
#define PGR_DISP_IDISPATCH_MEMBERS(TABLE)                                                  \
  HRESULT GetTypeInfoCount(UINT* infoCount) override {                                     \
    if (infoCount == nullptr) return E_POINTER;                                            \
    *infoCount = 0;                                                                        \
    return S_OK;                                                                           \
  }                                                                                        \
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {                             \
    if (info != nullptr) *info = nullptr;                                                  \
    return DISP_E_BADINDEX;                                                                \
  }                                                                                        \
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT nameCount, LCID lcid,            \
                        DISPID* ids) override {                                            \
    return TABLE::Table().GetIDsOfNames(iid, names, nameCount, lcid, ids);                 \
  }                                                                                        \
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,         \
                 VARIANT* result, EXCEPINFO* exception, UINT* argError) override {         \
    return TABLE::Table().Invoke(static_cast<TABLE::Face*>(this), id, iid, lcid, flags,    \
                                 params, result, exception, argError);                     \
  }
