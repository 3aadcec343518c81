/*
 * Checks how a host's name becomes a file title and a properties path. Characters that could leave
 * the folder or break a file name are spelled as # and hex digits, and overlong names are
 * shortened with a hash. Fixed cases pin the exact spelling, then generated names are written as
 * real files to show that they stay in one folder and apart.
 */
#include "products/winnt/guest/framework/host_file_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "platform/sys/codepage.h"
#include "support/test_env.h"

namespace {

std::string HostFileNamesUtf8(std::u16string_view text) {
  return pgr::sys::Utf16ToUtf8String(text);
}

TEST(HostFileNames, SafeNamesKeepTheirTitleOthersAreSpelled) {
  struct Case {
    std::u16string name;
    std::u16string title;
  };
  // A spelled unit is # plus its hex value, so / (0x2F) gives #2F and a lone surrogate gives
  // #D800. The # itself is spelled too: a name "#2F" becomes "#232F" and cannot meet the title of
  // "/". Dots are spelled only when they are the whole name, as in "." and "..".
  const Case cases[] = {
      {u"pc-01", u"pc-01"},
      {u"pc-01.corp.example.test", u"pc-01.corp.example.test"},
      {u"B\u00FCro Rechner", u"B\u00FCro Rechner"},
      {u"..hidden", u"..hidden"},
      {u"../etc/passwd", u"..#2Fetc#2Fpasswd"},
      {u"..", u"#2E#2E"},
      {u".", u"#2E"},
      {u"", u"#"},
      {u"a\\b:c", u"a#5Cb#3Ac"},
      {u"what?*|\"<>", u"what#3F#2A#7C#22#3C#3E"},
      {u"tab\there", u"tab#09here"},
      {u"#1", u"#231"},
      {std::u16string(u"x\xD800y"), u"x#D800y"},
      {std::u16string(u"\xDC00"), u"#DC00"},
      {u"\U0001F600", u"\U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeSafeFileTitle(c.name), c.title) << HostFileNamesUtf8(c.name);
    // A name counts as safe exactly when its title is unchanged.
    EXPECT_EQ(IsSafeFileTitle(c.name), c.name == c.title) << HostFileNamesUtf8(c.name);
  }
}

TEST(HostFileNames, LongNamesAreCutWithAHashOfTheWholeName) {
  const std::u16string longA(300, u'a');
  std::u16string longB = longA;
  // The names differ only in their last character, which the cut drops, so only the hash can keep
  // the titles apart.
  longB.back() = u'b';
  const std::u16string titleA = MakeSafeFileTitle(longA);
  const std::u16string titleB = MakeSafeFileTitle(longB);
  EXPECT_LE(HostFileNamesUtf8(titleA).size(), 240u);
  EXPECT_NE(titleA, titleB);
  EXPECT_EQ(titleA, MakeSafeFileTitle(longA));
  // The title ends in # and 16 further characters.
  EXPECT_EQ(titleA.substr(titleA.size() - 17, 1), u"#");
  // Multi-byte characters are never split.
  const std::u16string emoji = [] {
    std::u16string text;
    // 100 characters of four UTF-8 bytes make 400, well over the limit of 240, and each is a
    // surrogate pair that a careless cut could halve.
    for (int i = 0; i < 100; ++i) text += u"\U0001F600";
    return text;
  }();
  std::string strict;
  EXPECT_TRUE(pgr::sys::Utf16ToUtf8String(MakeSafeFileTitle(emoji), &strict));
  EXPECT_LE(strict.size(), 240u);
}

TEST(HostFileNames, PropertiesPathKeepsTheEscapedNamesOfEarlierFiles) {
  EXPECT_EQ(HostPropertiesPath(u"/data/AD/corp.test", u"pc-01"), u"/data/AD/corp.test/pc-01.xml");
  // In the path, & and < > appear as XML entities, not in the # spelling, and a slash is added
  // only where the folder lacks one.
  EXPECT_EQ(HostPropertiesPath(u"/data/AD/", u"R&D <1>"), u"/data/AD/R&amp;D &lt;1&gt;.xml");
  EXPECT_EQ(HostPropertiesPath(u"/data/AD/", u"../../x"), u"/data/AD/..#2F..#2Fx.xml");
}

// Whatever a peer sends, the file lands in the folder itself, and two names never share
// a file.
TEST(HostFileNames, GeneratedNamesStayInTheirFolderAndApart) {
  namespace fs = std::filesystem;
  const fs::path folder = pgr::test::TestHome() / "host-file-names";
  fs::create_directories(folder);
  const std::u16string folderText = pgr::sys::Utf8ToUtf16String(folder.string());
  // Includes #, & and ;, which the escapes themselves are written with, since names holding them
  // are the likeliest to collide.
  static constexpr char16_t kAlphabet[] = u"ab./\\:*?\"<>|#&;\t\x7F\xD800\xDC00\u00FC";
  std::mt19937 random(5717);
  std::set<std::u16string> names;
  std::set<std::u16string> titles;
  for (int round = 0; round < 2000; ++round) {
    std::u16string name;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) name += kAlphabet[random() % (std::size(kAlphabet) - 1)];
    // A repeated name would rightly give the same title, so it is skipped before titles are
    // checked for uniqueness.
    if (!names.insert(name).second) continue;
    const std::u16string title = MakeSafeFileTitle(name);
    EXPECT_TRUE(titles.insert(title).second) << HostFileNamesUtf8(name);
    if (IsSafeFileTitle(name)) {
      EXPECT_EQ(title, name);
    }

    const std::u16string path = HostPropertiesPath(folderText, name);
    std::string pathUtf8;
    ASSERT_TRUE(pgr::sys::Utf16ToUtf8String(path, &pathUtf8)) << HostFileNamesUtf8(name);
    const fs::path file(pathUtf8);
    EXPECT_EQ(file.parent_path(), folder) << HostFileNamesUtf8(name);
    std::ofstream(file) << "x";
    EXPECT_TRUE(fs::is_regular_file(file)) << HostFileNamesUtf8(name);
    // Removed each round, so that a file left from an earlier name cannot satisfy the check above.
    fs::remove(file);
  }
}

}  // namespace
