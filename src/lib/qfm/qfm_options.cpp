#include "lib/qfm/qfm_options.h"

#include <cstring>

void QfmSetOptionDefaults(QfmOptions* options, std::uint32_t page) {
  if (options == nullptr) return;
  const bool all = page == kQfmOptionPageAll;
  if (all || page == kQfmOptionPageTransfer) {
    const std::uint8_t fifth = options->transfer[kQfmTransferFifth];
    const std::uint8_t transfer[9] = {0, 0, 1, 1, 0, 1, 1, 0, 0};
    std::memcpy(options->transfer, transfer, sizeof transfer);
    options->transfer[kQfmTransferFifth] = fifth;
  }
  if (all || page == kQfmOptionPageConfirmation) {
    const std::uint8_t confirmation[6] = {1, 0, 1, 1, 1, 0};
    std::memcpy(options->confirmation, confirmation, sizeof confirmation);
  }
  if (all || page == kQfmOptionPageLayout) {
    const std::uint8_t layout[4] = {1, 1, 0, 2};
    std::memcpy(options->layout, layout, sizeof layout);
    options->sortColumnLocal = 0;
    options->sortColumnRemote = 0;
    options->sortDirectionLocal = 1;
    options->sortDirectionRemote = 1;
    options->autoArrangeLocal = 1;
    options->autoArrangeRemote = 1;
    options->viewMode = 4;
  }
  if (all || page == kQfmOptionPageLogging) {
    options->logMode = 1;
    std::memset(options->logFileName, 0, sizeof options->logFileName);
    std::memcpy(options->logFileName, "QFM.LOG", 7);
  }
  if (all) {
    options->placement[0] = 100;
    options->placement[1] = 100;
    options->placement[2] = 800;
    options->placement[3] = 800;
  }
}

QfmOptions& QfmProcessOptions() {
  static QfmOptions record{};
  return record;
}
