/*
 * Checks how Windows version facts turn into display names and version strings into keys. The name
 * tests build a version record by hand, convert it with KxOsVersionFactsFrom and format the
 * result, so they do not depend on the running system; one test instead reads the facts the
 * platform reports. The modern formatter covers 6.0 and later and refuses the older versions tried
 * here, while the full one handles both ranges and must give the same text where they overlap.
 */
#include "lib/kx/kx_os_version.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "lib/kx/kx_string.h"
#include "platform/sys/version.h"

namespace {

struct VersionCase {
  DWORD major, minor, build;
  // As in the Windows headers, 1 is a workstation, 2 a domain controller and 3 a server; the
  // modern cases with 2 and 3 both take server names.
  BYTE productType;
  WORD suite;
  DWORD edition;
  const char16_t* expected;
};

OSVERSIONINFOEXW Record(DWORD major, DWORD minor, DWORD build, BYTE productType, WORD suite) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.dwBuildNumber = build;
  info.dwPlatformId = VER_PLATFORM_WIN32_NT;
  info.wProductType = productType;
  info.wSuiteMask = suite;
  return info;
}

TEST(OsDisplayName, ModernWindowsByVersionBuildAndEdition) {
  // Server names under 10.0 change at build limits, so cases sit on both sides: 20347 is still
  // 2019 and 20348 is 2022, 25397 is still 2022 and 25398 is 23H2. Build 16299 has no name of its
  // own and shows the full version number. An edition code without a name, 0x1234, is printed in
  // hex.
  const VersionCase cases[] = {
      {10, 0, 19045, 1, 0, 0x30, u"Windows 10.00 Pro"},
      // 10.0 from build 21996 on is Windows 11.
      {10, 0, 22000, 1, 0, 0x30, u"Windows 11.00 Pro"},
      {10, 0, 21995, 1, 0, 0x65, u"Windows 10.00 Windows Home"},
      {6, 0, 6002, 1, 0, 1, u"Windows Vista Ultimate Edition"},
      {6, 1, 7601, 1, 0, 26, u"Windows 7 Home Premium Edition"},
      {6, 1, 7601, 1, 0, 11, u"Windows 7Starter Edition"},
      {6, 2, 9200, 1, 0, 0x30, u"Windows 6.02 Pro"},
      {6, 0, 6002, 3, 0, 7, u"Windows Server 2008 Server Standard Edition (full installation)"},
      {6, 1, 7601, 2, 0, 8, u"Windows Server 2008 R2 Server Datacenter Edition (full installation)"},
      {6, 2, 9200, 3, 0, 7, u"Windows Server 2012 Server Standard Edition (full installation)"},
      {6, 3, 9600, 3, 0, 13, u"Windows Server 2012 R2 Server Standard Edition (core installation)"},
      {10, 0, 14393, 3, 0, 7, u"Windows Server 2016 Server Standard Edition (full installation)"},
      {10, 0, 16299, 3, 0, 145,
       u"Windows Server 10.00.16299 Server Datacenter, Semi - Annual Channel(core installation)"},
      {10, 0, 17763, 3, 0, 7, u"Windows Server 2019 Server Standard Edition (full installation)"},
      {10, 0, 20347, 3, 0, 7, u"Windows Server 2019 Server Standard Edition (full installation)"},
      {10, 0, 20348, 3, 0, 8, u"Windows Server 2022 Server Datacenter Edition (full installation)"},
      {10, 0, 25397, 3, 0, 8, u"Windows Server 2022 Server Datacenter Edition (full installation)"},
      {10, 0, 25398, 3, 0, 8, u"Windows Server 23H2 Server Datacenter Edition (full installation)"},
      {10, 0, 26100, 3, 0, 8, u"Windows Server 2025 Server Datacenter Edition (full installation)"},
      {10, 0, 19045, 1, 0, 0x1234, u"Windows 10.00 (ProductTypeEx = 0x1234)"},
      {10, 0, 19045, 1, 0, 0, u"Windows 10.00 An unknown product"},
      {10, 0, 19045, 1, 0, 0xABCDABCD, u"Windows 10.00 Unlicensed"},
  };
  for (const VersionCase& c : cases) {
    const KxOsVersionFacts facts =
        KxOsVersionFactsFrom(Record(c.major, c.minor, c.build, c.productType, c.suite), true,
                             c.edition);
    WCHAR modern[200];
    WCHAR full[200];
    EXPECT_TRUE(KxFormatModernOsDisplayName(facts, modern, 200)) << c.build;
    EXPECT_EQ(std::u16string(modern), c.expected) << c.build;
    EXPECT_TRUE(KxFormatOsDisplayName(facts, full, 200));
    EXPECT_EQ(std::u16string(full), c.expected) << c.build;
  }
}

TEST(OsDisplayName, ClassicWindowsBySuiteAndProductType) {
  constexpr WORD kEnterprise = 0x2, kTerminal = 0x10, kDataCenter = 0x80, kPersonal = 0x200,
                 kBlade = 0x400;
  // Product type 1 gives Professional unless the personal bit makes it Home Edition. The same
  // enterprise bit reads Advanced Server on NT 4 but Enterprise Server on 2000. In the last case
  // the two suite bits and product type 2 yield three notes, joined by commas in one pair of
  // brackets.
  const VersionCase cases[] = {
      {3, 51, 1057, 1, 0, 0, u"Microsoft Windows NT 3.51 Professional"},
      {4, 0, 1381, 1, 0, 0, u"Microsoft Windows NT 4 Professional"},
      {4, 0, 1381, 3, kEnterprise, 0, u"Microsoft Windows NT 4 Advanced Server"},
      {5, 0, 2195, 3, kEnterprise, 0, u"Microsoft Windows 2000 Enterprise Server"},
      {5, 0, 2195, 3, 0, 0, u"Microsoft Windows 2000 Server"},
      {5, 1, 2600, 1, kPersonal, 0, u"Microsoft Windows XP Home Edition"},
      {5, 1, 2600, 1, 0, 0, u"Microsoft Windows XP Professional"},
      {5, 2, 3790, 1, 0, 0, u"Microsoft Windows 2003 Professional"},
      {5, 2, 3790, 3, kDataCenter, 0, u"Microsoft Windows Server 2003 DataCenter Server"},
      {5, 2, 3790, 3, kTerminal, 0, u"Microsoft Windows Server 2003 Server (Terminal Server)"},
      {5, 2, 3790, 2, kBlade | kTerminal, 0,
       u"Microsoft Windows Server 2003 Server (Web Server, Terminal Server, Domain Controller)"},
  };
  for (const VersionCase& c : cases) {
    const KxOsVersionFacts facts =
        KxOsVersionFactsFrom(Record(c.major, c.minor, c.build, c.productType, c.suite), true, 0);
    WCHAR text[200];
    EXPECT_TRUE(KxFormatOsDisplayName(facts, text, 200)) << c.major << "." << c.minor;
    EXPECT_EQ(std::u16string(text), c.expected);
    // The modern text stays empty below Vista.
    WCHAR modern[200] = u"junk";
    EXPECT_FALSE(KxFormatModernOsDisplayName(facts, modern, 200));
    // The buffer held junk, so the refusal itself must have ended the text at its first character.
    EXPECT_EQ(modern[0], 0);
  }
}

TEST(OsDisplayName, WithoutTheExtendedRecordTheRegistryTypeNamesTheEdition) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"WinNT", u"Microsoft Windows 2000 Professional"},
      {u"LANMANNT", u"Microsoft Windows 2000 Server"},
      {u"SERVERNT", u"Microsoft Windows 2000 Advanced Server"},
      {u"", u"Microsoft Windows 2000"},
  };
  for (const auto& [type, expected] : cases) {
    // The record still carries server type 3 and suite bit 0x80, which the expected names ignore:
    // without the extended flag the registry type decides the edition.
    KxOsVersionFacts facts = KxOsVersionFactsFrom(Record(5, 0, 2195, 3, 0x80), false, 0);
    facts.registryProductType = type;
    WCHAR text[200];
    EXPECT_TRUE(KxFormatOsDisplayName(facts, text, 200));
    EXPECT_EQ(std::u16string(text), expected);
  }
}

TEST(OsDisplayName, NoTextForUnknownOrNonNtSystemsAndCutToTheBuffer) {
  WCHAR text[200] = u"junk";
  // Default facts describe no known system, so the call fails and clears the old text.
  EXPECT_FALSE(KxFormatOsDisplayName(KxOsVersionFacts{}, text, 200));
  EXPECT_EQ(text[0], 0);
  OSVERSIONINFOEXW nineX = Record(4, 10, 2222, 0, 0);
  // Platform id 1 is the Windows 9x line, so the call fails although the extended flag is set.
  nineX.dwPlatformId = 1;
  EXPECT_FALSE(KxFormatOsDisplayName(KxOsVersionFactsFrom(nineX, true, 0), text, 200));

  const KxOsVersionFacts facts = KxOsVersionFactsFrom(Record(10, 0, 19045, 1, 0), true, 0x30);
  // Room for seven characters and the terminator: "Windows 10.00 Pro" is cut to "Windows", and
  // cutting still counts as success.
  WCHAR small[8];
  EXPECT_TRUE(KxFormatOsDisplayName(facts, small, 8));
  EXPECT_EQ(std::u16string(small), u"Windows");
}

TEST(OsDisplayName, ThisSystemReadsAsTheFixedWindows10) {
  const KxOsVersionFacts& facts = OsQueryEditionInfo();
  EXPECT_TRUE(facts.known);
  EXPECT_TRUE(facts.extended);
  // Major version in the high byte, minor in the low one: 10 and 0 give 0x0A00.
  EXPECT_EQ(facts.version, 0x0A00);
  EXPECT_EQ(facts.build, kFixedBuildNumber);
  WCHAR text[200];
  ASSERT_TRUE(GetOsDisplayName(text, 200));
  // rfind limited to position 0 is a starts-with test; the edition after the prefix is left open.
  EXPECT_EQ(std::u16string(text).rfind(u"Windows 10.00 ", 0), 0u);
  WCHAR modern[200];
  ASSERT_TRUE(GetModernOsDisplayName(modern, 200));
  EXPECT_EQ(std::u16string(modern), std::u16string(text));
}

}  // namespace

TEST(VersionKey, DottedVersionsBecomeKeysThatSortAsText) {
  // Parts are padded with zeros to at least three digits and kept whole when longer, as 19045 is;
  // missing parts become 000, so a key has four parts.
  const struct {
    const char16_t* in;
    const char* key;
  } cases[] = {
      {u"10.0.19045", "010.000.19045.000"},
      {u"6.1", "006.001.000.000"},
      {u"5.1.2600.5512.99", "005.001.2600.5512"},  // a fifth part is not read
      {u"", "000.000.000.000"},
      {u"10.x.7", "010.000.007.000"},              // a part without digits is 0
      {u"6.3b.9600", "006.003.9600.000"},          // a part's leading digits
      {u"1..3", "001.000.003.000"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(KxVersionKey(c.in).GetUtf8(), c.key);
  }
  EXPECT_STREQ(KxVersionKey(nullptr).GetUtf8(), "000.000.000.000");
  // Keys compare as the versions do.
  const auto key = [](const char16_t* version) { return std::string(KxVersionKey(version).GetUtf8()); };
  // Unpadded, "6" would sort after "10" as text; the keys begin with 006 and 010.
  EXPECT_LT(key(u"6.1.7601"), key(u"10.0.10240"));
  EXPECT_LT(key(u"10.0.9"), key(u"10.0.10"));
  // Only the first 100 characters are read.
  std::u16string longText(98, u'0');
  // The 98 zeros, "1" and "." fill the 100 characters, so the 5 is not read and the second part is
  // 000.
  longText += u"1.5";
  EXPECT_STREQ(KxVersionKey(longText.c_str()).GetUtf8(), "001.000.000.000");
}
