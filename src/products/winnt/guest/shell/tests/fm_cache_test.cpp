// The file-manager cache: what a session's end writes, what the next session reads back,
// and which values a new file manager is given.

#include "products/winnt/guest/shell/fm_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/ini.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::u16string FmWide(const std::string& text) { return pgr::sys::Utf8ToUtf16String(text); }

struct FmCacheFixture : ::testing::Test {
  fs::path folder = pgr::test::TestHome() / "fm-cache";
  std::u16string ini;
  void SetUp() override {
    fs::remove_all(folder);
    fs::create_directories(folder);
    ini = FileManagerCacheIniPath(FmWide(folder.string() + "/"));
  }
  void Put(const char16_t* section, const char16_t* key, const char16_t* value) {
    ASSERT_TRUE(WritePrivateProfileStringW(section, key, value, ini.c_str()));
  }
};

TEST_F(FmCacheFixture, TheFileLiesInTheCacheFolder) {
  EXPECT_EQ(FileManagerCacheIniPath(u"/home/u/.cache/pgr/"), u"/home/u/.cache/pgr/FMCache.ini");
}

TEST_F(FmCacheFixture, AnAbsentSectionSetsNothing) {
  const FileManagerCacheEntry entry = ReadFileManagerCache(ini, u"10.0.0.7");
  EXPECT_EQ(entry.localFolder, u"");
  EXPECT_EQ(entry.remoteFolder, u"");
  EXPECT_EQ(entry.viewLayout, 65535u);
  EXPECT_EQ(entry.localSortFlags, 65535u);
  EXPECT_EQ(entry.remoteSortFlags, 65535u);
  const FileManagerStartOptions options = FileManagerStartFromCache(entry);
  EXPECT_FALSE(options.startPathLocal || options.startPathRemote || options.viewMode ||
               options.sortFlagsLocal || options.sortFlagsRemote);
}

TEST_F(FmCacheFixture, StoredNumbersApplyOnlyInTheirRange) {
  const struct {
    const char16_t* text;
    std::optional<LONG> view;
    std::optional<LONG> sort;
  } cases[] = {
      {u"0", std::nullopt, 0},
      {u"1", 1, 1},
      {u"4", 4, 4},
      {u"5", std::nullopt, 5},
      {u"65534", std::nullopt, 65534},
      {u"65535", std::nullopt, std::nullopt},
      {u"70000", std::nullopt, std::nullopt},
      {u"-1", std::nullopt, std::nullopt},
      {u"3abc", 3, 3},
      {u"abc", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    Put(u"host", u"ViewLayout", c.text);
    Put(u"host", u"LocalSortFlags", c.text);
    Put(u"host", u"RemoteSortFlags", c.text);
    const FileManagerStartOptions options =
        FileManagerStartFromCache(ReadFileManagerCache(ini, u"host"));
    const std::string shown = pgr::sys::Utf16ToUtf8String(c.text);
    EXPECT_EQ(options.viewMode, c.view) << shown;
    EXPECT_EQ(options.sortFlagsLocal, c.sort) << shown;
    EXPECT_EQ(options.sortFlagsRemote, c.sort) << shown;
  }
}

TEST_F(FmCacheFixture, AFolderTooLongToReadWholeIsNotUsed) {
  const std::u16string fits = u"/" + std::u16string(258, u'f');
  const std::u16string over = u"/" + std::u16string(259, u'f');
  Put(u"host", u"LocalFolder", fits.c_str());
  Put(u"host", u"RemoteFolder", over.c_str());
  const FileManagerStartOptions options =
      FileManagerStartFromCache(ReadFileManagerCache(ini, u"host"));
  EXPECT_EQ(options.startPathLocal, fits);
  EXPECT_FALSE(options.startPathRemote);
}

TEST_F(FmCacheFixture, WhatTheFileCannotKeepIsRefusedUnwritten) {
  FileManagerSessionState state;
  state.localFolder = u"/home/u";
  for (const char16_t* section : {u"", u"  ", u"a]b", u"a\nb", u"a\rb"}) {
    EXPECT_FALSE(WriteFileManagerCache(ini, section, state));
  }
  state.remoteFolder = u"C:\\line\nbreak";
  EXPECT_FALSE(WriteFileManagerCache(ini, u"host", state));
  EXPECT_FALSE(fs::exists(pgr::sys::Utf16ToUtf8String(ini)));
}

// A text of the characters folders and addresses are made of, odd ones included.
std::u16string FmRandomText(std::mt19937& random, std::size_t maxLength, bool forSection) {
  static const std::u16string kChars =
      u"abcXYZ019 ./\\:-_\"'=;[]#%\t\u00e9\u00fc\u4e2d\U0001F600\r\n";
  std::u16string text;
  const std::size_t length = random() % (maxLength + 1);
  while (text.size() < length) {
    std::size_t i = random() % kChars.size();
    char16_t c = kChars[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (text.size() + 2 > maxLength) continue;
      text += c;
      text += kChars[i + 1];
      continue;
    }
    if (c >= 0xDC00 && c < 0xE000) continue;
    // Rare enough that most texts can be kept, common enough that some cannot.
    if ((c == u'\r' || c == u'\n') && random() % 64 != 0) continue;
    if (forSection && c == u']' && random() % 16 != 0) continue;
    text += c;
  }
  return text;
}

TEST_F(FmCacheFixture, WhatASessionWritesTheNextReadsBack) {
  std::mt19937 random(1124);
  int written = 0;
  for (int round = 0; round < 300; ++round) {
    const std::u16string section = FmRandomText(random, 40, true);
    FileManagerSessionState state;
    state.localFolder = FmRandomText(random, kFileManagerFolderMax, false);
    state.remoteFolder = FmRandomText(random, 60, false);
    state.viewMode = static_cast<LONG>(random() % 6);
    state.localSortFlags = static_cast<LONG>(random() % 65535);
    state.remoteSortFlags = static_cast<LONG>(random() % 65535);
    const bool keepable =
        section.find_first_not_of(u" \t") != std::u16string::npos &&
        section.find_first_of(u"]\r\n") == std::u16string::npos &&
        (state.localFolder + state.remoteFolder).find_first_of(u"\r\n") == std::u16string::npos;
    ASSERT_EQ(WriteFileManagerCache(ini, section, state), keepable)
        << pgr::sys::Utf16ToUtf8String(section);
    if (!keepable) continue;
    ++written;
    const FileManagerCacheEntry entry = ReadFileManagerCache(ini, section);
    EXPECT_EQ(entry.localFolder, state.localFolder) << pgr::sys::Utf16ToUtf8String(section);
    EXPECT_EQ(entry.remoteFolder, state.remoteFolder);
    EXPECT_EQ(entry.viewLayout, static_cast<UINT>(state.viewMode));
    EXPECT_EQ(entry.localSortFlags, static_cast<UINT>(state.localSortFlags));
    EXPECT_EQ(entry.remoteSortFlags, static_cast<UINT>(state.remoteSortFlags));
  }
  EXPECT_GT(written, 100);
}

TEST_F(FmCacheFixture, SectionsOfOtherHostsAreLeftAlone) {
  FileManagerSessionState first;
  first.localFolder = u"/first";
  first.viewMode = 2;
  FileManagerSessionState second;
  second.remoteFolder = u"C:\\Users";
  second.localSortFlags = 17;
  ASSERT_TRUE(WriteFileManagerCache(ini, u"first.example", first));
  ASSERT_TRUE(WriteFileManagerCache(ini, u"second.example", second));
  first.remoteFolder = u"/again";
  ASSERT_TRUE(WriteFileManagerCache(ini, u"first.example", first));
  const FileManagerCacheEntry a = ReadFileManagerCache(ini, u"first.example");
  const FileManagerCacheEntry b = ReadFileManagerCache(ini, u"second.example");
  EXPECT_EQ(a.localFolder, u"/first");
  EXPECT_EQ(a.remoteFolder, u"/again");
  EXPECT_EQ(a.viewLayout, 2u);
  EXPECT_EQ(b.localFolder, u"");
  EXPECT_EQ(b.remoteFolder, u"C:\\Users");
  EXPECT_EQ(b.localSortFlags, 17u);
}

}  // namespace
