#include "lib/lines/os_product.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

#include "platform/sys/error.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

KxOsFacts Version(DWORD major, DWORD minor, DWORD build, BYTE productType) {
  KxOsFacts f;
  f.versionKnown = true;
  f.major = major;
  f.minor = minor;
  f.build = build;
  f.productType = productType;
  return f;
}

constexpr BYTE kWorkstation = 1;
constexpr BYTE kServer = 3;

TEST(OsProductName, NamesEditionsByVersionProductTypeAndBuild) {
  struct Case {
    KxOsFacts facts;
    const char* name;
    const char* version;
    const char* kind;  // with no battery information
  };
  KxOsFacts r2 = Version(5, 2, 3790, kServer);
  r2.serverR2Metric = 1;
  KxOsFacts home = r2;
  home.suiteMask = 0x8000;
  KxOsFacts xp64 = Version(5, 2, 3790, kWorkstation);
  xp64.serverR2Metric = 1;
  xp64.processorArchitecture = 9;
  KxOsFacts r2Workstation32 = xp64;
  r2Workstation32.processorArchitecture = 0;

  const Case cases[] = {
      {Version(10, 0, 19045, kWorkstation), "Windows 10", "10.0", "pc"},
      {Version(10, 0, 21999, kWorkstation), "Windows 10", "10.0", "pc"},
      {Version(10, 0, 22000, kWorkstation), "Windows 11", "10.0", "pc"},
      {Version(10, 0, 22631, kWorkstation), "Windows 11", "10.0", "pc"},
      {Version(10, 0, 14000, kServer), "Windows Server", "10.0", "server"},
      {Version(10, 0, 14393, kServer), "Windows Server 2016", "10.0", "server"},
      {Version(10, 0, 17762, kServer), "Windows Server", "10.0", "server"},
      {Version(10, 0, 17763, kServer), "Windows Server 2019", "10.0", "server"},
      {Version(10, 0, 20347, kServer), "Windows Server 2019", "10.0", "server"},
      {Version(10, 0, 20348, 2), "Windows Server 2022", "10.0", "server"},
      {Version(10, 0, 25397, kServer), "Windows Server 2022", "10.0", "server"},
      {Version(10, 0, 25398, kServer), "Windows Server 23H2", "10.0", "server"},
      {Version(10, 0, 26099, kServer), "Windows Server 23H2", "10.0", "server"},
      {Version(10, 0, 26100, kServer), "Windows Server 2025", "10.0", "server"},
      {Version(6, 4, 9841, kWorkstation), "Windows 10", "6.4", "pc"},
      {Version(6, 4, 17763, kServer), "Windows Server 2019", "6.4", "server"},
      {Version(6, 3, 9600, kWorkstation), "Windows 8.1", "6.3", "pc"},
      {Version(6, 3, 9600, kServer), "Windows Server 2012 R2", "6.3", "server"},
      {Version(6, 2, 9200, kServer), "Windows Server 2012", "6.2", "server"},
      {Version(6, 1, 7601, kWorkstation), "Windows 7", "6.1", "pc"},
      {Version(6, 1, 7601, kServer), "Windows Server 2008 R2", "6.1", "server"},
      {Version(6, 0, 6002, kWorkstation), "Windows Vista", "6.0", "pc"},
      {Version(6, 0, 6002, kServer), "Windows Server 2008", "6.0", "server"},
      {Version(6, 5, 1, kWorkstation), "Windows NT 6.5", "6.5", "pc"},
      {Version(6, 5, 1, kServer), "Windows NT 6.5", "6.5", "pc"},
      {Version(11, 0, 30000, kServer), "Windows NT 11.0", "11.0", "pc"},
      {Version(5, 0, 2195, kServer), "Windows 2000", "5.0", "pc"},
      {Version(5, 1, 2600, kWorkstation), "Windows XP", "5.1", "pc"},
      {Version(5, 2, 3790, kServer), "Windows Server 2003", "5.2", "server"},
      {home, "Windows Home Server", "5.2", "pc"},
      {xp64, "Windows XP Professional x64 Edition", "5.2", "pc"},
      {r2, "Windows Server 2003 R2", "5.2", "server"},
      {r2Workstation32, "Windows Server 2003 R2", "5.2", "server"},
      {Version(5, 3, 1, kWorkstation), "Windows NT 5.3", "5.3", "pc"},
      {KxOsFacts{}, "Windows NT", "", "pc"},
  };
  for (const Case& c : cases) {
    const KxOsDescription d = KxDescribeOs(c.facts);
    const std::string where = std::to_string(c.facts.major) + "." +
                              std::to_string(c.facts.minor) + " build " +
                              std::to_string(c.facts.build);
    EXPECT_EQ(d.platform, "WNT") << where;
    EXPECT_EQ(d.productName, c.name) << where;
    EXPECT_EQ(d.versionText, c.version) << where;
    EXPECT_EQ(d.deviceKind, c.kind) << where;
  }
}

TEST(OsProductName, KindIsLaptopOnlyForAKnownBatteryOnANonServer) {
  const struct {
    BYTE productType;
    bool powerKnown;
    BYTE batteryFlag;
    const char* kind;
  } cases[] = {
      {kWorkstation, true, 1, "laptop"},   {kWorkstation, true, 8, "laptop"},
      {kWorkstation, true, 127, "laptop"}, {kWorkstation, true, 128, "pc"},
      {kWorkstation, true, 255, "pc"},     {kWorkstation, false, 1, "pc"},
      {kServer, true, 1, "server"},
  };
  for (const auto& c : cases) {
    KxOsFacts f = Version(10, 0, 19045, c.productType);
    f.powerKnown = c.powerKnown;
    f.batteryFlag = c.batteryFlag;
    EXPECT_EQ(KxDescribeOs(f).deviceKind, c.kind) << int{c.batteryFlag};
  }
}

TEST(OsProductName, ModelJoinsMakerAndProduct) {
  const struct {
    bool makerKnown;
    std::u16string maker;
    bool productKnown;
    std::u16string product;
    const char* model;
  } cases[] = {
      {true, u"Acme", true, u"Box 9", "Acme, Box 9"},
      {true, u"Acme", false, u"", "Acme, "},
      {false, u"", true, u"Box 9", "Box 9"},
      {false, u"", false, u"", ""},
      {true, u"Caf\u00E9", true, u"X", "Caf\xE9, X"},  // the local code page (1252)
  };
  for (const auto& c : cases) {
    KxOsFacts f = Version(10, 0, 19045, kWorkstation);
    f.manufacturerKnown = c.makerKnown;
    f.manufacturer = c.maker;
    f.productKnown = c.productKnown;
    f.product = c.product;
    EXPECT_EQ(KxDescribeOs(f).deviceModel, c.model);
  }
}

TEST(OsProductName, ModelStaysWithinTheBufferOfBothTexts) {
  KxOsFacts f = Version(10, 0, 19045, kWorkstation);
  f.manufacturerKnown = true;
  f.manufacturer = std::u16string(2000, u'm');
  f.productKnown = true;
  f.product = std::u16string(2000, u'p');
  const std::string model = KxDescribeOs(f).deviceModel;
  const std::size_t comma = model.find(", ");
  ASSERT_NE(comma, std::string::npos);
  EXPECT_EQ(comma, 511u);  // 1024 bytes with the terminator
  EXPECT_LT(model.size(), 1024u);
  EXPECT_GT(model.size(), comma + 2);
}

class OsProductSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = pgr::test::TestHome() / ("sysfs-" + std::string(::testing::UnitTest::GetInstance()
                                                                ->current_test_info()
                                                                ->name()));
    fs::remove_all(root_);
  }
  void Write(const std::string& relative, const std::string& text) {
    pgr::test::WriteFile(root_ / relative, text);
  }
  KxOsFacts Read() { return KxReadOsFacts(root_.string()); }

  fs::path root_;
};

TEST_F(OsProductSysfs, LaptopWithFirmwareNames) {
  Write("class/dmi/id/sys_vendor", "Acme Computers\n");
  Write("class/dmi/id/product_name", "Book 14\n");
  Write("class/power_supply/AC/type", "Mains\n");
  Write("class/power_supply/BAT0/type", "Battery\n");
  const KxOsDescription d = KxDescribeOs(Read());
  EXPECT_EQ(d.deviceModel, "Acme Computers, Book 14");
  EXPECT_EQ(d.deviceKind, "laptop");
}

TEST_F(OsProductSysfs, DesktopWithoutBatteryOrProductName) {
  Write("class/dmi/id/sys_vendor", "Acme\n");
  Write("class/power_supply/AC/type", "Mains\n");
  Write("class/power_supply/UPS/type", "UPS\n");
  const KxOsFacts facts = Read();
  EXPECT_TRUE(facts.powerKnown);
  const KxOsDescription d = KxDescribeOs(facts);
  EXPECT_EQ(d.deviceModel, "Acme, ");
  EXPECT_EQ(d.deviceKind, "pc");
}

TEST_F(OsProductSysfs, MissingTreeGivesEmptyModelAndPc) {
  const KxOsFacts facts = Read();
  EXPECT_FALSE(facts.powerKnown);
  EXPECT_FALSE(facts.manufacturerKnown);
  EXPECT_FALSE(facts.productKnown);
  const KxOsDescription d = KxDescribeOs(facts);
  EXPECT_EQ(d.deviceModel, "");
  EXPECT_EQ(d.deviceKind, "pc");
}

TEST_F(OsProductSysfs, VersionComesFromTheSystemRecord) {
  const KxOsDescription d = KxDescribeOs(Read());
  EXPECT_EQ(d.platform, "WNT");
  EXPECT_EQ(d.productName, "Windows 10");
  EXPECT_EQ(d.versionText, "10.0");

  std::string platform, product, version, kind, model;
  KxOsProductName(platform, product, version, kind, model);
  EXPECT_EQ(platform, "WNT");
  EXPECT_EQ(product, "Windows 10");
  EXPECT_EQ(version, "10.0");
  EXPECT_TRUE(kind == "pc" || kind == "laptop") << kind;
}

TEST(OsProductRegistry, ReadsOnlyStringValuesThatFit) {
  const WCHAR* path = u"Software\\OsProductTest";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            static_cast<LONG>(ERROR_SUCCESS));
  auto set = [&](const WCHAR* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
              static_cast<LONG>(ERROR_SUCCESS));
  };
  const char16_t text[] = u"Acme";
  const char16_t multi[] = u"A\0B\0";
  const DWORD number = 7;
  set(u"Sz", REG_SZ, text, sizeof text);
  set(u"Expand", REG_EXPAND_SZ, text, sizeof text);
  set(u"Multi", REG_MULTI_SZ, multi, sizeof multi);
  set(u"Bare", REG_SZ, text, 4 * sizeof(char16_t));  // stored without its terminator
  set(u"Number", REG_DWORD, &number, sizeof number);
  RegCloseKey(key);

  const struct {
    const WCHAR* path;
    const WCHAR* name;
    DWORD size;
    bool ok;
    std::u16string value;
  } cases[] = {
      {path, u"Sz", 64, true, u"Acme"},
      {path, u"Expand", 64, true, u"Acme"},
      {path, u"Multi", 64, true, u"A"},
      {path, u"Bare", 64, true, u"Acme"},
      {path, u"Bare", 10, true, u"Acme"},
      {path, u"Sz", 8, false, u""},  // no room for the terminator
      {path, u"Number", 64, false, u""},
      {path, u"Missing", 64, false, u""},
      {u"Software\\OsProductTestMissing", u"Sz", 64, false, u""},
  };
  for (const auto& c : cases) {
    WCHAR buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, c.path, c.name, buffer, c.size), c.ok)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    if (c.ok) {
      EXPECT_EQ(std::u16string(buffer), c.value);
    }
  }
}

}  // namespace
