#include "products/winnt/guest/shell/guest_shell.h"

void GuestStartupDownloadConfiguration(ConfigDownloadState* state, ConfigDownloadUi* ui) {
  (void)DownloadStartupConfiguration(state, ui);
}
