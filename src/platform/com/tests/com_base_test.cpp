/*
 * Checks GUID text conversion, GUID comparison and hashing, and the HRESULT macros. Fixed ids pin
 * the exact text form, and 2000 generated ones are formatted and parsed back in both the UTF-16
 * and the narrow form. The pgr::com functions and the platform-style calls are tested apart
 * because they treat a failed parse differently: ParseGuid leaves its output alone, while
 * CLSIDFromString clears it.
 */
#include "platform/com/com_base.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <unordered_set>

namespace {

// Takes eleven draws per id, keeping the low 16 bits for Data2 and Data3 and the low 8 for each
// Data4 byte. With the caller's fixed seed the sequence is the same on every run, so a failing id
// can be reproduced.
GUID RandomGuid(std::mt19937& rng) {
  GUID g;
  g.Data1 = static_cast<DWORD>(rng());
  g.Data2 = static_cast<WORD>(rng());
  g.Data3 = static_cast<WORD>(rng());
  for (BYTE& b : g.Data4) b = static_cast<BYTE>(rng());
  return g;
}

TEST(Guid, KnownIdsFormatAsTheRegistryKeepsThem) {
  EXPECT_EQ(pgr::com::FormatGuidA(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(pgr::com::FormatGuidA(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
  EXPECT_EQ(pgr::com::FormatGuidA(IID_IConnectionPointContainer),
            "{B196B284-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(pgr::com::FormatGuidA(IID_IErrorInfo), "{1CF2B120-547D-101B-8E65-08002B2BD119}");
  EXPECT_EQ(pgr::com::FormatGuid(IID_IObjectSafety), u"{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");
}

TEST(Guid, FormatAndParseRoundTripOverGeneratedIds) {
  std::mt19937 rng(26);
  for (int i = 0; i < 2000; ++i) {
    const GUID g = RandomGuid(rng);
    GUID back{};
    ASSERT_TRUE(pgr::com::ParseGuid(pgr::com::FormatGuid(g), &back));
    EXPECT_EQ(back, g);
    std::string lower = pgr::com::FormatGuidA(g);
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(pgr::com::ParseGuid(lower, &back)) << lower;
    EXPECT_EQ(back, g);
  }
}

TEST(Guid, ParseRefusesEveryMalformedText) {
  const char* bad[] = {
      "",
      "00020400-0000-0000-C000-000000000046",    // no braces
      "{00020400-0000-0000-C000-000000000046",   // no closing brace
      "{00020400-0000-0000-C000-0000000000460}", // one digit too many
      "{00020400-0000-0000-C000-00000000004}",   // one too few
      "{00020400-0000-0000-C0000-00000000046}",  // dash moved
      "{00020400+0000-0000-C000-000000000046}",  // wrong separator
      "{0002040G-0000-0000-C000-000000000046}",  // not hex
      "{ 0020400-0000-0000-C000-000000000046}",  // space
      "(00020400-0000-0000-C000-000000000046)",  // wrong brackets
  };
  for (const char* text : bad) {
    GUID g = IID_IUnknown;
    EXPECT_FALSE(pgr::com::ParseGuid(std::string_view(text), &g)) << text;
    EXPECT_EQ(g, IID_IUnknown) << "a failed parse must leave the output alone: " << text;
  }
  // A wide character whose low byte is a hex digit is not a digit.
  std::u16string wide = pgr::com::FormatGuid(IID_IDispatch);
  // 0x0130 cut to its low byte is 0x30, the digit '0' that stood here before, so a parser that
  // narrows characters first would accept this text.
  wide[1] = static_cast<char16_t>(0x0130);
  GUID g{};
  EXPECT_FALSE(pgr::com::ParseGuid(wide, &g));
}

TEST(Guid, PlatformTextCallsAnswerWithTheirOwnErrors) {
  // Two braces, 32 digits and four dashes make 38 characters; the terminating zero makes 39.
  OLECHAR buffer[39];
  EXPECT_EQ(StringFromGUID2(IID_IClassFactory, buffer, 38), 0) << "no room for the zero";
  ASSERT_EQ(StringFromGUID2(IID_IClassFactory, buffer, 39), 39);
  EXPECT_EQ(std::u16string(buffer), u"{00000001-0000-0000-C000-000000000046}");

  CLSID clsid = IID_IDispatch;
  EXPECT_EQ(CLSIDFromString(buffer, &clsid), S_OK);
  EXPECT_EQ(clsid, IID_IClassFactory);
  // Text after the closing brace is an error, and the id stored by the call above is replaced with
  // CLSID_NULL.
  EXPECT_EQ(CLSIDFromString(u"{00000001-0000-0000-C000-000000000046}x", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(clsid, CLSID_NULL);
  EXPECT_EQ(CLSIDFromString(u"Some.ProgId", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(buffer, nullptr), E_INVALIDARG);
  IID iid{};
  EXPECT_EQ(IIDFromString(u"{nonsense}", &iid), E_INVALIDARG);
  EXPECT_EQ(IIDFromString(buffer, &iid), S_OK);
  EXPECT_EQ(iid, IID_IClassFactory);

  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(IID_IConnectionPoint, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{B196B286-BAB4-101A-B69C-00AA00341D07}");
  CoTaskMemFree(text);
  EXPECT_EQ(StringFromIID(IID_IConnectionPoint, nullptr), E_POINTER);
}

TEST(Guid, CompareAndHashTellEveryFieldApart) {
  GUID base = IID_IConnectionPoint;
  std::set<GUID> ordered;
  std::unordered_set<GUID, pgr::com::GuidHash> hashed;
  ordered.insert(base);
  hashed.insert(base);
  // Change one byte at a time: each variant differs from the base and from the others.
  for (int byte = 0; byte < 16; ++byte) {
    GUID g = base;
    reinterpret_cast<BYTE*>(&g)[byte] ^= 0x01;
    EXPECT_NE(g, base);
    EXPECT_TRUE(g < base || base < g);
    ordered.insert(g);
    hashed.insert(g);
  }
  // The base and its 16 variants. A hash collision would not lower the hashed count, since
  // equality still separates the entries.
  EXPECT_EQ(ordered.size(), 17u);
  EXPECT_EQ(hashed.size(), 17u);
  // Every field after Data1 is larger in lowFirst, so a comparison that began with a later field
  // would reverse the answer.
  GUID lowFirst{1, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  GUID highFirst{2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_TRUE(lowFirst < highFirst) << "Data1 decides before the later fields";
}

TEST(HResult, HelpersFollowTheBitLayout) {
  static_assert(SUCCEEDED(S_FALSE) && !FAILED(S_FALSE));
  static_assert(FAILED(E_NOINTERFACE));
  // A Win32 code gets the error bit and the facility, while zero and values that are already
  // failures pass through unchanged; otherwise S_OK would turn into an error.
  static_assert(HRESULT_FROM_WIN32(5) == E_ACCESSDENIED);
  static_assert(HRESULT_FROM_WIN32(0) == S_OK);
  static_assert(HRESULT_FROM_WIN32(static_cast<DWORD>(E_FAIL)) == E_FAIL);
  static_assert(HRESULT_FACILITY(DISP_E_TYPEMISMATCH) == FACILITY_DISPATCH);
  static_assert(HRESULT_CODE(REGDB_E_CLASSNOTREG) == 0x154);
  static_assert(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x200) == CONNECT_E_NOCONNECTION);
  SUCCEED();
}

}  // namespace
