/*
 * Tracks which keys, lock toggles and mouse buttons are down as Guest input arrives, and refuses
 * input that does not fit that state. Key bytes pass one at a time through a small state machine
 * that keeps an open prefix between calls; once a key is complete, a shared helper updates the
 * held set and the locks and logs the event. Character and virtual-key records bypass the state
 * machine and keep their own held sets. The mouse half keeps button bits, a count of extra buttons
 * and a flag for a move that still needs a button. Since each verdict depends on what came before,
 * input must be fed in the order it was sent.
 */
#include "host_input_model.h"

#include <cstdio>

namespace pgr_testhost::rc {

namespace {

// Returns false so that a caller can refuse in one return statement; a null `why` drops the text.
bool Refuse(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

std::string Hex(unsigned v, int digits = 2) {
  char t[16];
  std::snprintf(t, sizeof t, "%0*X", digits, v);
  return t;
}

// Make codes without a prefix: the typing keys, the keypad, F1 to F12, SysRq (54) and the
// three keys whose breaks stay clear of the mouse-button bytes (79, 7B, 7D). 70 and 73 come
// only behind E2, since their breaks would read as button bytes.
bool PlainKey(std::uint8_t make) {
  return (make >= 0x01 && make <= 0x54) || make == 0x56 || make == 0x57 || make == 0x58 || make == 0x79 ||
         make == 0x7B || make == 0x7D;
}

// Make codes behind E0: the gray keys, right Ctrl and Alt, keypad Enter and slash, Print
// Screen, Break, the Windows and menu keys.
bool GrayKey(std::uint8_t make) {
  switch (make) {
    case 0x1C: case 0x1D: case 0x35: case 0x37: case 0x38: case 0x46: case 0x47: case 0x48: case 0x49:
    case 0x4B: case 0x4D: case 0x4F: case 0x50: case 0x51: case 0x52: case 0x53: case 0x5B: case 0x5C:
    case 0x5D:
      return true;
    default:
      return false;
  }
}

// Spells a key the way its bytes look: 0xE038 gives "E0 38", and 0x001D, with a zero high byte,
// gives "1D".
std::string Name(KeyId key) {
  return (key >> 8 ? Hex(key >> 8) + " " : std::string()) + Hex(key & 0xFF);
}

constexpr std::uint32_t kReleaseFlag = 0x80000000u;

}  // namespace

// Fake shifts skip both the held set and the locks, so they need no matching press. A refused
// release returns before the event is logged.
bool HostKeyboard::Key(KeyId key, bool make, bool fake, KeyByteResult* result, std::string* why) {
  KeyEvent e{key, make, fake, false};
  if (!fake) {
    if (make) {
      // insert reports whether the key was new, so a second make without a release is a repeat.
      // Repeats must not reach the lock toggles, or holding Caps Lock down would flip it again and
      // again.
      e.repeat = !held_.insert(key).second;
      if (!e.repeat) {
        if (key == kKeyCapsLock) locks_ ^= kLockCaps;
        if (key == kKeyNumLock) locks_ ^= kLockNum;
        if (key == kKeyScrollLock) locks_ ^= kLockScroll;
      }
    } else if (held_.erase(key) == 0) {
      return Refuse(why, "release of key " + Name(key) + " that is not held");
    }
  }
  events_.push_back(e);
  result->key = true;
  result->event = e;
  return true;
}

bool HostKeyboard::Feed(std::uint8_t byte, KeyByteResult* result, std::string* why) {
  *result = {};
  const bool make = (byte & 0x80) == 0;
  const std::uint8_t code = byte & 0x7F;
  // Settles the Ctrl release left open by the previous byte. For 9D 38 with Ctrl up, two events
  // are logged, an idle Ctrl release and the Alt press, but `result` describes only the Alt press.
  // Any other byte is used up by the refusal and is not read as a key of its own.
  if (ctrlUpPending_) {
    ctrlUpPending_ = false;
    if (byte != 0x38) return Refuse(why, "release of key " + Name(kKeyLeftCtrl) + " that is not held");
    KeyEvent up{kKeyLeftCtrl, false, false, false, true};
    events_.push_back(up);
    return Key(kKeyLeftAlt, true, false, result, why);
  }
  switch (prefix_) {
    case 0:
      if (byte == 0x9D && held_.count(kKeyLeftCtrl) == 0) {
        // With Ctrl up, a Ctrl release is good only as the start of Alt+Tab: the next byte tells.
        ctrlUpPending_ = true;
        result->pending = true;
        return true;
      }
      if (byte == 0xE0 || byte == 0xE1 || byte == 0xE2) {
        prefix_ = byte;
        pauseBytes_ = 0;
        result->pending = true;
        return true;
      }
      // These bytes have bit 7 set like a key release, so they are taken out before the key test.
      // F5 gives button bits 5. Behind E2 the same values mean keys, which is why this test sits
      // under no prefix.
      if (byte >= 0xF0 && byte <= 0xF7) {
        result->mouseButtons = true;
        result->buttons = byte & 0x07;
        return true;
      }
      if (!PlainKey(code)) return Refuse(why, "key byte " + Hex(byte) + " is no key");
      return Key(code, make, false, result, why);
    case 0xE0:
      // The prefix is closed before the byte is judged, so even a refused byte leaves the next one
      // to start afresh.
      prefix_ = 0;
      if (code == 0x2A || code == 0x36) return Key(static_cast<KeyId>(0xE000 | code), make, true, result, why);
      if (!GrayKey(code)) return Refuse(why, "key bytes E0 " + Hex(byte) + " are no key");
      return Key(static_cast<KeyId>(0xE000 | code), make, false, result, why);
    case 0xE2:
      prefix_ = 0;
      // The two Japanese keys with a make and a break, and two that send a make only.
      if (code == 0x70 || code == 0x73) return Key(static_cast<KeyId>(0xE200 | code), make, false, result, why);
      // Compared as the whole byte, because bit 7 is no release mark here: both count as makes.
      // They never enter the held set, since no break would take them out again.
      if (byte == 0xF1 || byte == 0xF2) {
        KeyEvent e{static_cast<KeyId>(0xE200 | byte), true, false, false};
        events_.push_back(e);
        result->key = true;
        result->event = e;
        return true;
      }
      return Refuse(why, "key bytes E2 " + Hex(byte) + " are no key");
    case 0xE1: {
      // Pause: E1 1D 45 on press, E1 9D C5 on release.
      if (pauseBytes_ == 0) {
        if (byte != 0x1D && byte != 0x9D) {
          prefix_ = 0;
          return Refuse(why, "key bytes E1 " + Hex(byte) + " are no key");
        }
        pauseFirst_ = byte;
        pauseBytes_ = 1;
        result->pending = true;
        return true;
      }
      prefix_ = 0;
      pauseBytes_ = 0;
      // The second byte must carry the same release bit as the first: 1D wants 45 and 9D wants C5,
      // so E1 1D C5 is refused.
      if (byte != static_cast<std::uint8_t>(0x45 | (pauseFirst_ & 0x80)))
        return Refuse(why, "key bytes E1 " + Hex(pauseFirst_) + " " + Hex(byte) + " are no key");
      return Key(kKeyPause, (pauseFirst_ & 0x80) == 0, false, result, why);
    }
  }
  return Refuse(why, "key byte in an unknown state");
}

bool HostKeyboard::Feed(const ExtendedInput& input, std::string* why) {
  if (input.kind == 2) return Refuse(why, "a mouse record given to the keyboard");
  const bool release = (input.b & kReleaseFlag) != 0;
  if (input.kind != 1) {
    if (input.a >= 0xD800 && input.a <= 0xDFFF)
      return Refuse(why, "character U+" + Hex(input.a, 4) + " is half a surrogate pair");
    if (input.a > 0x10FFFF) return Refuse(why, "character " + Hex(input.a, 8) + " beyond U+10FFFF");
  }
  // Kinds 0 and 3 share the character set, so a press of one kind can be ended by a release of the
  // other.
  std::multiset<std::uint32_t>& held = input.kind == 1 ? heldVirtual_ : heldChars_;
  // Kinds above 3 are only logged; their release bit is not matched against a press.
  if (input.kind <= 3) {
    if (!release) {
      held.insert(input.a);
    } else {
      auto it = held.find(input.a);
      if (it == held.end())
        return Refuse(why, std::string(input.kind == 1 ? "virtual key " : "character ") + Hex(input.a, 4) +
                               " released without its press");
      // Erasing through the iterator removes one entry. Erasing by value would drop every press of
      // the same code, and two presses need two releases.
      held.erase(it);
    }
  }
  extended_.push_back(input);
  return true;
}

std::size_t HostKeyboard::Presses(KeyId key) const {
  std::size_t n = 0;
  for (const KeyEvent& e : events_)
    if (e.key == key && e.make && !e.fake && !e.repeat) ++n;
  return n;
}

bool HostKeyboard::AllReleased(std::string* why) const {
  if (prefix_ != 0) return Refuse(why, "a key sequence after " + Hex(prefix_) + " is open");
  if (ctrlUpPending_) return Refuse(why, "release of key " + Name(kKeyLeftCtrl) + " that is not held");
  if (!held_.empty()) {
    std::string keys;
    for (KeyId k : held_) keys += (keys.empty() ? "" : ", ") + Name(k);
    return Refuse(why, "keys held: " + keys);
  }
  if (!heldVirtual_.empty()) return Refuse(why, "virtual key " + Hex(*heldVirtual_.begin(), 2) + " held");
  if (!heldChars_.empty()) return Refuse(why, "character " + Hex(*heldChars_.begin(), 4) + " held");
  return true;
}

// ---- mouse ---------------------------------------------------------------------------------

bool HostMouse::Move(const MousePosition& p, bool adjacent, std::string* why) {
  if (awaitingButton_) return Refuse(why, "a move in local mouse mode without a button");
  if (adjacent && buttons_ == 0) return Refuse(why, "two positions in a row while no button is held");
  // Positions count from 0, so a width of 1920 takes x up to 1919.
  if (options_.width && p.x >= options_.width) return Refuse(why, "x " + std::to_string(p.x) + " beyond the screen");
  if (options_.height && p.y >= options_.height) return Refuse(why, "y " + std::to_string(p.y) + " beyond the screen");
  x_ = p.x;
  y_ = p.y;
  events_.push_back({MouseEvent::kMove, p.x, p.y, 0, 0, 0});
  // In local mode a move with no button down is good only as the lead-in to a button, so the flag
  // stays up until Buttons or Extended clears it; Move, Other and AllReleased refuse while it is
  // set.
  awaitingButton_ = options_.local && buttons_ == 0;
  return true;
}

bool HostMouse::Buttons(std::uint8_t bits, std::string* why) {
  if (bits > 7) return Refuse(why, "button bits " + std::to_string(bits));
  awaitingButton_ = false;
  // The bits replace the old state as a whole, so going from 3 to 1 releases one button and keeps
  // the other.
  buttons_ = bits;
  MouseEvent e;
  e.kind = MouseEvent::kButtons;
  e.buttons = bits;
  events_.push_back(e);
  return true;
}

bool HostMouse::Extended(const ExtendedInput& input, std::string* why) {
  MouseEvent e;
  e.message = input.a;
  e.data = input.b;
  // The unqualified names are the message numbers from the header, while those behind MouseEvent::
  // are event kinds; kWheel exists as both.
  switch (input.a) {
    case kWheel:
    case kHWheel:
      e.kind = MouseEvent::kWheel;
      break;
    case kXDown:
    // A double click stands in for the second press, so it counts as one: 523, 524, 525, 524 takes
    // the count through 1, 0, 1, 0.
    case kXDouble:
      e.kind = MouseEvent::kExtra;
      ++extraHeld_;
      break;
    case kXUp:
      e.kind = MouseEvent::kExtra;
      if (extraHeld_ == 0) return Refuse(why, "an extra button released without its press");
      --extraHeld_;
      break;
    default:
      return Refuse(why, "mouse record with message " + std::to_string(input.a));
  }
  awaitingButton_ = false;
  events_.push_back(e);
  return true;
}

bool HostMouse::Other(std::string* why) {
  if (awaitingButton_) return Refuse(why, "a move in local mouse mode without a button");
  return true;
}

bool HostMouse::AllReleased(std::string* why) const {
  if (buttons_ != 0) return Refuse(why, "mouse buttons held: " + std::to_string(buttons_));
  if (extraHeld_ != 0) return Refuse(why, "an extra mouse button held");
  if (awaitingButton_) return Refuse(why, "a move in local mouse mode without a button");
  return true;
}

}  // namespace pgr_testhost::rc
