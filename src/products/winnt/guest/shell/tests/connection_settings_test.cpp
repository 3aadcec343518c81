// What a connection's control is given from the configuration: the file manager's option
// bits, the skin settings, and the texts of the frame's notices and error boxes.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "platform/sys/codepage.h"
#include "products/winnt/guest/shell/fm_options.h"
#include "products/winnt/guest/shell/frame_notices.h"
#include "products/winnt/guest/shell/skin_settings.h"

namespace {

// ---- file-manager options ----

TEST(FileManagerOptions, EachSwitchSetsItsBit) {
  const struct {
    int attribute;
    LONG FileManagerOptionBits::*property;
    LONG bit;
  } cases[] = {
      {161, &FileManagerOptionBits::confirmationFlags, 1},
      {162, &FileManagerOptionBits::confirmationFlags, 2},
      {163, &FileManagerOptionBits::confirmationFlags, 4},
      {164, &FileManagerOptionBits::confirmationFlags, 8},
      {165, &FileManagerOptionBits::confirmationFlags, 16},
      {166, &FileManagerOptionBits::confirmationFlags, 32},
      {154, &FileManagerOptionBits::transferFlags, 1},
      {155, &FileManagerOptionBits::transferFlags, 2},
      {156, &FileManagerOptionBits::transferFlags, 4},
      {157, &FileManagerOptionBits::transferFlags, 32},
      {158, &FileManagerOptionBits::transferFlags, 64},
      {159, &FileManagerOptionBits::transferFlags, 128},
      {160, &FileManagerOptionBits::transferFlags, 256},
      {149, &FileManagerOptionBits::layoutFlags, 1},
      {150, &FileManagerOptionBits::layoutFlags, 2},
  };
  for (const auto& c : cases) {
    const auto only = [&](int attribute, bool) { return attribute == c.attribute; };
    const FileManagerOptionBits bits = FileManagerOptionsFrom(only, 0, 0);
    EXPECT_EQ(bits.*c.property, c.bit) << c.attribute;
    EXPECT_EQ(bits.confirmationFlags | bits.transferFlags | bits.layoutFlags, c.bit) << c.attribute;
    EXPECT_FALSE(bits.saveSessionPaths);
  }
  const auto save = [](int attribute, bool) { return attribute == 151; };
  EXPECT_TRUE(FileManagerOptionsFrom(save, 0, 0).saveSessionPaths);
}

TEST(FileManagerOptions, MissingSwitchesTakeTheirDefaults) {
  const auto defaults = [](int, bool fallback) { return fallback; };
  const FileManagerOptionBits bits = FileManagerOptionsFrom(defaults, 0, 0);
  EXPECT_EQ(bits.confirmationFlags, 1 | 4 | 8 | 16);
  EXPECT_EQ(bits.transferFlags, 4 | 32 | 64);
  EXPECT_EQ(bits.layoutFlags, 1 | 2);
  EXPECT_TRUE(bits.saveSessionPaths);

  // A document without the file-manager element answers the same defaults.
  KxXmlConfigKovraGuest empty;
  const FileManagerOptionBits fromEmpty = FileManagerOptionsFromConfig(empty);
  EXPECT_EQ(fromEmpty.confirmationFlags, bits.confirmationFlags);
  EXPECT_EQ(fromEmpty.transferFlags, bits.transferFlags);
  EXPECT_EQ(fromEmpty.layoutFlags, bits.layoutFlags);
}

TEST(FileManagerOptions, StoredSwitchesAndModesFromTheConfiguration) {
  KxXmlConfigKovraGuest config;
  ASSERT_EQ(config.CreateDefault(), 0u);
  const std::int32_t path[] = {kKxGuestTagConfiguration, kKxGuestTagFm};
  KxXmlTagInstance* fm = config.SelectPath(path, 2);
  ASSERT_NE(fm, nullptr);
  for (int attribute = 149; attribute <= 166; ++attribute)
    ASSERT_TRUE(KxXmlSetNumberCreate(fm, attribute, attribute == 162 || attribute == 159))
        << attribute;
  config.SetFmHotKeyMode(27);  // fm_hotkey_default
  config.SetFmIconsMode(29);   // fm_icons_local_and_host
  FileManagerOptionBits bits = FileManagerOptionsFromConfig(config);
  EXPECT_EQ(bits.confirmationFlags, 2);
  EXPECT_EQ(bits.transferFlags, 128);
  EXPECT_EQ(bits.layoutFlags, 0);
  EXPECT_FALSE(bits.saveSessionPaths);
  EXPECT_EQ(bits.keyboardShortcuts, 1);
  EXPECT_EQ(bits.iconsMode, 1);
  config.SetFmHotKeyMode(26);  // fm_hotkey_system
  config.SetFmIconsMode(30);   // fm_icons_Local
  bits = FileManagerOptionsFromConfig(config);
  EXPECT_EQ(bits.keyboardShortcuts, 0);
  EXPECT_EQ(bits.iconsMode, 2);
  config.SetFmIconsMode(28);  // fm_icons_default
  EXPECT_EQ(FileManagerOptionsFromConfig(config).iconsMode, 3);
}

TEST(FileManagerOptions, TheControlKeepsCompressionAndEncryption) {
  EXPECT_EQ(MergeTransferFlags(24, 4 | 32 | 64), 24 | 4 | 32 | 64);
  EXPECT_EQ(MergeTransferFlags(24 | 1 | 256, 4), 24 | 4);
  EXPECT_EQ(MergeTransferFlags(8, 0), 8);
  EXPECT_EQ(MergeTransferFlags(0, 4 | 8 | 16), 4);
}

// ---- skins ----

// What the lookup mode decides of the control's skin settings.
struct SkinLookupExpected {
  bool enabled;
  std::optional<LONG> deviceId;
  std::optional<std::u16string> repositoryAddress;
  std::optional<LONG> repositoryPort;
  std::optional<std::u16string> cache;
};

struct SkinCase {
  const char* name;
  SkinConfiguration config;
  int skinMode;
  SkinLookupExpected expected;
};

SkinConfiguration SkinConfig(int mode) {
  SkinConfiguration c;
  c.lookupMode = mode;
  c.lookupUrl = u"skins.example.com";
  c.lookupPort = 8443;
  return c;
}

TEST(SkinSettings, LookupModesChooseTheRepository) {
  const std::u16string folder = u"/cache/skins/s_80/Skins/";
  const std::u16string cache = u"/cache/Skins";
  SkinConfiguration inFolder = SkinConfig(21);
  inFolder.lookupFolder = u"/srv/skins";
  SkinConfiguration online = SkinConfig(20);
  online.lookupUrl.clear();
  const SkinCase cases[] = {
      {"online", SkinConfig(20), 1, {true, std::nullopt, u"skins.example.com", 8443, cache}},
      {"online, no address", online, 1, {true, std::nullopt, std::nullopt, std::nullopt, cache}},
      {"in the cache", SkinConfig(22), 1, {true, std::nullopt, folder, 80, cache}},
      {"in an empty folder", SkinConfig(21), 1, {true, std::nullopt, folder, 80, cache}},
      {"in a folder", inFolder, 2, {true, 42, u"/srv/skins", 80, cache}},
      {"disabled",
       SkinConfig(23),
       2,
       {false, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"asked for none", SkinConfig(22), 0, {false, std::nullopt, folder, 80, std::nullopt}},
  };
  for (const SkinCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SkinControlSettings s = ComputeSkinSettings(c.config, c.skinMode, 42, folder, u"/cache/");
    EXPECT_EQ(s.enabled, c.expected.enabled);
    EXPECT_EQ(s.deviceId, c.expected.deviceId);
    EXPECT_EQ(s.repositoryAddress, c.expected.repositoryAddress);
    EXPECT_EQ(s.repositoryPort, c.expected.repositoryPort);
    EXPECT_EQ(s.cache, c.expected.cache);
    EXPECT_FALSE(s.httpProxyAddress);
  }
}

TEST(SkinSettings, TheProxyAndItsCredentials) {
  SkinConfiguration c = SkinConfig(22);
  c.proxyAddress = u"proxy:3128";
  c.proxyAuthMode = 25;
  c.proxyUserName = u"u";
  c.proxyPassword = u"p";
  // Not used: no proxy at all.
  EXPECT_FALSE(ComputeSkinSettings(c, 1, 0, u"/f/", u"/c/").httpProxyAddress);
  c.proxyUse = true;
  SkinControlSettings s = ComputeSkinSettings(c, 1, 0, u"/f/", u"/c/");
  EXPECT_EQ(s.httpProxyAddress, u"proxy:3128");
  EXPECT_EQ(s.httpProxyUseCurrentCredentials, false);
  EXPECT_EQ(s.httpProxyLogin, u"u");
  EXPECT_EQ(s.httpProxyPassword, u"p");
  // The user's own credentials: the stored ones are not handed out.
  c.proxyAuthMode = 24;
  s = ComputeSkinSettings(c, 1, 0, u"/f/", u"/c/");
  EXPECT_EQ(s.httpProxyUseCurrentCredentials, true);
  EXPECT_FALSE(s.httpProxyLogin);
  EXPECT_FALSE(s.httpProxyPassword);
  c.proxyAddress.clear();
  EXPECT_FALSE(ComputeSkinSettings(c, 1, 0, u"/f/", u"/c/").httpProxyAddress);
}

TEST(SkinSettings, ReadFromTheConfiguration) {
  KxXmlConfigKovraGuest config;
  ASSERT_EQ(config.CreateDefault(), 0u);
  config.SetSkinLookupMode(21);
  config.SetSkinLookupFolder(KxString("/srv/skins", true));
  config.SetSkinProxyUse(1);
  config.SetSkinProxyAddress(KxString("proxy:8080", true));
  config.SetSkinProxyAuthMode(25);
  config.SetSkinProxyAuthUserName(KxString("ann", true));
  const SkinConfiguration skin = SkinConfigurationFrom(config);
  EXPECT_EQ(skin.lookupMode, 21);
  EXPECT_EQ(skin.lookupFolder, u"/srv/skins");
  EXPECT_TRUE(skin.proxyUse);
  EXPECT_EQ(skin.proxyAddress, u"proxy:8080");
  EXPECT_EQ(skin.proxyAuthMode, 25);
  EXPECT_EQ(skin.proxyUserName, u"ann");
}

// ---- notices ----

TEST(FrameNotices, TextAndCaptionIds) {
  EXPECT_EQ(FrameNoticeTextId(9, 4), 22904u);
  EXPECT_EQ(FrameNoticeTextId(1, 0), 22100u);
  EXPECT_EQ(FrameNoticeTextId(7, 12), 22712u);
  const UINT captions[] = {20370, 20371, 20372, 20373, 20370, 20373};
  const WORD indexes[] = {0, 1, 2, 3, 4, 0xFFFF};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(FrameNoticeCaptionId(indexes[i]), captions[i]);
}

TEST(FrameNotices, WindowsErrorsWithAnExplanation) {
  const std::map<DWORD, UINT> expected = {
      {1, 0},      {2, 23108}, {5, 23111},  {8, 23114},  {9, 0},       {13, 0},  {14, 23115},
      {21, 23122}, {22, 0},    {32, 23123}, {80, 23124}, {183, 23124}, {184, 0}, {0, 0},
  };
  for (const auto& [error, id] : expected) EXPECT_EQ(WindowsErrorExplanationId(error), id) << error;
}

TEST(FrameNotices, InsertsFollowWhatTheNoticeCarries) {
  const struct {
    const char16_t* pattern;
    const char16_t* text;
    LONG number;
    const char16_t* second;
    const char16_t* shown;
  } cases[] = {
      {u"Support log successfully saved to %1.", u"/tmp/log.txt", 0, u"",
       u"Support log successfully saved to /tmp/log.txt."},
      {u"%1 failed: %2", u"file", 5, u"other", u"file failed: 5"},
      {u"%1 failed: %2", u"file", 0, u"other", u"file failed: other"},
      {u"%1 failed: %2", u"file", 0, u"", u"file failed: "},
      {u"Error %1!d! (%%)%n", u"", 87, u"x", u"Error 87 (%)\r\n"},
      {u"Nothing %1 to insert", u"", 0, u"x", u"Nothing %1 to insert"},
      {u"%10 and %3", u"a", 1, u"", u" and "},
      {u"trailing %", u"a", 0, u"", u"trailing %"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFrameNotice(c.pattern, c.text, c.number, c.second), c.shown)
        << pgr::sys::Utf16ToUtf8String(c.pattern);
  }
}

}  // namespace
