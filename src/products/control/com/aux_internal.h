#pragma once
// What the auxiliary objects' sources share: the reference counting and module hold every
// object does alike, IDispatch from the object's member table, and text conversions.
// Included by the aux_*.cpp files, and by sabrel_type_lib.cpp for the module hold.

#include <string>
#include <string_view>

#include "products/control/com/aux_objects.h"

namespace QRavix::AuxDetail {

// Counts a live object and holds the module for it.
void ObjectMade();
void ObjectGone();

// Returns a new BSTR of the text through `out`: E_POINTER for a null out, E_OUTOFMEMORY
// when it cannot be allocated (an empty text gives an empty BSTR, not null).
HRESULT ReturnText(std::u16string_view text, BSTR* out);

std::u16string FromUtf8(std::string_view text);

inline VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// Hands a newly made object (null when it could not be made) to the caller with one
// reference.
template <class T>
HRESULT HandOut(T* made, T** out) {
  if (made == nullptr) return E_OUTOFMEMORY;
  made->AddRef();
  *out = made;
  return S_OK;
}

}  // namespace QRavix::AuxDetail

// IUnknown and IDispatch of an auxiliary object class whose interface is `Interface`, id
// `iid`, member list `LIST`. Type information is not kept: GetTypeInfoCount answers 0.
#define SABRIN_AUX_IMPLEMENT(Class, Interface, iid, LIST)                                    \
  namespace {                                                                                \
  PGR_DISP_TABLE(Class##Table, Interface, LIST)                                              \
  }                                                                                          \
  HRESULT Class::QueryInterface(REFIID wanted, void** object) {                              \
    if (object == nullptr) return E_POINTER;                                                 \
    if (wanted == IID_IUnknown || wanted == IID_IDispatch || wanted == (iid)) {              \
      *object = static_cast<Interface*>(this);                                               \
      AddRef();                                                                              \
      return S_OK;                                                                           \
    }                                                                                        \
    *object = nullptr;                                                                       \
    return E_NOINTERFACE;                                                                    \
  }                                                                                          \
  std::string Class::TableProblem() { return Class##Table::Table().Problem(); }             \
  ULONG Class::AddRef() { return ++refs_; }                                                  \
  ULONG Class::Release() {                                                                   \
    const ULONG left = --refs_;                                                              \
    if (left == 0) delete this;                                                              \
    return left;                                                                             \
  }                                                                                          \
  HRESULT Class::GetTypeInfoCount(UINT* count) {                                             \
    if (count == nullptr) return E_POINTER;                                                  \
    *count = 0;                                                                              \
    return S_OK;                                                                             \
  }                                                                                          \
  HRESULT Class::GetTypeInfo(UINT, LCID, ITypeInfo** info) {                                 \
    if (info == nullptr) return E_POINTER;                                                   \
    *info = nullptr;                                                                         \
    return DISP_E_BADINDEX;                                                                  \
  }                                                                                          \
  HRESULT Class::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,          \
                               DISPID* ids) {                                                \
    return Class##Table::Table().GetIDsOfNames(riid, names, count, lcid, ids);               \
  }                                                                                          \
  HRESULT Class::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,   \
                        VARIANT* result, EXCEPINFO* exception, UINT* argError) {             \
    return Class##Table::Table().Invoke(static_cast<Interface*>(this), id, riid, lcid, flags, \
                                        params, result, exception, argError);                \
  }
