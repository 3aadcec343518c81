#include "lib/base/kx_module.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;
bool StartOk() { g_calls.push_back("start"); return true; }
bool StartFails() { g_calls.push_back("fail"); return false; }
void TermFirst() { g_calls.push_back("term0"); }
void TermSecond() { g_calls.push_back("term1"); }
void TermLast() { g_calls.push_back("term8"); }

TEST(ModuleTable, AFailedStartRunsEveryCleanUpLastFirst) {
  g_calls.clear();
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange1, StartOk, TermFirst);
  KxModuleSetEntry(KxModuleSlot::MathExceptionFrames, StartFails, TermSecond);
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange4, StartOk, TermLast);
  EXPECT_FALSE(KxModuleInitAll());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start", "fail", "term8", "term1", "term0"}));

  g_calls.clear();
  KxModuleSetEntry(KxModuleSlot::MathExceptionFrames, StartOk, TermSecond);
  EXPECT_TRUE(KxModuleInitAll());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start", "start", "start"}));
  for (std::size_t i = 0; i < kKxModuleCount; ++i) {
    KxModuleSetEntry(static_cast<KxModuleSlot>(i), nullptr, nullptr);
  }
}

TEST(WipeBuffer, FillsWithTheWipeByte) {
  unsigned char secret[16];
  std::iota(secret, secret + sizeof secret, 1);
  KxWipeBuffer(secret, sizeof secret);
  for (unsigned char c : secret) EXPECT_EQ(c, 0x5A);
  KxWipeBuffer(nullptr, 5);
}

}  // namespace
