// The test Host's `serve files` step: the file-transfer role in this process (files_role.h).

#include <cstdlib>
#include <string>

#include "files_role.h"
#include "host.h"

namespace pgr_testhost {

int Host::FilesStep(const Step& s) {
  // A Host serves files beside its call too: the Guest's Host command scripts call the
  // file-transfer service of the Host whose session they run in.
  if (role_ != "files" && role_ != "host") {
    Line("serve files", "refused: the script's role is " + role_ + ", not files or host");
    return kExitScript;
  }
  // The Host's root is its own HOME (set before anything ran).
  const char* home = std::getenv("HOME");
  const std::string root = home ? home : ".";
  files_ = std::make_unique<files::FilesRole>();
  std::string error;
  bool badKnobs = false;
  if (!files_->Start(root, s.Get("knobs"), &error, &badKnobs)) {
    if (badKnobs) {
      Say("SCRIPT ERROR line " + std::to_string(s.line) + ": " + error);
      return kExitScript;
    }
    Line("serve files", "failed: " + error);
    return kExitTransport;
  }
  if (!files_->StartEngine(&error)) {
    Line("serve files", "failed: " + error);
    return kExitTransport;
  }
  Say("NOTE files root=" + root + " journal=" + files_->journal().path() + " control=" + files_->controlPath());
  std::string idle;
  for (const std::string& n : files_->notActing()) idle += (idle.empty() ? "" : " ") + n;
  if (!idle.empty()) Say("NOTE knobs not acting yet: " + idle);
  const auto ms = static_cast<std::uint32_t>(Num(s, "ms", timeoutMs_));
  const bool ended = files_->WaitForEnd(ms);
  Line("serve files", ended ? "ended by the control socket" : "served " + std::to_string(ms) + " ms");
  return kExitDone;
}

}  // namespace pgr_testhost
