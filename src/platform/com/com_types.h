#pragma once
// BSTR, VARIANT and IDispatch: the automation types that scripts and containers pass.
//
// A BSTR points at UTF-16 text that follows a 32-bit byte length and ends with a zero
// character not counted in the length; the text may hold zeros of its own. A null BSTR
// means the empty text everywhere.

#include "platform/com/com_base.h"

#include <string_view>

using BSTR = OLECHAR*;
using VARTYPE = WORD;
using VARIANT_BOOL = SHORT;
using DATE = double;
using DISPID = LONG;
using MEMBERID = DISPID;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// ---- BSTR ----------------------------------------------------------------------------------

// Null text gives a null BSTR. Null on allocation failure.
PGR_COM_API BSTR SysAllocString(const OLECHAR* text);
// `length` characters; null text leaves them zero. Null when the byte length would not
// fit in 32 bits or memory runs out.
PGR_COM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `bytes` bytes (odd counts allowed), followed by a zero character.
PGR_COM_API BSTR SysAllocStringByteLen(const char* bytes, UINT length);
// Replace *bstr by a copy of `text` (null text: an empty string); the old string is freed
// only after the copy succeeded, so `text` may point into it. FALSE on failure, *bstr kept.
PGR_COM_API INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
PGR_COM_API INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
PGR_COM_API void SysFreeString(BSTR bstr);
// Characters (byte length / 2); 0 for a null BSTR.
PGR_COM_API UINT SysStringLen(BSTR bstr);
PGR_COM_API UINT SysStringByteLen(BSTR bstr);

namespace pgr::com {
// The whole text, embedded zeros included; empty for null.
PGR_COM_API std::u16string_view BstrView(BSTR bstr);
// A new BSTR of the text (null only when memory runs out).
PGR_COM_API BSTR BstrFrom(std::u16string_view text);

// Owns one BSTR.
class PGR_COM_API Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text);
  // Takes ownership.
  static Bstr Attach(BSTR bstr);
  Bstr(const Bstr& other);
  Bstr(Bstr&& other) noexcept;
  Bstr& operator=(Bstr other) noexcept;
  ~Bstr();
  BSTR get() const { return bstr_; }
  BSTR Detach();
  // For out arguments: frees the current string and returns its slot.
  BSTR* Receive();
  std::u16string_view view() const { return BstrView(bstr_); }
  UINT length() const { return SysStringLen(bstr_); }

 private:
  BSTR bstr_ = nullptr;
};
}  // namespace pgr::com

// ---- VARIANT --------------------------------------------------------------------------------

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// Currency: a 64-bit count of ten-thousandths.
union CY {
  LONGLONG int64;
};

class IDispatch;

// 24 bytes on a 64-bit build, as the platform lays it out: the type, three reserved words,
// then one 8-byte value or pointer. A zero-filled VARIANT is VT_EMPTY.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
    void* recordPair[2];  // room of the record form (value and type pointers) this runtime lacks
  };
};
using VARIANTARG = VARIANT;
static_assert(sizeof(VARIANT) == 24);

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;   // an object's default value is not asked for
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;     // booleans as "True"/"False", not "-1"/"0"
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;

PGR_COM_API void VariantInit(VARIANT* v);
// Frees what the VARIANT owns (a BSTR, an interface reference) and leaves VT_EMPTY. By-
// reference VARIANTs own nothing. DISP_E_BADVARTYPE for a type this runtime does not
// know (arrays, decimals, records), the VARIANT left as it was; E_INVALIDARG for null.
PGR_COM_API HRESULT VariantClear(VARIANT* v);
// Clears dest, then copies src: a new BSTR with the same bytes, an added interface
// reference. By-reference values copy the reference. Copying onto itself does nothing.
PGR_COM_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// The same, but a by-reference source copies the value it refers to.
PGR_COM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src (by-reference sources are read through) to `type` into dest, which may be
// src itself. Numbers convert within range (DISP_E_OVERFLOW outside, fractions round half
// to even); text parses as a number or, for VT_BOOL, as "True"/"False" in any case
// (DISP_E_TYPEMISMATCH when it is neither); VT_EMPTY reads as 0, "" or false; VT_NULL
// converts to nothing else (DISP_E_TYPEMISMATCH); an object gives its default value
// (DISPID_VALUE) unless VARIANT_NOVALUEPROP. On failure dest is left untouched.
PGR_COM_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags,
                                      VARTYPE type);
PGR_COM_API HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid,
                                        USHORT flags, VARTYPE type);

// ---- IDispatch ------------------------------------------------------------------------------

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr DISPID DISPID_EVALUATE = -5;
inline constexpr DISPID DISPID_CONSTRUCTOR = -6;
inline constexpr DISPID DISPID_DESTRUCTOR = -7;
inline constexpr DISPID DISPID_COLLECT = -8;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;
inline constexpr LCID LOCALE_NEUTRAL = 0;

// Arguments in reverse order: the last positional argument in rgvarg[0]; named arguments
// come first, in the order of rgdispidNamedArgs.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

class ITypeInfo;  // type_info.h: described from the member tables

class PGR_COM_INTERFACE IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;

 protected:
  ~IDispatch() = default;
};
using LPDISPATCH = IDispatch*;
