#include "lib/qel/qel_modules.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "lib/base/kx_install_id.h"
#include "lib/base/kx_module.h"
#include "lib/qel/crypto/qel_mathicex.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qtl/qel_hooks.h"

namespace {

TEST(QelModules, TheModuleTableStartsTheGeneratorThatTheTransportDrawsFrom) {
  // Other suites of this program start the generator and its math frames for themselves
  // and leave them running; the table must find them stopped, as at process start.
  PrngStop();
  if (MathicexInitialised()) MathicexTerm();
  std::array<std::uint8_t, 64> a{}, b{};
  // Before registration the transport has no source and takes its own fall-back.
  EXPECT_FALSE(PrngGetBytes(0, a.data(), a.size()));

  QelRegisterModules();
  ASSERT_TRUE(KxModuleInitAll());
  ASSERT_TRUE(PrngGetBytes(0, a.data(), a.size()));
  ASSERT_TRUE(PrngGetBytes(0, b.data(), b.size()));
  EXPECT_NE(a, b);
  // A draw larger than one part of the generator.
  std::array<std::uint8_t, 70000> big{};
  EXPECT_TRUE(PrngGetBytes(0, big.data(), big.size()));

  // The installation secret borrows the same services.
  std::uint8_t tag[32];
  WORD code = 0;
  for (int steps = 0; steps < 20 && (code = KxInstallIdStep()) == 0; ++steps) {
  }
  EXPECT_EQ(code, 622);
  EXPECT_EQ(KxInstallTag(tag, "context"), 0);

  KxModuleTermAll();
  // A stopped generator gives nothing: the transport falls back rather than take stale bytes.
  EXPECT_FALSE(PrngGetBytes(0, a.data(), a.size()));
  QelSetRandomSource(nullptr);
}

TEST(QelModules, TheTransportReadsAndStoresTheKeyExchangesConfiguration) {
  QelSetConfigRoutines(nullptr, nullptr);
  std::array<std::uint8_t, 128> record{};
  EXPECT_FALSE(QELConfigGet(record.data(), record.size()));

  QelRegisterModules();
  ASSERT_TRUE(QELConfigGet(record.data(), record.size()));
  EXPECT_NE(record, (std::array<std::uint8_t, 128>{}));  // the defaults, not nothing
  EXPECT_TRUE(QELConfigSet(record.data(), record.size()));
  // What the record's own checks refuse (here a negative handle count), the transport's
  // caller hears refused.
  record[100] = record[101] = record[102] = record[103] = 0xFF;
  EXPECT_FALSE(QELConfigSet(record.data(), record.size()));
  QelSetConfigRoutines(nullptr, nullptr);
}

}  // namespace
