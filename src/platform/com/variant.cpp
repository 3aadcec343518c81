/*
 * Clears, copies and converts VARIANT values. A conversion follows a by-reference source to its
 * value, then goes by the pair of types: equal types copy, objects go through QueryInterface or
 * their default property, and scalars and numeric text pass through one intermediate Number that
 * is range-checked as it is stored. The copying and converting functions finish their result in a
 * local VARIANT before they clear the destination, so a failure leaves the destination as it was
 * and it may also be the source. The destination must already hold a valid VARIANT, because its
 * old contents are released.
 */
#include "platform/com/com_types.h"
#include "platform/sys/codepage.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Int = __int128;

// The whole type word is compared, so a type with VT_BYREF or VT_ARRAY set matches no case;
// callers strip VT_BYREF first where a reference is allowed.
bool IsKnownBase(VARTYPE base) {
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_ERROR:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

// A type a VARIANT may carry: a known base, or a reference to one (or to a VARIANT).
// Empty and null have no by-reference form.
bool IsValidType(VARTYPE vt) {
  if ((vt & VT_BYREF) != 0) {
    const VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
    // VT_VARIANT is accepted only behind VT_BYREF: a VARIANT cannot hold another one by value.
    return base == VT_VARIANT || (IsKnownBase(base) && base != VT_EMPTY && base != VT_NULL);
  }
  return IsKnownBase(vt);
}

// The shallow value a by-reference VARIANT points at. E_INVALIDARG for a null reference;
// a reference to a VARIANT is followed once, and that VARIANT must hold a value itself.
HRESULT ReadThrough(const VARIANT& src, VARIANT* out) {
  // The result borrows its string or interface pointer from src or from the variable src refers
  // to. It must go through CopyValue before it is kept, and must not be cleared.
  if ((src.vt & VT_BYREF) == 0) {
    *out = src;
    return S_OK;
  }
  if (src.byref == nullptr) return E_INVALIDARG;
  const VARTYPE base = static_cast<VARTYPE>(src.vt & ~VT_BYREF);
  VARIANT v{};
  v.vt = base;
  switch (base) {
    case VT_VARIANT:
      // Refusing a reference inside the referenced VARIANT ends the walk after one step, so on
      // success the result never carries VT_BYREF.
      if ((src.pvarVal->vt & VT_BYREF) != 0 || !IsValidType(src.pvarVal->vt)) return DISP_E_BADVARTYPE;
      *out = *src.pvarVal;
      return S_OK;
    case VT_I1: v.cVal = *src.pcVal; break;
    case VT_UI1: v.bVal = *src.pbVal; break;
    case VT_I2: v.iVal = *src.piVal; break;
    case VT_UI2: v.uiVal = *src.puiVal; break;
    case VT_BOOL: v.boolVal = *src.pboolVal; break;
    case VT_I4: v.lVal = *src.plVal; break;
    case VT_UI4: v.ulVal = *src.pulVal; break;
    case VT_INT: v.intVal = *src.pintVal; break;
    case VT_UINT: v.uintVal = *src.puintVal; break;
    case VT_ERROR: v.scode = *src.pscode; break;
    case VT_I8: v.llVal = *src.pllVal; break;
    case VT_UI8: v.ullVal = *src.pullVal; break;
    case VT_R4: v.fltVal = *src.pfltVal; break;
    case VT_R8: v.dblVal = *src.pdblVal; break;
    case VT_DATE: v.date = *src.pdate; break;
    case VT_CY: v.cyVal = *src.pcyVal; break;
    case VT_BSTR: v.bstrVal = *src.pbstrVal; break;
    case VT_DISPATCH: v.pdispVal = *src.ppdispVal; break;
    case VT_UNKNOWN: v.punkVal = *src.ppunkVal; break;
    default:
      return DISP_E_BADVARTYPE;
  }
  *out = v;
  return S_OK;
}

// A deep copy of a VARIANT that holds a value (not a reference).
HRESULT CopyValue(const VARIANT& src, VARIANT* dest) {
  // The plain assignment is enough for scalars and null pointers; a non-null string or interface
  // needs its own ownership. dest is written last, so a failed allocation leaves it untouched.
  VARIANT v = src;
  if (src.vt == VT_BSTR && src.bstrVal != nullptr) {
    // Copying by byte length keeps embedded zeros and an odd trailing byte, which a copy up to the
    // terminator would lose.
    v.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src.bstrVal),
                                      SysStringByteLen(src.bstrVal));
    if (v.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if ((src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) && src.punkVal != nullptr) {
    // punkVal also serves VT_DISPATCH: the pointers share the union's storage, and IDispatch
    // begins with IUnknown's methods.
    src.punkVal->AddRef();
  }
  *dest = v;
  return S_OK;
}

// ---- numbers -------------------------------------------------------------------------------

// A value on its way between types: an exact integer, a real, currency ten-thousandths,
// or decimal text kept exact (i / 10^scale, with r its nearest real).
struct Number {
  // The kind decides which fields count: kInt and kCurrency use i, kReal uses r, kDecimal uses i,
  // scale and r. The text "12.50" becomes i = 1250, scale = 2, r = 12.5; currency 12.5 becomes i =
  // 125000.
  enum Kind { kInt, kReal, kCurrency, kDecimal } kind = kInt;
  Int i = 0;
  double r = 0;
  int scale = 0;
};

// 10^n, or 1 when n is zero or less. The largest power that fits in 128 signed bits is 10^38;
// ParseNumber's length limit keeps scales well below that.
Int PowerOfTen(int n) {
  Int p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// VT_BOOL is left out although it is stored as a number: as a target it takes the zero or non-zero
// rule in StoreNumber, not a range check.
bool IsIntegerType(VARTYPE t) {
  switch (t) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// The range is half-open: VT_I1 gives -128 and 128, VT_UI8 gives 0 and 2^64. The 128-bit type
// holds both ends of every range without overflow.
void IntegerRange(VARTYPE t, Int* lo, Int* hiPlusOne) {
  int bits = 32;
  bool isSigned = true;
  switch (t) {
    case VT_I1: bits = 8; break;
    case VT_I2: bits = 16; break;
    case VT_I4: case VT_INT: bits = 32; break;
    case VT_I8: bits = 64; break;
    case VT_UI1: bits = 8; isSigned = false; break;
    case VT_UI2: bits = 16; isSigned = false; break;
    case VT_UI4: case VT_UINT: bits = 32; isSigned = false; break;
    case VT_UI8: bits = 64; isSigned = false; break;
    default: break;
  }
  if (isSigned) {
    *lo = -(Int(1) << (bits - 1));
    *hiPlusOne = Int(1) << (bits - 1);
  } else {
    *lo = 0;
    *hiPlusOne = Int(1) << bits;
  }
}

// Half to even, as automation rounds; false for NaN and infinities.
bool RoundReal(double r, double* out) {
  if (!std::isfinite(r)) return false;
  // floor leaves a fraction from 0 up to 1 for negative values too, so one test serves both signs:
  // 2.5 stays at 2, 3.5 goes to 4, and -2.5 floors to the odd -3 and goes up to -2.
  double whole = std::floor(r);
  const double fraction = r - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  *out = whole;
  return true;
}

// Integer from a rounded real: 2^127 bounds everything this runtime converts to.
bool RealToInt(double r, Int* out) {
  double whole;
  // 1.7e38 lies just under 2^127. The test must come before the cast, since converting a double
  // that does not fit the integer type is undefined.
  if (!RoundReal(r, &whole) || std::fabs(whole) >= 1.7e38) return false;
  *out = static_cast<Int>(whole);
  return true;
}

// value / divisor rounded half to even; divisor > 0.
Int RoundDiv(Int value, Int divisor) {
  Int q = value / divisor;
  Int rem = value % divisor;
  // Division truncates toward zero, so a negative remainder is turned into floor form first. For
  // -25000 / 10000, q = -2 and rem = -5000 become -3 and 5000; the tie with an odd q then gives
  // -2.
  if (rem < 0) {
    rem += divisor;
    q -= 1;
  }
  if (rem * 2 > divisor || (rem * 2 == divisor && (q & 1) != 0)) q += 1;
  return q;
}

// Ties go to the even unit: 25000 (2.5) gives 2 and 35000 (3.5) gives 4.
Int CurrencyToInt(Int ten_thousandths) { return RoundDiv(ten_thousandths, 10000); }

// A decimal answers with the real that strtod read from its text, not with i divided by a power of
// ten, which could round a second time.
double ToReal(const Number& n) {
  switch (n.kind) {
    case Number::kInt: return static_cast<double>(n.i);
    case Number::kReal: return n.r;
    case Number::kCurrency: return static_cast<double>(n.i) / 10000.0;
    case Number::kDecimal: return n.r;
  }
  return 0;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x00A0; }

// The digit's value, or -1 when the character is no digit of this base: '8' is -1 in octal.
int Digit(char16_t c, int base) {
  int v = -1;
  if (c >= u'0' && c <= u'9') v = c - u'0';
  else if (c >= u'a' && c <= u'f') v = c - u'a' + 10;
  else if (c >= u'A' && c <= u'F') v = c - u'A' + 10;
  return v < base ? v : -1;
}

// Text as a number, as the platform's English locale reads it: blanks around, a sign,
// digits with ',' grouping before the point, a fraction, an exponent; or "&H" hex and
// "&O" octal, whose up-to-16-bit and up-to-32-bit forms are two's complement.
bool ParseNumber(std::u16string_view s, Number* out) {
  std::size_t a = 0, b = s.size();
  while (a < b && IsSpace(s[a])) ++a;
  while (b > a && IsSpace(s[b - 1])) --b;
  s = s.substr(a, b - a);
  if (s.empty()) return false;
  // A bare "&H" is too short for this branch; it falls to the decimal reading below and fails
  // there for want of digits.
  if (s.size() > 2 && s[0] == u'&' && (s[1] == u'H' || s[1] == u'h' || s[1] == u'O' || s[1] == u'o')) {
    const int base = (s[1] == u'H' || s[1] == u'h') ? 16 : 8;
    Int v = 0;
    std::size_t bits = 0;
    for (std::size_t i = 2; i < s.size(); ++i) {
      const int d = Digit(s[i], base);
      if (d < 0) return false;
      v = v * base + d;
      // Counts the digits as written, leading zeros included, because the width of the text takes
      // part in choosing the sign.
      bits += base == 16 ? 4 : 3;
      // Checked after each digit, so v stays far from the 128-bit limit however long the text is.
      if (v >> 64 != 0) return false;
    }
    // "&HFFFF" has 16 bits and reads as -1, while "&H0FFFF" has 20 and stays 65535. In the next
    // branch "&H80000000" reads as -2147483648.
    if (v < (Int(1) << 16) && bits <= 16) {
      if (v >= (Int(1) << 15)) v -= Int(1) << 16;
    } else if (v < (Int(1) << 32)) {
      if (v >= (Int(1) << 31)) v -= Int(1) << 32;
    } else if (v >= (Int(1) << 63)) {
      v -= Int(1) << 64;
    }
    out->kind = Number::kInt;
    out->i = v;
    return true;
  }
  std::string plain;  // digits, point and exponent for strtod
  std::size_t i = 0;
  if (s[i] == u'+' || s[i] == u'-') plain.push_back(static_cast<char>(s[i++]));
  bool digits = false, real = false;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= u'0' && c <= u'9') {
      plain.push_back(static_cast<char>(c));
      // A comma needs a digit before it, but group lengths are not checked: "1,23" reads as 123.
      digits = true;
    } else if (c == u',' && digits && !real) {
      continue;  // grouping
    } else {
      break;
    }
  }
  if (i < s.size() && s[i] == u'.') {
    real = true;
    plain.push_back('.');
    for (++i; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
      plain.push_back(static_cast<char>(s[i]));
      digits = true;
    }
  }
  // Digits on either side of the point will do, so ".5" and "5." are numbers; a lone sign or point
  // is not.
  if (!digits) return false;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    real = true;
    plain.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) plain.push_back(static_cast<char>(s[i++]));
    bool expDigits = false;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
      plain.push_back(static_cast<char>(s[i]));
      expDigits = true;
    }
    // An exponent mark must be followed by digits: "1e" and "1e+" are refused.
    if (!expDigits) return false;
  }
  // Anything left over makes the whole text invalid; no leading part is accepted, so "12abc"
  // fails.
  if (i != s.size()) return false;
  const bool negative = plain[0] == '-';
  const std::size_t first = (plain[0] == '-' || plain[0] == '+') ? 1 : 0;
  const bool exponent = plain.find('e') != std::string::npos;
  // At most 31 characters keep the digits exact: v stays below 10^31, and the later scaling by
  // 10^4 for currency stays below 10^35, within 128 bits. Longer texts and those with an exponent
  // become a double.
  if (!exponent && plain.size() - first <= 31) {
    Int v = 0;
    int scale = 0;
    bool fraction = false;
    for (std::size_t k = first; k < plain.size(); ++k) {
      if (plain[k] == '.') {
        fraction = true;
        continue;
      }
      // For "-1,234.50" plain is "-1234.50": v ends at 123450 with scale 2, and the sign is
      // applied afterwards, giving i = -123450.
      v = v * 10 + (plain[k] - '0');
      if (fraction) ++scale;
    }
    out->i = negative ? -v : v;
    if (!real) {
      out->kind = Number::kInt;
      return true;
    }
    out->kind = Number::kDecimal;
    out->scale = scale;
    out->r = std::strtod(plain.c_str(), nullptr);
    return true;
  }
  out->kind = Number::kReal;
  out->r = std::strtod(plain.c_str(), nullptr);  // overflow gives an infinity: out of range later
  return true;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return pgr::sys::WinCompareNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

std::u16string Widen(const char* text) {
  std::u16string s;
  while (*text != 0) s.push_back(static_cast<char16_t>(*text++));
  return s;
}

std::u16string IntText(Int v) {
  if (v == 0) return u"0";
  std::u16string s;
  const bool negative = v < 0;
  // Only values of up to 64 bits get here: negating the lowest 128-bit value never happens.
  Int m = negative ? -v : v;
  // Digits come out lowest first, so each goes in at the front. Zero would produce none, which is
  // why it is answered above.
  while (m > 0) {
    s.insert(s.begin(), static_cast<char16_t>(u'0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  if (negative) s.insert(s.begin(), u'-');
  return s;
}

std::u16string RealText(double r, int digits) {
  char buffer[64];
  // %G drops trailing zeros and turns to exponent form for very large or small values: with 15
  // digits 0.5 gives "0.5" and 1e20 gives "1E+20".
  std::snprintf(buffer, sizeof buffer, "%.*G", digits, r);
  return Widen(buffer);
}

std::u16string CurrencyText(Int v) {
  std::u16string s = IntText(v / 10000);
  Int frac = v % 10000;
  if (frac == 0) return s;
  if (frac < 0) {
    frac = -frac;
    // The whole part of a value between -1 and 0 is 0 and has lost its sign, so it is put back
    // here: -5000 becomes "-0.5".
    if (v > -10000) s = u"-0";
  }
  std::u16string f;
  // Always four digits, so leading zeros of the fraction survive: 50 gives "0050", then loses its
  // trailing zero and reads "0.005".
  for (int k = 0; k < 4; ++k) {
    f.insert(f.begin(), static_cast<char16_t>(u'0' + static_cast<int>(frac % 10)));
    frac /= 10;
  }
  while (!f.empty() && f.back() == u'0') f.pop_back();
  return s + u"." + f;
}

// The number a plain (not by-reference) scalar holds. False for non-numeric types.
bool NumberOf(const VARIANT& v, Number* n) {
  // Strings, objects, null and error values return false; kind has been set by then, so n means
  // something only after true. A true boolean yields the stored -1, and currency stays in
  // ten-thousandths.
  n->kind = Number::kInt;
  switch (v.vt) {
    case VT_EMPTY: n->i = 0; return true;
    case VT_I1: n->i = v.cVal; return true;
    case VT_UI1: n->i = v.bVal; return true;
    case VT_I2: n->i = v.iVal; return true;
    case VT_UI2: n->i = v.uiVal; return true;
    case VT_BOOL: n->i = v.boolVal; return true;
    case VT_I4: n->i = v.lVal; return true;
    case VT_UI4: n->i = v.ulVal; return true;
    case VT_INT: n->i = v.intVal; return true;
    case VT_UINT: n->i = v.uintVal; return true;
    case VT_I8: n->i = v.llVal; return true;
    case VT_UI8: n->i = v.ullVal; return true;
    case VT_R4: n->kind = Number::kReal; n->r = v.fltVal; return true;
    case VT_R8: n->kind = Number::kReal; n->r = v.dblVal; return true;
    case VT_DATE: n->kind = Number::kReal; n->r = v.date; return true;
    case VT_CY: n->kind = Number::kCurrency; n->i = v.cyVal.int64; return true;
    default: return false;
  }
}

HRESULT StoreInteger(Int value, VARTYPE type, VARIANT* out) {
  Int lo, hiPlusOne;
  IntegerRange(type, &lo, &hiPlusOne);
  // Must precede the casts below, which would silently drop high bits: 300 for VT_UI1 is an
  // overflow, not 44.
  if (value < lo || value >= hiPlusOne) return DISP_E_OVERFLOW;
  VARIANT v{};
  v.vt = type;
  switch (type) {
    case VT_I1: v.cVal = static_cast<CHAR>(value); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(value); break;
    case VT_I2: v.iVal = static_cast<SHORT>(value); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(value); break;
    case VT_I4: v.lVal = static_cast<LONG>(value); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(value); break;
    case VT_INT: v.intVal = static_cast<INT>(value); break;
    case VT_UINT: v.uintVal = static_cast<UINT>(value); break;
    case VT_I8: v.llVal = static_cast<LONGLONG>(value); break;
    case VT_UI8: v.ullVal = static_cast<ULONGLONG>(value); break;
    default: return DISP_E_BADVARTYPE;
  }
  *out = v;
  return S_OK;
}

// Dates run from the year 100 to the year 9999.
constexpr double kMinDate = -657434.0;
// Exclusive: the first day after 31 December 9999, so every time on that last day still passes.
constexpr double kMaxDate = 2958466.0;

HRESULT StoreNumber(const Number& n, VARTYPE type, VARIANT* out) {
  if (IsIntegerType(type)) {
    Int value = 0;
    switch (n.kind) {
      case Number::kInt: value = n.i; break;
      case Number::kCurrency: value = CurrencyToInt(n.i); break;
      // Rounds from the exact digits: "2.5" is 25 / 10 and gives 2, "3.5" gives 4.
      case Number::kDecimal: value = RoundDiv(n.i, PowerOfTen(n.scale)); break;
      case Number::kReal:
        if (!RealToInt(n.r, &value)) return DISP_E_OVERFLOW;
        break;
    }
    return StoreInteger(value, type, out);
  }
  VARIANT v{};
  v.vt = type;
  switch (type) {
    case VT_R4: {
      const double r = ToReal(n);
      if (std::isfinite(r) && std::fabs(r) > FLT_MAX) return DISP_E_OVERFLOW;
      v.fltVal = static_cast<float>(r);
      break;
    }
    case VT_R8:
      v.dblVal = ToReal(n);
      break;
    case VT_DATE: {
      const double r = ToReal(n);
      // The day before kMinDate is the open bound because a negative date's fraction is a time of
      // the same day: -657434.75 is 18:00 on the first day. Writing the test as a negated range
      // also refuses NaN.
      if (!(r > kMinDate - 1 && r < kMaxDate)) return DISP_E_OVERFLOW;
      v.date = r;
      break;
    }
    case VT_CY: {
      Int value = 0;
      if (n.kind == Number::kCurrency) {
        value = n.i;
      } else if (n.kind == Number::kDecimal) {
        // Up to four decimals scale up without loss: "12.5" is 125 * 1000 = 125000. With more, the
        // excess is rounded half to even: "1.00015" is 100015 / 10 and gives 10002.
        value = n.scale <= 4 ? n.i * PowerOfTen(4 - n.scale) : RoundDiv(n.i, PowerOfTen(n.scale - 4));
      } else if (n.kind == Number::kInt) {
        value = n.i * 10000;
      } else if (!RealToInt(n.r * 10000.0, &value)) {
        return DISP_E_OVERFLOW;
      }
      if (value < -(Int(1) << 63) || value >= (Int(1) << 63)) return DISP_E_OVERFLOW;
      v.cyVal.int64 = static_cast<LONGLONG>(value);
      break;
    }
    case VT_BOOL: {
      // Nothing is rounded first, so 0.25 is true.
      const bool zero = n.kind == Number::kReal ? n.r == 0 : n.i == 0;  // decimals: exact
      v.boolVal = zero ? VARIANT_FALSE : VARIANT_TRUE;
      break;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
  *out = v;
  return S_OK;
}

HRESULT StoreText(const std::u16string& text, VARIANT* out) {
  VARIANT v{};
  v.vt = VT_BSTR;
  v.bstrVal = pgr::com::BstrFrom(text);
  if (v.bstrVal == nullptr) return E_OUTOFMEMORY;
  *out = v;
  return S_OK;
}

// VT_ERROR is excluded here and let back in by Convert, where it serves only to copy an error
// value to its own type.
bool IsTargetType(VARTYPE t) {
  return t != VT_ERROR && IsKnownBase(t) && (t & (VT_BYREF | VT_ARRAY)) == 0;
}

HRESULT Convert(const VARIANT& srcIn, LCID lcid, USHORT flags, VARTYPE type, VARIANT* out, int depth);

// An object's default value: the property get of DISPID_VALUE.
HRESULT DefaultValue(IDispatch* object, LCID lcid, USHORT flags, VARTYPE type, VARIANT* out,
                     int depth) {
  // The default value may itself be an object, which brings Convert back here one level deeper.
  // The depth limit ends an object that keeps returning itself after five calls.
  if (object == nullptr || (flags & VARIANT_NOVALUEPROP) != 0 || depth > 4) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value{};
  const HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &value,
                                    nullptr, nullptr);
  // Whatever the object's own error was, the caller sees a type mismatch.
  if (FAILED(hr)) {
    VariantClear(&value);
    return DISP_E_TYPEMISMATCH;
  }
  const HRESULT converted = Convert(value, lcid, flags, type, out, depth + 1);
  // Convert has given out its own string or reference, so the fetched value can be released
  // whether the conversion succeeded or not.
  VariantClear(&value);
  return converted;
}

HRESULT Convert(const VARIANT& srcIn, LCID lcid, USHORT flags, VARTYPE type, VARIANT* out, int depth) {
  if (!IsValidType(srcIn.vt)) return DISP_E_BADVARTYPE;
  if (!IsTargetType(type) && type != VT_ERROR) return DISP_E_BADVARTYPE;
  VARIANT src;
  const HRESULT read = ReadThrough(srcIn, &src);
  if (FAILED(read)) return read;

  // Comes before the refusals below, so null, empty and error values still copy to their own type.
  // It also hands over an object as it is, without asking for its default value.
  if (src.vt == type) return CopyValue(src, out);
  // From here on null and error convert to nothing, and nothing converts to null, empty or error.
  // An empty source goes on: it becomes 0, false or empty text.
  if (src.vt == VT_NULL || type == VT_NULL || type == VT_EMPTY || src.vt == VT_ERROR ||
      type == VT_ERROR) {
    return DISP_E_TYPEMISMATCH;
  }

  if (type == VT_DISPATCH || type == VT_UNKNOWN) {
    if (src.vt != VT_DISPATCH && src.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    VARIANT v{};
    v.vt = type;
    // A null pointer skips the query and converts to a null pointer of the target type. Otherwise
    // the reference QueryInterface returns belongs to the result.
    if (src.punkVal != nullptr) {
      const HRESULT hr = src.punkVal->QueryInterface(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                                     reinterpret_cast<void**>(&v.punkVal));
      if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    }
    *out = v;
    return S_OK;
  }
  // Reached only for targets that are not interfaces; an object held as VT_UNKNOWN has no default
  // value to ask for and is refused next.
  if (src.vt == VT_DISPATCH) return DefaultValue(src.pdispVal, lcid, flags, type, out, depth);
  if (src.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;

  if (type == VT_BSTR) {
    switch (src.vt) {
      case VT_EMPTY:
        return StoreText(u"", out);
      case VT_BOOL:
        if ((flags & VARIANT_ALPHABOOL) != 0) return StoreText(src.boolVal ? u"True" : u"False", out);
        return StoreText(src.boolVal ? u"-1" : u"0", out);
      case VT_R4:
        return StoreText(RealText(src.fltVal, 7), out);
      case VT_R8:
        return StoreText(RealText(src.dblVal, 15), out);
      case VT_CY:
        return StoreText(CurrencyText(src.cyVal.int64), out);
      case VT_DATE:
        // Date text needs calendar formatting that no caller of this runtime uses.
        return DISP_E_TYPEMISMATCH;
      default: {
        Number n;
        if (!NumberOf(src, &n)) return DISP_E_TYPEMISMATCH;
        // Only the integer types get here, so n.i alone is the value.
        return StoreText(IntText(n.i), out);
      }
    }
  }

  Number n;
  if (src.vt == VT_BSTR) {
    const std::u16string_view text = pgr::com::BstrView(src.bstrVal);
    // The words are tried first, ignoring case and blanks around them; other text must parse as a
    // number, so "0" is false and "-1" is true.
    if (type == VT_BOOL) {
      std::size_t a = 0, b = text.size();
      while (a < b && IsSpace(text[a])) ++a;
      while (b > a && IsSpace(text[b - 1])) --b;
      const std::u16string_view word = text.substr(a, b - a);
      if (EqualsNoCase(word, u"True") || EqualsNoCase(word, u"False")) {
        VARIANT v{};
        v.vt = VT_BOOL;
        v.boolVal = EqualsNoCase(word, u"True") ? VARIANT_TRUE : VARIANT_FALSE;
        *out = v;
        return S_OK;
      }
    }
    if (!ParseNumber(text, &n)) return DISP_E_TYPEMISMATCH;
  } else if (!NumberOf(src, &n)) {
    return DISP_E_TYPEMISMATCH;
  }
  // A boolean's true is -1; an unsigned target keeps its bits, as the platform does.
  if (src.vt == VT_BOOL && IsIntegerType(type) && n.i < 0) {
    Int lo, hiPlusOne;
    IntegerRange(type, &lo, &hiPlusOne);
    // True to VT_UI1 gives 255 and to VT_UI2 65535, all bits set. Without this step -1 would
    // overflow, as it does from a VT_I2 holding -1.
    if (lo == 0) n.i = hiPlusOne - 1;
  }
  return StoreNumber(n, type, out);
}

}  // namespace

void VariantInit(VARIANT* v) {
  // Releases nothing, so it suits only a VARIANT that owns nothing yet; one in use needs
  // VariantClear.
  if (v != nullptr) v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  // An unknown type is refused before anything is touched, so an uninitialised VARIANT may fail
  // here.
  if (!IsValidType(v->vt)) return DISP_E_BADVARTYPE;
  // The comparison is with the exact type: a VT_BYREF string or interface belongs to the variable
  // it points at and is only forgotten.
  if (v->vt == VT_BSTR) {
    SysFreeString(v->bstrVal);
  } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal != nullptr) {
    v->punkVal->Release();
  }
  // Leaves the VARIANT empty with its pointer zeroed, so a second clear does nothing.
  v->vt = VT_EMPTY;
  v->llVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!IsValidType(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT copy;
  HRESULT hr = CopyValue(*src, &copy);  // a reference copies as the pointer it is
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  // dest held no valid type: the copy is released here, or its string or reference would leak.
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (!IsValidType(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT value;
  HRESULT hr = ReadThrough(*src, &value);
  if (FAILED(hr)) return hr;
  // Holds the rule that what is copied is a value; ReadThrough has already refused a nested
  // reference.
  if ((value.vt & VT_BYREF) != 0) return E_INVALIDARG;
  VARIANT copy;
  hr = CopyValue(value, &copy);
  if (FAILED(hr)) return hr;
  // When the source is a reference, dest and src may still be the same: the code below then
  // replaces the reference with its own copy of the value.
  if (dest == src && (src->vt & VT_BYREF) == 0) {
    VariantClear(&copy);  // a value copied onto itself
    return S_OK;
  }
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

// lcid goes only to the Invoke that fetches an object's default value; numbers and text are read
// and written the same way whatever it is.
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE type) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  VARIANT result{};
  HRESULT hr = Convert(*src, lcid, flags, type, &result, 0);
  if (FAILED(hr)) return hr;
  // dest may be src: the result is complete before the old value goes.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE type) {
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, type);
}
