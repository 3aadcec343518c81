#pragma once
// The transfer engine started afresh with the application's message routine and session
// call-backs, as the application's Init starts it.

#include <gtest/gtest.h>

#include <cstring>

#include "lib/qfm/qfm_engine.h"
#include "products/control/engine/app_ravix.h"

inline void StartTransferEngineForApp() {
  QfmResetForTesting();
  QfmInitBlock block{};
  block.version = kQfmInitVersion;
  block.userProc = QfmRegisterUserProc(&KxAppRavix::OnFileTransferCall);
  block.eventMask = kQfmMaskTransferStatus;
  std::memcpy(block.localPath, "./", 3);
  std::memcpy(block.remotePath, "./", 3);
  block.flag = 1;
  block.kind = 1;
  ASSERT_EQ(QfmInit(&block), 0u);
  const QfmSessionCallbacks callbacks{&KxAppRavix::OnQfmSessionState, &KxAppRavix::OnQfmSessionProgress};
  QfmSetSessionCallbacks(&callbacks);
}
