// Where stored inventories and their histories live, how the history shows, and what
// deleting them leaves.

#include "products/winnt/guest/shell/inventory_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "lib/kx/kx_date_time.h"
#include "lib/kx/kx_testing.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::string InvNarrow(const std::u16string& text) { return pgr::sys::Utf16ToUtf8String(text); }
std::u16string InvWide(const std::string& text) { return pgr::sys::Utf8ToUtf16String(text); }

struct InvLocale {
  explicit InvLocale(const char* name) { KxSetDateTimeLocaleForTest(name); }
  ~InvLocale() { KxSetDateTimeLocaleForTest(nullptr); }
  InvLocale(const InvLocale&) = delete;
  InvLocale& operator=(const InvLocale&) = delete;
};

// A fresh folder below the test home, ending with '/'.
fs::path InvFolder(const std::string& name) {
  const fs::path folder = pgr::test::TestHome() / "inventory" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::u16string InvFolderText(const fs::path& folder) { return InvWide(folder.string() + "/"); }

TEST(InventoryNames, HostNamesAndDatesLoseWhatNoFileNameHolds) {
  const struct {
    const char16_t* host;
    const char16_t* safe;
  } hosts[] = {
      {u"PC:01/A", u"PC_01_A"},
      {u"a\"b*c/d:e<f>g?h\\i|j", u"a_b_c_d_e_f_g_h_i_j"},
      {u"pc42.example.com", u"pc42.example.com"},
      {u"..", u".."},
      {u"../../etc/passwd", u".._.._etc_passwd"},
      {u"B\u00fcro-PC", u"B\u00fcro-PC"},
      {u"", u""},
  };
  for (const auto& c : hosts) EXPECT_EQ(MakeSafeHostName(c.host), c.safe) << InvNarrow(c.host);

  const struct {
    const char16_t* date;
    const char16_t* text;
  } dates[] = {
      {u"2024-05-01T10:20:30", u"2024-05-01T10-20-30"},
      {u"2024/05/01 10:20:30.25", u"2024-05-01 10-20-30.25"},
      {u"<\"*?|\\>", u"-------"},
  };
  for (const auto& c : dates) EXPECT_EQ(MakeInventoryDateText(c.date), c.text) << InvNarrow(c.date);
  EXPECT_EQ(MakeInventoryDateText(std::u16string(150, u'7')), std::u16string(100, u'7'));
}

TEST(InventoryNames, AnUndatedInventoryIsDatedNowInAFileNameForm) {
  const std::u16string text = MakeInventoryDateText(u"");
  ASSERT_EQ(text.size(), 19u) << InvNarrow(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7 || i == 13 || i == 16) {
      EXPECT_EQ(text[i], u'-') << i;
    } else if (i == 10) {
      EXPECT_EQ(text[i], u'T');
    } else {
      EXPECT_TRUE(text[i] >= u'0' && text[i] <= u'9') << i;
    }
  }
  // The text it makes is one the history shows as a date.
  InvLocale c("C");
  EXPECT_NE(HistoryDisplayText(u"PC_" + text + u".xml"), u"PC_" + text);
}

TEST(InventoryNames, PathsOfAHostStayInTheInventoryFolder) {
  const struct {
    const char16_t* folder;
    const char16_t* host;
    const char16_t* date;
    const char16_t* current;
    const char16_t* history;
    const char16_t* entry;
  } cases[] = {
      {u"/inv/", u"PC:01/A", u"2024-05-01T10-20-30", u"/inv/PC_01_A.xml", u"/inv/_PC_01_A.HIS/",
       u"/inv/_PC_01_A.HIS/PC_01_A_2024-05-01T10-20-30.xml"},
      {u"/inv", u"10.0.0.7", u"2024-05-01T10:20:30", u"/inv/10.0.0.7.xml", u"/inv/_10.0.0.7.HIS/",
       u"/inv/_10.0.0.7.HIS/10.0.0.7_2024-05-01T10-20-30.xml"},
      {u"/inv/", u"..", u"d", u"/inv/...xml", u"/inv/_...HIS/", u"/inv/_...HIS/.._d.xml"},
      {u"/inv/", u".", u"d", u"/inv/..xml", u"/inv/_..HIS/", u"/inv/_..HIS/._d.xml"},
      {u"/inv/", u"../up", u"../../d", u"/inv/.._up.xml", u"/inv/_.._up.HIS/",
       u"/inv/_.._up.HIS/.._up_..-..-d.xml"},
  };
  for (const auto& c : cases) {
    InventoryPaths paths;
    ASSERT_TRUE(MakeInventoryPaths(c.folder, c.host, c.date, &paths)) << InvNarrow(c.host);
    EXPECT_EQ(paths.currentFile, c.current);
    EXPECT_EQ(paths.historyFolder, c.history);
    EXPECT_EQ(paths.historyEntry, c.entry);
    EXPECT_EQ(fs::path(InvNarrow(paths.currentFile)).lexically_normal().parent_path(), "/inv");
    EXPECT_EQ(fs::path(InvNarrow(paths.historyEntry)).lexically_normal().parent_path(),
              fs::path(InvNarrow(paths.historyFolder)).lexically_normal().parent_path());
    // A record's history folder, found from its file, is the one storing made.
    EXPECT_EQ(HistoryFolderOfFile(paths.currentFile), paths.historyFolder);
  }
}

TEST(InventoryNames, NamelessAndOverlongHostsAreRefused) {
  InventoryPaths paths;
  paths.currentFile = u"untouched";
  SetLastError(0);
  EXPECT_FALSE(MakeInventoryPaths(u"/inv/", u"", u"2024", &paths));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(paths.currentFile, u"untouched");

  // 230 characters leave room for the date; 250 do not, and neither do 130 that take two
  // bytes each in a folder entry.
  EXPECT_TRUE(
      MakeInventoryPaths(u"/inv/", std::u16string(230, u'h'), u"2024-05-01T10-20-30", &paths));
  SetLastError(0);
  EXPECT_FALSE(
      MakeInventoryPaths(u"/inv/", std::u16string(250, u'h'), u"2024-05-01T10-20-30", &paths));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(MakeInventoryPaths(u"/inv/", std::u16string(130, u'\u00e9'), u"d", &paths));
  EXPECT_FALSE(MakeInventoryPaths(u"/inv/", u"h", std::u16string(260, u'7'), &paths));
}

TEST(InventoryNames, HistoryFolderOfAnyInventoryFile) {
  EXPECT_EQ(HistoryFolderOfFile(u"/inv/PC_01_A.xml"), u"/inv/_PC_01_A.HIS/");
  EXPECT_EQ(HistoryFolderOfFile(u"/inv/pc.example.com.XML"), u"/inv/_pc.example.com.HIS/");
  EXPECT_EQ(HistoryFolderOfFile(u"/inv/noext"), u"/inv/_noext.HIS/");
  EXPECT_EQ(HistoryFolderOfFile(u"/inv/_PC.HIS/PC_2024-05-01T10-20-30.xml"),
            u"/inv/_PC.HIS/_PC_2024-05-01T10-20-30.HIS/");
}

TEST(InventoryNames, HistoryEntriesShowTheirDateOnceTheNameCanHoldOne) {
  InvLocale c("C");  // "%m/%d/%y" and "%H:%M:%S"
  const struct {
    const char16_t* file;
    const char16_t* shown;
  } cases[] = {
      {u"PC_01_A_2024-05-01T10-20-30.xml", u"05/01/24, 10:20:30"},
      {u"2024-05-01T10-20-30.xml", u"05/01/24, 10:20:30"},  // 19 characters
      {u"ABCDEFGHIJKLMNOPQR.xml", u"ABCDEFGHIJKLMNOPQR"},   // 18 characters
      {u"024-05-01T10-20-30.xml", u"024-05-01T10-20-30"},
      {u"PC_2024-05-01T10:20:30.xml", u"05/01/24, 10:20:30"},
      {u"a_long_name_that_is_no_date.xml", u"a_long_name_that_is_no_date"},
      {u"PC_2024-02-30T10-20-30.xml", u"PC_2024-02-30T10-20-30"},
      {u"short", u"short"},
  };
  for (const auto& t : cases) EXPECT_EQ(HistoryDisplayText(t.file), t.shown) << InvNarrow(t.file);
}

TEST(InventoryNames, ListingTakesXmlFilesOfAnyCaseAndNoFolders) {
  const fs::path folder = InvFolder("listing");
  for (const char* name : {"a.xml", "B.XML", "c.txt", "d.xml.bak", "e.Xml"})
    pgr::test::WriteFile(folder / name, "<x/>");
  fs::create_directory(folder / "sub.xml");
  const std::vector<std::u16string> expected = {u"B.XML", u"a.xml", u"e.Xml"};
  EXPECT_EQ(ListInventoryFiles(InvFolderText(folder)), expected);
  EXPECT_EQ(ListInventoryFiles(InvWide(folder.string())), expected);
  EXPECT_TRUE(ListInventoryFiles(InvWide((folder / "missing").string())).empty());
}

TEST(InventoryNames, DeletingHistoryTellsWhatStayed) {
  const fs::path history = InvFolder("_PC.HIS");
  const fs::path outside = InvFolder("outside");
  for (const char* name : {"PC_1.xml", "PC_2.XML", "PC_3.xml", "notes.txt"})
    pgr::test::WriteFile(history / name, "<x/>");
  pgr::test::WriteFile(outside / "kept.xml", "<x/>");
  fs::create_symlink(outside / "kept.xml", history / "PC_link.xml");
  fs::create_directory(history / "PC_stuck.xml");

  const std::vector<std::u16string> stayed = DeleteHistoryFiles(InvWide(history.string()));
  EXPECT_EQ(stayed, std::vector<std::u16string>{u"PC_stuck.xml"});
  for (const char* name : {"PC_1.xml", "PC_2.XML", "PC_3.xml", "PC_link.xml"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(history / name))) << name;
  EXPECT_TRUE(fs::exists(history / "notes.txt"));
  // The link went, what it pointed at did not.
  EXPECT_TRUE(fs::exists(outside / "kept.xml"));
  EXPECT_TRUE(DeleteHistoryFiles(InvWide((history / "missing").string())).empty());
}

TEST(InventoryNames, AnInventoryFileThatCannotGoIsReported) {
  const fs::path folder = InvFolder("locked");
  pgr::test::WriteFile(folder / "PC.xml", "<x/>");
  pgr::test::WriteFile(folder / "Gone.xml", "<x/>");
  EXPECT_EQ(DeleteInventoryFile(InvWide((folder / "Gone.xml").string())), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(folder / "Gone.xml"));
  // Already gone is gone.
  EXPECT_EQ(DeleteInventoryFile(InvWide((folder / "Gone.xml").string())), ERROR_SUCCESS);
  EXPECT_EQ(DeleteInventoryFile(InvWide((folder / "none" / "x.xml").string())), ERROR_SUCCESS);

  // A folder the user may not change keeps its file, and says so.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  const std::u16string file = InvWide((folder / "PC.xml").string());
  const int code = pgr::test::RunAsUnprivileged([&] {
    const DWORD error = DeleteInventoryFile(file);
    if (error == ERROR_SUCCESS) return 1;
    if (!DeleteHistoryFiles(InvWide(folder.string())).empty()) return 0;
    return 2;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::exists(folder / "PC.xml"));
  fs::permissions(folder, fs::perms::owner_all);
}

}  // namespace
