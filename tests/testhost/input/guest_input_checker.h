#pragma once
// The test Host's checks of what a Guest sends in a remote-control session. Each record the
// Guest sends is walked command by command; input is unscrambled with the Host's own index
// and drives the keyboard and mouse models; control records and elevation commands are read
// and checked. The first fault stops the checker: it names the record, the command and what
// was wrong, and every later record is refused with the same text.
//
//   GuestInputChecker checker({mask, /*hostSizeField=*/true, {1920, 1080}});
//   checker.ExpectKeyBytes({0x1E, 0x9E});       // optional: what the test typed
//   ASSERT_TRUE(checker.Feed(record, &why)) << why;
//   ...
//   ASSERT_TRUE(checker.AllReleased(&why)) << why;

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "guest_rc_records.h"
#include "host_input_model.h"

namespace pgr_testhost::rc {

struct CheckerOptions {
  Mask mask{};                // the init info's login mask, also the input scramble mask
  bool hostSizeField = true;  // the Host's feature list bit 26
  MouseOptions mouse;
};

struct ControlSeen {
  ControlRecord record;
  int format = 0;
};

class GuestInputChecker {
 public:
  explicit GuestInputChecker(const CheckerOptions& options);

  // One Guest record as it arrived, its closing zero included; `arrived` is when it did
  // (each of its key bytes carries it).
  bool Feed(const Bytes& record, std::string* why,
            std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now());
  // The Host sent command 3: the keyboard model's locks become `flags`.
  void HostLocks(std::uint8_t flags) { keyboard_.SetLocks(flags); }
  // Key bytes the test expects next, in order; each decoded key byte is compared with the
  // first one waiting, and the first that differs is a fault.
  void ExpectKeyBytes(const std::vector<std::uint8_t>& bytes);
  std::size_t ExpectedKeyBytesLeft() const { return expected_.size(); }

  // The end of a test: no key, character or button held and no key sequence open.
  bool AllReleased(std::string* why) const;

  const HostKeyboard& keyboard() const { return keyboard_; }
  const HostMouse& mouse() const { return mouse_; }
  const std::vector<ControlSeen>& controls() const { return controls_; }
  const std::vector<ElevationLogin>& elevationLogins() const { return elevationLogins_; }
  std::size_t elevationRequests() const { return elevationRequests_; }
  // Every key byte as it decoded, in order.
  const std::vector<std::uint8_t>& keyBytes() const { return keyBytes_; }
  // When each of keyBytes() arrived, beside it.
  const std::vector<std::chrono::steady_clock::time_point>& keyStamps() const { return keyStamps_; }
  std::size_t scrambleIndex() const { return scrambler_.index(); }
  // The flag the last keyboard-lock (0x0B), screen-blank (0x05) or marker ('D') command
  // carried; false when none came.
  bool LastFlag(std::uint8_t code, std::uint32_t* value) const;
  // Commands of `code` seen so far, and records fed.
  std::size_t Count(std::uint8_t code) const;
  std::size_t records() const { return records_; }
  const std::string& fault() const { return fault_; }

 private:
  bool Fail(const std::string& where, const std::string& text, std::string* why);
  bool Input(const Bytes& record, const std::vector<GuestCommand>& commands, std::string* why);
  bool KeyByte(std::uint8_t byte, std::string* why);

  CheckerOptions options_;
  Scrambler scrambler_;
  HostKeyboard keyboard_;
  HostMouse mouse_;
  std::deque<std::uint8_t> expected_;
  std::vector<std::uint8_t> keyBytes_;
  std::vector<std::chrono::steady_clock::time_point> keyStamps_;
  std::chrono::steady_clock::time_point arrived_{};
  std::vector<ControlSeen> controls_;
  std::vector<ElevationLogin> elevationLogins_;
  std::size_t elevationRequests_ = 0;
  std::map<std::uint8_t, std::size_t> counts_;
  std::map<std::uint8_t, std::uint32_t> lastFlags_;
  std::size_t records_ = 0;
  std::string fault_;
};

}  // namespace pgr_testhost::rc
