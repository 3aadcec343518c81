// The hostile Host's record damage: a seed replays the same damage, the chance given is the
// chance met, and whatever it does, a damaged record still fits a frame.

#include "record_damage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pgr_testhost {
namespace {

std::vector<std::uint8_t> DamageTestRecord(std::size_t size) {
  std::vector<std::uint8_t> record(size);
  for (std::size_t i = 0; i < size; ++i) record[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return record;
}

TEST(RecordDamage, ASeedReplaysTheSameDamage) {
  RecordDamage a(77, 500);
  RecordDamage b(77, 500);
  for (std::size_t n = 1; n < 400; ++n) {
    auto x = DamageTestRecord(n % 97 + 1);
    auto y = x;
    ASSERT_EQ(a.Apply(&x), b.Apply(&y)) << n;
    ASSERT_EQ(x, y) << n;
  }
  EXPECT_EQ(a.damaged(), b.damaged());
}

TEST(RecordDamage, TheChanceGivenIsTheChanceMetAndEveryRecordStillFitsAFrame) {
  struct Chance {
    unsigned permille;
    std::size_t least, most;  // damaged of 4000
  } chances[] = {{0, 0, 0}, {50, 120, 290}, {200, 650, 950}, {1000, 4000, 4000}};
  for (const Chance& c : chances) {
    RecordDamage damage(c.permille + 1, c.permille);
    std::size_t changed = 0;
    for (std::size_t n = 0; n < 4000; ++n) {
      const auto before = DamageTestRecord(n % 2 == 0 ? 1 : 65535 - n % 3);
      auto after = before;
      const bool said = damage.Apply(&after);
      ASSERT_FALSE(after.empty());
      ASSERT_LE(after.size(), 65535u);
      // A damage may by chance write what stood there; it never changes an undamaged one.
      if (!said) {
        ASSERT_EQ(after, before);
      }
      if (after != before) ++changed;
    }
    EXPECT_EQ(damage.seen(), 4000u);
    EXPECT_GE(damage.damaged(), c.least) << c.permille;
    EXPECT_LE(damage.damaged(), c.most) << c.permille;
    EXPECT_LE(changed, damage.damaged());
  }
}

}  // namespace
}  // namespace pgr_testhost
