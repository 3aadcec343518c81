// The open-files table: its reservation results, the comparison of paths per file system,
// and many sessions reserving one path at once.

#include "lib/qfm/qfm_open_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uintptr_t kOpenFilesOwnerA = 0xA;
constexpr std::uintptr_t kOpenFilesOwnerB = 0xB;

TEST(QfmOpenFiles, ReservationResultsFollowModeOwnerAndOpenedState) {
  QfmOpenFileTable table;
  EXPECT_EQ(table.Reserve("/d/a", kQfmOpenModeFile, kOpenFilesOwnerA), kQfmReserved);
  // Reserved but not yet opened: busy for everybody, its owner included.
  EXPECT_EQ(table.Reserve("/d/a", kQfmOpenModeFile, kOpenFilesOwnerA), kQfmReserveBusy);
  EXPECT_EQ(table.Reserve("/d/a", kQfmOpenModeFile, kOpenFilesOwnerB), kQfmReserveBusy);
  ASSERT_TRUE(table.MarkOpened("/d/a"));
  EXPECT_EQ(table.Reserve("/d/a", kQfmOpenModeFile, kOpenFilesOwnerA), kQfmReserveHeld);
  EXPECT_EQ(table.Reserve("/d/a", kQfmOpenModeFile, kOpenFilesOwnerB), kQfmReserveBusy);

  // A temporary's entry answers "held" to anybody.
  EXPECT_EQ(table.Reserve("/d/1.TMP", kQfmOpenModeTemporary, kOpenFilesOwnerA), kQfmReserved);
  EXPECT_EQ(table.Reserve("/d/1.TMP", kQfmOpenModeFile, kOpenFilesOwnerB), kQfmReserveHeld);

  EXPECT_TRUE(table.Release("/d/a"));
  EXPECT_FALSE(table.Release("/d/a"));
  EXPECT_FALSE(table.MarkOpened("/d/a"));
  EXPECT_EQ(table.Reserve("/d/a", kQfmOpenModeFile, kOpenFilesOwnerB), kQfmReserved);
  EXPECT_EQ(table.Used(), 2u);
}

TEST(QfmOpenFiles, HundredEntriesThenFullAndPathsThatCannotBeKept) {
  QfmOpenFileTable table;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(table.Reserve("/f/" + std::to_string(i), 0, kOpenFilesOwnerA), kQfmReserved) << i;
  }
  EXPECT_EQ(table.Reserve("/f/100", 0, kOpenFilesOwnerA), kQfmReserveFull);
  EXPECT_EQ(table.Reserve("/f/7", 0, kOpenFilesOwnerB), kQfmReserveBusy)
      << "a known path is answered before the table's room";
  ASSERT_TRUE(table.Release("/f/42"));
  EXPECT_EQ(table.Reserve("/f/100", 0, kOpenFilesOwnerA), kQfmReserved);

  QfmOpenFileTable empty;
  EXPECT_EQ(empty.Reserve("", 0, kOpenFilesOwnerA), kQfmReserveFull);
  const std::string longest(559, 'x');
  EXPECT_EQ(empty.Reserve(longest, 0, kOpenFilesOwnerA), kQfmReserved);
  // Two paths that agree in their first 559 characters must not share an entry.
  EXPECT_EQ(empty.Reserve(longest + "y", 0, kOpenFilesOwnerA), kQfmReserveFull);
}

TEST(QfmOpenFiles, LocalPathsCompareExactlyWindowsVolumesWithoutCase) {
  QfmOpenFileTable local;
  ASSERT_EQ(local.Reserve("/home/u/Report.TXT", 0, kOpenFilesOwnerA), kQfmReserved);
  EXPECT_EQ(local.Reserve("/home/u/report.txt", 0, kOpenFilesOwnerB), kQfmReserved)
      << "two local files that differ in case";
  EXPECT_TRUE(local.Release("/home/u/report.txt"));
  EXPECT_EQ(local.Used(), 1u);

  QfmOpenFileTable volume(QfmPathCompare::kNoCase);
  ASSERT_EQ(volume.Reserve("C:\\Xfer\\Straße.TXT", 0, kOpenFilesOwnerA), kQfmReserved);
  EXPECT_EQ(volume.Reserve("c:\\xfer\\STRAßE.txt", 0, kOpenFilesOwnerB), kQfmReserveBusy);
  EXPECT_EQ(volume.Reserve("C:\\Xfer\\Ärger.txt", 0, kOpenFilesOwnerB), kQfmReserved);
  EXPECT_TRUE(volume.MarkOpened("c:\\XFER\\ärger.TXT"));
  EXPECT_TRUE(volume.Release("C:\\XFER\\straße.txt"));

  EXPECT_FALSE(volume.SetCompare(QfmPathCompare::kExact)) << "only while empty";
  ASSERT_TRUE(volume.Release("C:\\Xfer\\Ärger.txt"));
  EXPECT_TRUE(volume.SetCompare(QfmPathCompare::kExact));
  ASSERT_EQ(volume.Reserve("A", 0, kOpenFilesOwnerA), kQfmReserved);
  EXPECT_EQ(volume.Reserve("a", 0, kOpenFilesOwnerA), kQfmReserved);
}

TEST(QfmOpenFiles, OneOfManyRacingSessionsGetsAPath) {
  QfmOpenFileTable table;
  constexpr int kThreads = 8;
  constexpr int kRounds = 100;  // one path per round fills the table exactly
  std::atomic<int> ready{0};
  std::vector<std::vector<std::uint32_t>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        const std::string path = "/race/" + std::to_string(round);
        results[t].push_back(table.Reserve(path, 0, static_cast<std::uintptr_t>(t + 1)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int round = 0; round < kRounds; ++round) {
    int reserved = 0;
    for (int t = 0; t < kThreads; ++t) {
      const std::uint32_t result = results[t][round];
      EXPECT_TRUE(result == kQfmReserved || result == kQfmReserveBusy) << result;
      reserved += result == kQfmReserved ? 1 : 0;
    }
    EXPECT_EQ(reserved, 1) << "round " << round;
  }
  EXPECT_EQ(table.Used(), 100u);
}

}  // namespace
