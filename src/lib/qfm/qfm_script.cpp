#include "lib/qfm/qfm_script.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "lib/qfm/qfm_engine.h"

namespace {

struct Scripts {
  std::mutex lock;
  QfmScriptHandle next = 0;
  std::map<QfmScriptHandle, QfmScriptState> open;
};

Scripts& State() {
  static Scripts scripts;
  return scripts;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// What the least engine answers to one line of an open session.
std::uint32_t Answer(std::string_view line) {
  if (line.empty()) return kQfmScriptBadLine;
  if (StartsWith(line, "SET ") && line.find('=') != std::string_view::npos) return 0;
  if (line == "GET STATUS" || line == "CALLEND" || line == "SCRIPTEND") return 0;
  if (StartsWith(line, "CALL ")) return kQfmScriptNoTransfer;
  return kQfmScriptBadLine;
}

}  // namespace

QfmScriptHandle QfmScriptControlEx(std::uint32_t mode, const char* command,
                                   const QfmScriptNotify* record) {
  if (record == nullptr || command == nullptr || std::strcmp(command, "SCRIPT") != 0) return 0;
  if (!QfmEngineStarted()) return 0;
  Scripts& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  const QfmScriptHandle handle = ++s.next;
  QfmScriptState& state = s.open[handle];
  state.open = true;
  state.record = *record;
  state.record.mode = mode;
  return handle;
}

std::uint32_t QfmScriptExecute(QfmScriptHandle handle, const char* line) {
  Scripts& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  const auto found = s.open.find(handle);
  if (found == s.open.end()) return kQfmScriptBadHandle;
  const std::string_view text = line != nullptr ? std::string_view(line) : std::string_view();
  found->second.lines.emplace_back(text);
  const std::uint32_t result = Answer(text);
  if (result == 0 && text == "SCRIPTEND") s.open.erase(found);
  return result;
}

void QfmScriptClose(QfmScriptHandle handle) {
  Scripts& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.open.erase(handle);
}

QfmScriptState QfmGetScriptState(QfmScriptHandle handle) {
  Scripts& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  const auto found = s.open.find(handle);
  return found != s.open.end() ? found->second : QfmScriptState{};
}

std::size_t QfmOpenScriptCount() {
  Scripts& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.open.size();
}

// Called by the engine's shutdown and the test reset: every session gone.
void QfmResetScripts() {
  Scripts& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.open.clear();
}
