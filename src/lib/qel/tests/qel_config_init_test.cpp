// Starting the key exchange from the engine's owner: the settings that reach the record,
// and the answers when the record or the transport is missing.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "lib/base/kx_wire_le.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_config_init.h"
#include "lib/qel/qel_modules.h"
#include "lib/qtl/qel_hooks.h"

namespace {

TEST(QelConfigInit, SettingsReachTheRecordAndAMissingTransportFails) {
  QelSetConfigRoutines(nullptr, nullptr);
  EXPECT_EQ(QELConfigInit(true, 500, 180), kQelInitConfigFailed) << "no record to read";

  QelRegisterModules();
  QelConfigReset();
  // No transport is open here: the record is stored, the start-up cannot run.
  EXPECT_EQ(QELConfigInit(true, 500, 240), kQelInitFailed);
  std::array<std::uint8_t, 128> record{};
  ASSERT_TRUE(QELConfigGet(record.data(), record.size()));
  EXPECT_EQ(record[kQelCfgRpcServer], 1);
  EXPECT_EQ(KxLoadLe32(record.data() + kQelCfgHandleCount), 500u);
  EXPECT_EQ(KxLoadLe16(record.data() + kQelCfgIdleSeconds), 240u);

  // Zeros keep what the record holds.
  EXPECT_EQ(QELConfigInit(false, 0, 0), kQelInitFailed);
  ASSERT_TRUE(QELConfigGet(record.data(), record.size()));
  EXPECT_EQ(record[kQelCfgRpcServer], 0);
  EXPECT_EQ(KxLoadLe32(record.data() + kQelCfgHandleCount), 500u);
  EXPECT_EQ(KxLoadLe16(record.data() + kQelCfgIdleSeconds), 240u);
  QelConfigReset();
  QelSetConfigRoutines(nullptr, nullptr);
}

}  // namespace
