#pragma once
// What the file-transfer glue asks of the control and its session driver: the raisings
// OnFileTransferStatus and OnFileBoxAction, the driver's end of a file-manager window, its
// file-transfer state and progress calls, and the handle of the transfer job it runs.
//
// The state and progress calls reach the driver's Host command scripts, and the driver's
// running script is its transfer job. Besides, each control's calls are kept, in order,
// for whoever looks (a container's test, the tests here).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/types.h"
#include "products/control/engine/transfer_records.h"

class CQRavixCtrl;

namespace QRavix::X {

// ---- raisings and driver calls (the control's thread) ----
void RaiseFileTransferStatus(CQRavixCtrl& control, const KxTransferStatus& status);
void RaiseFileBoxAction(CQRavixCtrl& control, const KxFileBoxAction& action);
void DriverEndGuiQfm(CQRavixCtrl& control, const std::string& first, const std::string& second);
void DriverFileTransferState(CQRavixCtrl& control, std::uint32_t value1, std::uint32_t value2,
                             std::uint32_t value3, std::uint32_t jobValue);
void DriverFileTransferProgress(CQRavixCtrl& control, std::uint32_t value1,
                                std::uint32_t value2, std::uint32_t value3,
                                std::uint32_t jobValue);

// ---- the driver's current transfer job (any thread): one set here, else its script ----
std::uintptr_t DriverTransferJob(const CQRavixCtrl& control);
void SetDriverTransferJob(CQRavixCtrl& control, std::uintptr_t job);

// ---- what reached a control ----
struct TransferFaceCalls {
  std::vector<KxTransferStatus> statuses;
  std::vector<KxFileBoxAction> fileBoxActions;
  // "EndGuiQfm a|b", "state v1 v2 v3 job j", "progress v1 v2 v3 job j"
  std::vector<std::string> driverCalls;
};
TransferFaceCalls TakeTransferFaceCalls(const CQRavixCtrl& control);
// Forgets everything kept for the control (call before it goes).
void ForgetTransferFace(const CQRavixCtrl& control);

}  // namespace QRavix::X
