// Which folder caches a skin server's skins, and what seeding it copies.

#include "products/winnt/guest/shell/skin_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "lib/kx/kx_guest_config.h"
#include "platform/sys/codepage.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::u16string SkinWide(const std::string& text) { return pgr::sys::Utf8ToUtf16String(text); }
std::string SkinNarrow(const std::u16string& text) { return pgr::sys::Utf16ToUtf8String(text); }

std::string SkinRead(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SkinCache, FolderPerServerAndPortBelowSkins) {
  const std::u16string builtIn = SkinWide(KxGuestGetInstallation().skinServer);
  const struct {
    const char16_t* server;
    int port;
    std::u16string folder;
  } cases[] = {
      {u"", 0, u"/cache/skins/" + builtIn + u"_80/Skins/"},
      {u"", 443, u"/cache/skins/" + builtIn + u"_443/Skins/"},
      {u"skins.example.com", 8080, u"/cache/skins/skins.example.com_8080/Skins/"},
      {u"skins.example.com", 0, u"/cache/skins/skins.example.com_80/Skins/"},
      // A lookup address given as a URL names its host.
      {u"https://skins.example.com:8443/path", 1, u"/cache/skins/skins.example.com_1/Skins/"},
      {u"http://user@skins.example.com/a/b?c", 80, u"/cache/skins/skins.example.com_80/Skins/"},
      {u"https://[::1]:8443/", 80, u"/cache/skins/__1_80/Skins/"},
      {u"https://../x", 80, u"/cache/skins/.._80/Skins/"},
      // Whatever the configuration holds stays one folder below "skins/".
      {u"../../..", 80, u"/cache/skins/.._.._.._80/Skins/"},
      {u"..", 80, u"/cache/skins/.._80/Skins/"},
      {u"a\\b\nc", 80, u"/cache/skins/a_b_c_80/Skins/"},
  };
  for (const auto& c : cases) {
    std::u16string folder;
    ASSERT_TRUE(MakeSkinCacheFolder(u"/cache/", c.server, c.port, &folder)) << SkinNarrow(c.server);
    EXPECT_EQ(folder, c.folder);
    const fs::path normal = fs::path(SkinNarrow(folder)).lexically_normal();
    EXPECT_EQ(normal.parent_path().parent_path().parent_path(), "/cache/skins") << normal;
  }
  std::u16string folder = u"old";
  EXPECT_TRUE(MakeSkinCacheFolder(u"/cache", u"s", 80, &folder));
  EXPECT_EQ(folder, u"/cache/skins/s_80/Skins/");
}

TEST(SkinCache, AFolderOverItsLengthIsRefused) {
  const std::u16string cache = u"/c/";
  // "/c/" + "skins/" + server + "_80" + "/Skins/": 19 characters around the server.
  std::u16string folder;
  EXPECT_TRUE(MakeSkinCacheFolder(cache, std::u16string(480, u's'), 80, &folder));
  EXPECT_EQ(folder.size(), 499u);
  folder = u"old";
  EXPECT_FALSE(MakeSkinCacheFolder(cache, std::u16string(481, u's'), 80, &folder));
  EXPECT_TRUE(folder.empty());
  EXPECT_FALSE(MakeSkinCacheFolder(cache, u"s", 80, nullptr));
}

TEST(SkinCache, TheConfigurationNamesServerAndPort) {
  std::u16string folder;
  EXPECT_FALSE(GetSkinCacheFolder(nullptr, u"/cache/", &folder));
  KxXmlConfigKovraGuest config;
  ASSERT_EQ(config.CreateDefault(), 0u);
  EXPECT_FALSE(GetSkinCacheFolder(&config, u"/cache/", nullptr));
  config.SetSkinLookupUrl(KxString("skins.example.org", true));
  config.SetSkinLookupPort(0);
  ASSERT_TRUE(GetSkinCacheFolder(&config, u"/cache/", &folder));
  EXPECT_EQ(folder, u"/cache/skins/skins.example.org_80/Skins/");
  config.SetSkinLookupUrl(KxString());
  config.SetSkinLookupPort(8081);
  ASSERT_TRUE(GetSkinCacheFolder(&config, u"/cache/", &folder));
  EXPECT_EQ(folder,
            u"/cache/skins/" + SkinWide(KxGuestGetInstallation().skinServer) + u"_8081/Skins/");
}

struct SkinSeedFixture : ::testing::Test {
  fs::path root = pgr::test::TestHome() / "skin-seed";
  fs::path program = root / "program";
  fs::path cache = root / "cache" / "Skins";
  void SetUp() override {
    fs::remove_all(root);
    fs::create_directories(program / "Media");
  }
  void Ship(const char* name, const std::string& text, int secondsAgo) {
    pgr::test::WriteFile(program / "Media" / name, text);
    fs::last_write_time(program / "Media" / name,
                        fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  }
  void Cache(const char* name, const std::string& text, int secondsAgo) {
    pgr::test::WriteFile(cache / name, text);
    fs::last_write_time(cache / name,
                        fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  }
  int Seed() {
    return SeedSkinCacheFolder(SkinWide(cache.string() + "/"), SkinWide(program.string()));
  }
};

TEST_F(SkinSeedFixture, AnEmptyCacheGetsBothPackagesWithTheirTimes) {
  Ship("generic_android.nsp", "android", 3600);
  Ship("generic.nsp", "generic", 7200);
  EXPECT_EQ(Seed(), 2);
  EXPECT_EQ(SkinRead(cache / "generic_android.nsp"), "android");
  EXPECT_EQ(SkinRead(cache / "generic.nsp"), "generic");
  for (const char* name : {"generic_android.nsp", "generic.nsp"}) {
    // Times are set to the microsecond.
    const auto apart =
        fs::last_write_time(cache / name) - fs::last_write_time(program / "Media" / name);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(apart).count(), 0) << name;
  }
  // Seeding again copies nothing: the cached ones are as new.
  EXPECT_EQ(Seed(), 0);
}

TEST_F(SkinSeedFixture, NewerCachedPackagesStayAndMissingOnesAreNotMade) {
  Ship("generic.nsp", "shipped", 7200);
  Cache("generic.nsp", "downloaded", 60);
  EXPECT_EQ(Seed(), 0);
  EXPECT_EQ(SkinRead(cache / "generic.nsp"), "downloaded");
  EXPECT_FALSE(fs::exists(cache / "generic_android.nsp"));

  Cache("generic.nsp", "stale", 9000);
  EXPECT_EQ(Seed(), 1);
  EXPECT_EQ(SkinRead(cache / "generic.nsp"), "shipped");
}

TEST_F(SkinSeedFixture, NothingToCopyMakesNoFolder) {
  EXPECT_EQ(Seed(), 0);
  EXPECT_FALSE(fs::exists(cache));
}

}  // namespace
