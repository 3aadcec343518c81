// Storing a collected inventory as a Host's current file and history entry, and starting
// a Host's history again from its current file.

#include "products/winnt/guest/shell/inventory_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_inventory_schema.h"
#include "lib/kx/kx_xml_protected.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::u16string StoreWide(const fs::path& path) {
  return pgr::sys::Utf8ToUtf16String(path.string());
}

std::u16string StoreText(KxXmlSystemInfo& document, std::int32_t id) {
  const std::int32_t path[] = {kKxInvTagGeneration};
  KxString text;
  KxXmlGetText(document.SelectPath(path, 1), id, text);
  return text.IsEmpty() ? std::u16string() : std::u16string(text.GetWide());
}

std::int32_t StoreNumber(KxXmlSystemInfo& document, std::int32_t id) {
  const std::int32_t path[] = {kKxInvTagGeneration};
  return KxXmlGetNumber(document.SelectPath(path, 1), id);
}

class InventoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = pgr::test::TestHome() / "inventory-store";
    fs::remove_all(root_);
    fs::create_directories(root_ / "incoming");
    folder_ = root_ / "inventory";
    fs::create_directories(folder_);
  }

  // An inventory as the control delivers it.
  fs::path Collected(const char* name, const char16_t* host, const char16_t* date) {
    KxXmlSystemInfo document(KxXmlGetInventorySchema());
    EXPECT_EQ(document.CreateDefault(), 0u);
    const std::int32_t path[] = {kKxInvTagGeneration};
    KxXmlTagInstance* generation = document.SelectPath(path, 1);
    EXPECT_NE(generation, nullptr);
    if (host) KxXmlSetTextCreate(generation, kKxInvGenerationHostId, KxString(host));
    if (date) KxXmlSetTextCreate(generation, kKxInvGenerationDate, KxString(date));
    const fs::path file = root_ / "incoming" / name;
    EXPECT_EQ(document.WriteFile(file.string().c_str(), kKxXmlValuePlain), 0u);
    return file;
  }

  std::vector<std::string> History(const char* folderName) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_ / folderName))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(InventoryStoreTest, AConnectionsInventoryBecomesCurrentAndHistory) {
  const fs::path source = Collected("in.xml", u"ignored", u"2024-05-01T10:20:30");
  InventoryConnection connection{u"PC:01/A", u"Front desk", u"TCP/IP", u"/pb/Front.rzp"};
  StoredInventory stored;
  ASSERT_EQ(StoreInventoryFiles(StoreWide(folder_), &connection, StoreWide(source), &stored), 0u);
  EXPECT_EQ(stored.hostName, u"PC:01/A");
  EXPECT_EQ(stored.safeHostName, u"PC_01_A");
  EXPECT_EQ(stored.paths.currentFile, StoreWide(folder_ / "PC_01_A.xml"));
  EXPECT_TRUE(fs::exists(folder_ / "PC_01_A.xml"));
  EXPECT_EQ(History("_PC_01_A.HIS"), std::vector<std::string>{"PC_01_A_2024-05-01T10-20-30.xml"});
  EXPECT_EQ(stored.historyError, 0u);
  ASSERT_NE(stored.document, nullptr);

  KxXmlSystemInfo saved(KxXmlGetInventorySchema());
  ASSERT_EQ(saved.Load((folder_ / "PC_01_A.xml").string().c_str()), 0u);
  EXPECT_EQ(StoreText(saved, kKxInvGenerationHostId), u"PC:01/A");
  EXPECT_EQ(StoreNumber(saved, kKxInvGenerationMethod), 1);
  EXPECT_EQ(StoreText(saved, kKxInvGenerationPhonebook), u"/pb/Front.rzp");
  EXPECT_EQ(StoreText(saved, kKxInvGenerationHostPhoneNumber), u"Front desk");
  EXPECT_EQ(StoreText(saved, kKxInvGenerationCommunicationProfile), u"TCP/IP");
  EXPECT_EQ(StoreNumber(saved, kKxInvSyntaxVersion), kInventoryStoredSyntaxVersion);
  EXPECT_EQ(StoreText(saved, kKxInvGenerationDate), u"2024-05-01T10:20:30");

  // Without an entry file the method is 0.
  connection.entryFile.clear();
  ASSERT_EQ(StoreInventoryFiles(StoreWide(folder_), &connection, StoreWide(source), &stored), 0u);
  EXPECT_EQ(StoreNumber(*stored.document, kKxInvGenerationMethod), 0);
}

TEST_F(InventoryStoreTest, AnUndatedInventoryIsDatedNowAndKeepsThatDate) {
  const fs::path source = Collected("in.xml", u"x", nullptr);
  const InventoryConnection connection{u"host7", u"", u"", u""};
  StoredInventory stored;
  ASSERT_EQ(StoreInventoryFiles(StoreWide(folder_), &connection, StoreWide(source), &stored), 0u);
  const std::u16string date = StoreText(*stored.document, kKxInvGenerationDate);
  ASSERT_EQ(date.size(), 19u);
  EXPECT_EQ(
      stored.paths.historyEntry,
      StoreWide(folder_ / "_host7.HIS" / ("host7_" + pgr::sys::Utf16ToUtf8String(date) + ".xml")));
  EXPECT_TRUE(fs::exists(pgr::sys::Utf16ToUtf8String(stored.paths.historyEntry)));
}

TEST_F(InventoryStoreTest, DeletingOlderInventoriesLeavesTheCurrentOneAsOnlyEntry) {
  const InventoryConnection connection{u"pc9", u"", u"", u""};
  StoredInventory stored;
  for (const char16_t* date :
       {u"2024-01-01T01:00:00", u"2024-02-01T01:00:00", u"2024-03-01T01:00:00"}) {
    ASSERT_EQ(StoreInventoryFiles(StoreWide(folder_), &connection,
                                  StoreWide(Collected("in.xml", u"pc9", date)), &stored),
              0u);
  }
  ASSERT_EQ(History("_pc9.HIS").size(), 3u);
  EXPECT_TRUE(DeleteHistoryFiles(HistoryFolderOfFile(StoreWide(folder_ / "pc9.xml"))).empty());
  ASSERT_EQ(
      StoreInventoryFiles(StoreWide(folder_), nullptr, StoreWide(folder_ / "pc9.xml"), &stored),
      0u);
  EXPECT_EQ(stored.document, nullptr);
  EXPECT_EQ(History("_pc9.HIS"), std::vector<std::string>{"pc9_2024-03-01T01-00-00.xml"});
}

TEST_F(InventoryStoreTest, FailuresLeaveNothingBehind) {
  StoredInventory stored;
  const InventoryConnection connection{u"pc1", u"", u"", u""};
  // An unreadable source.
  EXPECT_NE(StoreInventoryFiles(StoreWide(folder_), &connection,
                                StoreWide(root_ / "incoming" / "missing.xml"), &stored),
            0u);
  // A file where the history folder should be.
  pgr::test::WriteFile(folder_ / "_pc1.HIS", "in the way");
  EXPECT_EQ(StoreInventoryFiles(StoreWide(folder_), &connection,
                                StoreWide(Collected("in.xml", u"x", u"2024")), &stored),
            ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists(folder_ / "pc1.xml"));
  // No Host: nothing names the files.
  EXPECT_EQ(StoreInventoryFiles(StoreWide(folder_), nullptr,
                                StoreWide(Collected("nameless.xml", nullptr, u"2024")), &stored),
            ERROR_INVALID_NAME);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"_pc1.HIS"});
}

}  // namespace
