/*
 * Swaps in an opener that stores each request and answers with result_, then puts the former
 * opener back on destruction. One mutex guards list and result, and Requests returns a copy that
 * later requests leave unchanged.
 */
#include "platform/ui/testing/shell_recorder.h"

namespace pgr::ui::testing {

ScopedShellRecorder::ScopedShellRecorder(DWORD result) : result_(result) {
  previous_ = SetShellOpener([this](const ShellOpenRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    return result_;
  });
}

ScopedShellRecorder::~ScopedShellRecorder() { SetShellOpener(std::move(previous_)); }

std::vector<ShellOpenRequest> ScopedShellRecorder::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t ScopedShellRecorder::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void ScopedShellRecorder::SetResult(DWORD result) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
}

}  // namespace pgr::ui::testing
