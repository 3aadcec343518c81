#include "lib/kx/kx_random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Random, TheRunTimeSequenceOfFifteenBitValues) {
  // A fresh thread starts with seed 1, as the C run-time does.
  std::vector<int> first;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) first.push_back(Random15Bits());
  }).join();
  EXPECT_EQ(first, (std::vector<int>{41, 18467, 6334}));
  SeedRandomFromTime();
  for (int i = 0; i < 1000; ++i) {
    const int v = Random15Bits();
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 0x7FFF);
    const int f = Random4Bits();
    EXPECT_GE(f, 0);
    EXPECT_LE(f, 0xF);
  }
}

}  // namespace
