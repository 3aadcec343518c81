// The script editor's loader on whatever a "*.kxs" file holds (script files come from other
// people and other Guests). What must hold:
// - the load succeeds and reports one message per error and the completion line last;
// - the step list has the tree's shape: groups (never empty, a placeholder standing in) and
//   top-level RUN and WAIT lines, each text one line of at most the editor's buffer;
// - no message shows a LoginPassword value;
// - what was loaded saves, and the saved file loads into the same step list without errors.
//
// Input: fragments of the language (a byte below the table's size) and bytes as they stand,
// written as the file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "lib/qfm/qfm_script_file.h"

namespace {

const char* const kFragments[] = {
    "\r\n", "\n", "\r", "Script", "ScriptEnd", "CONNECT ", "ConnectEnd", "CALL h", "CALLEND",
    "COPY a b", "MOVE \"C:\\x\\*.*\" \"/y/\"", "SET ", "OnError=NextFile", " /AtEnd=Restart",
    "RUN x", "WAIT 12:00", "DEL z", "LOGOFF", "USERCMD GET_INVENTORY", "USERCMD \"SHOWMSG a\"",
    "GLOBAL ", "; note", "\"", " ", "/", "=", ",", "\xC3\xA9", "\xE9", "/LoginPassword=pwSECRET",
    "xCONNECT h", "@f1", "/Mode=CommProfile /Name=\"10.0.0.1-10.0.0.3\"", "BROWSE",
};
constexpr std::size_t kFragmentCount = sizeof kFragments / sizeof kFragments[0];

bool GroupKind(std::uint8_t kind) {
  return kind <= kQfmItemMove || (kind >= kQfmItemWait && kind <= kQfmItemMessage && kind != kQfmItemSet);
}

void CheckShape(const QfmScriptSteps& steps) {
  for (const std::string& set : steps.settings) {
    FUZZ_CHECK(set.size() <= kQfmScriptLineMax);
    FUZZ_CHECK(set.compare(0, 4, "SET ") == 0 || set == "SET");
  }
  for (const QfmScriptItem& item : steps.items) {
    FUZZ_CHECK(item.text.size() <= kQfmScriptLineMax);
    FUZZ_CHECK(item.text.find_first_of("\r\n") == std::string::npos);
    if (item.kind == kQfmItemConnect) {
      FUZZ_CHECK(!item.children.empty());
      for (const QfmScriptItem& child : item.children) {
        FUZZ_CHECK(GroupKind(child.kind));
        FUZZ_CHECK(child.children.empty());
        FUZZ_CHECK(child.text.size() <= kQfmScriptLineMax);
        FUZZ_CHECK((child.kind == kQfmItemEmpty) == child.text.empty());
      }
    } else {
      FUZZ_CHECK(item.kind == kQfmItemRun || item.kind == kQfmItemWait);
      FUZZ_CHECK(item.children.empty());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  std::string text;
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] < kFragmentCount)
      text += kFragments[data[i]];
    else
      text += static_cast<char>(data[i]);
  char path[] = "/tmp/fuzz_qfm_script_load.XXXXXX";
  const int fd = mkstemp(path);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  close(fd);

  QfmScriptSteps steps;
  QfmScriptLoadResult result;
  FUZZ_CHECK(QfmScriptLoadFile(path, &steps, nullptr, &result) == 0);
  FUZZ_CHECK(result.messages.size() == result.errors + 1);
  FUZZ_CHECK(result.messages.back() == "Completed with " + std::to_string(result.errors) + " errors");
  for (const std::string& message : result.messages)
    FUZZ_CHECK(message.find("pwSECRET") == std::string::npos);
  CheckShape(steps);

  // Saved and loaded again: the same list.
  FUZZ_CHECK(QfmScriptSaveFile(path, steps) == 0);
  QfmScriptSteps again;
  QfmScriptLoadResult second;
  FUZZ_CHECK(QfmScriptLoadFile(path, &again, nullptr, &second) == 0);
  FUZZ_CHECK(second.errors == 0);
  FUZZ_CHECK(again == steps);
  unlink(path);
  return 0;
}
