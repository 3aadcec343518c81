#include "products/control/com/connection_properties.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/kx/kx_phonebook_entry.h"

namespace QRavix {
namespace {

using Field = ConnectionProperties::Field;
using namespace kx_pb;

std::string Text(const KxXmlConfigPhbook& doc, std::int32_t attribute) {
  const KxString* text = KxPbGetText(&doc, attribute);
  return text ? std::string(text->GetUtf8()) : std::string("(none)");
}

class ConnectionPropertiesDocument : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(doc.CreateDefault(), 0u); }
  std::vector<std::string> Written(const ConnectionProperties& p) {
    std::vector<std::string> lines;
    p.WriteTo(&doc, [&](const std::string& line) { lines.push_back(line); });
    return lines;
  }
  KxXmlConfigPhbook doc;
};

TEST(ConnectionPropertiesRecord, ControlDefaults) {
  ConnectionProperties p;
  p.ResetToControlDefaults();
  EXPECT_EQ(p.CommProfile, 0);
  EXPECT_EQ(p.PortNumber, 0);
  EXPECT_EQ(p.EncryptionPreferred, 6);
  EXPECT_EQ(p.MouseMode, 1);
  EXPECT_EQ(p.GraphicsCompression, 2);
  EXPECT_EQ(p.DesktopOptimization, 1);
  EXPECT_EQ(p.AutoTakeControl, 1);
  EXPECT_EQ(p.HttpEncapHttpFlag, -1);
  EXPECT_EQ(p.HttpEncapTcpFlag, 0);
  EXPECT_EQ(p.NimbaraNameQualifier, u"HST");
  EXPECT_EQ(p.CacheSize, 10240);
  EXPECT_EQ(p.HostAddress, u"");
  // Credentials stay null; the recording fields and local port keep their unset values.
  EXPECT_FALSE(p.NimbaraCredentialsAccount.has_value());
  EXPECT_EQ(p.PortLocal, 0);
}

TEST(ConnectionPropertiesNimbara, DefaultAddressIsHttpsAndHttpNeverCarriesCredentials) {
  ConnectionProperties p;
  ASSERT_TRUE(p.NimbaraAddress.has_value());
  EXPECT_EQ(p.NimbaraAddress->substr(0, 8), u"https://");
  EXPECT_EQ(p.NimbaraAddress->substr(p.NimbaraAddress->size() - 3), u"/cm");
  EXPECT_EQ(NimbaraCredentialsCheck(*p.NimbaraAddress), 0);

  struct Case {
    const char16_t* address;
    LONG result;
  } cases[] = {
      {u"https://cm.example/cm", 0},
      {u"HTTPS://cm.example/cm", 0},
      {u"http://cm.example/cm", kQgaErrNimbaraTlsRequired},
      {u"https:/cm.example", kQgaErrNimbaraTlsRequired},
      {u"cm.example/cm", kQgaErrNimbaraTlsRequired},
      {u" https://cm.example", kQgaErrNimbaraTlsRequired},
      {u"", kQgaErrNimbaraTlsRequired},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NimbaraCredentialsCheck(c.address), c.result);
  }
  // A container's http address is kept as set.
  p.NimbaraAddress = u"http://cm.example/cm";
  ConnectionProperties copy;
  copy.CopyNimbaraFrom(p);
  EXPECT_EQ(copy.NimbaraAddress, u"http://cm.example/cm");
}

struct RangeCase {
  Field field;
  LONG ConnectionProperties::*member;
  LONG high;
};

TEST(ConnectionPropertiesRecord, ValidatedFieldsKeepOnlyTheirRange) {
  const RangeCase cases[] = {
      {Field::CommProfile, &ConnectionProperties::CommProfile, 3},
      {Field::CompressionLevel, &ConnectionProperties::CompressionLevel, 3},
      {Field::EncryptionPreferred, &ConnectionProperties::EncryptionPreferred, 6},
      {Field::GraphicsMode, &ConnectionProperties::GraphicsMode, 2},
      {Field::GraphicsMaxColors, &ConnectionProperties::GraphicsMaxColors, 3},
      {Field::GraphicsCompression, &ConnectionProperties::GraphicsCompression, 3},
      {Field::MouseMode, &ConnectionProperties::MouseMode, 2},
      {Field::WindowFit, &ConnectionProperties::WindowFit, 2},
  };
  for (const auto& c : cases) {
    for (LONG value : {-2, 0, c.high, c.high + 1, 7, 0x7FFFFFFF}) {
      // As a put does: a fresh record with the field set, validated, merged when valid.
      ConnectionProperties control;
      control.ResetToControlDefaults();
      const LONG before = control.*c.member;
      ConnectionProperties fresh;
      fresh.*c.member = value;
      const bool valid = fresh.IsValid(c.field);
      EXPECT_EQ(valid, value >= 0 && value <= c.high) << static_cast<int>(c.field) << " " << value;
      if (valid) fresh.MergeInto(c.field, control);
      EXPECT_EQ(control.*c.member, valid ? value : before);
    }
  }
}

TEST(ConnectionPropertiesMembers, PutsKeepTheStoredValueOnBadInput) {
  ConnectionProperties control;
  control.ResetToControlDefaults();
  ConnectionProperties change;
  EXPECT_TRUE(PutValidated(control, Field::CompressionLevel, 2, &change));
  EXPECT_EQ(control.CompressionLevel, 2);
  EXPECT_EQ(change.CompressionLevel, 2);
  EXPECT_EQ(change.MouseMode, -1);  // the change carries only its field
  EXPECT_FALSE(PutValidated(control, Field::CompressionLevel, 7));
  EXPECT_FALSE(PutValidated(control, Field::CompressionLevel, -1));
  EXPECT_EQ(control.CompressionLevel, 2);
  EXPECT_TRUE(PutValidated(control, Field::MouseMode, 2));
  EXPECT_EQ(control.MouseMode, 2);
  // Not a validated number field: refused, nothing changes.
  EXPECT_FALSE(PutValidated(control, Field::CacheSize, 5));
  EXPECT_EQ(control.CacheSize, 10240);

  EXPECT_TRUE(PutDesktopOptimizeMask(control, 7));
  EXPECT_EQ(control.DesktopOptimization, 7);
  EXPECT_FALSE(PutDesktopOptimizeMask(control, -1));
  EXPECT_EQ(control.DesktopOptimization, 7);
}

TEST(ConnectionPropertiesMembers, FlagsStoreAndReadAsTheMembersDo) {
  ConnectionProperties control;
  control.ResetToControlDefaults();
  control.LockHostKeyboardOnConnect = StoredFlag(-1);  // VARIANT_TRUE
  EXPECT_TRUE(OnConnectFlagIsSet(control.LockHostKeyboardOnConnect));
  std::string dump;
  control.Dump([&](const std::string& line) { dump += line; });
  EXPECT_NE(dump.find("LockHostKeyboardOnConnect=1\r\n"), std::string::npos);
  EXPECT_FALSE(OnConnectFlagIsSet(-1));
  EXPECT_FALSE(OnConnectFlagIsSet(0));

  // The combined flag reads the HTTP profile's flag, whatever the TCP one says later.
  PutHttpEncapFlag(control, -1);
  EXPECT_EQ(control.HttpEncapTcpFlag, -1);
  control.HttpEncapTcpFlag = 0;
  EXPECT_EQ(control.HttpEncapHttpFlag, -1);
  PutHttpProxyFlag(control, 0);
  EXPECT_EQ(control.HttpProxyHttpFlag, 0);
  EXPECT_EQ(control.HttpProxyTcpFlag, 0);
}

TEST(ConnectionPropertiesRecord, MergeCopiesOnlyTheSetField) {
  ConnectionProperties control;
  control.ResetToControlDefaults();
  ConnectionProperties fresh;
  fresh.DesktopOptimization = 7;
  // Without a document the desktop optimisation is never valid; its put merges unchecked.
  EXPECT_FALSE(fresh.IsValid(Field::DesktopOptimization));
  fresh.MergeInto(Field::DesktopOptimization, control);
  EXPECT_EQ(control.DesktopOptimization, 7);
  ConnectionProperties unset;
  unset.MergeInto(Field::DesktopOptimization, control);
  unset.MergeInto(Field::MouseMode, control);
  unset.MergeInto(Field::RcArea, control);
  EXPECT_EQ(control.DesktopOptimization, 7);
  EXPECT_EQ(control.MouseMode, 1);
  EXPECT_EQ(control.HAMode, 0);
  ConnectionProperties area;
  area.HAMode = 1;
  area.HALeft = 10;
  area.HAWidth = 20;
  area.MergeInto(Field::RcArea, control);
  EXPECT_EQ(control.HAMode, 1);
  EXPECT_EQ(control.HALeft, 10);
  EXPECT_EQ(control.HAWidth, 20);
  EXPECT_EQ(control.HATop, -1);  // the group travels whole
}

TEST_F(ConnectionPropertiesDocument, ControlDefaultsWriteTheirValues) {
  ConnectionProperties p;
  p.ResetToControlDefaults();
  p.HostAddress = u"host1";
  p.HostDisplayName = u"Front desk";
  Written(p);
  EXPECT_EQ(Text(doc, kProfile), "LAN (TCP)");
  EXPECT_EQ(Text(doc, kAddress), "host1");
  EXPECT_EQ(Text(doc, kDescription), "Front desk");
  EXPECT_EQ(KxPbGetChoice(&doc, kMouseMode, -2), kMoRemote);
  EXPECT_EQ(KxPbGetChoice(&doc, kCompressionLevel, -2), kCpAuto);
  EXPECT_EQ(KxPbGetChoice(&doc, kPreferredEncryption, -2), kEnVeryHigh);
  EXPECT_EQ(KxPbGetChoice(&doc, kGraphicsMode, -2), kGrCommands);
  EXPECT_EQ(KxPbGetChoice(&doc, kBitmapColors, -2), kBcActual);
  EXPECT_EQ(KxPbGetNumber(&doc, kRcPictureQuality, -2), 50);
  EXPECT_EQ(KxPbGetChoice(&doc, kGraphicsOptimizeMode, -2), kGrOptFull);
  EXPECT_EQ(KxPbGetNumber(&doc, kAutoTakeControl, -2), 1);
  EXPECT_EQ(KxPbGetChoice(&doc, kFit, -2), kFitWindowToHost);
  EXPECT_EQ(KxPbGetChoice(&doc, kCacheSize, -2), kCs10240);
}

TEST_F(ConnectionPropertiesDocument, ValueTables) {
  struct Case {
    Field field;
    LONG value;
    std::int32_t attribute;
    bool choice;
    std::int32_t expected;
  };
  const Case cases[] = {
      {Field::CompressionLevel, 3, kCompressionLevel, true, kCpHigh},
      {Field::EncryptionPreferred, 0, kPreferredEncryption, true, kEnCompatible},
      {Field::EncryptionPreferred, 4, kPreferredEncryption, true, kEnDataIntegrityAndKeyboard},
      {Field::GraphicsMaxColors, 3, kBitmapColors, true, kBc2},
      {Field::GraphicsCompression, 0, kRcPictureQuality, false, 100},
      {Field::GraphicsCompression, 3, kRcPictureQuality, false, 20},
      {Field::MouseMode, 0, kMouseMode, true, kMoLocal},
      {Field::MouseMode, 2, kMouseMode, true, kMoNone},
      {Field::WindowFit, 1, kFit, true, kFitHostToWindow},
      {Field::WindowFit, 2, kFit, true, kFitNone},
      {Field::GraphicsMode, 2, kGraphicsDisableAccBitmaps, false, 1},
      {Field::GraphicsMode, 1, kGraphicsDisableAccBitmaps, false, 0},
      {Field::GraphicsMode, 1, kGraphicsMode, true, kGrBitmaps},
  };
  for (const auto& c : cases) {
    ConnectionProperties p;
    switch (c.field) {
      case Field::CompressionLevel: p.CompressionLevel = c.value; break;
      case Field::EncryptionPreferred: p.EncryptionPreferred = c.value; break;
      case Field::GraphicsMaxColors: p.GraphicsMaxColors = c.value; break;
      case Field::GraphicsCompression: p.GraphicsCompression = c.value; break;
      case Field::MouseMode: p.MouseMode = c.value; break;
      case Field::WindowFit: p.WindowFit = c.value; break;
      case Field::GraphicsMode: p.GraphicsMode = c.value; break;
      default: FAIL();
    }
    ASSERT_TRUE(p.Write(c.field, &doc));
    const auto got = c.choice ? KxPbGetChoice(&doc, c.attribute, -2)
                              : KxPbGetNumber(&doc, c.attribute, -2);
    EXPECT_EQ(got, c.expected) << static_cast<int>(c.field) << " " << c.value;
  }
}

TEST_F(ConnectionPropertiesDocument, AddressComposition) {
  struct Case {
    const char16_t* host;
    const char16_t* gateway;  // null: none
    LONG port;
    const char* address;
    const char* name;  // "(unchanged)": not written
  };
  const Case cases[] = {
      {u"host1:5405/x", nullptr, 1970, "host1:1970", "(unchanged)"},
      {u"host1:5405/x", u"gw:80", 1970, "gw:1970", "host1:5405/x"},
      {u"host1:5405/x", u"", 1970, "host1:1970", "(unchanged)"},
      {u"host1:5405/x", nullptr, 0, "host1:5405/x", "(unchanged)"},
      {u"host1:5405/x", u"gw:80", -1, "gw:80", "host1:5405/x"},
      {u"h\\share", nullptr, 7, "h:7", "(unchanged)"},
  };
  for (const auto& c : cases) {
    KxXmlConfigPhbook fresh;
    ASSERT_EQ(fresh.CreateDefault(), 0u);
    ASSERT_TRUE(KxPbSetText(&fresh, kName, KxString(u"(unchanged)")));
    ConnectionProperties p;
    p.HostAddress = c.host;
    if (c.gateway) p.GatewayAddress = c.gateway;
    p.PortNumber = c.port;
    ASSERT_TRUE(p.Write(Field::Address, &fresh));
    EXPECT_EQ(Text(fresh, kAddress), c.address);
    EXPECT_EQ(Text(fresh, kName), c.name);
  }
  ConnectionProperties none;
  EXPECT_FALSE(none.IsValid(Field::Address));
}

TEST(ConnectionPropertiesRecord, CacheSizeRows) {
  const std::pair<LONG, std::int32_t> cases[] = {
      {-5, kCsNone},     {0, kCsNone},      {1, kCs256},        {256, kCs256},
      {300, kCs512},     {1024, kCs1024},   {1025, kCs1536},    {10240, kCs10240},
      {10241, kCs20480}, {30720, kCs30720}, {30721, kCs10240},  {40000, kCs10240},
  };
  for (const auto& [kb, value] : cases) EXPECT_EQ(CacheSizeValue(kb), value) << kb;
}

TEST_F(ConnectionPropertiesDocument, DesktopSwitchesAndRcArea) {
  ConnectionProperties p;
  p.DesktopOptimization = 2 | 16 | 32768 | 1024;  // 1024 is kept but written nowhere
  p.HAMode = 2;
  p.HALeft = 100;
  p.HATop = 50;
  p.HAWidth = 640;
  p.HAHeight = 480;
  p.HAMonitor = 1;
  Written(p);
  EXPECT_EQ(KxPbGetChoice(&doc, kGraphicsOptimizeMode, -2), kGrOptCustom);
  EXPECT_EQ(KxPbGetNumber(&doc, kDisableWallpaper, -2), 1);
  EXPECT_EQ(KxPbGetNumber(&doc, kDisableScreensaver, -2), 0);
  EXPECT_EQ(KxPbGetNumber(&doc, kDisableFullWindowDrag, -2), 1);
  EXPECT_EQ(KxPbGetNumber(&doc, kDisableVistaAero, -2), 1);
  EXPECT_EQ(KxPbGetNumber(&doc, kEnableDpiOptimization, -2), 0);
  EXPECT_EQ(KxPbGetNumber(&doc, kRcAreaMethod, -2), 2);
  EXPECT_EQ(KxPbGetNumber(&doc, kRcAreaRight, -2), 740);
  EXPECT_EQ(KxPbGetNumber(&doc, kRcAreaBottom, -2), 530);
  EXPECT_EQ(KxPbGetNumber(&doc, kRcAreaMonitor, -2), 1);
  ConnectionProperties badArea;
  badArea.HAMode = 3;
  EXPECT_FALSE(badArea.IsValid(Field::RcArea));
}

TEST_F(ConnectionPropertiesDocument, InvalidFieldsAreSkippedAndTheRestWritten) {
  ConnectionProperties p;
  p.CommProfile = 9;        // not valid: skipped
  p.MouseMode = 0;
  p.CompressionLevel = 7;   // not valid: skipped
  p.LockHostKeyboardOnConnect = -1;  // unset: nothing
  p.BlankHostScreenOnConnect = 1;
  const std::string profileBefore = Text(doc, kProfile);
  const auto compressionBefore = KxPbGetChoice(&doc, kCompressionLevel, -2);
  const auto lines = Written(p);
  EXPECT_EQ(Text(doc, kProfile), profileBefore);
  EXPECT_EQ(KxPbGetChoice(&doc, kCompressionLevel, -2), compressionBefore);
  EXPECT_EQ(KxPbGetChoice(&doc, kMouseMode, -2), kMoLocal);
  EXPECT_EQ(KxPbGetNumber(&doc, kScreenBlanked, -2), 1);
  EXPECT_FALSE(lines.empty());  // the dump follows whatever was written
}

TEST(ConnectionPropertiesDump, LinesInOrderWithoutSecrets) {
  ConnectionProperties p;
  p.ResetToControlDefaults();
  p.CommProfile = 3;
  p.NimbaraViaHttp = 1;
  p.HostAddress = u"h\u00f6st";
  p.LockHostKeyboardOnConnect = -1;  // VARIANT_TRUE as stored by a raw put
  p.NimbaraCredentialsAccount = u"me";
  p.NimbaraCredentialsPassword = u"pw-secret";
  p.NimbaraProvidedTicket = u"ticket-secret";
  p.NimbaraAuthToken = u"token-secret";
  p.NimbaraCredentials2FA = u"2fa-secret";
  p.NimbaraLinkedCredentialsToken = u"linked-secret";
  p.NimbaraSessionId = u"session-secret";
  std::string all;
  std::vector<std::string> lines;
  p.Dump([&](const std::string& line) {
    lines.push_back(line);
    all += line;
  });
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "\r\nCurrent connection properties:\r\n");
  EXPECT_EQ(lines[1], "CommProfile=3\r\n");
  EXPECT_EQ(lines[2], "  via HTTP\r\n");
  EXPECT_EQ(lines[3], "HostAddress=h\xc3\xb6st\r\n");
  EXPECT_EQ(lines.back(), "WindowFit=0\r\n");
  EXPECT_NE(all.find("HttpEncapHttpFlag=1\r\n"), std::string::npos);
  EXPECT_NE(all.find("HttpEncapTcpFlag=0\r\n"), std::string::npos);
  EXPECT_NE(all.find("LockHostKeyboardOnConnect=-1\r\n"), std::string::npos);
  EXPECT_NE(all.find("NimbaraCredentialsAccount=me\r\n"), std::string::npos);
  EXPECT_NE(all.find("NimbaraCredentialsPassword=****\r\n"), std::string::npos);
  EXPECT_EQ(all.find("secret"), std::string::npos);
}

TEST(ConnectionPropertiesDocumentRoundTrip, GeneratedRecordsReadBackFromTheDocument) {
  std::mt19937 rng(122);
  const auto pick = [&](LONG high) { return static_cast<LONG>(rng() % (high + 1)); };
  const auto flag = [&]() { return static_cast<std::int16_t>(rng() % 2); };
  for (int round = 0; round < 200; ++round) {
    ConnectionProperties p;
    p.CommProfile = pick(3);
    p.HostAddress = u"host" + std::u16string(rng() % 5, u'x');
    p.HostDisplayName = std::u16string(rng() % 8, static_cast<char16_t>(u'A' + rng() % 26));
    p.MouseMode = pick(2);
    p.CompressionLevel = pick(3);
    p.EncryptionPreferred = pick(6);
    p.GraphicsMode = pick(2);
    p.GraphicsMaxColors = pick(3);
    p.GraphicsCompression = pick(3);
    p.WindowFit = pick(2);
    p.ShowRemoteMouseMovements = flag();
    p.LockHostKeyboardOnConnect = flag();
    p.BlankHostScreenOnConnect = flag();
    p.GuardHostOnConnect = flag();
    p.AutoTakeControl = flag();
    p.GraphicsProgressiveQuality = flag();
    p.DesktopOptimization = static_cast<LONG>(rng() & 0x3FFFF);

    KxXmlConfigPhbook doc;
    ASSERT_EQ(doc.CreateDefault(), 0u);
    p.WriteTo(&doc, [](const std::string&) {});

    // Read back with the document's own accessors, as the engine does.
    static const char* const kProfiles[] = {"LAN (TCP)", "HTTP", "UDP", "Nimbara"};
    EXPECT_EQ(Text(doc, kProfile), kProfiles[p.CommProfile]);
    EXPECT_EQ(KxPbGetChoice(&doc, kCompressionLevel, -2), kCpAuto + p.CompressionLevel);
    EXPECT_EQ(KxPbGetChoice(&doc, kPreferredEncryption, -2), kEnCompatible + p.EncryptionPreferred);
    EXPECT_EQ(KxPbGetChoice(&doc, kBitmapColors, -2), kBcActual + p.GraphicsMaxColors);
    EXPECT_EQ(KxPbGetChoice(&doc, kFit, -2), kFitWindowToHost + p.WindowFit);
    EXPECT_EQ(KxPbGetChoice(&doc, kGraphicsMode, -2), p.GraphicsMode == 0 ? kGrCommands : kGrBitmaps);
    static constexpr std::int32_t kMouse[] = {kMoLocal, kMoRemote, kMoNone};
    EXPECT_EQ(KxPbGetChoice(&doc, kMouseMode, -2), kMouse[p.MouseMode]);
    static constexpr std::int32_t kQuality[] = {100, 80, 50, 20};
    EXPECT_EQ(KxPbGetNumber(&doc, kRcPictureQuality, -2), kQuality[p.GraphicsCompression]);
    EXPECT_EQ(KxPbGetNumber(&doc, kDisplayHostMouseMovements, -2), p.ShowRemoteMouseMovements);
    EXPECT_EQ(KxPbGetNumber(&doc, kKeyboardLocked, -2), p.LockHostKeyboardOnConnect);
    EXPECT_EQ(KxPbGetNumber(&doc, kScreenBlanked, -2), p.BlankHostScreenOnConnect);
    EXPECT_EQ(KxPbGetNumber(&doc, kSuscon, -2), p.GuardHostOnConnect);
    EXPECT_EQ(KxPbGetNumber(&doc, kAutoTakeControl, -2), p.AutoTakeControl);
    EXPECT_EQ(KxPbGetNumber(&doc, kRcPictureProgressive, -2), p.GraphicsProgressiveQuality);
    EXPECT_EQ(KxPbGetChoice(&doc, kGraphicsOptimizeMode, -2),
              (p.DesktopOptimization & 1) ? kGrOptFull : kGrOptCustom);
    EXPECT_EQ(KxPbGetNumber(&doc, kDisableWallpaper, -2), (p.DesktopOptimization & 2) ? 1 : 0);
    EXPECT_EQ(KxPbGetNumber(&doc, kDisableActiveDesktop, -2), (p.DesktopOptimization & 512) ? 1 : 0);
    EXPECT_EQ(KxPbGetNumber(&doc, kEnableDpiOptimization, -2),
              (p.DesktopOptimization & 262144) ? 1 : 0);
    const KxString* description = KxPbGetText(&doc, kDescription);
    ASSERT_NE(description, nullptr);
    const std::u16string want = *p.HostDisplayName;
    EXPECT_EQ(std::u16string(description->GetWide()), want);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace QRavix
