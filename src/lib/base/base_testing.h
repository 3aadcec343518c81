#pragma once
// Test seams of the base library. Only tests and the definitions include this header.

#include "lib/base/kx_install_id.h"
#include "platform/sys/types.h"

// Installation secret: replace the store (null: the registry store), and forget
// everything the process holds as a new process would.
void KxInstallSetStoreForTest(KxInstallStoreRoutine store);
void KxInstallResetForTest();
// The installation secret state machine's step (0..9).
DWORD KxInstallStateForTest();

namespace pgr::base {
// Trace: forgets the file-copy settings read by this process, so a test can read them
// anew.
void ForgetTraceFileSettingsForTest();
}  // namespace pgr::base
