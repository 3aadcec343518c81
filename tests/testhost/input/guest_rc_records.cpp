#include "guest_rc_records.h"

#include <algorithm>
#include <cstdio>

#include "le_bytes.h"

namespace pgr_testhost::rc {

namespace {

std::string Code(std::uint8_t code) {
  char t[8];
  std::snprintf(t, sizeof t, "0x%02X", code);
  return t;
}

bool Refuse(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// The command's length from a 16-bit field at `at`, plus `fixed`; 0 when the field is not
// there yet.
std::size_t WithLength16(const std::uint8_t* p, std::size_t left, std::size_t at, std::size_t fixed) {
  if (left < at + 2) return 0;
  return fixed + Get16(p + at);
}

}  // namespace

std::size_t GuestCommandLength(const std::uint8_t* p, std::size_t left, std::string* why) {
  if (left == 0) return Refuse(why, "no command"), 0;
  const std::uint8_t code = p[0];
  std::size_t need = 0;
  switch (code) {
    case kCmdControl: need = kControlBytes[0]; break;
    case kCmdControlEx: need = WithLength16(p, left, 22, 1); break;
    case kCmdKeys: need = left < 2 ? 0 : 2u + p[1]; break;
    case kCmdMouse: need = 7; break;
    case kCmdExtended: need = 10; break;
    case kCmdChat: need = left < 2 ? 0 : 54u + p[1]; break;
    case kCmdSmartCard: need = WithLength16(p, left, 1, 3); break;
    case kCmdClipboard: need = WithLength16(p, left, 2, 4); break;
    case kCmdHookReply: need = WithLength16(p, left, 1, 3); break;
    case kCmdElevation: need = WithLength16(p, left, 1, 3); break;
    case kCmdKeyboardLock:
    case kCmdScreenBlank:
    case kCmdSessionFlag: need = 3; break;
    case kCmdMarkerMode: need = 5; break;
    case kCmdCheckScreen:
    case kCmdMonitorDriver:
    case kCmdDisconnect: need = 1; break;
    case kCmdRemoteManagement:
      // A bridge record: the 32-bit data length at byte 9 (a length past the record refuses it).
      need = left < 13 ? 0 : (Get32(p + 9) > left ? left + 1 : 13u + Get32(p + 9));
      break;
    default:
      return Refuse(why, "command " + Code(code) + " is none a Guest sends"), 0;
  }
  if (need == 0) return Refuse(why, "command " + Code(code) + " ends before its length field"), 0;
  // The size field sits at bytes 22 and 23: a size that ends the command before them is none.
  if (code == kCmdControlEx && need < 24)
    return Refuse(why, "command 0x15 with size field " + std::to_string(need - 1)), 0;
  if (need > left)
    return Refuse(why, "command " + Code(code) + " needs " + std::to_string(need) + " bytes, " +
                           std::to_string(left) + " are left"),
           0;
  return need;
}

bool WalkGuestRecord(const Bytes& record, std::vector<GuestCommand>* commands, std::string* why) {
  commands->clear();
  std::size_t at = 0;
  while (at < record.size() && record[at] != 0) {
    std::string inner;
    const std::size_t n = GuestCommandLength(record.data() + at, record.size() - at, &inner);
    if (n == 0) return Refuse(why, "at byte " + std::to_string(at) + ": " + inner);
    commands->push_back({record[at], at, n});
    at += n;
  }
  return true;
}

Bytes EndRecord(const std::vector<Bytes>& commands) {
  Bytes out;
  for (const Bytes& c : commands) out.insert(out.end(), c.begin(), c.end());
  out.push_back(0);
  return out;
}

// ---- input ---------------------------------------------------------------------------------

Bytes WriteKeyGroup(const std::vector<std::uint8_t>& keys, Scrambler* scrambler) {
  Bytes out{kCmdKeys, static_cast<std::uint8_t>(keys.size())};
  for (std::uint8_t k : keys) out.push_back(scrambler->Next(k));
  return out;
}

bool ReadKeyGroup(const std::uint8_t* p, std::size_t left, Scrambler* scrambler, std::vector<std::uint8_t>* keys,
                  std::string* why) {
  if (left < 2 || p[0] != kCmdKeys) return Refuse(why, "not a key group");
  const std::size_t count = p[1];
  if (count == 0 || count > kKeyGroupMax)
    return Refuse(why, "key group of " + std::to_string(count) + " bytes (1 to 20)");
  if (left < 2 + count) return Refuse(why, "key group cut");
  keys->clear();
  for (std::size_t i = 0; i < count; ++i) keys->push_back(scrambler->Next(p[2 + i]));
  return true;
}

Bytes WriteMousePosition(const MousePosition& position) {
  Bytes out{kCmdMouse};
  Put16(&out, position.x);
  Put16(&out, position.y);
  Put16(&out, 1);
  return out;
}

bool ReadMousePosition(const std::uint8_t* p, std::size_t left, MousePosition* position, std::string* why) {
  if (left < 7 || p[0] != kCmdMouse) return Refuse(why, "not a mouse position");
  if (Get16(p + 5) != 1) return Refuse(why, "mouse position with value " + std::to_string(Get16(p + 5)) + ", not 1");
  position->x = Get16(p + 1);
  position->y = Get16(p + 3);
  return true;
}

Bytes WriteExtended(const ExtendedInput& input, const Mask& mask) {
  Bytes plain{input.kind};
  Put32(&plain, input.a);
  Put32(&plain, input.b);
  Bytes out{kCmdExtended};
  for (std::size_t i = 0; i < plain.size(); ++i) out.push_back(static_cast<std::uint8_t>(plain[i] ^ mask[i]));
  return out;
}

bool ReadExtended(const std::uint8_t* p, std::size_t left, const Mask& mask, ExtendedInput* input, std::string* why) {
  if (left < 10 || p[0] != kCmdExtended) return Refuse(why, "not an extended input record");
  std::uint8_t plain[9];
  for (std::size_t i = 0; i < 9; ++i) plain[i] = static_cast<std::uint8_t>(p[1 + i] ^ mask[i]);
  if (plain[0] > 6) return Refuse(why, "extended input of kind " + std::to_string(plain[0]) + " (0 to 6)");
  input->kind = plain[0];
  input->a = Get32(plain + 1);
  input->b = Get32(plain + 5);
  return true;
}

Bytes WriteElevationRequest() { return Bytes{kCmdElevation, 0, 0}; }

Bytes WriteElevationLogin(const ElevationLogin& login, Scrambler* scrambler) {
  Bytes joined;
  for (const std::string* t : {&login.domain, &login.user, &login.password}) {
    joined.insert(joined.end(), t->begin(), t->end());
    joined.push_back(0);
  }
  Bytes out{kCmdElevation};
  Put16(&out, static_cast<std::uint32_t>(joined.size()));
  for (std::uint8_t b : joined) out.push_back(scrambler->Next(b));
  return out;
}

bool ReadElevation(const std::uint8_t* p, std::size_t left, Scrambler* scrambler, bool* request,
                   ElevationLogin* login, std::string* why) {
  if (left < 3 || p[0] != kCmdElevation) return Refuse(why, "not an elevation command");
  const std::size_t n = Get16(p + 1);
  if (left < 3 + n) return Refuse(why, "elevation command cut");
  if (n == 0) {
    *request = true;
    return true;
  }
  if (n > kElevationMaxBytes) return Refuse(why, "elevation credentials of " + std::to_string(n) + " bytes");
  Scrambler trial = *scrambler;
  std::string plain;
  for (std::size_t i = 0; i < n; ++i) plain.push_back(static_cast<char>(trial.Next(p[3 + i])));
  std::string texts[3];
  std::size_t at = 0;
  for (std::string& t : texts) {
    const std::size_t end = plain.find('\0', at);
    if (end == std::string::npos) return Refuse(why, "elevation credentials do not decode to three texts");
    t = plain.substr(at, end - at);
    at = end + 1;
  }
  if (at != n) return Refuse(why, "elevation credentials carry bytes after the password's zero");
  if (texts[1].empty() || texts[2].empty()) return Refuse(why, "elevation credentials with an empty user or password");
  *scrambler = trial;
  *request = false;
  *login = {texts[0], texts[1], texts[2]};
  return true;
}

// ---- control records -----------------------------------------------------------------------

Bytes WriteControl(const ControlRecord& r, int format) {
  Bytes out{format == 0 ? kCmdControl : kCmdControlEx};
  for (std::uint8_t v : {r.colors, r.initCompress, r.compressLevel, r.graphicsMode, r.refreshView, r.enableView,
                         r.returnPalette, r.returnCursorShape, r.setViewport})
    out.push_back(v);
  for (std::uint16_t v : {r.viewportLeft, r.viewportRight, r.viewportTop, r.viewportBottom, r.maxentX, r.maxentY})
    Put16(&out, v);
  if (format == 0) return out;
  Put16(&out, static_cast<std::uint32_t>(kControlBytes[format] - 1));
  out.push_back(r.validOpt);
  Put16(&out, r.opt & 0xFFFF);
  out.push_back(r.returnMouse);
  out.push_back(r.resetView);
  out.push_back(r.stretch);
  Put16(&out, r.stretchWidth);
  Put16(&out, r.stretchHeight);
  out.push_back(r.dibChangeEx);
  if (format == 2) return out;
  out.insert(out.end(), r.ext.begin(), r.ext.end());
  Put16(&out, r.opt >> 16);
  if (format == 3) return out;
  Put16(&out, r.areaKind);
  Put32(&out, 0);
  for (std::uint32_t v : r.area) Put32(&out, v);
  out.push_back(r.jpegRequested);
  out.push_back(r.jpegLevel);
  return out;
}

bool ReadControl(const std::uint8_t* p, std::size_t left, ControlRecord* record, int* format, std::string* why) {
  if (left == 0 || (p[0] != kCmdControl && p[0] != kCmdControlEx)) return Refuse(why, "not a control record");
  int f = 0;
  if (p[0] == kCmdControlEx) {
    if (left < 24) return Refuse(why, "control record cut before its size field");
    const std::uint16_t size = Get16(p + 22);
    for (f = 1; f < 4 && kControlBytes[f] - 1 != size; ++f) {
    }
    if (f == 4) return Refuse(why, "control record with size field " + std::to_string(size) + " (34, 42 or 66)");
  }
  if (left < kControlBytes[f])
    return Refuse(why, "control record cut: " + std::to_string(left) + " of " + std::to_string(kControlBytes[f]) + " bytes");
  ControlRecord r;
  std::uint8_t* bytes[] = {&r.colors, &r.initCompress, &r.compressLevel, &r.graphicsMode, &r.refreshView,
                           &r.enableView, &r.returnPalette, &r.returnCursorShape, &r.setViewport};
  for (std::size_t i = 0; i < 9; ++i) *bytes[i] = p[1 + i];
  std::uint16_t* words[] = {&r.viewportLeft, &r.viewportRight, &r.viewportTop, &r.viewportBottom, &r.maxentX, &r.maxentY};
  for (std::size_t i = 0; i < 6; ++i) *words[i] = Get16(p + 10 + 2 * i);
  if (f != 0) {
    r.validOpt = p[24];
    r.opt = Get16(p + 25);
    r.returnMouse = p[27];
    r.resetView = p[28];
    r.stretch = p[29];
    r.stretchWidth = Get16(p + 30);
    r.stretchHeight = Get16(p + 32);
    r.dibChangeEx = p[34];
  }
  if (f == 1 || f == 3) {
    std::copy(p + 35, p + 41, r.ext.begin());
    r.opt |= static_cast<std::uint32_t>(Get16(p + 41)) << 16;
  }
  if (f == 1) {
    r.areaKind = Get16(p + 43);
    if (Get32(p + 45) != 0) return Refuse(why, "control record with non-zero bytes 45 to 48");
    for (std::size_t i = 0; i < 4; ++i) r.area[i] = Get32(p + 49 + 4 * i);
    r.jpegRequested = p[65];
    r.jpegLevel = p[66];
  }
  *record = r;
  *format = f;
  return true;
}

std::uint8_t JpegLevelForQuality(unsigned quality) {
  if (quality == 0 || quality >= 100) return 0;
  if (quality <= 20) return 20;
  return static_cast<std::uint8_t>(std::min(quality, 90u));
}

std::vector<std::string> ControlFaults(const ControlRecord& r, int format, bool hostSizeField) {
  std::vector<std::string> faults;
  auto fault = [&](const std::string& text) { faults.push_back(text); };
  auto flag = [&](const char* name, std::uint8_t v) {
    if (v > 1) fault(std::string(name) + " is " + std::to_string(v) + ", not 0 or 1");
  };
  if (format == 0 && hostSizeField) fault("code 0x08 although the Host claims the size field");
  if (format != 0 && !hostSizeField) fault("code 0x15 although the Host does not claim the size field");
  const std::uint8_t c = r.colors;
  if (c != 0 && (c < 1 || c > 4) && c != 255) fault("colour code " + std::to_string(c) + " (1 to 4 or 255)");
  flag("init-compress", r.initCompress);
  const std::uint8_t k = r.compressLevel;
  if (k != 0 && k != 1 && k != 2 && k != 3 && k != 8) fault("compress code " + std::to_string(k) + " (1, 2, 3 or 8)");
  if ((k != 0) != (r.initCompress != 0)) fault("compress code and init-compress disagree");
  if (r.graphicsMode > 2) fault("graphics mode " + std::to_string(r.graphicsMode) + " (0, 1 or 2)");
  flag("refresh view", r.refreshView);
  flag("enable view", r.enableView);
  flag("return palette", r.returnPalette);
  flag("return cursor shape", r.returnCursorShape);
  flag("set viewport", r.setViewport);
  if (!r.setViewport && (r.viewportLeft || r.viewportRight || r.viewportTop || r.viewportBottom))
    fault("a viewport without set viewport");
  if (r.maxentX || r.maxentY) fault("maxent values not 0");
  if (format != 0) {
    if (r.validOpt == 0xFF) {
      if (r.opt != 0) fault("options with valid flag 0xFF");
    } else if (r.validOpt == 0) {
      if (r.opt > 1) fault("options with valid flag 0");
    } else if (r.validOpt == 1) {
      // The short record (format 2) carries only the options' low 16 bits: the masks are
      // held to the bits the record can carry, so 0xD7DE8 arrives whole as 0x7DE8.
      const std::uint32_t carried = format == 2 ? 0xFFFFu : 0xFFFFFFFFu;
      const std::uint32_t animations = kOptAnimations & carried;
      if (r.opt != kOptFull) {
        if (r.opt & ~((kOptAnimations | kOptSingles) & carried))
          fault("unknown option bits in " + std::to_string(r.opt));
        const std::uint32_t anim = r.opt & animations;
        if (anim != 0 && anim != animations) fault("part of the animation mask 0xD7DE8");
      }
    } else {
      fault("option valid flag " + std::to_string(r.validOpt));
    }
    if (r.returnMouse > 2) fault("return mouse " + std::to_string(r.returnMouse));
    flag("reset view", r.resetView);
    if (r.stretch || r.stretchWidth || r.stretchHeight) fault("stretch fields not 0");
    flag("DIB change ex", r.dibChangeEx);
  }
  if (format == 1 || format == 3) {
    for (std::size_t i : {0u, 3u, 4u, 5u})
      if (r.ext[i]) fault("extension byte " + std::to_string(i + 1) + " not 0");
    if (r.ext[1] > 2) fault("take control " + std::to_string(r.ext[1]) + " (0, 1 or 2)");
    if (r.ext[2] > 2) fault("guard " + std::to_string(r.ext[2]) + " (0, 1 or 2)");
    if (format == 3 && (r.ext[1] == 0) == (r.ext[2] == 0)) fault("a take-control record carries not exactly one of take control and guard");
    if (format == 1 && r.ext[1] != 0) fault("take control in a full control record");
    if (format == 1 && r.ext[2] > 1) fault("guard 2 in a full control record");
  }
  if (format == 1) {
    switch (r.areaKind) {
      case 1:
        if (r.area[0] > r.area[2] || r.area[1] > r.area[3]) fault("area edges out of order (left, top, right, bottom)");
        break;
      case 2:
        if (r.area[1] || r.area[2] || r.area[3]) fault("a monitor area with more than the monitor");
        break;
      case 0:
      case 3:
        if (r.area[0] || r.area[1] || r.area[2] || r.area[3]) fault("area values without an area");
        break;
      default:
        fault("area kind " + std::to_string(r.areaKind) + " on the wire (0 to 3)");
    }
    flag("JPEG flag", r.jpegRequested);
    if (r.jpegLevel != 0 && (r.jpegLevel < 20 || r.jpegLevel > 90)) fault("JPEG level " + std::to_string(r.jpegLevel));
    if (r.colors >= 1 && r.colors <= 3 && r.jpegLevel != 0) fault("a JPEG level with fewer than true colours");
  }
  return faults;
}

}  // namespace pgr_testhost::rc
