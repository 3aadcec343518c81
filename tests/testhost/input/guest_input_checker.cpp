#include "guest_input_checker.h"

#include <cstdio>

namespace pgr_testhost::rc {

namespace {

std::string Hex2(unsigned v) {
  char t[8];
  std::snprintf(t, sizeof t, "%02X", v);
  return t;
}

bool IsInput(std::uint8_t code) { return code == kCmdKeys || code == kCmdMouse || code == kCmdExtended; }

}  // namespace

GuestInputChecker::GuestInputChecker(const CheckerOptions& options)
    : options_(options), scrambler_(options.mask), mouse_(options.mouse) {}

void GuestInputChecker::ExpectKeyBytes(const std::vector<std::uint8_t>& bytes) {
  expected_.insert(expected_.end(), bytes.begin(), bytes.end());
}

std::size_t GuestInputChecker::Count(std::uint8_t code) const {
  auto it = counts_.find(code);
  return it == counts_.end() ? 0 : it->second;
}

bool GuestInputChecker::LastFlag(std::uint8_t code, std::uint32_t* value) const {
  auto it = lastFlags_.find(code);
  if (it == lastFlags_.end()) return false;
  *value = it->second;
  return true;
}

bool GuestInputChecker::Fail(const std::string& where, const std::string& text, std::string* why) {
  fault_ = "record " + std::to_string(records_) + (where.empty() ? "" : ", " + where) + ": " + text;
  if (why) *why = fault_;
  return false;
}

bool GuestInputChecker::Feed(const Bytes& record, std::string* why,
                             std::chrono::steady_clock::time_point arrived) {
  if (!fault_.empty()) {
    if (why) *why = fault_;
    return false;
  }
  arrived_ = arrived;
  ++records_;
  std::vector<GuestCommand> commands;
  std::string inner;
  if (!WalkGuestRecord(record, &commands, &inner)) return Fail("", inner, why);
  for (const GuestCommand& c : commands) ++counts_[c.code];
  bool input = false, other = false;
  for (const GuestCommand& c : commands) (IsInput(c.code) ? input : other) = true;
  if (input && other) return Fail("", "input shares a send with other commands", why);
  if (input) return Input(record, commands, why);
  for (const GuestCommand& c : commands) {
    const std::uint8_t* p = record.data() + c.offset;
    const std::string where = "command 0x" + Hex2(c.code) + " at byte " + std::to_string(c.offset);
    if (c.code == kCmdControl || c.code == kCmdControlEx) {
      ControlSeen seen;
      if (!ReadControl(p, c.length, &seen.record, &seen.format, &inner)) return Fail(where, inner, why);
      const auto faults = ControlFaults(seen.record, seen.format, options_.hostSizeField);
      if (!faults.empty()) return Fail(where, faults.front(), why);
      controls_.push_back(seen);
    } else if (c.code == kCmdElevation) {
      bool request = false;
      ElevationLogin login;
      if (!ReadElevation(p, c.length, &scrambler_, &request, &login, &inner)) return Fail(where, inner, why);
      if (request)
        ++elevationRequests_;
      else
        elevationLogins_.push_back(login);
    } else if (c.code == kCmdKeyboardLock || c.code == kCmdScreenBlank) {
      // The walk took the command whole: its 16-bit flag follows the code.
      lastFlags_[c.code] = p[1] | static_cast<std::uint32_t>(p[2]) << 8;
    } else if (c.code == kCmdMarkerMode) {
      lastFlags_[c.code] = p[1] | static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]) << 16 |
                           static_cast<std::uint32_t>(p[4]) << 24;
    }
  }
  return true;
}

bool GuestInputChecker::Input(const Bytes& record, const std::vector<GuestCommand>& commands, std::string* why) {
  if (record.size() > kInputSendBytes)
    return Fail("", "an input send of " + std::to_string(record.size()) + " bytes (at most 356)", why);
  // The Guest stops writing once more than 256 bytes are in the buffer.
  if (commands.back().offset > kInputWrittenLimit)
    return Fail("", "input written on after " + std::to_string(commands.back().offset) + " bytes", why);
  std::string inner;
  const GuestCommand* last = nullptr;
  std::size_t lastGroup = 0;
  for (const GuestCommand& c : commands) {
    const std::uint8_t* p = record.data() + c.offset;
    const std::string where = "command 0x" + Hex2(c.code) + " at byte " + std::to_string(c.offset);
    if (c.code == kCmdKeys) {
      if (last && last->code == kCmdKeys && lastGroup != kKeyGroupMax)
        return Fail(where, "a key group follows one of " + std::to_string(lastGroup) + " bytes", why);
      std::vector<std::uint8_t> keys;
      if (!ReadKeyGroup(p, c.length, &scrambler_, &keys, &inner)) return Fail(where, inner, why);
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (!KeyByte(keys[i], &inner)) return Fail(where + ", key byte " + std::to_string(i), inner, why);
      lastGroup = keys.size();
    } else if (c.code == kCmdMouse) {
      MousePosition position;
      if (!ReadMousePosition(p, c.length, &position, &inner)) return Fail(where, inner, why);
      if (!mouse_.Move(position, last && last->code == kCmdMouse, &inner)) return Fail(where, inner, why);
    } else {
      ExtendedInput e;
      if (!ReadExtended(p, c.length, options_.mask, &e, &inner)) return Fail(where, inner, why);
      const bool ok = e.kind == 2 ? mouse_.Extended(e, &inner) : mouse_.Other(&inner) && keyboard_.Feed(e, &inner);
      if (!ok) return Fail(where, inner, why);
    }
    last = &c;
  }
  return true;
}

bool GuestInputChecker::KeyByte(std::uint8_t byte, std::string* why) {
  keyBytes_.push_back(byte);
  keyStamps_.push_back(arrived_);
  if (!expected_.empty()) {
    const std::uint8_t want = expected_.front();
    expected_.pop_front();
    if (byte != want) {
      *why = "decodes to " + Hex2(byte) + " where " + Hex2(want) + " was typed (scramble index now " +
             std::to_string(scrambler_.index()) + ")";
      return false;
    }
  }
  KeyByteResult r;
  if (!keyboard_.Feed(byte, &r, why)) return false;
  if (r.mouseButtons) return mouse_.Buttons(r.buttons, why);
  if (r.key) return mouse_.Other(why);
  return true;
}

bool GuestInputChecker::AllReleased(std::string* why) const {
  return keyboard_.AllReleased(why) && mouse_.AllReleased(why);
}

}  // namespace pgr_testhost::rc
