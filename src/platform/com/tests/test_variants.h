#pragma once
// Scalar VARIANTs for the runtime's tests. A text VARIANT owns its BSTR: the test frees it.

#include "platform/com/com_types.h"

#include <string_view>

namespace pgr::com::testing {

inline VARIANT I4(LONG x) {
  VARIANT v{};
  v.vt = VT_I4;
  v.lVal = x;
  return v;
}
inline VARIANT R8(double x) {
  VARIANT v{};
  v.vt = VT_R8;
  v.dblVal = x;
  return v;
}
inline VARIANT Bool(bool b) {
  VARIANT v{};
  v.vt = VT_BOOL;
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
inline VARIANT Str(std::u16string_view s) {
  VARIANT v{};
  v.vt = VT_BSTR;
  v.bstrVal = BstrFrom(s);
  return v;
}

}  // namespace pgr::com::testing
