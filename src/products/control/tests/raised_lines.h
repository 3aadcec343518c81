#pragma once
// The control's raised events as lines a test compares with what it expects.

#include <functional>
#include <string>
#include <vector>

#include "products/control/control_object.h"

namespace pgr::test {

// The events `control` raised so far that `keep` takes by name, one line each: the name,
// its values, then its texts, each text within `quote` marks.
inline std::vector<std::string> RaisedLines(const CQRavixCtrl& control,
                                            const std::function<bool(const std::string&)>& keep,
                                            const std::string& quote = "") {
  std::vector<std::string> out;
  for (const auto& r : control.RaisedEvents()) {
    if (!keep(r.name)) continue;
    std::string line = r.name;
    for (auto v : r.values) line += " " + std::to_string(v);
    for (const auto& t : r.texts) line += " " + quote + std::string(t.begin(), t.end()) + quote;
    out.push_back(line);
  }
  return out;
}

// The script and inventory events raised since the last call, "name values 'texts'"; the
// control's record of raised events starts over.
inline std::vector<std::string> TakeScriptEvents(CQRavixCtrl& control) {
  std::vector<std::string> out = RaisedLines(
      control,
      [](const std::string& name) { return name.rfind("OnScript", 0) == 0 || name.rfind("OnInventory", 0) == 0; },
      "'");
  control.ClearRaised();
  return out;
}

// The remote-management answers raised so far, "name values texts".
inline std::vector<std::string> RmAnswers(const CQRavixCtrl& control) {
  return RaisedLines(control,
                     [](const std::string& name) { return name == "OnRmOperationResult" || name == "OnRmHostInfo"; });
}

}  // namespace pgr::test
