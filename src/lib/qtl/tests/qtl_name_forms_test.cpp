#include "lib/qtl/qtl_name_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/q3hlp_globals.h"
#include "support/process_record.h"

namespace {

QtlName NameOfBytes(std::initializer_list<int> bytes) {
  QtlName name;
  int i = 0;
  for (int b : bytes) name.b[i++] = static_cast<BYTE>(b);
  return name;
}

QtlName NameOfText(const char* text, BYTE type = 0) {
  QtlName name;
  if (type) {
    name.b[0] = type;
    std::memcpy(name.b + 1, text, std::strlen(text));
  } else {
    std::memcpy(name.b, text, std::strlen(text));
  }
  return name;
}

// A name from UTF-8 text through the text encoding.
QtlName Named(const char* text) {
  QtlName name;
  QtlTextToName(&name, text);
  return name;
}

std::string Print(const QtlName& name, std::size_t size = 128) {
  std::vector<char> buffer(size, 'Z');
  char* end = QtlNameToText(name, buffer.data(), size);
  return std::string(buffer.data(), end);
}

// Conversions hold the name-text slot of the global semaphore table.
class QtlNameFormsTest : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord processRecord_;
};

TEST_F(QtlNameFormsTest, TextToNameKinds) {
  struct Case {
    std::string text;
    int kind;
    QtlName name;
  };
  const std::string hex30 = "00112233445566778899AABBCCDDEE";
  const Case cases[] = {
      {"192.168.1.20", kQtlTextIpv4Name, NameOfBytes({2, 20, 1, 168, 192})},
      {"1 0.0. 0.1", kQtlTextIpv4Name, NameOfBytes({2, 1, 0, 0, 10})},  // blanks are skipped
      {"0x0123456789aB", kQtlTextNodeName, NameOfBytes({1, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB})},
      {"0X01 23 45 67 89 AB", kQtlTextNodeName,
       NameOfBytes({1, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB})},
      // Forms that are abandoned become plain text names (with digits: dial kind).
      {"0x0123456789", kQtlTextDialName, NameOfText("0x0123456789")},
      {"0x0123456789ABCD", kQtlTextDialName, NameOfText("0x0123456789ABCD")},
      {"1.2.3", kQtlTextDialName, NameOfText("1.2.3")},
      {"1.2.3.4.5", kQtlTextDialName, NameOfText("1.2.3.4.5")},
      {"1.2.3.256", kQtlTextDialName, NameOfText("1.2.3.256")},
      {"1..2.3", kQtlTextDialName, NameOfText("1..2.3")},
      {"1.2.3.4.", kQtlTextDialName, NameOfText("1.2.3.4.")},
      {"Office-PC", kQtlTextDialName, NameOfText("Office-PC")},
      {"Desk", kQtlTextDialName, NameOfText("Desk")},  // 'D' dials
      {"OFFICE", kQtlTextName, NameOfText("OFFICE")},
      {"", kQtlTextName, QtlName{}},
      {"\x03"
       "AbC",
       kQtlTextName, NameOfText("abc", 3)},  // types 3, 4 and 16 are folded
      {"\x10"
       "AbC",
       kQtlTextName, NameOfText("abc", 16)},
      {"\x05"
       "AbC",
       kQtlTextName, NameOfText("AbC", 5)},
      {"\x01"
       "abc",
       kQtlTextNotAName, QtlName{}},
      {"\x02"
       "abc",
       kQtlTextNotAName, QtlName{}},
      {"\x0e" + hex30, kQtlTextDialName,
       NameOfBytes({14, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                    0xCC, 0xDD, 0xEE})},
      {"\x13 " + hex30 + "ff", kQtlTextDialName,
       NameOfBytes({19, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                    0xCC, 0xDD, 0xEE, 0xFF})},
      {"\x0e" + hex30.substr(0, 28), kQtlTextNotAName, QtlName{}},     // 14 bytes: too short
      {"\x0e" + hex30.substr(0, 29), kQtlTextNotAName, QtlName{}},     // odd digit count
      {"\x0e" + hex30 + hex30 + "0011", kQtlTextNotAName, QtlName{}},  // 32 bytes
      {"\x0e" + hex30 + "x1", kQtlTextNotAName, QtlName{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QtlName name = NameOfText("junk junk junk");
    EXPECT_EQ(QtlTextToName(&name, c.text.c_str()), c.kind);
    EXPECT_EQ(name, c.name);
  }
  QtlName name;
  EXPECT_EQ(QtlTextToName(&name, nullptr), kQtlTextNotAName);
}

// The 32-byte name field of an address or name text: the forms of QtlTextToName, and an
// all-zero field for what is no name.
TEST_F(QtlNameFormsTest, ParseAddrFillsTheNameField) {
  for (const char* text : {"192.168.1.20", "0x0123456789aB", "HOSTNAME", "\x10qfmqfmqfmqfmqfm"}) {
    SCOPED_TRACE(text);
    QtlName expected;
    const int kind = QtlTextToName(&expected, text);
    BYTE field[32];
    std::memset(field, 0xCC, sizeof field);
    EXPECT_EQ(QtlParseAddr(field, text), kind);
    EXPECT_EQ(std::memcmp(field, expected.b, sizeof field), 0);
  }
  BYTE field[32];
  std::memset(field, 0xCC, sizeof field);
  EXPECT_EQ(QtlParseAddr(field, nullptr), kQtlTextNotAName);
  EXPECT_TRUE(std::all_of(field, field + sizeof field, [](BYTE b) { return b == 0; }));
}

TEST_F(QtlNameFormsTest, LongTextIsCutWithoutSplittingACharacter) {
  // Whatever the code page, the stored text is a whole-character prefix of the given one.
  const std::string texts[] = {
      std::string(31, 'a') + "\xC3\x84\xC3\x96" "b",
      std::string(30, 'a') + "\xE6\x97\xA5\xE6\x9C\xAC",
      "\x05" + std::string(29, 'a') + "\xC3\x84\xC3\x96" "b",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    QtlName name;
    ASSERT_EQ(QtlTextToName(&name, text.c_str()), kQtlTextName);
    const std::string shown = Print(name);
    const std::string given = text[0] == 5 ? text.substr(1) : text;
    EXPECT_GE(shown.size(), text[0] == 5 ? 29u : 30u);
    // Characters the code page lacks show as 'X'; up to there, the text is kept as given.
    const std::size_t x = shown.find('X');
    EXPECT_EQ(given.compare(0, std::min(x, shown.size()), shown, 0, std::min(x, shown.size())), 0);
  }
}

TEST_F(QtlNameFormsTest, NameToText) {
  QtlName binary = NameOfBytes({14});
  for (int i = 1; i <= 20; ++i) binary.b[i] = static_cast<BYTE>(i);
  QtlName binary19 = NameOfBytes({19, 0xAB});
  struct Case {
    QtlName name;
    std::size_t size;
    std::string text;
  };
  const Case cases[] = {
      {QtlName{}, 64, ""},
      {NameOfBytes({1, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}), 64, "0x0123456789AB"},
      {NameOfBytes({2, 20, 1, 168, 192}), 64, "192.168.1.20"},
      {NameOfBytes({2, 0, 0, 0, 0}), 64, "0.0.0.0"},
      {binary, 128, "0102030405060708090A0B0C0D0E0F1011121314"},
      {NameOfBytes({14, 0xFF}), 128, "FF000000000000000000000000000000"},  // not below 16 bytes
      {binary, 33, "0102030405060708090A0B0C0D0E0F"},                      // the buffer limits it
      {binary19, 40, "AB" + std::string(36, '0')},
      {NameOfText("Office-PC"), 64, "Office-PC"},
      {NameOfText("Hello", 5), 64, "Hello"},
      {NameOfText(std::string(32, 'x').c_str()), 33, std::string(32, 'x')},
      {NameOfText("Office"), 32, ""},  // too small a buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Print(c.name, c.size), c.text);
  }
  // The trailing zero bytes of a type-14 name go down to 16 bytes: 20 bytes give 40 digits.
  binary.b[21] = 0;
  EXPECT_EQ(Print(binary).size(), 40u);
}

TEST_F(QtlNameFormsTest, TextAndNameRoundTrip) {
  const char* texts[] = {"192.168.1.20", "0x0123456789AB", "Office-PC", "OFFICE",
                         "\xC3\x84rger-\xC3\x96l"};
  for (const char* text : texts) {
    QtlName name;
    ASSERT_NE(QtlTextToName(&name, text), kQtlTextNotAName);
    EXPECT_EQ(Print(name), text);
  }
}

TEST_F(QtlNameFormsTest, SignificantLength) {
  struct Case {
    QtlName name;
    int maximum;
    int length;
  };
  const Case cases[] = {
      {QtlName{}, 0, 0},
      {QtlName{}, 5, 1},
      {NameOfBytes({1, 1}), 3, 3},
      {NameOfBytes({1, 1}), 100, 7},
      {NameOfBytes({2, 1}), 100, 5},
      {NameOfBytes({14, 1}), 20, 20},
      {NameOfBytes({14, 1}), 100, 32},
      {NameOfBytes({19, 1}), 3, 32},
      // Whole texts count past any text; prefixes count their characters.
      {NameOfText("OFFICE"), 32767, 128},
      {NameOfText("OFFICE"), 7, 128},
      {NameOfText("OFFICE"), 6, 6},
      {NameOfText("OFFICE"), 3, 3},
      {NameOfText("OFFICE", 5), 7, 7},
      {NameOfText("OFFICE", 5), 8, 128},
      {Named("\xC3\x84\xC3\x84"
             "B"),
       4, 2},  // four UTF-8 bytes, two characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    EXPECT_EQ(QtlNameLength(c.name, c.maximum), c.length);
  }
}

TEST_F(QtlNameFormsTest, SearchFormLengthsAndExactness) {
  struct Case {
    QtlName name;
    int searchLength;
    int length;
    bool exact;
  };
  const Case cases[] = {
      {QtlName{}, 0, 0, false},
      {QtlName{}, 1, 4, true},
      {NameOfBytes({1, 1}), 0, 0, false},
      {NameOfBytes({1, 1}), 3, 6, false},
      {NameOfBytes({1, 1}), 7, 10, true},
      {NameOfBytes({1, 1}), 32767, 10, true},
      {NameOfBytes({2, 1}), 4, 7, false},
      {NameOfBytes({2, 1}), 5, 8, true},
      {NameOfBytes({14, 1}), 31, 34, false},
      {NameOfBytes({14, 1}), 32, 35, true},
      {NameOfBytes({19, 1}), 1, 35, true},
      {NameOfBytes({19, 1}), 0, 0, false},
      {NameOfText("OFFICE"), 3, 12, false},
      {NameOfText("OFFICE"), 7, 28, true},
      {NameOfText("OFFICE"), 70000, 28, true},
      {NameOfText("OFFICE", 5), 4, 16, false},
      {NameOfText("OFFICE", 5), 8, 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.searchLength);
    BYTE form[kQtlSearchFormSize];
    bool exact = !c.exact;
    EXPECT_EQ(QtlNameSearchForm(form, &exact, c.name, c.searchLength), c.length);
    EXPECT_EQ(exact, c.exact);
  }
}

bool SameForm(const QtlName& a, const QtlName& b, int searchLength = kQtlWholeNameSearch) {
  BYTE fa[kQtlSearchFormSize], fb[kQtlSearchFormSize];
  bool ea = false, eb = false;
  const int la = QtlNameSearchForm(fa, &ea, a, searchLength);
  const int lb = QtlNameSearchForm(fb, &eb, b, searchLength);
  return la == lb && std::memcmp(fa, fb, kQtlSearchFormSize) == 0;
}

TEST_F(QtlNameFormsTest, SearchFormsCompareFoldedAndByType) {
  EXPECT_TRUE(SameForm(NameOfText("Office-PC"), NameOfText("OFFICE-pc")));
  EXPECT_TRUE(SameForm(Named("\xC3\xA4rger"), Named("\xC3\x84RGER")));
  EXPECT_TRUE(SameForm(NameOfText("Office", 5), NameOfText("OFFICE", 5)));
  EXPECT_FALSE(SameForm(NameOfText("Office"), NameOfText("Office", 5)));  // a type is not a text
  EXPECT_FALSE(SameForm(NameOfText("Office", 5), NameOfText("Office", 6)));
  EXPECT_FALSE(SameForm(NameOfText("Office"), NameOfText("Offices")));
  EXPECT_FALSE(SameForm(NameOfBytes({1, 1, 2, 3, 4, 5, 6}), NameOfBytes({1, 1, 2, 3, 4, 5, 7})));
  // Past the significant bytes nothing counts.
  QtlName node = NameOfBytes({1, 1, 2, 3, 4, 5, 6});
  QtlName noisy = node;
  noisy.b[20] = 9;
  EXPECT_TRUE(SameForm(node, noisy));
  // A prefix search: the first three characters.
  EXPECT_TRUE(SameForm(NameOfText("OFFICE"), NameOfText("offline"), 3));
}

TEST_F(QtlNameFormsTest, AlternativeForms) {
  QtlName forms[kQtlAltFormCount];
  QtlNameAltForms(NameOfText("Office-pc"), forms);
  EXPECT_EQ(forms[0], NameOfText("OFFICE-PC"));  // case-mapped
  EXPECT_EQ(forms[1], NameOfText("Office-pc"));  // as it stands, through the OEM page
  EXPECT_EQ(forms[2], NameOfText("OFFICE-PC"));
  EXPECT_EQ(forms[3], NameOfText("Office-pc"));
  EXPECT_EQ(forms[4], NameOfText("OFFICE-PC"));

  // Form 5 has room for one byte less: a name that fills the field loses its last character.
  const std::string full(32, 'q');
  QtlNameAltForms(NameOfText(full.c_str()), forms);
  EXPECT_EQ(forms[0], NameOfText(std::string(32, 'Q').c_str()));
  EXPECT_EQ(forms[4], NameOfText(std::string(31, 'Q').c_str()));

  // Folded types keep their case; the type byte stays in every form.
  QtlNameAltForms(NameOfText("abc", 3), forms);
  for (const QtlName& f : forms) EXPECT_EQ(f, NameOfText("abc", 3));
  QtlNameAltForms(NameOfText("abc", 5), forms);
  EXPECT_EQ(forms[0], NameOfText("ABC", 5));

  // Binary and address kinds and empty texts are copied as they are.
  const QtlName copies[] = {QtlName{},
                            NameOfBytes({1, 'a', 'b'}),
                            NameOfBytes({2, 'a'}),
                            NameOfBytes({14, 'a'}),
                            NameOfBytes({19, 'a'}),
                            NameOfBytes({5})};
  for (const QtlName& name : copies) {
    QtlNameAltForms(name, forms);
    for (const QtlName& f : forms) EXPECT_EQ(f, name);
  }
}

TEST_F(QtlNameFormsTest, AddressFormOfRegisteredNames) {
  BYTE form[kQtlAddressFormSize];
  QtlNameAddressForm(form, NameOfText("aBc", 4));
  // Adler-32 from 0 over the type byte and the folded text, zero- or blank-padded.
  EXPECT_EQ(KxLoadLe32(form), 0x22F2012Au);
  EXPECT_EQ(KxLoadLe32(form + 4), 0x22F2012Au);
  EXPECT_EQ(KxLoadLe32(form + 8), 0x17B200CAu);   // upper case
  EXPECT_EQ(KxLoadLe32(form + 12), 0x4A72044Au);  // upper case, blank-padded
  BYTE other[kQtlAddressFormSize];
  QtlNameAddressForm(other, NameOfText("ABC", 4));
  EXPECT_EQ(std::memcmp(form, other, sizeof form), 0);

  const BYTE zero[kQtlAddressFormSize] = {};
  for (const QtlName& name : {NameOfText("abc", 5), NameOfText("abc"), NameOfBytes({1, 2})}) {
    std::memset(other, 0xEE, sizeof other);
    QtlNameAddressForm(other, name);
    EXPECT_EQ(std::memcmp(other, zero, sizeof other), 0);
  }
}

TEST_F(QtlNameFormsTest, CopyName) {
  QtlName source = NameOfText("abc", 7);
  source.b[31] = 0x55;
  QtlName destination;
  QtlCopyName(&destination, &source);
  EXPECT_EQ(destination, source);
}

}  // namespace
