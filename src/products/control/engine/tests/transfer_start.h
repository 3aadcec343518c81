#pragma once
// The transfer engine started afresh with the application's message routine and session
// call-backs, as the application's Init starts it.

#include <gtest/gtest.h>

#include "lib/qfm/qfm_engine.h"
#include "products/control/engine/app_ravix.h"

inline void StartTransferEngineForApp() {
  QfmResetForTesting();
  QfmInitBlock block = KxAppRavix::QfmStartBlock();
  ASSERT_EQ(QfmInit(&block), 0u);
  const QfmSessionCallbacks callbacks{&KxAppRavix::OnQfmSessionState, &KxAppRavix::OnQfmSessionProgress};
  QfmSetSessionCallbacks(&callbacks);
}
