/*
 * Checks the VARIANT functions against a table of conversions, a set of ownership cases and a run
 * of pseudo-random numbers. Small makers build the inputs, and one function turns a result into
 * text with its type number, so a wrong type fails as surely as a wrong value. Ownership is
 * measured through the reference counts of fake objects living on the stack, which stand at 1
 * before a test's first copy. VARIANTs have no destructor here, so a test that makes a text or
 * takes a reference also has to clear it.
 */
#include "platform/com/com_types.h"
#include "platform/com/tests/test_objects.h"
#include "platform/com/tests/test_variants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <ostream>
#include <string>
#include <vector>

namespace {

using pgr::com::BstrView;
using pgr::com::testing::Bool;
using pgr::com::testing::FakeDispatch;
using pgr::com::testing::FakeUnknown;
using pgr::com::testing::I4;
using pgr::com::testing::R8;
using pgr::com::testing::Str;

// The payload stays zero, and the null cases below rely on that: VT_BSTR gives a null text,
// VT_DISPATCH a null object, and a by-reference type a null address.
VARIANT Make(VARTYPE vt) {
  VARIANT v{};
  v.vt = vt;
  return v;
}
// The cast cuts the argument to the field's width without complaint, so arguments must already
// fit. The same holds for I2 and UI1.
VARIANT I1(int x) { VARIANT v = Make(VT_I1); v.cVal = static_cast<CHAR>(x); return v; }
VARIANT I2(int x) { VARIANT v = Make(VT_I2); v.iVal = static_cast<SHORT>(x); return v; }
VARIANT I8(LONGLONG x) { VARIANT v = Make(VT_I8); v.llVal = x; return v; }
VARIANT UI1(int x) { VARIANT v = Make(VT_UI1); v.bVal = static_cast<BYTE>(x); return v; }
VARIANT UI4(ULONG x) { VARIANT v = Make(VT_UI4); v.ulVal = x; return v; }
VARIANT UI8(ULONGLONG x) { VARIANT v = Make(VT_UI8); v.ullVal = x; return v; }
VARIANT R4(float x) { VARIANT v = Make(VT_R4); v.fltVal = x; return v; }
// Currency is a 64-bit count of ten-thousandths: Cy(25000) is 2.5 and Cy(-5000) is -0.5.
VARIANT Cy(LONGLONG tenThousandths) { VARIANT v = Make(VT_CY); v.cyVal.int64 = tenThousandths; return v; }
VARIANT Err(SCODE s) { VARIANT v = Make(VT_ERROR); v.scode = s; return v; }

// The value of a scalar as text, for comparing results and printing failures.
std::string ShowValue(const VARIANT& v) {
  // The type number comes first so that equal numbers of different types do not match: I4(2) gives
  // "vt=3 2" and I2(2) gives "vt=2 2".
  std::string s = "vt=" + std::to_string(v.vt) + " ";
  switch (v.vt) {
    case VT_I1: return s + std::to_string(v.cVal);
    case VT_I2: return s + std::to_string(v.iVal);
    case VT_I4: return s + std::to_string(v.lVal);
    case VT_INT: return s + std::to_string(v.intVal);
    case VT_I8: return s + std::to_string(v.llVal);
    case VT_UI1: return s + std::to_string(v.bVal);
    case VT_UI2: return s + std::to_string(v.uiVal);
    case VT_UI4: return s + std::to_string(v.ulVal);
    case VT_UINT: return s + std::to_string(v.uintVal);
    case VT_UI8: return s + std::to_string(v.ullVal);
    // std::to_string writes six digits after the point, so reals that differ further down compare
    // equal here. Infinity prints as "inf", which is enough for the "1e999" row.
    case VT_R4: return s + std::to_string(v.fltVal);
    case VT_R8: return s + std::to_string(v.dblVal);
    // This is the scaled integer, so 1.2346 shows as 12346 and no digit of the currency is lost in
    // the comparison.
    case VT_CY: return s + std::to_string(v.cyVal.int64);
    case VT_BOOL: return s + std::to_string(v.boolVal);
    case VT_ERROR: return s + std::to_string(v.scode);
    case VT_BSTR: {
      std::string t;
      // A character outside ASCII becomes '?', so two texts that differ only in such characters
      // would compare equal.
      for (char16_t c : BstrView(v.bstrVal)) t.push_back(c < 128 ? static_cast<char>(c) : '?');
      return s + "\"" + t + "\"";
    }
    // Types without a case, such as VT_NULL, are compared by type number alone.
    default: return s;
  }
}

// One row of the conversion table. Its two VARIANTs may own texts, which the loop frees after the
// row has run. Because flags has a default, a row names it only when it needs one.
struct Coercion {
  const char* what;
  VARIANT from;
  VARTYPE to;
  HRESULT hr;
  VARIANT expect;  // compared when hr is S_OK
  USHORT flags = 0;
};

// Several rows pin down a rounding tie. 2147483647.5 lies between 2147483647 and 2147483648; the
// even one is the latter, which does not fit an I4, while -2147483648.5 goes to -2147483648, which
// does. "1.00005" is 10000.5 ten-thousandths and becomes 10000; "1.00015" is 10001.5 and becomes
// 10002.
TEST(VariantChangeType, FollowsTheAutomationRules) {
  // "12345678901234567.5" has more digits than a double can hold, so it reaches the even neighbour
  // 12345678901234568 only if the text is not read through a double. "&HFFFF" fits 16 bits and is
  // taken as a signed 16-bit number, hence -1, while "&H10000" needs more bits and is 65536.
  std::vector<Coercion> table = {
      // Reals to integers round half to even.
      {"2.5 to I4", R8(2.5), VT_I4, S_OK, I4(2)},
      {"3.5 to I4", R8(3.5), VT_I4, S_OK, I4(4)},
      {"-2.5 to I4", R8(-2.5), VT_I4, S_OK, I4(-2)},
      {"-2.6 to I4", R8(-2.6), VT_I4, S_OK, I4(-3)},
      {"0.49999 to I2", R8(0.49999), VT_I2, S_OK, I2(0)},
      {"R4 1.5 to I4", R4(1.5f), VT_I4, S_OK, I4(2)},
      {"I4 max as R8", R8(2147483647.0), VT_I4, S_OK, I4(2147483647)},
      {"I4 max + 0.5 rounds to even, out", R8(2147483647.5), VT_I4, DISP_E_OVERFLOW, {}},
      {"I4 min - 0.5 rounds to even, in", R8(-2147483648.5), VT_I4, S_OK, I4(-2147483647 - 1)},
      {"NaN to I4", R8(std::nan("")), VT_I4, DISP_E_OVERFLOW, {}},
      {"infinity to I4", R8(INFINITY), VT_I4, DISP_E_OVERFLOW, {}},
      {"1e300 to R4", R8(1e300), VT_R4, DISP_E_OVERFLOW, {}},
      {"2^63 to I8", R8(9223372036854775808.0), VT_I8, DISP_E_OVERFLOW, {}},
      // Integer ranges.
      {"I4 to I2 in", I4(-32768), VT_I2, S_OK, I2(-32768)},
      {"I4 to I2 out", I4(32768), VT_I2, DISP_E_OVERFLOW, {}},
      {"I4 -1 to UI1", I4(-1), VT_UI1, DISP_E_OVERFLOW, {}},
      {"I4 255 to UI1", I4(255), VT_UI1, S_OK, UI1(255)},
      {"I4 128 to I1", I4(128), VT_I1, DISP_E_OVERFLOW, {}},
      {"I4 -128 to I1", I4(-128), VT_I1, S_OK, I1(-128)},
      {"UI4 max to I4", UI4(0xFFFFFFFFu), VT_I4, DISP_E_OVERFLOW, {}},
      {"UI8 max to I8", UI8(~0ull), VT_I8, DISP_E_OVERFLOW, {}},
      {"I8 min to I4", I8(std::numeric_limits<LONGLONG>::min()), VT_I4, DISP_E_OVERFLOW, {}},
      {"I8 to UI8 negative", I8(-5), VT_UI8, DISP_E_OVERFLOW, {}},
      {"I8 to UI8", I8(5), VT_UI8, S_OK, UI8(5)},
      // Booleans: true is -1, both ways.
      {"true to I4", Bool(true), VT_I4, S_OK, I4(-1)},
      {"false to I4", Bool(false), VT_I4, S_OK, I4(0)},
      {"true to UI1 keeps its bits", Bool(true), VT_UI1, S_OK, UI1(255)},
      {"I4 7 to BOOL", I4(7), VT_BOOL, S_OK, Bool(true)},
      {"R8 0.1 to BOOL", R8(0.1), VT_BOOL, S_OK, Bool(true)},
      {"R8 0 to BOOL", R8(0), VT_BOOL, S_OK, Bool(false)},
      // Text to numbers.
      {"\"42\" to I4", Str(u"42"), VT_I4, S_OK, I4(42)},
      {"\" -42 \" to I4", Str(u" -42 "), VT_I4, S_OK, I4(-42)},
      {"\"+7\" to I4", Str(u"+7"), VT_I4, S_OK, I4(7)},
      {"\"1,000\" to I4", Str(u"1,000"), VT_I4, S_OK, I4(1000)},
      {"\"2.5\" to I4", Str(u"2.5"), VT_I4, S_OK, I4(2)},
      {"\"1e3\" to I4", Str(u"1e3"), VT_I4, S_OK, I4(1000)},
      {"\"&HFF\" to I4", Str(u"&HFF"), VT_I4, S_OK, I4(255)},
      {"\"&HFFFF\" to I4 is 16-bit", Str(u"&HFFFF"), VT_I4, S_OK, I4(-1)},
      {"\"&H10000\" to I4", Str(u"&H10000"), VT_I4, S_OK, I4(65536)},
      {"\"&O17\" to I4", Str(u"&O17"), VT_I4, S_OK, I4(15)},
      {"\"2147483648\" to I4", Str(u"2147483648"), VT_I4, DISP_E_OVERFLOW, {}},
      {"\"\" to I4", Str(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"\"  \" to I4", Str(u"  "), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"\"12abc\" to I4", Str(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"\"1e\" to I4", Str(u"1e"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"\".\" to I4", Str(u"."), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"\"&H\" to I4", Str(u"&H"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"\"1\\0 2\" to I4", Str(std::u16string_view(u"1\0 2", 4)), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"\"-0.5\" to I4", Str(u"-0.5"), VT_I4, S_OK, I4(0)},
      {"\"12345678901234567.5\" to I8, exactly", Str(u"12345678901234567.5"), VT_I8, S_OK, I8(12345678901234568)},
      {"\"1.00005\" to CY, half to even", Str(u"1.00005"), VT_CY, S_OK, Cy(10000)},
      {"\"1.00015\" to CY, half to even", Str(u"1.00015"), VT_CY, S_OK, Cy(10002)},
      {"\"0.25\" to R8", Str(u"0.25"), VT_R8, S_OK, R8(0.25)},
      {"\"1e999\" to R8", Str(u"1e999"), VT_R8, S_OK, R8(INFINITY)},
      {"\"1e999\" to I4", Str(u"1e999"), VT_I4, DISP_E_OVERFLOW, {}},
      // Text to booleans.
      {"\"True\" to BOOL", Str(u"True"), VT_BOOL, S_OK, Bool(true)},
      {"\" fAlSe \" to BOOL", Str(u" fAlSe "), VT_BOOL, S_OK, Bool(false)},
      {"\"-1\" to BOOL", Str(u"-1"), VT_BOOL, S_OK, Bool(true)},
      {"\"0\" to BOOL", Str(u"0"), VT_BOOL, S_OK, Bool(false)},
      {"\"yes\" to BOOL", Str(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      // Numbers and booleans to text.
      {"I4 to text", I4(-123), VT_BSTR, S_OK, Str(u"-123")},
      {"UI8 max to text", UI8(~0ull), VT_BSTR, S_OK, Str(u"18446744073709551615")},
      {"R8 to text", R8(0.1), VT_BSTR, S_OK, Str(u"0.1")},
      {"R8 1/3 to text", R8(1.0 / 3), VT_BSTR, S_OK, Str(u"0.333333333333333")},
      {"R4 to text", R4(0.1f), VT_BSTR, S_OK, Str(u"0.1")},
      {"CY to text", Cy(-12345), VT_BSTR, S_OK, Str(u"-1.2345")},
      {"CY small negative to text", Cy(-5000), VT_BSTR, S_OK, Str(u"-0.5")},
      {"true to text", Bool(true), VT_BSTR, S_OK, Str(u"-1")},
      {"true to text, alpha", Bool(true), VT_BSTR, S_OK, Str(u"True"), VARIANT_ALPHABOOL},
      {"false to text, alpha", Bool(false), VT_BSTR, S_OK, Str(u"False"), VARIANT_ALPHABOOL},
      // Currency.
      {"CY 2.5 to I4", Cy(25000), VT_I4, S_OK, I4(2)},
      {"CY -2.5 to I4", Cy(-25000), VT_I4, S_OK, I4(-2)},
      {"CY 3.5 to I4", Cy(35000), VT_I4, S_OK, I4(4)},
      {"I4 to CY", I4(3), VT_CY, S_OK, Cy(30000)},
      {"R8 to CY", R8(1.23456), VT_CY, S_OK, Cy(12346)},
      // Empty, null and errors.
      {"empty to I4", Make(VT_EMPTY), VT_I4, S_OK, I4(0)},
      {"empty to text", Make(VT_EMPTY), VT_BSTR, S_OK, Str(u"")},
      {"empty to BOOL", Make(VT_EMPTY), VT_BOOL, S_OK, Bool(false)},
      {"null to I4", Make(VT_NULL), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"null to text", Make(VT_NULL), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {"null to null", Make(VT_NULL), VT_NULL, S_OK, Make(VT_NULL)},
      {"I4 to null", I4(1), VT_NULL, DISP_E_TYPEMISMATCH, {}},
      {"error to I4", Err(DISP_E_PARAMNOTFOUND), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"error to error", Err(DISP_E_PARAMNOTFOUND), VT_ERROR, S_OK, Err(DISP_E_PARAMNOTFOUND)},
      // Types that are not types.
      {"to a by-reference type", I4(1), static_cast<VARTYPE>(VT_I4 | VT_BYREF), DISP_E_BADVARTYPE, {}},
      {"to an array type", I4(1), static_cast<VARTYPE>(VT_I4 | VT_ARRAY), DISP_E_BADVARTYPE, {}},
      {"to an unknown type", I4(1), 99, DISP_E_BADVARTYPE, {}},
      {"from an unknown type", Make(99), VT_I4, DISP_E_BADVARTYPE, {}},
      {"from a decimal", Make(VT_DECIMAL), VT_I4, DISP_E_BADVARTYPE, {}},
  };
  // The rows are taken by reference so that the clears at the end act on the table's own VARIANTs
  // and not on copies.
  for (Coercion& c : table) {
    // The output starts out holding a text: a success has to replace it, and a failure has to
    // leave it readable.
    VARIANT out = Str(u"untouched");
    const HRESULT hr = VariantChangeType(&out, &c.from, c.flags, c.to);
    EXPECT_EQ(hr, c.hr) << c.what;
    // Both codes are tested because the value means something only after a real success. If a row
    // expects success but the call fails, the other branch still checks that the output was left
    // alone.
    if (c.hr == S_OK && hr == S_OK) {
      EXPECT_EQ(ShowValue(out), ShowValue(c.expect)) << c.what;
    } else {
      EXPECT_EQ(ShowValue(out), "vt=8 \"untouched\"") << c.what << ": a failure leaves the output alone";
    }
    // After a success this frees the new value, after a failure the "untouched" text. The return
    // codes are ignored because some rows carry type numbers such as 99, which VariantClear may
    // refuse.
    VariantClear(&out);
    VariantClear(&c.from);
    VariantClear(&c.expect);
  }
}

// A by-reference source is followed to the variable it points at, and neither that variable nor
// the reference changes. The second half passes one VARIANT as both source and destination, where
// the order of reading, converting and freeing matters.
TEST(VariantChangeType, ReadsThroughReferencesAndConvertsInPlace) {
  LONG value = 300;
  VARIANT ref = Make(VT_I4 | VT_BYREF);
  ref.plVal = &value;
  VARIANT out{};
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(out.bstrVal), u"300");
  VariantClear(&out);
  // 300 is above 255, the largest UI1. The output was cleared just before, so the failure leaves
  // it empty for the next conversion.
  EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_UI1), DISP_E_OVERFLOW);

  VARIANT inner = Str(u"17");
  // Two steps are needed here: the reference leads to another VARIANT, and the text held there is
  // then converted to a number.
  VARIANT varRef = Make(VT_VARIANT | VT_BYREF);
  varRef.pvarVal = &inner;
  ASSERT_EQ(VariantChangeType(&out, &varRef, 0, VT_I2), S_OK);
  EXPECT_EQ(ShowValue(out), ShowValue(I2(17)));
  EXPECT_EQ(BstrView(inner.bstrVal), u"17") << "the referenced value stays as it was";

  // The type is a valid one but the address in it is null, which is reported as a bad argument and
  // not as a type mismatch.
  VARIANT nullRef = Make(VT_I4 | VT_BYREF);
  EXPECT_EQ(VariantChangeType(&out, &nullRef, 0, VT_I4), E_INVALIDARG);

  // In place: the text is freed only after the number was made.
  ASSERT_EQ(VariantChangeType(&inner, &inner, 0, VT_I4), S_OK);
  EXPECT_EQ(ShowValue(inner), ShowValue(I4(17)));
  // A failing conversion in place must not have freed its source, since source and destination are
  // the same text.
  VARIANT text = Str(u"x");
  EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(BstrView(text.bstrVal), u"x");
  VariantClear(&text);
}

// An object takes part in a conversion through its default property. The text "41.5" it returns is
// then converted like any other text: the tie between 41 and 42 goes to the even 42.
TEST(VariantChangeType, AnObjectGivesItsDefaultValue) {
  FakeDispatch object([](DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
    // The fake answers just one form of call, a property get of DISPID_VALUE without arguments.
    // Any other request fails, so the conversion below can succeed only by asking in this form.
    if (id != DISPID_VALUE || flags != DISPATCH_PROPERTYGET || params->cArgs != 0) return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_BSTR;
    // The text now belongs to the result, and whoever made the call has to free it.
    result->bstrVal = SysAllocString(u"41.5");
    return S_OK;
  });
  VARIANT v = Make(VT_DISPATCH);
  v.pdispVal = &object;
  VARIANT out{};
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 42);
  // VARIANT_NOVALUEPROP forbids asking for the default property, which leaves nothing to convert.
  EXPECT_EQ(VariantChangeType(&out, &v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  // The count is back at 1, so neither conversion kept a reference to the object.
  EXPECT_EQ(object.refs(), 1u);

  // An object without a default value and a null object end in the same error code.
  FakeDispatch noValue;
  v.pdispVal = &noValue;
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  v.pdispVal = nullptr;
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);

  // Between the two interface kinds by QueryInterface.
  FakeUnknown plain;
  // VT_UNKNOWN to VT_DISPATCH works only if the object itself offers IDispatch. The plain fake
  // does not, and the failed attempt must leave its count at 1.
  VARIANT unk = Make(VT_UNKNOWN);
  unk.punkVal = &plain;
  EXPECT_EQ(VariantChangeType(&out, &unk, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(plain.refs(), 1u);
  unk.punkVal = &object;
  ASSERT_EQ(VariantChangeType(&out, &unk, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(out.pdispVal, &object);
  // The result owns a reference of its own, which raises the count to 2 until the output is
  // cleared. v and unk merely borrow the stack objects and are therefore not cleared.
  EXPECT_EQ(object.refs(), 2u);
  VariantClear(&out);
  EXPECT_EQ(object.refs(), 1u);
}

// An owning copy adds one to its object's count and a clear takes it away again. d and u hold
// borrowed pointers: clearing them would release a reference that was not taken.
TEST(Variant, CopyAndClearOwnExactlyWhatTheyShould) {
  FakeDispatch object;
  FakeUnknown unknown;
  VARIANT d = Make(VT_DISPATCH);
  d.pdispVal = &object;
  VARIANT u = Make(VT_UNKNOWN);
  u.punkVal = &unknown;
  // The explicit length of 3 keeps the zero in the middle. A copy that stopped at the first zero
  // would yield just "a".
  VARIANT s = Str(std::u16string_view(u"a\0b", 3));

  VARIANT copies[3]{};
  ASSERT_EQ(VariantCopy(&copies[0], &d), S_OK);
  ASSERT_EQ(VariantCopy(&copies[1], &u), S_OK);
  ASSERT_EQ(VariantCopy(&copies[2], &s), S_OK);
  EXPECT_EQ(object.refs(), 2u);
  EXPECT_EQ(unknown.refs(), 2u);
  EXPECT_NE(copies[2].bstrVal, s.bstrVal);
  EXPECT_EQ(BstrView(copies[2].bstrVal), std::u16string_view(u"a\0b", 3)) << "embedded zero kept";

  // Copying over a VARIANT frees what it held first.
  ASSERT_EQ(VariantCopy(&copies[0], &s), S_OK);
  EXPECT_EQ(object.refs(), 1u);
  // Source and destination are the same here, so freeing the destination first would destroy the
  // text before it was copied.
  ASSERT_EQ(VariantCopy(&copies[0], &copies[0]), S_OK) << "onto itself";
  EXPECT_EQ(BstrView(copies[0].bstrVal), std::u16string_view(u"a\0b", 3));

  for (VARIANT& c : copies) {
    ASSERT_EQ(VariantClear(&c), S_OK);
    EXPECT_EQ(c.vt, VT_EMPTY);
  }
  EXPECT_EQ(unknown.refs(), 1u);

  // A null BSTR and a null interface copy as nulls.
  VARIANT nullText = Make(VT_BSTR);
  // Both VARIANTs have a real type with a null payload. The second copy below also overwrites an
  // output that holds a null text.
  VARIANT nullObject = Make(VT_DISPATCH);
  VARIANT out{};
  ASSERT_EQ(VariantCopy(&out, &nullText), S_OK);
  EXPECT_EQ(out.bstrVal, nullptr);
  ASSERT_EQ(VariantCopy(&out, &nullObject), S_OK);
  EXPECT_EQ(out.pdispVal, nullptr);
  VariantClear(&out);
  VariantClear(&s);
}

// VariantCopy duplicates the address inside a by-reference VARIANT, so it owns nothing new.
// VariantCopyInd follows the address and makes an owned value, which shows in the object's count.
TEST(Variant, ReferencesAreNotOwnedButCopyIndCopiesTheirValue) {
  FakeDispatch object;
  IDispatch* slot = &object;
  VARIANT ref = Make(VT_DISPATCH | VT_BYREF);
  ref.ppdispVal = &slot;
  VARIANT shallow{};
  ASSERT_EQ(VariantCopy(&shallow, &ref), S_OK);
  EXPECT_EQ(shallow.ppdispVal, &slot);
  EXPECT_EQ(object.refs(), 1u) << "copying a reference adds no interface reference";
  ASSERT_EQ(VariantClear(&shallow), S_OK);
  EXPECT_EQ(object.refs(), 1u) << "clearing a reference releases nothing";

  VARIANT deep{};
  ASSERT_EQ(VariantCopyInd(&deep, &ref), S_OK);
  // The by-reference bit is gone, so clearing this VARIANT does release the object.
  EXPECT_EQ(deep.vt, VT_DISPATCH);
  EXPECT_EQ(object.refs(), 2u);
  VariantClear(&deep);

  BSTR text = SysAllocString(u"by ref");
  VARIANT textRef = Make(VT_BSTR | VT_BYREF);
  textRef.pbstrVal = &text;
  ASSERT_EQ(VariantCopyInd(&deep, &textRef), S_OK);
  EXPECT_NE(deep.bstrVal, text);
  EXPECT_EQ(BstrView(deep.bstrVal), u"by ref");
  VariantClear(&deep);
  // In place: the reference becomes its own copy of the value.
  ASSERT_EQ(VariantCopyInd(&textRef, &textRef), S_OK);
  EXPECT_EQ(textRef.vt, VT_BSTR);
  EXPECT_NE(textRef.bstrVal, text);
  // Two separate texts exist by now: the copy that replaced the reference, freed here, and the
  // original, which still belongs to the local variable and is freed below.
  VariantClear(&textRef);
  SysFreeString(text);
}

// The type has to be checked before the payload is touched: the address stored here points at
// nothing usable. In a copy, the source has to be checked before the destination is freed, or
// "kept" would be lost.
TEST(Variant, UnknownTypesAreRefusedAndLeftAlone) {
  VARIANT bad = Make(VT_ARRAY | VT_UI1);
  bad.byref = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(bad.vt, VT_ARRAY | VT_UI1);
  VARIANT out = Str(u"kept");
  EXPECT_EQ(VariantCopy(&out, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(BstrView(out.bstrVal), u"kept");
  // VT_EMPTY has no value to refer to, so adding the by-reference bit makes it an unknown type.
  VARIANT refToEmpty = Make(VT_EMPTY | VT_BYREF);
  EXPECT_EQ(VariantClear(&refToEmpty), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  VariantClear(&out);
}

}  // namespace

namespace {

// Writer and reader of number text: every integer comes back exactly, currency exactly,
// reals to the 15 significant digits the text keeps.
TEST(VariantChangeType, NumbersRoundTripThroughText) {
  // The fixed seed produces the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(2026);
  // Writes the number as text, reads it back as the wanted type and frees the text in between. It
  // uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
  // that returns one.
  auto through = [](VARIANT v, VARTYPE back, VARIANT* out) {
    VARIANT text{};
    EXPECT_EQ(VariantChangeType(&text, &v, 0, VT_BSTR), S_OK);
    const HRESULT hr = VariantChangeType(out, &text, 0, back);
    VariantClear(&text);
    return hr;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::uint64_t bits = rng();
    // Unshifted 64-bit numbers would nearly all be 18 to 20 digits long. A shift of 0 to 63 bits
    // spreads the lengths: after 60, the unsigned number lies between 0 and 15.
    const int shift = static_cast<int>(rng() % 64);
    VARIANT out{};
    // The signed shift keeps the sign, so small negative numbers occur too. The unsigned one below
    // fills with zeros.
    const LONGLONG i8 = static_cast<LONGLONG>(bits) >> shift;
    ASSERT_EQ(through(I8(i8), VT_I8, &out), S_OK);
    EXPECT_EQ(out.llVal, i8);
    const ULONGLONG u8 = bits >> shift;
    ASSERT_EQ(through(UI8(u8), VT_UI8, &out), S_OK);
    EXPECT_EQ(out.ullVal, u8);
    const LONG i4 = static_cast<LONG>(bits);
    ASSERT_EQ(through(I4(i4), VT_I4, &out), S_OK);
    EXPECT_EQ(out.lVal, i4);
    // The same integer now counts ten-thousandths, so -12345 has to travel as "-1.2345".
    ASSERT_EQ(through(Cy(i8), VT_CY, &out), S_OK) << i8;
    EXPECT_EQ(out.cyVal.int64, i8);
    double real;
    // Random bits taken as a double cover the whole range of exponents. Infinities and NaN also
    // turn up and are skipped, as the relative comparison has no meaning for them.
    std::memcpy(&real, &bits, sizeof real);
    if (std::isfinite(real)) {
      ASSERT_EQ(through(R8(real), VT_R8, &out), S_OK) << real;
      // Rounding to 15 significant digits shifts a value by at most 5e-15 of its size, which the
      // tolerance of 1e-14 covers.
      EXPECT_NEAR(out.dblVal, real, std::fabs(real) * 1e-14) << real;
    }
  }
}

}  // namespace
