// The file manager options' defaults, page by page: each page resets its own bytes only,
// the fifth transfer byte is never touched, and page 0 also places the window.

#include "lib/qfm/qfm_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

QfmOptions OptionsFilled(std::uint8_t value) {
  QfmOptions o;
  std::memset(&o, value, sizeof o);
  return o;
}

// The bytes that differ between two records.
std::string OptionsChangedBytes(const QfmOptions& a, const QfmOptions& b) {
  std::string out;
  const auto* x = reinterpret_cast<const std::uint8_t*>(&a);
  const auto* y = reinterpret_cast<const std::uint8_t*>(&b);
  for (std::size_t i = 0; i < sizeof a; ++i)
    if (x[i] != y[i]) out += std::to_string(i) + " ";
  return out;
}

TEST(QfmOptionDefaults, EveryPageAndThePlacement) {
  QfmOptions o = OptionsFilled(9);
  QfmSetOptionDefaults(&o, kQfmOptionPageAll);
  const std::uint8_t transfer[9] = {0, 0, 1, 1, 9, 1, 1, 0, 0};
  const std::uint8_t confirmation[6] = {1, 0, 1, 1, 1, 0};
  const std::uint8_t layout[4] = {1, 1, 0, 2};
  EXPECT_EQ(std::memcmp(o.transfer, transfer, 9), 0);
  EXPECT_EQ(std::memcmp(o.confirmation, confirmation, 6), 0);
  EXPECT_EQ(std::memcmp(o.layout, layout, 4), 0);
  const std::uint8_t second[7] = {0, 0, 1, 1, 1, 1, 4};
  EXPECT_EQ(std::memcmp(&o.sortColumnLocal, second, 7), 0);
  // Packed fields are read by value: a reference to them would be misaligned.
  EXPECT_EQ(static_cast<int>(o.logMode), 1);
  EXPECT_STREQ(o.logFileName, "QFM.LOG");
  EXPECT_EQ(o.logFileName[sizeof o.logFileName - 1], 0);
  EXPECT_EQ(o.noSaveSessionPaths, 9);
  EXPECT_EQ(static_cast<int>(o.placement[0]), 100);
  EXPECT_EQ(static_cast<int>(o.placement[1]), 100);
  EXPECT_EQ(static_cast<int>(o.placement[2]), 800);
  EXPECT_EQ(static_cast<int>(o.placement[3]), 800);
}

TEST(QfmOptionDefaults, OnePageTouchesOnlyItsOwnBytes) {
  struct Case {
    std::uint32_t page;
    std::size_t from, to;  // the bytes [from, to) that the page owns
    std::size_t from2 = 0, to2 = 0;
  };
  const Case cases[] = {
      {kQfmOptionPageTransfer, offsetof(QfmOptions, transfer), offsetof(QfmOptions, confirmation)},
      {kQfmOptionPageConfirmation, offsetof(QfmOptions, confirmation), offsetof(QfmOptions, layout)},
      {kQfmOptionPageLayout, offsetof(QfmOptions, layout), offsetof(QfmOptions, logMode),
       offsetof(QfmOptions, sortColumnLocal), offsetof(QfmOptions, noSaveSessionPaths)},
      {kQfmOptionPageLogging, offsetof(QfmOptions, logMode), offsetof(QfmOptions, sortColumnLocal)},
      {4411, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const QfmOptions before = OptionsFilled(0x55);
    QfmOptions after = before;
    QfmSetOptionDefaults(&after, c.page);
    const auto* x = reinterpret_cast<const std::uint8_t*>(&before);
    const auto* y = reinterpret_cast<const std::uint8_t*>(&after);
    for (std::size_t i = 0; i < sizeof before; ++i) {
      const bool owned = (i >= c.from && i < c.to) || (i >= c.from2 && i < c.to2);
      if (!owned) {
        EXPECT_EQ(x[i], y[i]) << "changed: " << OptionsChangedBytes(before, after);
      }
    }
  }
}

}  // namespace
