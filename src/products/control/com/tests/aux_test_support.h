#pragma once
// Helpers of the COM faces' tests: an owning reference, property calls through
// IDispatch::Invoke as a script makes them, the virtual slot a member occupies, and a
// text as failure messages can show it.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/com/com_types.h"
#include "platform/com/tests/test_variants.h"

namespace QRavix::aux_test {

template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset() {
    if (p != nullptr) p->Release();
    p = nullptr;
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  T* get() const { return p; }
};

// Owns one VARIANT.
struct Var {
  VARIANT v{};
  Var() = default;
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  ~Var() { VariantClear(&v); }
};

using pgr::com::testing::I4;
using pgr::com::testing::R8;
inline VARIANT Bool(VARIANT_BOOL value) {
  VARIANT v{};
  v.vt = VT_BOOL;
  v.boolVal = value;
  return v;
}
// Borrowed text: the caller keeps the BSTR alive (a pgr::com::Bstr).
inline VARIANT Text(BSTR value) {
  VARIANT v{};
  v.vt = VT_BSTR;
  v.bstrVal = value;
  return v;
}

// The DISPID a script would look the name up as.
inline DISPID IdOf(IDispatch* object, const char16_t* name) {
  std::u16string copy(name);
  LPOLESTR names[1] = {copy.data()};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
}

inline HRESULT InvokeGet(IDispatch* object, DISPID id, VARIANT* result) {
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT,
                        DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, result, nullptr,
                        nullptr);
}

inline HRESULT InvokePut(IDispatch* object, DISPID id, VARIANT value) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  UINT argError = 0;
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                        nullptr, nullptr, &argError);
}

// The text with every character outside ASCII as '?'.
inline std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// The virtual slot of a member function pointer (the Itanium C++ ABI keeps a virtual
// member's vtable byte offset plus one).
template <class M>
std::ptrdiff_t SlotOf(M member) {
  struct Rep {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } rep;
  static_assert(sizeof(M) == sizeof(Rep));
  std::memcpy(&rep, &member, sizeof rep);
  return static_cast<std::ptrdiff_t>((rep.ptr - 1) / sizeof(void*));
}

}  // namespace QRavix::aux_test
