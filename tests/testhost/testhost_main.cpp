// The test Host: plays the Host's side of a session for the end-to-end tests, in a process of
// its own with its own transport, trace log and XDG folders.
//
//   pgr_testhost --script FILE [--home DIR] [--transcript FILE] [--stamps FILE]
//
// It reads the script (host_script.h), opens its transport on the script's line, prints
// "READY <protocol> <address>:<port>", takes the Guest's call and runs the steps, writing one
// transcript line per step to its standard output (and to the transcript file). Exit codes:
// 0 the script ran to its end, 1 a Guest record did not match, 2 the script is wrong,
// 3 the transport failed (no call, a line that did not open).
//
// This file keeps the dispatcher: each step family lives beside its records (host.h).

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "host.h"
#include "lib/base/InteropConstants.h"
// What the Host holds by pointer, complete for its destructor.
#include "files/files_role.h"
#include "input/guest_input_checker.h"
#include "screen/bitmap_encoder.h"
#include "screen/framebuffer.h"
#include "screen/scenes.h"
#include "support/ntlm_acceptor.h"

namespace ix = pgr::interop;

namespace pgr_testhost {
namespace {

std::ofstream g_transcriptFile;
std::ofstream g_stampsFile;
std::mutex g_stampsLock;  // the encoder's thread stamps too

// Own HOME and XDG folders below `home` (created 0700), set before anything reads them.
bool UseOwnFolders(const std::string& home) {
  if (mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) return false;
  setenv("HOME", home.c_str(), 1);
  for (const char* kind : {"config", "data", "cache", "runtime"}) {
    const std::string dir = home + "/" + kind;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const std::string var = std::string("XDG_") + (std::strcmp(kind, "runtime") == 0 ? "RUNTIME_DIR"
                                                    : std::strcmp(kind, "config") == 0  ? "CONFIG_HOME"
                                                    : std::strcmp(kind, "data") == 0    ? "DATA_HOME"
                                                                                        : "CACHE_HOME");
    setenv(var.c_str(), dir.c_str(), 1);
  }
  return true;
}

}  // namespace

void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (g_transcriptFile.is_open()) g_transcriptFile << line << std::endl;
  Stamp(line);
}

void Stamp(const std::string& what) {
  if (!g_stampsFile.is_open()) return;
  // The steady clock the Guest's process reads alike, so that a benchmark can place each
  // step of the Host on its own time line.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::lock_guard<std::mutex> hold(g_stampsLock);
  g_stampsFile << (static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000) << ' ' << what << std::endl;
}

unsigned long long Num(const Step& s, const std::string& key, unsigned long long fallback) {
  unsigned long long v = fallback;
  if (s.Has(key)) ParseNumber(s.Get(key), 0xFFFFFFFFull, &v);
  return v;
}

std::string HexWord(unsigned long long v) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%llX", v);
  return t;
}

Host::Host(const Script& script) : script_(script) {}
Host::~Host() = default;

int Host::Run() {
  bool conversationSeen = false;
  for (const Step& s : script_.steps) {
    if (s.verb == "listen") listen_ = &s;
    if (s.verb == "name") nameNone_ = s.object == "none";
    // `name none`: the station opens under a placeholder that goes again at once.
    if (s.verb == "name") name_ = nameNone_ ? "NONAME" : s.words[0];
    if (s.verb == "role") {
      role_ = s.object;
      if (role_ == "gateway") gatewayAttribute_ = static_cast<BYTE>(Num(s, "attribute", ix::kGatewayFoundFlag));
    }
    if (s.verb == "set" && s.object == "listen") listenNone_ = true;
    if (s.verb == "set" && s.object == "name") nameZeroPadded_ = s.Has("zeropadded");
    // A time-out set before the conversation's first step also bounds the wait for the call.
    if (s.verb == "set" && s.object == "timeout" && !conversationSeen) timeoutMs_ = static_cast<DWORD>(Num(s, "ms", timeoutMs_));
    if (s.verb == "expect" || s.verb == "send" || s.verb == "act") conversationSeen = true;
    if (s.verb == "set" && s.object == "minchoice") minChoice_ = static_cast<int>(Num(s, "choice", 2));
    if (s.verb == "set" && s.object == "kex") {
      kexChoices_ = static_cast<DWORD>(Num(s, "choices", 0));
      kexOff_ = s.Has("off");
    }
  }
  PredrawOpeningScreen();
  if (!Open()) {
    // `name none`: no call is what the script wants.
    if (nameNone_ && noCall_) {
      station_.Close();
      Say("END ran to the end");
      return kExitDone;
    }
    return kExitTransport;
  }
  if (listenNone_) {
    // The line is up but takes no call: the Guest's call attempts run out.
    Say("STEP 0 call: none taken (listen none), waiting " + std::to_string(timeoutMs_) + " ms");
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs_));
    station_.Close();
    Say("END ran to the end");
    return kExitDone;
  }
  for (index_ = 0; index_ < script_.steps.size(); ++index_) {
    const Step& s = script_.steps[index_];
    if (const int knob = Knob(); knob >= 0) return Finish(knob);
    const int rc = RunStep(s);
    if (rc == kExitDone) continue;
    return Finish(rc);
  }
  return Finish(kExitDone);
}

int Host::RunStep(const Step& s) {
  if (s.verb == "role" || s.verb == "listen" || s.verb == "name" || s.verb == "secret") {
    Line(s.verb + " " + (s.verb == "secret" ? s.object : s.object), "ok");
    return kExitDone;
  }
  if (s.verb == "call") return NextCall(s);
  if (s.verb == "set") return SetKnob(s);
  if (s.verb == "act") return Act(s);
  if (s.verb == "serve") return FilesStep(s);
  if (s.object == "smartcard" && (s.verb == "send" || s.verb == "expect")) return SmartcardStep(s);
  if (s.object.rfind("hook", 0) == 0 && (s.verb == "send" || s.verb == "expect")) return HookStep(s);
  if (s.verb == "send") return Send(s);
  return Expect(s);
}

int Host::Send(const Step& s) {
  if (s.object == "dispatch") return SendDispatch(s);
  if (s.object == "confirm") {
    const BYTE rc = SendConfirm(static_cast<std::uint8_t>(Num(s, "answer", 0)), static_cast<DWORD>(Num(s, "delay", 0)));
    return rc == 0 ? kExitDone : kExitTransport;
  }
  if (IsLoginRecord(s.object)) return SendLoginRecord(s);
  if (s.object == "screen" || s.object == "screenframes" || s.object == "screenrefresh") return SendScreen(s);
  if (s.object == "screenknob") return SendScreenKnob(s);
  if (s.object == "screenstream") return SendScreenStream(s);
  if (s.object == "screeninterject") return SendScreenInterjection(s);
  if (s.object == "pointershape") return SendPointerShape(s);
  if (s.object == "filebox") return SendFileBox(s);
  if (s.object == "clipboardpush" || s.object == "chat") return ClipboardStep(s);
  Bytes record;
  std::string detail;
  if (SendRcCommand(s, &record, &detail)) {
  } else if (s.object == "end") {
    record = WriteHostEnded();
    detail = "10 08";
  } else if (s.object == "unknown") {
    record = {static_cast<std::uint8_t>(Num(s, "code", 0xEE)), 0};
    detail = "code " + HexWord(record[0]);
  } else if (s.object == "frame") {
    // A frame whose length announces more than the Guest can take, and its body.
    const std::size_t size = std::min<unsigned long long>(Num(s, "size", 42001), 65535);
    Bytes raw{static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8)};
    raw.resize(size + 2, 0x55);
    const BYTE rc = path_->SendRaw(raw, timeoutMs_);
    Line("send frame", rc == 0 ? "sent " + std::to_string(size) + " bytes" : "failed " + std::to_string(rc));
    return rc == 0 ? kExitDone : kExitTransport;
  }
  return SendRecord(s, record, detail);
}

int Host::SendRecord(const Step& s, const Bytes& record, const std::string& detail) {
  const BYTE rc = path_->Send(record, timeoutMs_);
  if (rc != 0) {
    Line("send " + s.object, "failed (code " + std::to_string(rc) + ")");
    return kExitTransport;
  }
  Line("send " + s.object, "sent " + detail);
  return kExitDone;
}

int Host::Expect(const Step& s) {
  if (s.object == "rcinput" || s.object == "rccontrol") return ExpectInput(s);
  if (s.object == "clipboard" || s.object == "clipboardcallback" || s.object == "chat")
    return ClipboardStep(s);
  if (s.object == "rm") return ExpectRm(s);
  if (s.object == "crypt") return ExpectCrypt(s);
  if (s.object == "ntlm") return ExpectNtlm(s);
  Bytes record;
  BYTE rc = callEnded_                ? callEnded_
            : s.object == "dispatch" ? ReceiveRecord(call_, &record, timeoutMs_)
                                     : path_->Receive(&record, timeoutMs_, ix::kGuestReceiveBytes);
  // A remote-control Guest asks for the screen (display requests 08 and 15) as soon as
  // its view is bound, and answers a switch to drawing commands with its hook messages
  // ('<'); a script that is about something else lets them pass.
  while (rc == 0 && s.object != "dispatch" && !record.empty() &&
         (record[0] == 0x08 || record[0] == 0x15 || record[0] == 0x3C)) {
    Line("expect " + s.object, "passed over a display request: " + Describe(record));
    rc = path_->Receive(&record, timeoutMs_, ix::kGuestReceiveBytes);
  }
  if (s.object == "hangup") {
    if (rc == 0) return Mismatch(s, Describe(record) + " came instead");
    if (rc == kQtlRcPending) return Mismatch(s, "the call is still up after " + std::to_string(timeoutMs_) + " ms");
    hungUp_ = true;
    Line("expect hangup", "matched, the Guest ended the call (code " + std::to_string(rc) + ")");
    return kExitDone;
  }
  if (rc != 0) return Mismatch(s, "no record (code " + std::to_string(rc) + ")");
  return ExpectRecord(s, record);
}

void Host::Line(const std::string& what, const std::string& outcome) {
  Say("STEP " + std::to_string(index_ + 1) + " " + what + ": " + outcome);
}

int Host::Mismatch(const Step& s, const std::string& detail) {
  Line(s.verb + " " + s.object, "mismatched " + detail);
  mismatchAt_ = index_ + 1;
  return kExitMismatch;
}

// A secret named in the script ("@pw1") or a value as it stands.
std::string Host::Value(const std::string& v) const {
  auto it = script_.secrets.find(v);
  return it == script_.secrets.end() ? v : it->second;
}

// Compares a field; secrets are only ever reported as matched or mismatched.
bool Host::Check(const Step& s, const std::string& key, const std::string& got, std::string* detail,
                 bool upperCased) {
  if (!s.Has(key)) return true;
  const std::string& want = s.Get(key);
  const bool secret = !want.empty() && want[0] == '@';
  std::string value = Value(want);
  if (upperCased)
    for (char& c : value)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const bool ok = value == got;
  if (!detail->empty()) *detail += ", ";
  if (secret)
    *detail += key + (ok ? " matched" : " mismatched");
  else
    *detail += key + "=" + got + (ok ? "" : " (wanted " + want + ")");
  return ok;
}

bool Host::CheckNum(const Step& s, const std::string& key, unsigned long long got, std::string* detail) {
  if (!s.Has(key)) return true;
  const unsigned long long want = Num(s, key, 0);
  if (!detail->empty()) *detail += ", ";
  *detail += key + "=" + std::to_string(got);
  if (got == want) return true;
  *detail += " (wanted " + std::to_string(want) + ")";
  return false;
}

int Host::Finish(int rc) {
  if (damage_ != nullptr) {
    Say("NOTE damaged " + std::to_string(damage_->damaged()) + " of " + std::to_string(damage_->seen()) +
        " records sent");
  }
  if (rc == kExitDone) {
    Say("END ran to the end");
  } else if (rc == kExitMismatch) {
    Say("END mismatched at step " + std::to_string(mismatchAt_));
  } else {
    Say("END failed at step " + std::to_string(index_ + 1));
  }
  if (!hungUp_ && call_) HangUp();
  // The file-transfer role's engine ends before the transport it serves on.
  files_.reset();
  station_.Close();
  return rc;
}

}  // namespace pgr_testhost

namespace {

constexpr char kUsage[] =
    "usage: pgr_testhost --script FILE [--home DIR] [--transcript FILE] [--stamps FILE]\n"
    "Plays the Host's side of one call from a script (its steps are listed in\n"
    "tests/testhost/host_script.h).\n"
    "  --script FILE      the steps to play\n"
    "  --home DIR         the Host's own HOME: settings, registry, trace ring\n"
    "                     (a new folder below /tmp when not given)\n"
    "  --transcript FILE  also writes every line it prints to FILE\n"
    "  --stamps FILE      writes every line it prints to FILE after the time it was\n"
    "                     printed at (microseconds of CLOCK_MONOTONIC)\n"
    "Prints \"READY <line> <address>:<port>\" when its line is up, then a line per step.\n"
    "Exit codes: 0 the script ran to its end, 1 a Guest record did not match,\n"
    "2 a wrong script or command line, 3 the transport failed.\n";

}  // namespace

int main(int argc, char** argv) {
  using pgr_testhost::kExitDone;
  using pgr_testhost::kExitScript;
  using pgr_testhost::kExitTransport;
  using pgr_testhost::Say;
  std::string scriptPath, home, transcript, stamps;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--help" || key == "-h") {
      std::fputs(kUsage, stdout);
      return kExitDone;
    }
    std::string* value = key == "--script"       ? &scriptPath
                         : key == "--home"       ? &home
                         : key == "--transcript" ? &transcript
                         : key == "--stamps"     ? &stamps
                                                 : nullptr;
    if (value == nullptr || i + 1 >= argc) {
      std::fprintf(stderr, value == nullptr ? "pgr_testhost: unknown option %s\n" : "pgr_testhost: %s needs a value\n",
                   key.c_str());
      std::fputs(kUsage, stderr);
      return kExitScript;
    }
    *value = argv[++i];
  }
  if (scriptPath.empty()) {
    std::fputs(kUsage, stderr);
    Say("SCRIPT ERROR no --script given");
    return kExitScript;
  }
  std::ifstream file(scriptPath);
  if (!file) {
    Say("SCRIPT ERROR cannot read " + scriptPath);
    return kExitScript;
  }
  std::stringstream text;
  text << file.rdbuf();
  pgr_testhost::Script script;
  std::string error;
  if (!pgr_testhost::ParseScript(text.str(), &script, &error)) {
    Say("SCRIPT ERROR " + error);
    return kExitScript;
  }
  if (home.empty()) {
    char pattern[] = "/tmp/pgr-testhost-XXXXXX";
    if (!mkdtemp(pattern)) {
      Say("END failed: no home folder");
      return kExitTransport;
    }
    home = pattern;
  }
  if (!pgr_testhost::UseOwnFolders(home)) {
    Say("END failed: cannot make the folders below " + home);
    return kExitTransport;
  }
  if (!transcript.empty()) pgr_testhost::g_transcriptFile.open(transcript);
  if (!stamps.empty()) pgr_testhost::g_stampsFile.open(stamps);
  pgr_testhost::Host host(script);
  return host.Run();
}
