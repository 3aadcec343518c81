// Script sessions of the engine's least form: a session opens only on a started engine,
// takes its own lines, refuses a call to a Host (so no script reports a transfer that never
// happened), ends with SCRIPTEND and forgets everything at shutdown; and the process's
// file-manager options.

#include "lib/qfm/qfm_script.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/qfm/qfm_engine.h"

namespace {

class QfmScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    QfmResetForTesting();
    QfmInitBlock block{};
    block.version = kQfmInitVersion;
    ASSERT_EQ(QfmInit(&block), 0u);
    record_.encryption = 257;
    record_.transferId = 9;
  }
  void TearDown() override { QfmResetForTesting(); }
  QfmScriptNotify record_;
};

TEST_F(QfmScripts, ASessionTakesItsOwnLinesAndRefusesTheCallItCannotMake) {
  const QfmScriptHandle h = QfmScriptControlEx(kQfmScriptMode, "SCRIPT", &record_);
  ASSERT_NE(h, 0);
  record_.transferId = 1;  // the session holds its own copy
  const struct {
    const char* line;
    std::uint32_t result;
  } steps[] = {
      {"GET STATUS", 0},
      {"SET OverwriteExisting=yes", 0},
      {"SET Encryption1=257", 0},
      {"CALL 0qtl01C0A800010599", kQfmScriptNoTransfer},
      {"SET nothing", kQfmScriptBadLine},
      {"", kQfmScriptBadLine},
      {nullptr, kQfmScriptBadLine},
      {"RUN notepad.exe", kQfmScriptBadLine},
      {"CALLEND", 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line != nullptr ? step.line : "(null)");
    EXPECT_EQ(QfmScriptExecute(h, step.line), step.result);
  }
  const QfmScriptState state = QfmGetScriptState(h);
  EXPECT_TRUE(state.open);
  // The record is packed and may lie at any address: its fields are copied out before the
  // comparisons bind references to them.
  const std::uint32_t transferId = state.record.transferId;
  const std::uint32_t encryption = state.record.encryption;
  const std::uint32_t mode = state.record.mode;
  EXPECT_EQ(transferId, 9u);
  EXPECT_EQ(encryption, 257u);
  EXPECT_EQ(mode, kQfmScriptMode);
  ASSERT_EQ(state.lines.size(), std::size(steps));
  EXPECT_EQ(state.lines[3], "CALL 0qtl01C0A800010599");

  // SCRIPTEND ends it: the handle is unknown from then on.
  EXPECT_EQ(QfmScriptExecute(h, "SCRIPTEND"), 0u);
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), kQfmScriptBadHandle);
  EXPECT_FALSE(QfmGetScriptState(h).open);
  EXPECT_EQ(QfmOpenScriptCount(), 0u);
  EXPECT_EQ(QfmScriptExecute(0, "GET STATUS"), kQfmScriptBadHandle);
}

TEST_F(QfmScripts, OnlyAStartedEngineOpensSessionsAndItsShutdownEndsThem) {
  EXPECT_EQ(QfmScriptControlEx(kQfmScriptMode, "SCRIPTS", &record_), 0);
  EXPECT_EQ(QfmScriptControlEx(kQfmScriptMode, nullptr, &record_), 0);
  EXPECT_EQ(QfmScriptControlEx(kQfmScriptMode, "SCRIPT", nullptr), 0);
  const QfmScriptHandle a = QfmScriptControlEx(kQfmScriptMode, "SCRIPT", &record_);
  const QfmScriptHandle b = QfmScriptControlEx(kQfmScriptMode, "SCRIPT", &record_);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_NE(a, b);
  QfmScriptClose(a);
  QfmScriptClose(a);  // twice: nothing
  EXPECT_EQ(QfmScriptExecute(a, "GET STATUS"), kQfmScriptBadHandle);
  EXPECT_EQ(QfmScriptExecute(b, "GET STATUS"), 0u);
  QfmShutdown();
  EXPECT_EQ(QfmScriptExecute(b, "GET STATUS"), kQfmScriptBadHandle);
  EXPECT_EQ(QfmScriptControlEx(kQfmScriptMode, "SCRIPT", &record_), 0) << "engine stopped";
}

TEST_F(QfmScripts, SessionsOfManyThreadsKeepTheirOwnLines) {
  std::vector<std::thread> threads;
  std::vector<QfmScriptHandle> handles(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      handles[t] = QfmScriptControlEx(kQfmScriptMode, "SCRIPT", &record_);
      for (int i = 0; i < 50; ++i) {
        QfmScriptExecute(handles[t], ("SET n=" + std::to_string(t * 1000 + i)).c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) {
    const auto lines = QfmGetScriptState(handles[t]).lines;
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines.back(), "SET n=" + std::to_string(t * 1000 + 49));
  }
}

}  // namespace
