// The parameter cache file: the pool's own groups survive a restart without a new search,
// a damaged file is rebuilt and none of its seeds is used unchecked, and the file is only
// ever replaced whole.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/os_heap.h"
#include "lib/base/qel_jobs.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/crypto/qel_mathicex.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_cache.h"
#include "lib/qel/qel_pool.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_test_support.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using qel_test::Bytes;
using qel_test::g_poolConfig;
using qel_test::kWed2026;

std::string g_folder22, g_folder23;  // empty: the folder cannot be had

char* TestFolder(DWORD folder, const char* name) {
  const std::string& dir = folder == 22 ? g_folder22 : g_folder23;
  if (dir.empty()) return nullptr;
  const std::string path = dir + "/" + name;
  char* text = static_cast<char*>(OsHeapAlloc62(path.size() + 1));
  std::memcpy(text, path.c_str(), path.size() + 1);
  return text;
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class QelCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qel_test::StartPoolServices());
    dir = pgr::test::TestHome() / ("cache-" + std::to_string(++counter));
    fs::create_directories(dir / "common");
    fs::create_directories(dir / "user");
    g_folder22 = (dir / "common").string();
    g_folder23 = (dir / "user").string();
    file = dir / "common" / kQelCacheFileName;
    // The 1024-bit family only (choices 3 to 6), an own seed, pool mode 1 (cache file).
    std::memset(g_poolConfig, 0, sizeof g_poolConfig);
    g_poolConfig[0] = 0x78;
    for (int i = 0; i < 32; ++i) g_poolConfig[64 + i] = BYTE(0x30 + i);
    g_poolConfig[96] = 1;
    qel_test::SetPoolSources(qel_test::FixedPoolClock, qel_test::PoolConfigOfTest, TestFolder);
    sink = qel_test::StartTraceCapture();
  }
  void TearDown() override {
    Stop();
    qel_test::StopPoolServices();
    pgr::base::SetTraceSink(sink);
  }
  void Start() {
    ASSERT_TRUE(QelPoolInit());
    running = true;
  }
  void Stop() {
    if (running) QelPoolTeardown();
    running = false;
  }

  // The own groups of this week and the next hold slots 2 and 4; their searches run at
  // background levels, so the test lends them level 0. Returns once the file holds
  // `seeds` seeds of the family (and, when given, exactly `expected`).
  bool RunUntilSaved(int seeds, const Bytes* expected = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!QelPoolRunCleanerForTest()) return false;
      std::vector<QelJob*> searches;
      QelPoolLock();
      for (QelParamSet* s = QelPoolSetsLocked(); s; s = s->next)
        if (s->kind == kQelSetSearch && !s->aborted && s->thirdLevel < 58)
          searches.push_back(&s->thirdJob);
      QelPoolUnlock();
      for (QelJob* job : searches) QelJobWait(job, kQelJobFinished, 0);
      const Bytes bytes = ReadAll(file);
      if (bytes.size() > 65 && bytes[65] == seeds &&
          std::memcmp(bytes.data(), kQelCacheSignature, 64) == 0 &&
          (!expected || bytes == *expected))
        return true;
    }
    return false;
  }

  // Own prefix: SHA-1 of the configured seed.
  Bytes OwnPrefix() {
    BYTE work[32 + kQelHashPadRoomMax];
    std::memcpy(work, g_poolConfig + 64, 32);
    BYTE digest[20];
    QelHash(&QelHashSha1, digest, work, 32);
    return Bytes(digest, digest + 20);
  }

  static std::string Dump() {
    std::string text = qel_test::Trace();
    QelPoolLock();
    for (QelParamSet* s = QelPoolSetsLocked(); s; s = s->next)
      text += "\nset kind " + std::to_string(s->kind) + " slot " + std::to_string(s->slot) +
              " ok " + std::to_string(s->ok) + " level " + std::to_string(s->level) +
              " refs " + std::to_string(s->refs) + " third " + std::to_string(s->thirdLevel) +
              " err " + std::to_string(s->error) + " " + qel_test::Hex(s->state.seed, 32);
    QelPoolUnlock();
    return text;
  }

  static inline int counter = 0;
  fs::path dir, file;
  pgr::base::TraceSink sink = nullptr;
  bool running = false;
};

// This week's and next week's own groups and the built-in group, in slot order.
void ExpectGoodFile(const Bytes& bytes, const Bytes& ownPrefix) {
  ASSERT_EQ(bytes.size(), (4u + 3u) * 32u);
  EXPECT_EQ(0, std::memcmp(bytes.data(), kQelCacheSignature, 64));
  EXPECT_EQ(bytes[64], 0);
  EXPECT_EQ(bytes[65], 3);
  for (int i = 66; i < 128; ++i) EXPECT_EQ(bytes[i], 0) << i;
  const DWORD week = QelWeekNumber(kWed2026);
  const DWORD weeks[2] = {week, week + 7};
  for (int k = 0; k < 2; ++k) {
    const BYTE* seed = bytes.data() + 128 + 32 * k;
    EXPECT_EQ(Bytes(seed, seed + 20), ownPrefix);
    EXPECT_EQ(KxLoadLe32(seed + 20), weeks[k]);
    QelParamState st{};
    std::memcpy(st.seed, seed, 32);
    EXPECT_EQ(QelDeriveGroup(&kQelFamily1024, &st), 0);
    EXPECT_EQ(QelConfirmGroup(&st, nullptr), 0);
    QelParamStateClear(&st);
  }
  EXPECT_EQ(0, std::memcmp(bytes.data() + 128 + 64, QelPk1024Client.builtinSeed, 32));
}

TEST_F(QelCacheTest, OwnGroupsSurviveARestartWithoutASearch) {
  Start();
  ASSERT_TRUE(RunUntilSaved(3)) << Dump();
  const Bytes saved = ReadAll(file);
  ExpectGoodFile(saved, OwnPrefix());
  // Only the finished file is ever visible: no temporary file stays behind.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir / "common")) entries += !e.is_directory();
  EXPECT_EQ(entries, 1);
  Stop();

  qel_test::StartTraceCapture();
  Start();
  ASSERT_TRUE(QelPoolRunCleanerForTest());
  EXPECT_NE(qel_test::Trace().find("QEL0 Pool has infile..."), std::string::npos);
  const DWORD week = QelWeekNumber(kWed2026);
  int found = 0;
  QelPoolLock();
  for (QelParamSet* s = QelPoolSetsLocked(); s; s = s->next) {
    const DWORD w = KxLoadLe32(s->state.seed + 20);
    if (s->kind == kQelSetSearch) {
      // Last week's group was never kept; only it may be searched again.
      EXPECT_EQ(w, week - 7);
      continue;
    }
    if (s->slot == 2 || s->slot == 4) {
      ++found;
      EXPECT_EQ(0, std::memcmp(s->state.seed, saved.data() + 128 + 32 * (s->slot == 2 ? 0 : 1), 32));
      EXPECT_TRUE(s->fromFile);
    }
  }
  QelPoolUnlock();
  EXPECT_EQ(found, 2);
}

// A damaged file is never trusted: what it names is ignored or checked and refused, the
// own groups are searched again, and the file is written anew.
TEST_F(QelCacheTest, DamagedFileIsRebuilt) {
  Start();
  ASSERT_TRUE(RunUntilSaved(3));
  const Bytes good = ReadAll(file);
  Stop();

  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"truncated", Bytes(good.begin(), good.begin() + 100)});
  Bytes flipped = good;
  flipped[10] ^= 0x20;
  cases.push_back({"flipped signature byte", flipped});
  Bytes zeroByte = good;
  zeroByte[63] = '!';
  cases.push_back({"signature's zero byte", zeroByte});
  Bytes version = good;
  version[36] = '8';  // "version 8.00"
  cases.push_back({"wrong version", version});
  Bytes prefixFlip = good;
  prefixFlip[128 + 5] ^= 0x01;  // this week's seed now names another prefix
  cases.push_back({"flipped prefix byte", prefixFlip});
  Bytes huge = qel_test::RandomBytes(kQelCacheMaxBytes, 7);
  std::memcpy(huge.data(), good.data(), 64);
  std::memset(huge.data() + 64, 0xFF, 8);  // block counts far beyond the 50 blocks
  cases.push_back({"huge counts", huge});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(file, c.bytes);
    Start();
    EXPECT_TRUE(RunUntilSaved(3, &good)) << Dump();
    // No set the pool counts as usable carries a seed that is not in the good file.
    QelPoolLock();
    for (QelParamSet* s = QelPoolSetsLocked(); s; s = s->next) {
      if (!s->ok || s->aborted || s->level < 2 || !s->fromFile) continue;
      bool known = false;
      for (int k = 0; k < 3; ++k) known |= std::memcmp(s->state.seed, good.data() + 128 + 32 * k, 32) == 0;
      EXPECT_TRUE(known) << qel_test::Hex(s->state.seed, 32);
    }
    QelPoolUnlock();
    Stop();
  }
}

// A seed whose group fails the primality check is used for nothing and not written back.
TEST_F(QelCacheTest, SeedThatFailsItsCheckIsDropped) {
  Start();
  ASSERT_TRUE(RunUntilSaved(3));
  const Bytes good = ReadAll(file);
  Stop();
  Bytes bad = good;
  bad[128 + 32 + 28] ^= 0x01;  // next week's pCounter: another, composite p
  Bytes badSeed(bad.begin() + 160, bad.begin() + 192);
  QelParamState st{};
  std::memcpy(st.seed, badSeed.data(), 32);
  ASSERT_EQ(QelDeriveGroup(&kQelFamily1024, &st), 0);  // passes the quick check
  ASSERT_EQ(QelConfirmGroup(&st, nullptr), kQelPkComposite);
  QelParamStateClear(&st);
  WriteAll(file, bad);
  Start();
  ASSERT_TRUE(QelPoolRunCleanerForTest());
  EXPECT_EQ(QelCacheSeedsReadForTest(1), 3u);
  // A peer naming that seed gets the pool's set from the file, which fails before any
  // agreement is made with it.
  QelPkExchange* ex = static_cast<QelPkExchange*>(std::calloc(1, sizeof(QelPkExchange)));
  std::memcpy(QelPkUnit(ex, 10), badSeed.data(), 32);
  ASSERT_TRUE(QelPkStart(&QelPk1024Server, ex));
  QelJobWait(&ex->jobs[1], kQelJobFinished, 0);
  std::memset(QelPkUnit(ex, 11), 2, 128);
  QelPkAdvanceRound(&QelPk1024Server, ex, 0);
  QelJobWait(&ex->jobs[4], kQelJobFinished, 0);
  EXPECT_EQ(ex->error, kQelPkComposite);
  QelPkRelease(ex);
  std::free(ex);
  bool usable = false;
  QelPoolLock();
  for (QelParamSet* s = QelPoolSetsLocked(); s; s = s->next)
    usable |= std::memcmp(s->state.seed, badSeed.data(), 32) == 0 && s->ok;
  QelPoolUnlock();
  EXPECT_FALSE(usable);
}

// Only the first folder that works is used: the common cache folder, else the user's.
TEST_F(QelCacheTest, OpenFallsBackToTheUserFolderAndReplacesWhole) {
  struct Case {
    bool common;
    bool user;
    const char* where;  // null: nowhere
  } cases[] = {{true, true, "common"}, {false, true, "user"}, {false, false, nullptr}};
  for (const Case& c : cases) {
    g_folder22 = c.common ? (dir / "common").string() : "";
    g_folder23 = c.user ? (dir / "user").string() : "";
    qel_test::StartTraceCapture();
    QelCacheFile cache;
    const bool opened = QelCacheOpen(&cache, "wb");
    EXPECT_EQ(opened, c.where != nullptr);
    EXPECT_EQ(qel_test::Trace().find("try in user dir") != std::string::npos, !c.common);
    if (!opened) continue;
    const fs::path target = dir / c.where / kQelCacheFileName;
    WriteAll(target, Bytes{1, 2, 3});
    std::fwrite("new", 1, 3, cache.file);
    // Until the close the old file stands as it was.
    EXPECT_EQ(ReadAll(target), (Bytes{1, 2, 3}));
    EXPECT_TRUE(QelCacheClose(&cache, false));
    EXPECT_EQ(ReadAll(target), (Bytes{'n', 'e', 'w'}));
    // A discarded (failed) write leaves the file and no temporary file.
    ASSERT_TRUE(QelCacheOpen(&cache, "wb"));
    std::fwrite("bad", 1, 3, cache.file);
    EXPECT_FALSE(QelCacheClose(&cache, true));
    EXPECT_EQ(ReadAll(target), (Bytes{'n', 'e', 'w'}));
    int entries = 0;
    for (const auto& e : fs::directory_iterator(target.parent_path())) entries += !e.is_directory();
    EXPECT_EQ(entries, 1);
    fs::remove(target);
  }
}

// The temporary file of a save is made afresh under a name nobody can foresee: a link
// planted at a name derived from the process id leads nowhere, the file that link points
// at stays as it was, and the saved file is the owner's alone.
TEST_F(QelCacheTest, SaveFollowsNoPlantedLinkAndKeepsTheFilePrivate) {
  const fs::path victim = dir / "victim";
  const Bytes victimBytes = {'k', 'e', 'e', 'p'};
  WriteAll(victim, victimBytes);
  const fs::path planted = file.string() + "." + std::to_string(getpid()) + ".tmp";
  fs::create_symlink(victim, planted);

  QelCacheFile cache;
  ASSERT_TRUE(QelCacheOpen(&cache, "wb"));
  EXPECT_NE(std::string(cache.temporaryPath), planted.string());
  std::fwrite("new", 1, 3, cache.file);
  ASSERT_TRUE(QelCacheClose(&cache, false));

  EXPECT_EQ(ReadAll(victim), victimBytes);
  EXPECT_TRUE(fs::is_symlink(planted));
  ASSERT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(ReadAll(file), (Bytes{'n', 'e', 'w'}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ASSERT_TRUE(QelCacheOpen(&cache, "rb"));
  char back[8] = {};
  EXPECT_EQ(std::fread(back, 1, sizeof back, cache.file), 3u);
  QelCacheClose(&cache, false);
  EXPECT_EQ(std::string(back), "new");
}

// Block counts are cut at 50 blocks in all: 30 for entry 1 and 30 for entry 2 give 30
// seeds of the first family and only 20 of the second.
TEST_F(QelCacheTest, CountsAreCutAtFiftyBlocks) {
  std::memset(g_poolConfig, 0xFF, 32);  // both families
  std::memset(g_poolConfig + 64, 0, 32);
  g_poolConfig[96] = 1;
  Bytes bytes(kQelCacheMaxBytes, 0);
  std::memcpy(bytes.data(), kQelCacheSignature, 64);
  bytes[65] = 30;
  bytes[66] = 30;
  for (int k = 0; k < 50; ++k) {
    BYTE* seed = bytes.data() + 128 + 32 * k;
    const Bytes r = qel_test::RandomBytes(32, 100 + k);
    std::memcpy(seed, r.data(), 32);
    seed[24] = 1;  // complete
  }
  WriteAll(file, bytes);
  Start();
  ASSERT_TRUE(QelPoolRunCleanerForTest());
  EXPECT_EQ(QelCacheSeedsReadForTest(1), 30u);
  EXPECT_EQ(QelCacheSeedsReadForTest(2), 20u);
}

// A save with nothing to export leaves an existing file as it was.
TEST_F(QelCacheTest, SaveWithoutGroupsLeavesTheFile) {
  g_poolConfig[96] = 0;
  const Bytes before = {'o', 'l', 'd'};
  WriteAll(file, before);
  Start();
  QelPoolLock();
  QelPoolFlagsLocked()->useCacheFile = 1;
  QelPoolSave();
  QelPoolUnlock();
  EXPECT_EQ(ReadAll(file), before);
}

}  // namespace
