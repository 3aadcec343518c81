#pragma once
// The Host's keyboard and mouse as the test Host models them: what the Guest's input makes of
// them. The keyboard takes the decoded key bytes (scan code set 1 with the E0 and E1
// prefixes, the E2 prefix of the Japanese keys, and the mouse-button bytes F0 to F7 in the
// same stream) and the extended records of characters and virtual keys; the mouse takes
// positions, button bytes and the extended records of wheels and extra buttons.
//
// A byte sequence no PC keyboard of this product sends is a fault: an unknown code after a
// prefix, a release of a key that is not held, a Pause sequence cut short. One release of a
// key that is up is sent on purpose: Alt+Tab begins with a left-Ctrl release (9D 38 ...), so
// that a Ctrl the user holds does not make it Ctrl+Alt+Tab; with Ctrl up, a Host's keyboard
// takes that release as nothing, and so does the model, only when the Alt press follows.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "guest_rc_records.h"
#include "host_rc_commands.h"

namespace pgr_testhost::rc {

// A key's identity: the prefix (0, 0xE0, 0xE1, 0xE2) in the high byte, the make code in the
// low byte (0xE11D for Pause).
using KeyId = std::uint16_t;
inline constexpr KeyId kKeyCapsLock = 0x003A;
inline constexpr KeyId kKeyNumLock = 0x0045;
inline constexpr KeyId kKeyScrollLock = 0x0046;
inline constexpr KeyId kKeyLeftShift = 0x002A;
inline constexpr KeyId kKeyRightShift = 0x0036;
inline constexpr KeyId kKeyLeftCtrl = 0x001D;
inline constexpr KeyId kKeyLeftAlt = 0x0038;
inline constexpr KeyId kKeyRightAlt = 0xE038;
inline constexpr KeyId kKeyPause = 0xE11D;
inline constexpr KeyId kKeyBreak = 0xE046;

struct KeyEvent {
  KeyId key = 0;
  bool make = true;
  bool fake = false;    // a fake shift (E0 2A, E0 AA, E0 36, E0 B6): the Host ignores it
  bool repeat = false;  // a make of a key already held
  bool idle = false;    // a release of a key that is up (Alt+Tab's leading 9D): no change
  bool operator==(const KeyEvent&) const = default;
};

// What one key byte did.
struct KeyByteResult {
  bool pending = false;         // a prefix or a part of the Pause sequence: more to come
  bool key = false;             // a key event ended with this byte (`event`)
  bool mouseButtons = false;    // F0 to F7 outside a prefix: the new button bits
  KeyEvent event;
  std::uint8_t buttons = 0;
};

class HostKeyboard {
 public:
  // One decoded key byte; false with `why` when it makes nothing a Host keyboard knows.
  bool Feed(std::uint8_t byte, KeyByteResult* result, std::string* why);
  // An extended record of a character (kinds 0, 3, 4 to 6) or virtual key (kind 1); wheels
  // and extra buttons (kind 2) belong to the mouse.
  bool Feed(const ExtendedInput& input, std::string* why);

  // Lock toggles (kLockScroll, kLockNum, kLockCaps): set by the Host's command 3, toggled
  // by each fresh press of their key.
  std::uint8_t locks() const { return locks_; }
  void SetLocks(std::uint8_t locks) { locks_ = locks; }

  bool Idle() const { return prefix_ == 0 && !ctrlUpPending_; }
  const std::set<KeyId>& held() const { return held_; }
  // Virtual keys (kind 1) and characters (other kinds) down and not yet up.
  const std::multiset<std::uint32_t>& heldVirtual() const { return heldVirtual_; }
  const std::multiset<std::uint32_t>& heldCharacters() const { return heldChars_; }
  const std::vector<KeyEvent>& events() const { return events_; }
  const std::vector<ExtendedInput>& extended() const { return extended_; }
  // Presses of a key (repeats and fake shifts not counted).
  std::size_t Presses(KeyId key) const;
  // Nothing held, no sequence open; else false with what is left.
  bool AllReleased(std::string* why) const;

 private:
  bool Key(KeyId key, bool make, bool fake, KeyByteResult* result, std::string* why);

  std::uint8_t prefix_ = 0;      // 0xE0, 0xE1, 0xE2 while a sequence is open
  std::uint8_t pauseBytes_ = 0;  // bytes of the E1 sequence read so far
  std::uint8_t pauseFirst_ = 0;
  bool ctrlUpPending_ = false;   // a left-Ctrl release while Ctrl is up: an Alt press must follow
  std::uint8_t locks_ = 0;
  std::set<KeyId> held_;
  std::multiset<std::uint32_t> heldVirtual_, heldChars_;
  std::vector<KeyEvent> events_;
  std::vector<ExtendedInput> extended_;
};

// Mouse messages an extended record of kind 2 carries.
inline constexpr std::uint32_t kWheel = 522, kHWheel = 526, kXDown = 523, kXUp = 524, kXDouble = 525;

struct MouseEvent {
  enum Kind { kMove, kButtons, kWheel, kExtra } kind = kMove;
  std::uint16_t x = 0, y = 0;  // kMove
  std::uint8_t buttons = 0;    // kButtons: the new bits
  std::uint32_t message = 0, data = 0;  // kWheel, kExtra
  bool operator==(const MouseEvent&) const = default;
};

struct MouseOptions {
  std::uint16_t width = 0, height = 0;  // the Host's screen; 0 leaves positions unchecked
  bool local = false;                   // local mouse mode: no moves without a button
};

class HostMouse {
 public:
  explicit HostMouse(const MouseOptions& options = {}) : options_(options) {}
  // `adjacent` says the position follows another position in the same record directly.
  bool Move(const MousePosition& position, bool adjacent, std::string* why);
  bool Buttons(std::uint8_t bits, std::string* why);
  bool Extended(const ExtendedInput& input, std::string* why);
  // Called for every other input item: a position still waiting for its button (local mode)
  // that does not get one is a fault.
  bool Other(std::string* why);

  int x() const { return x_; }
  int y() const { return y_; }
  std::uint8_t buttons() const { return buttons_; }
  const std::vector<MouseEvent>& events() const { return events_; }
  bool AllReleased(std::string* why) const;

 private:
  MouseOptions options_;
  int x_ = -1, y_ = -1;
  std::uint8_t buttons_ = 0;
  std::uint32_t extraHeld_ = 0;
  bool awaitingButton_ = false;
  std::vector<MouseEvent> events_;
};

}  // namespace pgr_testhost::rc
