#pragma once
// The transfer engine started afresh with the application's call-backs, as the
// application's Init starts it.

#include <gtest/gtest.h>

#include "lib/qfm/qfm_engine.h"
#include "products/control/engine/app_ravix.h"

inline void StartTransferEngineForApp() {
  QfmResetForTesting();
  QfmConfig config{};
  config.format = kQfmConfigFormat;
  config.notify = &KxAppRavix::OnFileTransferCall;
  ASSERT_EQ(QfmInit(&config), 0u);
  const QfmSessionCallbacks callbacks{&KxAppRavix::OnQfmSessionState, &KxAppRavix::OnQfmSessionProgress};
  QfmSetSessionCallbacks(&callbacks);
}
