/*
 * Pins a speed formula: the quotient times 18, held between 1 and 0xFFFFFFFF, with a zero divisor
 * acting as 1.
 */
#include "lib/base/qtl_speed.h"

#include <gtest/gtest.h>

namespace {

TEST(SessionSpeed, BytesPerSecondFromTheSpeedSamples) {
  EXPECT_EQ(QtlSpeedBytesPerSecond(5500, 10), 550u * 18);
  EXPECT_EQ(QtlSpeedBytesPerSecond(5500, 0), 5500u * 18);
  EXPECT_EQ(QtlSpeedBytesPerSecond(0, 0), 1u);
  EXPECT_EQ(QtlSpeedBytesPerSecond(5, 10), 1u);  // under one byte a tick
  EXPECT_EQ(QtlSpeedBytesPerSecond(0xFFFFFFFFu, 0), 0xFFFFFFFFu);
}

}  // namespace
