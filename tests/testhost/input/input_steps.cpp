// The test Host's remote-control input steps: the Guest's records through the call's input
// checker (`expect rcinput`, `expect rccontrol`) and the Host commands the input tests send.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "guest_input_checker.h"
#include "guest_rc_records.h"
#include "host.h"
#include "host_blank_answers.h"
#include "host_rc_commands.h"
#include "lib/base/InteropConstants.h"

namespace ix = pgr::interop;

namespace pgr_testhost {
namespace {

// The Host claims the control record's size field (feature list).
constexpr std::uint32_t kFeatureSizeField = 1u << 26;

}  // namespace

// `expect rcinput`: Guest records through the call's input checker until the step's end.
// `expect rccontrol`: the same until a control record came, whose fields it then compares.
int Host::ExpectInput(const Step& s) {
  namespace rc = pgr_testhost::rc;
  const bool control = s.object == "rccontrol";
  // typed=1: the step ends once every key byte of keys= came, however long the Guest takes
  // to type them (bounded by the script's time-out), rather than after a quiet spell.
  const bool typedEnd = Num(s, "typed", 0) != 0;
  const bool quiet = s.Has("ms") && !s.Has("records") && !s.Has("until") && !typedEnd;
  if (!control && !s.Has("ms") && !s.Has("records") && !s.Has("until") && !typedEnd)
    return Mismatch(s, "needs records=, until=, typed= or ms=");
  if (!input_) {
    rc::CheckerOptions options;
    options.mask = mask_;
    options.hostSizeField = (features_ & kFeatureSizeField) != 0;
    options.mouse = {screenWidth_, screenHeight_, s.Has("local")};
    input_ = std::make_unique<rc::GuestInputChecker>(options);
    input_->HostLocks(hostLocks_);
  }
  const std::string keys = s.Get("keys");
  if (keys.size() % 2) return Mismatch(s, "keys= is not pairs of hexadecimal digits");
  std::vector<std::uint8_t> typed;
  for (std::size_t i = 0; i < keys.size(); i += 2) {
    unsigned long long v;
    if (!pgr_testhost::ParseNumber("0x" + keys.substr(i, 2), 255, &v)) return Mismatch(s, "keys= is not hexadecimal");
    typed.push_back(static_cast<std::uint8_t>(v));
  }
  input_->ExpectKeyBytes(typed);
  const std::size_t wanted = Num(s, "records", 0);
  const DWORD wait = static_cast<DWORD>(Num(s, "ms", timeoutMs_));
  std::size_t taken = 0;
  bool until = false;
  std::size_t controlsBefore = input_->controls().size();
  for (;;) {
    while (!(wanted && taken >= wanted) && !until && !(control && input_->controls().size() > controlsBefore) &&
           !(typedEnd && taken > 0 && input_->ExpectedKeyBytesLeft() == 0)) {
      Bytes record;
      const BYTE rc = path_->Receive(&record, wait, ix::kGuestReceiveBytes);
      // Taken before the checks, so that a key's stamp is its record's arrival alone.
      const auto arrived = std::chrono::steady_clock::now();
      if (rc == kQtlRcPending && quiet) break;
      if (rc != 0)
        return Mismatch(s, "no record after " + std::to_string(taken) + " (code " + std::to_string(rc) + ")");
      ++taken;
      std::string why;
      if (!input_->Feed(record, &why, arrived)) return Mismatch(s, why);
      std::vector<rc::GuestCommand> commands;
      rc::WalkGuestRecord(record, &commands, &why);
      for (const rc::GuestCommand& c : commands) until = until || (s.Has("until") && c.code == Num(s, "until", 0));
    }
    if (control && input_->controls().size() == controlsBefore)
      return Mismatch(s, "no control record in " + std::to_string(taken) + " records");
    // skip: a control record whose fields differ is passed over, and the next one awaited.
    if (control && s.Has("skip") && !ControlMatches(s, nullptr)) {
      controlsBefore = input_->controls().size();
      continue;
    }
    break;
  }
  if (control) return CheckControl(s, taken);
  std::string detail = std::to_string(taken) + " records, " + std::to_string(input_->keyBytes().size()) +
                       " key bytes, " + std::to_string(input_->controls().size()) + " control records";
  if (input_->ExpectedKeyBytesLeft())
    return Mismatch(s, detail + ", " + std::to_string(input_->ExpectedKeyBytesLeft()) + " typed key bytes did not come");
  std::string why;
  const bool released = input_->AllReleased(&why);
  if (s.Has("held") && released != (Num(s, "held", 0) == 0))
    return Mismatch(s, detail + (released ? ", nothing held" : ", " + why));
  if (!CheckNum(s, "locks", input_->keyboard().locks(), &detail)) return Mismatch(s, detail);
  if (!CheckRequests(s, &detail)) return Mismatch(s, detail);
  if (s.Has("stamps") && !WriteKeyStamps(s.Get("stamps"))) return Mismatch(s, "stamps= cannot be written");
  Line("expect rcinput", "matched " + detail);
  return kExitDone;
}

// Every key byte of the call so far with its record's arrival, one a line: the byte in
// hexadecimal and the steady clock's nanoseconds (CLOCK_MONOTONIC, which another process on
// this machine reads alike). The file is written whole under another name and renamed, so
// that a reader waiting for it never sees half of it.
bool Host::WriteKeyStamps(const std::string& path) {
  const std::string partial = path + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) return false;
  const auto& bytes = input_->keyBytes();
  const auto& stamps = input_->keyStamps();
  bool ok = true;
  for (std::size_t i = 0; i < bytes.size() && ok; ++i) {
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(stamps[i].time_since_epoch()).count();
    ok = std::fprintf(out, "%02X %lld\n", static_cast<unsigned>(bytes[i]), ns) > 0;
  }
  ok = std::fclose(out) == 0 && ok;
  return ok && std::rename(partial.c_str(), path.c_str()) == 0;
}

// The fields of the last control record against the step's.
int Host::CheckControl(const Step& s, std::size_t taken) {
  std::string detail;
  if (!ControlMatches(s, &detail)) return Mismatch(s, detail);
  Line("expect rccontrol", "matched after " + std::to_string(taken) + " records" + (detail.empty() ? "" : ", " + detail));
  return kExitDone;
}

// The requests of the call so far against the step's: elevation requests and logins (the
// last login's texts), and the last keyboard-lock, blank-screen and marker flags.
bool Host::CheckRequests(const Step& s, std::string* detail) {
  namespace rc = pgr_testhost::rc;
  bool ok = CheckNum(s, "elevations", input_->elevationRequests(), detail) &
            CheckNum(s, "elevlogins", input_->elevationLogins().size(), detail);
  const rc::ElevationLogin last =
      input_->elevationLogins().empty() ? rc::ElevationLogin{} : input_->elevationLogins().back();
  ok = ok & Check(s, "elevuser", last.user, detail) & Check(s, "elevdomain", last.domain, detail) &
       Check(s, "elevpassword", last.password, detail);
  struct FlagField {
    const char* key;
    std::uint8_t code;
  };
  for (const FlagField f : {FlagField{"kblock", rc::kCmdKeyboardLock}, FlagField{"blank", rc::kCmdScreenBlank},
                            FlagField{"marker", rc::kCmdMarkerMode}}) {
    if (!s.Has(f.key)) continue;
    std::uint32_t value = 0;
    if (!input_->LastFlag(f.code, &value)) {
      *detail += std::string(detail->empty() ? "" : ", ") + f.key + " never sent";
      ok = false;
      continue;
    }
    ok = CheckNum(s, f.key, value, detail) && ok;
  }
  return ok;
}

// The fields of the last control record against the step's (`detail` may be null).
bool Host::ControlMatches(const Step& s, std::string* said) {
  const pgr_testhost::rc::ControlSeen& c = input_->controls().back();
  const pgr_testhost::rc::ControlRecord& r = c.record;
  std::string detail;
  const bool ok = CheckNum(s, "format", c.format, &detail) & CheckNum(s, "colors", r.colors, &detail) &
                  CheckNum(s, "compress", r.compressLevel, &detail) & CheckNum(s, "graphics", r.graphicsMode, &detail) &
                  CheckNum(s, "refresh", r.refreshView, &detail) & CheckNum(s, "enable", r.enableView, &detail) &
                  CheckNum(s, "viewport", r.setViewport, &detail) & CheckNum(s, "validopt", r.validOpt, &detail) &
                  CheckNum(s, "opt", r.opt, &detail) & CheckNum(s, "mouse", r.returnMouse, &detail) &
                  CheckNum(s, "reset", r.resetView, &detail) & CheckNum(s, "dib", r.dibChangeEx, &detail) &
                  CheckNum(s, "take", r.ext[1], &detail) & CheckNum(s, "guard", r.ext[2], &detail) &
                  CheckNum(s, "area", r.areaKind, &detail) & CheckNum(s, "left", r.area[0], &detail) &
                  CheckNum(s, "top", r.area[1], &detail) & CheckNum(s, "right", r.area[2], &detail) &
                  CheckNum(s, "bottom", r.area[3], &detail) & CheckNum(s, "monitor", r.area[0], &detail) &
                  CheckNum(s, "jpeg", r.jpegRequested, &detail) & CheckNum(s, "level", r.jpegLevel, &detail);
  if (said != nullptr) *said = detail;
  return ok;
}

// The Host commands of remote control the input tests send; false for other objects.
bool Host::SendRcCommand(const Step& s, Bytes* record, std::string* detail) {
  namespace rc = pgr_testhost::rc;
  if (s.object == "lockflags") {
    hostLocks_ = static_cast<std::uint8_t>(Num(s, "value", 0));
    if (input_) input_->HostLocks(hostLocks_);
    *record = rc::HostRecord({rc::WriteLockFlags(hostLocks_)});
  } else if (s.object == "sessionflags") {
    *record = rc::HostRecord({rc::WriteSessionFlags(static_cast<std::uint8_t>(Num(s, "flags", 0)))});
  } else if (s.object == "pointerpos") {
    *record = rc::HostRecord({rc::WritePointerPosition(static_cast<std::uint16_t>(Num(s, "x", 0)),
                                                       static_cast<std::uint16_t>(Num(s, "y", 0)))});
  } else if (s.object == "hoststatus") {
    rc::HostStatus status;
    status.flags = static_cast<std::uint32_t>(Num(s, "flags", 0));
    // A Host that tells of a change of control repeats its feature words with it: the Guest
    // takes some bits of its feature list from A and one of ex2 from B, so a record that
    // left them 0 would take keyboard lock and the like away for the rest of the call.
    const bool features = (status.flags & rc::kStatusFeatures) != 0;
    status.a = static_cast<std::uint32_t>(Num(s, "a", features ? features_ : 0));
    status.b = static_cast<std::uint32_t>(Num(s, "b", features ? featuresEx2_ : 0));
    status.hostValue = static_cast<std::uint16_t>(Num(s, "value", 0));
    status.requestValue = static_cast<std::uint16_t>(Num(s, "request", 0));
    // monitors=N: the monitor part, N monitors side by side (ids 1 to N, each as wide
    // as the init info's screen), the current one current= (default 1).
    if (s.Has("monitors")) {
      status.flags |= rc::kStatusMonitors;
      status.currentMonitorId = static_cast<std::uint32_t>(Num(s, "current", 1));
      const std::uint32_t width = screenWidth_ ? screenWidth_ : 1024, height = screenHeight_ ? screenHeight_ : 768;
      for (std::uint32_t i = 0; i < Num(s, "monitors", 0); ++i)
        status.monitors.push_back({{i * width, 0, (i + 1) * width, height, i + 1}});
    }
    // userstate=STATE: the Host record with the user's state and login name and domain
    // ('_' stands for a blank).
    if (s.Has("userstate")) {
      status.flags |= rc::kStatusHostRecord;
      status.recordValue = static_cast<std::uint32_t>(Num(s, "userstate", 0));
      status.recordText1 = s.Get("login");
      status.recordText2 = s.Get("domain");
      for (std::string* text : {&status.recordText1, &status.recordText2})
        std::replace(text->begin(), text->end(), '_', ' ');
    }
    if (s.Has("elevation")) status.flags |= rc::kStatusElevation;
    status.elevationState = static_cast<std::uint32_t>(Num(s, "elevation", 0));
    if (s.Has("eleverror")) status.elevationError = static_cast<std::uint32_t>(Num(s, "eleverror", 0));
    *record = rc::HostRecord({rc::WriteHostStatus(status)});
  } else if (s.object == "blankanswer") {
    // Another command number goes as written: a knob for the Guest's reading of it.
    const unsigned long long command = Num(s, "command", rc::kHostBlankAnswer);
    *record = rc::HostRecord({rc::WriteBlankAnswer(static_cast<std::uint8_t>(command),
                                                   static_cast<std::uint32_t>(Num(s, "value", 0)))});
  } else {
    return false;
  }
  *detail = pgr_testhost::Describe(*record);
  return true;
}

}  // namespace pgr_testhost
