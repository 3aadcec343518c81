#pragma once
// The file transfer engine's script sessions as a test wants them to answer: every line
// written down, polls busy or answered as told, lines refused by prefix, the Host facts
// and the world around a script given by the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "products/control/driver/networker.h"
#include "products/control/driver/networker_scripts.h"

namespace pgr::test {

using QRavix::X::HostScriptServices;
using QRavix::X::Networker;
using QRavix::X::ScriptHostFacts;

inline constexpr std::uint32_t kBusy = 0xFFFFFFFFu;

// The engine's script sessions as a test wants them to answer, writing down every line.
class RecordingEngine final : public HostScriptServices {
 public:
  QfmScriptHandle Open(std::uint32_t mode, const char* command,
                       const QfmScriptNotify* record) override {
    opened.push_back(std::string(command) + " " + std::to_string(mode));
    if (refuseOpen) return 0;
    lastRecord = *record;
    lines.clear();
    return ++handle;
  }
  std::uint32_t Execute(QfmScriptHandle h, const char* line) override {
    EXPECT_EQ(h, handle);
    lines.emplace_back(line);
    const std::string text(line);
    if (text == "GET STATUS") {
      if (busyLeft > 0) {
        --busyLeft;
        return kBusy;
      }
      busyLeft = busyPolls;
      if (!statusAnswers.empty()) {
        const std::uint32_t answer = statusAnswers.front();
        statusAnswers.pop_front();
        return answer;
      }
      return 0;
    }
    for (const auto& [prefix, answer] : refuse) {
      if (text.rfind(prefix, 0) == 0) return answer;
    }
    return 0;
  }
  std::uint16_t HeldCode(QfmScriptHandle) override { return heldCode; }
  ScriptHostFacts Facts(Networker&) override { return facts; }
  std::string GuestName() override { return guestName; }
  std::tm LocalTime() override { return now; }
  std::u16string DataFolder() override { return folder; }
  void RegisterTransfer(std::uint32_t id, std::uint32_t instance, CQRavixCtrl* control) override {
    transfers.push_back("register " + std::to_string(id) + " " + std::to_string(instance));
    if (onRegister) onRegister(id, instance, control);
  }
  void ForgetTransfer(std::uint32_t id) override {
    transfers.push_back("forget " + std::to_string(id));
  }

  // Every command line of the current script, without the polls.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l != "GET STATUS") out.push_back(l);
    }
    return out;
  }

  QfmScriptHandle handle = 0;
  bool refuseOpen = false;
  int busyPolls = 0;  // busy answers before each poll's real one
  int busyLeft = 0;
  std::deque<std::uint32_t> statusAnswers;  // real answers of the polls, in order (then 0)
  std::map<std::string, std::uint32_t> refuse;  // lines (by prefix) the engine refuses
  std::uint16_t heldCode = 0;
  ScriptHostFacts facts;
  std::string guestName = "GUEST";
  std::tm now{};
  std::u16string folder;
  QfmScriptNotify lastRecord{};
  std::vector<std::string> opened;
  std::vector<std::string> lines;
  std::vector<std::string> transfers;
  // Also told of every registered transfer (the application's job map, say).
  std::function<void(std::uint32_t id, std::uint32_t instance, CQRavixCtrl* control)> onRegister;
};

}  // namespace pgr::test
