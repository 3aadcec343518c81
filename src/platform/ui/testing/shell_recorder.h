#pragma once
// Records every ShellExecuteW request while it lives instead of opening anything, so tests
// check what would have been opened. Requests from any thread are recorded.

#include <mutex>
#include <vector>

#include "platform/ui/shell.h"

namespace pgr::ui::testing {

class PGR_UI_API ScopedShellRecorder {
 public:
  // `result`: what every recorded request answers (ERROR_SUCCESS: opened).
  explicit ScopedShellRecorder(DWORD result = 0);
  ~ScopedShellRecorder();
  ScopedShellRecorder(const ScopedShellRecorder&) = delete;
  ScopedShellRecorder& operator=(const ScopedShellRecorder&) = delete;

  std::vector<ShellOpenRequest> Requests() const;
  size_t Count() const;
  void SetResult(DWORD result);

 private:
  mutable std::mutex mutex_;
  std::vector<ShellOpenRequest> requests_;
  DWORD result_;
  ShellOpener previous_;
};

}  // namespace pgr::ui::testing
