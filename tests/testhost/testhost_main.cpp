// The test Host: plays the Host's side of a session for the end-to-end tests, in a process of
// its own with its own transport, trace log and XDG folders.
//
//   pgr_testhost --script FILE [--home DIR] [--transcript FILE]
//
// It reads the script (host_script.h), opens its transport on the script's line, prints
// "READY <protocol> <address>:<port>", takes the Guest's call and runs the steps, writing one
// transcript line per step to its standard output (and to the transcript file). Exit codes:
// 0 the script ran to its end, 1 a Guest record did not match, 2 the script is wrong,
// 3 the transport failed (no call, a line that did not open).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "clipboard_host.h"
#include "guest_input_checker.h"
#include "host_link.h"
#include "host_login_records.h"
#include "host_records.h"
#include "host_blank_answers.h"
#include "host_rc_commands.h"
#include "host_script.h"
#include "rm/rm_host_step.h"
#include "hook/hook_host.h"
#include "lib/base/InteropConstants.h"
#include "screen/bitmap_encoder.h"
#include "screen/scenes.h"
#include "screen/screen_knobs.h"
#include "smartcard/host_smartcard.h"
#include "screen/interjection.h"
#include "lib/qel/qel_config.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl3_crypt.h"
#include "lib/qtl/qtl3_stream.h"
#include "platform/sys/codepage.h"
#include "station.h"
#include "support/ntlm_acceptor.h"
#include "support/test_proxy.h"

namespace ix = pgr::interop;
using pgr_testhost::Bytes;
using pgr_testhost::Step;

namespace {

constexpr int kExitDone = 0;
constexpr int kExitMismatch = 1;
constexpr int kExitScript = 2;
constexpr int kExitTransport = 3;

// The crypt level of both directions and the compression level of the Host's send stream.
constexpr BYTE kCryptLevel = 12;
constexpr BYTE kCompressLevel = 2;
// A Guest init's two-factor and long-password rules need the build the Host announces.
constexpr std::uint32_t kLongPasswordAbove = 2016110;
constexpr std::uint32_t kEx2ShortPasswords = 1u << 25;
// The Host's two-factor extension (second extended list) and confirm access (feature list).
constexpr std::uint32_t kEx2TwoFactor = 1u << 30;
constexpr std::uint32_t kFeatureConfirmAccess = 1u << 10;
// The Host claims the control record's size field (feature list).
constexpr std::uint32_t kFeatureSizeField = 1u << 26;

std::ofstream g_transcriptFile;

void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (g_transcriptFile.is_open()) g_transcriptFile << line << std::endl;
}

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

unsigned long long Num(const Step& s, const std::string& key, unsigned long long fallback) {
  unsigned long long v = fallback;
  if (s.Has(key)) pgr_testhost::ParseNumber(s.Get(key), 0xFFFFFFFFull, &v);
  return v;
}

std::string HexWord(unsigned long long v) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%llX", v);
  return t;
}

class Host {
 public:
  Host(const pgr_testhost::Script& script) : script_(script) {}

  int Run() {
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
      // A time-out set before the conversation's first step also bounds the wait for the call.
      if (s.verb == "set" && s.object == "timeout" && !conversationSeen) timeoutMs_ = static_cast<DWORD>(Num(s, "ms", timeoutMs_));
      if (s.verb == "expect" || s.verb == "send" || s.verb == "act") conversationSeen = true;
      if (s.verb == "set" && s.object == "minchoice") minChoice_ = static_cast<int>(Num(s, "choice", 2));
      if (s.verb == "set" && s.object == "kex") {
        kexChoices_ = static_cast<DWORD>(Num(s, "choices", 0));
        kexOff_ = s.Has("off");
      }
    }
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

 private:
  // ---- set-up ----

  bool Open() {
    if (listen_->object == "socket") return OpenSocket();
    const std::string address = listen_->words[0].substr(0, listen_->words[0].rfind(':'));
    unsigned long long port = 0;
    pgr_testhost::ParseNumber(listen_->words[0].substr(listen_->words[0].rfind(':') + 1), 65535, &port);
    const bool udp = listen_->object == "udp";
    if (port == 0) port = pgr::test::FreePort(address.c_str(), udp ? SOCK_DGRAM : SOCK_STREAM);
    pgr_test_line::StationOptions options;
    options.real = udp ? pgr_test_line::RealLine::kUdp : pgr_test_line::RealLine::kTcp;
    options.id = 1;
    options.ownPort = static_cast<WORD>(port);
    options.name = name_;
    if (udp) {
      options.ownAddress = address;
      options.peerAddress = listen_->Get("peer");
    }
    std::string error;
    if (!station_.Open(options, &error)) {
      Say("END failed: the line did not open: " + error);
      return false;
    }
    if (!AfterOpen()) return false;
    Say("READY " + listen_->object + " " + address + ":" + std::to_string(port));
    return listenNone_ || TakeCall();
  }

  // The test line of the transport test machinery on a descriptor of the test's socket
  // pair: the test's end relays it and can keep a copy of every byte.
  bool OpenSocket() {
    pgr_test_line::StationOptions options;
    options.form = listen_->Get("form") == "datagram" ? pgr_test_line::TestLineForm::kDatagram
                                                       : pgr_test_line::TestLineForm::kStream;
    options.fd = std::stoi(listen_->words[0]);
    options.id = 1;
    options.keyExchange = true;
    options.name = name_;
    std::string error;
    if (!station_.Open(options, &error)) {
      Say("END failed: the line did not open: " + error);
      return false;
    }
    if (!AfterOpen()) return false;
    Say("READY socket fd:" + listen_->words[0]);
    return listenNone_ || TakeCall();
  }

  // `name none`: the station's placeholder name goes again, so no name search finds it.
  // `role gateway`: the station answers name finds with the gateway attribute.
  //
  // The key-exchange server takes the choice the Guest wants down to "None", so that every
  // choice can be tested; `set minchoice` raises it. All of it is done before READY, so that
  // a Guest that calls at once finds the LISTEN posted without delay.
  bool AfterOpen() {
    QelSetMinAlgChoice(static_cast<BYTE>(minChoice_));
    if (!LimitChoices()) return false;
    if (nameNone_) {
      const WORD rc = QTL0DelName(pgr_test_line::Station::Name(name_), false);
      if (rc != 0) Say("NOTE the placeholder name did not go (code " + std::to_string(rc) + ")");
    } else {
      // The station's name is blank-padded; a Host makes its own name from the text, as the
      // Guest's exact search for the entry's name does. Both forms answer a search.
      QtlName text;
      if (QtlTextToName(&text, name_.c_str()) != kQtlTextNotAName && !(text == pgr_test_line::Station::Name(name_))) {
        const WORD rc = QTL0AddName(text);
        if (rc != 0 && rc != 13) Say("NOTE the name's text form was not registered (code " + std::to_string(rc) + ")");
      }
    }
    if (role_ == "gateway") QtlRpcOwner()->flagByte = gatewayAttribute_;
    return true;
  }

  // `set kex choices=MASK`: the key-exchange server enables only the choices of MASK (bit c
  // for choice c), so the Guest gets the one it asks for or a re-choice. `set kex off`: it
  // enables none, so every key the Guest asks for is refused.
  bool LimitChoices() {
    if (kexChoices_ == 0 && !kexOff_) return true;
    const BYTE rc = pgr_testhost::ChangeKxConfig(
        [](BYTE* record, DWORD mask) {
          std::memset(record + kQelCfgEnabledMask, 0, kQelMaskBytes);
          for (int i = 0; i < 4; ++i) record[kQelCfgEnabledMask + i] = static_cast<BYTE>(mask >> (8 * i));
          record[kQelCfgRpcServer] = 1;
        },
        kexOff_ ? 0 : kexChoices_, timeoutMs_);
    if (rc != 0) Say("END failed: the key exchange's choices could not be set (code " + std::to_string(rc) + ")");
    return rc == 0;
  }

  bool TakeCall() {
    const BYTE rc = station_.Listen(&call_, timeoutMs_ * 3);
    if (rc != 0) {
      noCall_ = true;
      if (nameNone_) {
        Say("STEP 0 call: none came (name none, code " + std::to_string(rc) + ")");
        return false;
      }
      Say("END failed: no call came (code " + std::to_string(rc) + ")");
      return false;
    }
    path_ = std::make_unique<pgr_testhost::RecordPath>(call_);
    Say("STEP 0 call: taken");
    return true;
  }

  // `call`: the next call on the same line (a gateway's or connection server's login is
  // over; the Guest calls the Host behind it, or calls again). What the last call learnt
  // goes with it.
  int NextCall(const Step& s) {
    // A call the script left up is hung up first: a line carries one conversation here.
    if (!hungUp_ && call_) HangUp();
    if (path_) path_->ReleaseStreams(2000);
    path_.reset();
    call_ = nullptr;
    hungUp_ = false;
    callEnded_ = 0;
    guestType_ = ix::kSessionTypeStreams;
    mask_ = {};
    features_ = featuresEx_ = 0;
    input_.reset();
    hostLocks_ = 0;
    longPasswords_ = true;
    checkFailed_ = codeFailed_ = nextStepPending_ = false;
    acceptor_.reset();
    rmServer_ = testhost::RmTokenServer();
    const BYTE rc = station_.Listen(&call_, timeoutMs_ * 3);
    if (rc != 0) {
      Line("call", "no call came (code " + std::to_string(rc) + ")");
      return kExitTransport;
    }
    path_ = std::make_unique<pgr_testhost::RecordPath>(call_);
    (void)s;
    Line("call", "taken");
    return kExitDone;
  }

  // ---- knobs by step ----

  // Runs the knob set for the current step, if any: the exit code when it ends the script,
  // else -1.
  int Knob() {
    const std::size_t step = index_ + 1;
    if (auto it = delays_.find(step); it != delays_.end()) {
      Line("delay", "waited " + std::to_string(it->second) + " ms before it");
      std::this_thread::sleep_for(std::chrono::milliseconds(it->second));
    }
    if (hangupAt_ == step) {
      HangUp();
      Line("knob hangup", "hung up in its place");
      return kExitDone;
    }
    if (dropAt_ == step) Drop();
    if (stallAt_ == step) {
      Stall();
      return kExitDone;
    }
    return -1;
  }

  // ---- steps ----

  void Line(const std::string& what, const std::string& outcome) {
    Say("STEP " + std::to_string(index_ + 1) + " " + what + ": " + outcome);
  }

  int Mismatch(const Step& s, const std::string& detail) {
    Line(s.verb + " " + s.object, "mismatched " + detail);
    mismatchAt_ = index_ + 1;
    return kExitMismatch;
  }

  int RunStep(const Step& s) {
    if (s.verb == "role" || s.verb == "listen" || s.verb == "name" || s.verb == "secret") {
      Line(s.verb + " " + (s.verb == "secret" ? s.object : s.object), "ok");
      return kExitDone;
    }
    if (s.verb == "call") return NextCall(s);
    if (s.verb == "set") return SetKnob(s);
    if (s.verb == "act") return Act(s);
    if (s.object == "smartcard" && (s.verb == "send" || s.verb == "expect")) {
      // Smart-card redirection packets; one conversation per test Host.
      static pgr_testhost::sc::Conversation conversation;
      if (!path_) return Mismatch(s, "no call");
      pgr_testhost::sc::StepIo io;
      io.receive = [this](Bytes* r) { return path_->Receive(r, timeoutMs_, ix::kGuestReceiveBytes); };
      io.send = [this](const Bytes& r) { return path_->Send(r, timeoutMs_); };
      std::string detail;
      const pgr_testhost::sc::Outcome outcome = pgr_testhost::sc::RunStep(s, &conversation, io, &detail);
      if (outcome == pgr_testhost::sc::Outcome::kMismatch) return Mismatch(s, detail);
      Line(s.verb + " smartcard", detail);
      return outcome == pgr_testhost::sc::Outcome::kDone ? kExitDone : kExitTransport;
    }
    if (s.object.rfind("hook", 0) == 0 && (s.verb == "send" || s.verb == "expect")) return HookStep(s);
    if (s.verb == "send") return Send(s);
    return Expect(s);
  }

  // Hook mode: `send hookmode` (graphics mode 2), `expect hookreplies` (the greeting:
  // alpha=, colours=, budget=), `send hookscene` (scene=, width=, height=, frames=,
  // deflate=, sprinkle=; save= the expected screen, tolerant= its tolerant areas) and
  // `send hookknob` (kind=, deflate=, save=, tolerant=).
  int HookStep(const Step& s) {
    namespace hk = pgr_testhost::hook;
    if (s.verb == "send" && s.object == "hookmode") {
      hook_.Start();
      if (const BYTE rc = path_->Send(Bytes{25, 2, 0}, timeoutMs_); rc != 0) {
        Line("send hookmode", "failed (code " + std::to_string(rc) + ")");
        return kExitTransport;
      }
      Line("send hookmode", "sent 19 02: graphics mode 2");
      return kExitDone;
    }
    if (s.verb == "expect" && s.object == "hookreplies") {
      std::size_t records = 0, messages = 0;
      while (!hook_.replies.complete()) {
        Bytes record;
        const BYTE rc = path_->Receive(&record, timeoutMs_, ix::kGuestReceiveBytes);
        if (rc != 0)
          return Mismatch(s, "no record after " + std::to_string(records) + " (code " + std::to_string(rc) + ")");
        ++records;
        std::string why;
        if (input_ && !input_->Feed(record, &why)) return Mismatch(s, why);
        std::vector<pgr_testhost::rc::GuestCommand> commands;
        if (!pgr_testhost::rc::WalkGuestRecord(record, &commands, &why)) return Mismatch(s, why);
        for (const auto& c : commands) {
          if (c.code != '<') continue;
          const std::size_t n = record[c.offset + 1] | record[c.offset + 2] << 8;
          if (n == 0 || n > 4999) return Mismatch(s, "a hook message of " + std::to_string(n) + " bytes");
          ++messages;
          if (!hk::ReadHookRecords(record.data() + c.offset + 3, n, &hook_.replies, &why)) return Mismatch(s, why);
        }
      }
      const hk::HookReplies& r = hook_.replies;
      const std::string wrong = hk::CheckGreeting(r, s.Has("alpha") ? static_cast<int>(Num(s, "alpha", 0)) : -1,
                                                  static_cast<std::int32_t>(Num(s, "colours", 16777216)),
                                                  static_cast<std::uint16_t>(Num(s, "budget", 8192)));
      if (!wrong.empty()) return Mismatch(s, wrong);
      Line("expect hookreplies", "matched capability " + HexWord(r.flags) + ", display colours " +
                                     std::to_string(r.colours) + ", budget " + std::to_string(r.budgetKiB) +
                                     " KiB, resource, inventory (" + std::to_string(r.absent) + " absent, " +
                                     std::to_string(r.present) + " present) in " + std::to_string(messages) +
                                     " messages of " + std::to_string(records) + " records");
      return kExitDone;
    }
    if (s.verb == "send" && (s.object == "hookscene" || s.object == "hookknob")) {
      if (!hook_.started()) return Mismatch(s, "hook mode was not switched on");
      std::vector<Bytes> commands;
      std::string detail;
      const bool deflate = Num(s, "deflate", 0) != 0;
      try {
        if (s.object == "hookscene") {
          hk::HookOptions o;
          o.width = static_cast<int>(Num(s, "width", screenWidth_ ? screenWidth_ : 1024));
          o.height = static_cast<int>(Num(s, "height", screenHeight_ ? screenHeight_ : 768));
          o.sprinkle = Num(s, "sprinkle", 1) != 0;
          commands = hook_.Scene(s.Get("scene", "desktop"), o, static_cast<int>(Num(s, "frames", 0)), deflate, &detail);
        } else {
          commands = hook_.Knob(s.Get("kind"), deflate, &detail);
        }
      } catch (const std::exception& e) {
        return Mismatch(s, std::string("the hook compiler refuses: ") + e.what());
      }
      const std::size_t receive = guestInit_.recvSize ? std::min<std::size_t>(guestInit_.recvSize, 42000) : 42000;
      std::size_t sent = 0;
      for (Bytes& record : pgr_testhost::screen::PackRecords(commands, receive - 1)) {
        record.push_back(0);
        if (const BYTE rc = path_->Send(record, timeoutMs_); rc != 0) {
          Line("send " + s.object, "failed (code " + std::to_string(rc) + ")");
          return kExitTransport;
        }
        ++sent;
      }
      if (s.Has("tolerant") && !hook_.SaveTolerant(s.Get("tolerant"))) return Mismatch(s, "cannot write " + s.Get("tolerant"));
      if (s.Has("save") && !hook_.SaveExpected(s.Get("save"))) return Mismatch(s, "cannot write " + s.Get("save"));
      Line("send " + s.object, "sent " + detail + " in " + std::to_string(sent) + " records");
      return kExitDone;
    }
    return Mismatch(s, "no such hook step");
  }
  pgr_testhost::hook::HookHost hook_;

  int SetKnob(const Step& s) {
    const std::size_t at = Num(s, "step", 0);
    if (s.object == "timeout") timeoutMs_ = static_cast<DWORD>(Num(s, "ms", timeoutMs_));
    if (s.object == "hangup") hangupAt_ = at;
    if (s.object == "drop") dropAt_ = at;
    if (s.object == "stall") stallAt_ = at;
    if (s.object == "delay") delays_[at] = static_cast<DWORD>(Num(s, "ms", 0));
    if (s.object == "linger") linger_ = true;
    if (s.object == "compress") compressLevel_ = static_cast<BYTE>(Num(s, "level", compressLevel_));
    if (s.object == "twofactor") {
      twofactor_ = true;
      twofactorCode_ = Value(s.Get("code"));
      twofactorLength_ = static_cast<std::uint16_t>(Num(s, "len", twofactorCode_.size()));
      twofactorFlags_ = static_cast<std::uint16_t>(Num(s, "flags", 1));
    }
    if (s.object == "ntlm") {
      ntlmAny_ = ntlmAny_ || s.Has("any");
      ntlmLoop_ = ntlmLoop_ || s.Has("loop");
    }
    if (s.object == "confirm") {
      confirm_ = true;
      confirmAnswer_ = static_cast<std::uint8_t>(Num(s, "answer", 0));
      confirmDelayMs_ = static_cast<DWORD>(Num(s, "delay", 0));
    }
    Line("set " + s.object, "ok");
    return kExitDone;
  }

  int Act(const Step& s) {
    if (s.object == "wait") {
      std::this_thread::sleep_for(std::chrono::milliseconds(Num(s, "ms", 0)));
      Line("act wait", "waited");
    } else if (s.object == "hangup") {
      if (linger_) {
        const BYTE rc = WaitForFarEnd();
        Line("act hangup", "lingered until the Guest hung up (code " + std::to_string(rc) + ")");
      } else {
        const BYTE rc = HangUp();
        Line("act hangup", "hung up (code " + std::to_string(rc) + ")");
      }
    } else if (s.object == "drop") {
      Drop();
    } else if (s.object == "stall") {
      Stall();
    }
    return kExitDone;
  }

  BYTE HangUp() {
    if (hungUp_) return 0;
    hungUp_ = true;
    return pgr_testhost::HangUpPort(call_, timeoutMs_);
  }

  // Reads until the call ends; its code (kQtlRcPending after the time-out).
  BYTE WaitForFarEnd() {
    for (;;) {
      Bytes ignored;
      const BYTE rc = path_->Receive(&ignored, timeoutMs_);
      if (rc != 0) {
        if (rc != kQtlRcPending) hungUp_ = true;
        return rc;
      }
    }
  }

  // The line goes without a hang-up: the process ends here and the system closes its sockets.
  [[noreturn]] void Drop() {
    Line("drop", "the line is dropped without a hang-up");
    Say("END ran to the end");
    std::fflush(stdout);
    _exit(kExitDone);
  }

  // Never answers again; goes on only once the Guest has ended the call.
  void Stall() {
    Line("stall", "answering nothing more");
    BYTE rc;
    do rc = WaitForFarEnd();
    while (rc == kQtlRcPending);
    Line("stall", "the Guest ended the call (code " + std::to_string(rc) + ")");
  }

  int Send(const Step& s) {
    if (s.object == "dispatch") return SendDispatch(s);
    if (s.object == "confirm") {
      const BYTE rc = SendConfirm(static_cast<std::uint8_t>(Num(s, "answer", 0)), static_cast<DWORD>(Num(s, "delay", 0)));
      return rc == 0 ? kExitDone : kExitTransport;
    }
    Bytes record;
    std::string detail;
    // A login answer: its result follows the login's checks (wrong=, the two-factor code).
    static const std::set<std::string> kAnswers = {"pwanswer",       "loginanswer", "ntanswer",  "kssanswer",
                                                   "kssloginanswer", "rsaanswer",   "ldapanswer"};
    bool answer = kAnswers.count(s.object) != 0;
    std::uint8_t result = static_cast<std::uint8_t>(Num(s, "result", 0));
    if (answer) result = AnswerResult(s, &detail);
    if (s.object == "initinfo") {
      if (!BuildInitInfo(s, &record, &detail)) return Mismatch(s, detail);
    } else if (s.object == "pwanswer") {
      record = pgr_testhost::WritePasswordAnswer(result, Extension(s));
      answer = true;
    } else if (s.object == "loginanswer") {
      pgr_testhost::LoginAnswer login;
      login.result = result;
      login.features = static_cast<std::uint32_t>(Num(s, "features", features_));
      login.featuresEx = static_cast<std::uint32_t>(Num(s, "ex", featuresEx_));
      login.ext = Extension(s);
      record = pgr_testhost::WriteLoginAnswer(login);
      answer = true;
    } else if (s.object == "ntanswer") {
      pgr_testhost::NtAnswer nt;
      nt.context = static_cast<std::uint32_t>(Num(s, "context", ntContext_));
      nt.result = result;
      nt.ext = Extension(s);
      record = pgr_testhost::WriteNtAnswer(nt);
      answer = true;
    } else if (s.object == "kssanswer") {
      record = pgr_testhost::WriteKssAnswer(result);
      answer = true;
    } else if (s.object == "kssloginanswer") {
      record = pgr_testhost::WriteKssLoginAnswer(result);
      answer = true;
    } else if (s.object == "rsaanswer") {
      pgr_testhost::RsaAnswer rsa;
      rsa.result = result;
      rsa.mode = static_cast<std::uint32_t>(Num(s, "mode", 0));
      rsa.minLength = static_cast<std::uint8_t>(Num(s, "min", 0));
      rsa.maxLength = static_cast<std::uint8_t>(Num(s, "max", 0));
      rsa.nonNumeric = static_cast<std::uint8_t>(Num(s, "nonnumeric", 0));
      rsa.pin = Value(s.Get("pin")).substr(0, 8);
      record = pgr_testhost::WriteRsaAnswer(rsa);
      answer = true;
    } else if (s.object == "ldapanswer") {
      record = pgr_testhost::WriteLdapAnswer({result, static_cast<std::uint32_t>(Num(s, "status", 0))});
      detail += (detail.empty() ? "" : ", ") + std::string("status ") + std::to_string(Num(s, "status", 0));
      answer = true;
    } else if (s.object == "then") {
      // The next step of the login: the security server's, the RSA or the directory login.
      result = 0xFF;
      record = s.Has("rsa")    ? pgr_testhost::WriteRsaAnswer({0xFF, 0, 0, 0, 0, ""})
               : s.Has("ldap") ? pgr_testhost::WriteKssLoginAnswer(0xFF)
                               : pgr_testhost::WriteKssAnswer(0xFF);
      detail = std::string(s.Has("rsa") ? "1F" : s.Has("ldap") ? "49" : "1C") + " FF";
    } else if (s.object == "newpassword") {
      // The security server asks for a new password, or refuses the one given.
      record = s.Has("rejected") ? pgr_testhost::WriteKssAnswer(0x5F) : pgr_testhost::WriteKssLoginAnswer(100);
      detail = s.Has("rejected") ? "1C 5F" : "49 64";
    } else if (s.object == "csanswer") {
      const auto cs = static_cast<std::uint32_t>(Num(s, "result", 0));
      record = pgr_testhost::WriteCsAnswer(cs);
      detail = "2085 bytes, result " + std::to_string(cs);
    } else if (s.object == "unsolicited") {
      // A password answer that no login asked for.
      record = pgr_testhost::WritePasswordAnswer(result);
      detail = "0A " + std::to_string(result) + ", no login asked for it";
    } else if (s.object == "end") {
      record = pgr_testhost::WriteHostEnded();
      detail = "10 08";
    } else if (s.object == "screen" || s.object == "screenframes" || s.object == "screenrefresh") {
      return SendScreen(s);
    } else if (s.object == "screenknob") {
      return SendScreenKnob(s);
    } else if (s.object == "screeninterject") {
      return SendScreenInterjection(s);
    } else if (s.object == "pointershape") {
      if (!encoder_) return Mismatch(s, "no screen was started");
      try {
        const int size = static_cast<int>(Num(s, "size", 32));
        const int bits = static_cast<int>(Num(s, "bits", 1));
        record = encoder_->PointerShapeCommand(
            pgr_testhost::screen::PointerShapeRecord(size, bits, static_cast<std::uint32_t>(Num(s, "rgb", 0xFF0000))));
        record.push_back(0);
        detail = std::to_string(size) + "x" + std::to_string(size) + " at " + std::to_string(bits) + " bits, " +
                 std::to_string(record.size() - 8) + " packed bytes";
      } catch (const std::exception& e) {
        return Mismatch(s, std::string("the pointer shape cannot be made: ") + e.what());
      }
    } else if (SendRcCommand(s, &record, &detail)) {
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
    const BYTE rc = path_->Send(record, timeoutMs_);
    if (rc != 0) {
      Line("send " + s.object, "failed (code " + std::to_string(rc) + ")");
      return kExitTransport;
    }
    Line("send " + s.object, "sent " + detail);
    if (result == 0xFF && (s.object == "then" || s.object == "kssanswer" || s.object == "kssloginanswer" ||
                           s.object == "rsaanswer"))
      nextStepPending_ = true;
    if (answer && result == 0 && confirm_) {
      // The first success after a next step only authenticates; the Guest confirms after
      // the one that follows it.
      if (nextStepPending_) {
        nextStepPending_ = false;
      } else if (SendConfirm(confirmAnswer_, confirmDelayMs_) != 0) {
        return kExitTransport;
      }
    }
    return kExitDone;
  }

  // The result an answer sends: its result=, or wrong= after a login that did not match, or
  // 1 after a wrong two-factor code. The checks are used up by the answer.
  std::uint8_t AnswerResult(const Step& s, std::string* detail) {
    std::uint8_t result = static_cast<std::uint8_t>(Num(s, "result", 0));
    if (checkFailed_ && s.Has("wrong")) {
      result = static_cast<std::uint8_t>(Num(s, "wrong", 1));
      *detail = "result " + std::to_string(result) + " (the login did not match)";
    } else if (codeFailed_) {
      result = 1;
      *detail = "result 1 (the two-factor code did not match)";
    } else {
      *detail = "result " + std::to_string(result);
    }
    checkFailed_ = codeFailed_ = false;
    return result;
  }

  // Confirm access 0x11 after `delayMs`.
  BYTE SendConfirm(std::uint8_t answer, DWORD delayMs) {
    if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const BYTE rc = path_->Send(pgr_testhost::WriteConfirmAccess(answer), timeoutMs_);
    Line("confirm", rc == 0 ? "sent 11 " + std::to_string(answer) + " after " + std::to_string(delayMs) + " ms"
                            : "failed (code " + std::to_string(rc) + ")");
    return rc;
  }

  pgr_testhost::AnswerExtension Extension(const Step& s) {
    pgr_testhost::AnswerExtension ext;
    if (!s.Has("msg")) return ext;
    ext.present = true;
    // msg=ID,TEXT,ARG,... (the "b" extension with the Host's time 0)
    std::stringstream parts(s.Get("msg"));
    std::string part;
    std::getline(parts, part, ',');
    unsigned long long id = 0;
    pgr_testhost::ParseNumber(part, 65535, &id);
    ext.message.id = static_cast<std::uint16_t>(id);
    // Words hold no blanks: '_' stands for one in the message texts.
    while (std::getline(parts, part, ',')) {
      std::replace(part.begin(), part.end(), '_', ' ');
      ext.message.texts.push_back(part);
    }
    return ext;
  }

  int SendDispatch(const Step& s) {
    pgr_testhost::DispatchRecord answer;
    answer.code = static_cast<std::uint8_t>(Num(s, "answer", ix::kHostDispatchAnswer));
    answer.word = static_cast<std::uint16_t>(Num(s, "version", ix::kHostInterfaceVersion));
    answer.name = pgr_testhost::DispatchName(s.Get("name", name_));
    Bytes record = pgr_testhost::WriteDispatch(answer);
    if (s.Has("short")) record.resize(3);
    if (const BYTE rc = pgr_testhost::SendRecord(call_, record, timeoutMs_); rc != 0) {
      Line("send dispatch", "failed (code " + std::to_string(rc) + ")");
      return kExitTransport;
    }
    // The mode is the smaller of the Guest's session type and the version answered.
    const unsigned mode = answer.code == 0 ? 0u : std::min<unsigned>(guestType_, answer.word);
    std::string detail = "answer " + std::to_string(answer.code) + " version " + std::to_string(answer.word) +
                         " mode " + std::to_string(mode);
    if (mode == ix::kSessionTypeStreams) {
      // Both directions possibly encrypting, each under a compressing stream: the receive
      // side learns from the Guest's first bytes whether it encrypts, and the send side
      // follows it.
      const BYTE rc = path_->StackStreams(kQtl3TypeMayCrypt, kQtl3TypeMayCrypt, 0, kCryptLevel, compressLevel_,
                                          timeoutMs_, true);
      if (rc == kQtlRcNoSession || rc == kQtlRcHungUp) {
        // The Guest ended the call before its first keyed bytes came (a key exchange it
        // could not complete, say): a later `expect hangup` takes this as its answer.
        callEnded_ = rc;
        Line("send dispatch", "sent " + detail + ", the Guest ended the call before the streams were up (code " +
                                  std::to_string(rc) + ")");
        return kExitDone;
      }
      if (rc != 0) {
        Line("send dispatch", detail + ", streams failed (code " + std::to_string(rc) + ")");
        return kExitTransport;
      }
      detail += ", streams stacked";
    }
    Line("send dispatch", "sent " + detail);
    return kExitDone;
  }

  bool Mask(const std::string& kind, std::string* detail) {
    if (!pgr_testhost::MakeMask(kind, &mask_)) {
      *detail = "no mask of kind " + kind;
      return false;
    }
    return true;
  }

  bool BuildInitInfo(const Step& s, Bytes* record, std::string* detail) {
    pgr_testhost::InitInfo info;
    info.features = static_cast<std::uint32_t>(Num(s, "features", info.features));
    info.featuresEx = static_cast<std::uint32_t>(Num(s, "ex", info.featuresEx));
    info.featuresEx2 = static_cast<std::uint32_t>(Num(s, "ex2", info.featuresEx2));
    info.featuresEx3 = static_cast<std::uint32_t>(Num(s, "ex3", info.featuresEx3));
    info.hostVersion = static_cast<std::uint16_t>(Num(s, "version", info.hostVersion));
    info.interfaceVersion = static_cast<std::uint16_t>(Num(s, "iface", info.interfaceVersion));
    info.build = static_cast<std::uint32_t>(Num(s, "build", info.build));
    info.hostType = static_cast<std::uint8_t>(Num(s, "hosttype", 0));
    info.hostError = static_cast<std::uint8_t>(Num(s, "hosterror", 0));
    info.maxPacket = static_cast<std::uint16_t>(Num(s, "maxpacket", info.maxPacket));
    info.flags2fa = static_cast<std::uint16_t>(Num(s, "flags2fa", twofactor_ ? twofactorFlags_ : 0));
    info.codeLength2fa = static_cast<std::uint16_t>(Num(s, "len2fa", twofactor_ ? twofactorLength_ : 0));
    if (twofactor_) info.featuresEx2 |= kEx2TwoFactor;
    if (confirm_) info.features |= kFeatureConfirmAccess;
    info.errorMessage = s.Get("error");
    // The hosted service's domain and this Host's id in it, for access-control logins.
    info.nacDomainName = s.Get("nacdomain");
    info.nacHostId = static_cast<std::uint64_t>(Num(s, "nachostid", 0));
    const std::string computer = s.Get("computer", name_);
    std::memcpy(info.computerName.data(), computer.data(), std::min(computer.size(), info.computerName.size() - 1));
    info.hostName = pgr_testhost::DispatchName(s.Get("hostname", name_));
    if (!Mask(s.Get("mask", "random"), detail)) return false;
    info.mask = mask_;
    pgr_testhost::InitInfoShape shape;
    shape.cut = Num(s, "cut", 0);
    if (s.Has("varlen")) shape.varLength = static_cast<int>(Num(s, "varlen", 0));
    shape.bitsDisagree = s.Get("bits") == "disagree";
    *record = pgr_testhost::WriteInitInfo(info, shape);
    features_ = info.features;
    screenWidth_ = info.screenWidth;
    screenHeight_ = info.screenHeight;
    featuresEx_ = info.featuresEx;
    featuresEx2_ = info.featuresEx2;
    featuresEx3_ = info.featuresEx3;
    cacheBlocks_ = info.cacheBlocks;
    hostBuild_ = info.build;
    longPasswords_ = !(info.featuresEx2 & kEx2ShortPasswords) && info.build > kLongPasswordAbove;
    *detail = std::to_string(record->size()) + " bytes, features " + HexWord(info.features) + " ex " +
              HexWord(info.featuresEx) + " ex2 " + HexWord(info.featuresEx2) + " mask " + s.Get("mask", "random");
    return true;
  }

  // A secret named in the script ("@pw1") or a value as it stands.
  std::string Value(const std::string& v) const {
    auto it = script_.secrets.find(v);
    return it == script_.secrets.end() ? v : it->second;
  }

  // Compares a field; secrets are only ever reported as matched or mismatched.
  bool Check(const Step& s, const std::string& key, const std::string& got, std::string* detail,
             bool upperCased = false) {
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

  bool CheckNum(const Step& s, const std::string& key, unsigned long long got, std::string* detail) {
    if (!s.Has(key)) return true;
    const unsigned long long want = Num(s, key, 0);
    if (!detail->empty()) *detail += ", ";
    *detail += key + "=" + std::to_string(got);
    if (got == want) return true;
    *detail += " (wanted " + std::to_string(want) + ")";
    return false;
  }

  int Expect(const Step& s) {
    if (s.object == "rcinput" || s.object == "rccontrol") return ExpectInput(s);
    if (s.object == "clipboard" || s.object == "clipboardcallback" || s.object == "chat") {
      pgr_testhost::clip::StepIo io;
      io.receive = [this](Bytes* record, std::uint32_t ms) { return path_->Receive(record, ms, ix::kGuestReceiveBytes); };
      io.send = [this](const Bytes& record) { return path_->Send(record, timeoutMs_); };
      io.timeoutMs = static_cast<std::uint32_t>(timeoutMs_);
      std::string detail;
      if (!pgr_testhost::clip::RunStep(s, io, &detail)) return Mismatch(s, detail);
      Line("expect " + s.object, "matched " + detail);
      return kExitDone;
    }
    if (s.object == "rm") {
      pgr_testhost::rm::StepIo io;
      io.receive = [this](Bytes* record, std::uint32_t ms) { return path_->Receive(record, ms, ix::kGuestReceiveBytes); };
      io.send = [this](const Bytes& record) { return path_->Send(record, timeoutMs_); };
      io.timeoutMs = static_cast<std::uint32_t>(timeoutMs_);
      io.pending = kQtlRcPending;
      std::string detail;
      const auto end = pgr_testhost::rm::RunStep(s, io, &rmServer_, &detail);
      if (end == pgr_testhost::rm::StepEnd::kMismatched) return Mismatch(s, detail);
      if (end == pgr_testhost::rm::StepEnd::kHungUp) hungUp_ = true;
      Line("expect rm", "matched " + detail);
      return kExitDone;
    }
    if (s.object == "crypt") return ExpectCrypt(s);
    if (s.object == "ntlm") return ExpectNtlm(s);
    Bytes record;
    BYTE rc = callEnded_                ? callEnded_
              : s.object == "dispatch" ? pgr_testhost::ReceiveRecord(call_, &record, timeoutMs_)
                                       : path_->Receive(&record, timeoutMs_, ix::kGuestReceiveBytes);
    // A remote-control Guest asks for the screen (display requests 08 and 15) as soon as
    // its view is bound, and answers a switch to drawing commands with its hook messages
    // ('<'); a script that is about something else lets them pass.
    while (rc == 0 && s.object != "dispatch" && !record.empty() &&
           (record[0] == 0x08 || record[0] == 0x15 || record[0] == 0x3C)) {
      Line("expect " + s.object, "passed over a display request: " + pgr_testhost::Describe(record));
      rc = path_->Receive(&record, timeoutMs_, ix::kGuestReceiveBytes);
    }
    if (s.object == "hangup") {
      if (rc == 0) return Mismatch(s, pgr_testhost::Describe(record) + " came instead");
      if (rc == kQtlRcPending) return Mismatch(s, "the call is still up after " + std::to_string(timeoutMs_) + " ms");
      hungUp_ = true;
      Line("expect hangup", "matched, the Guest ended the call (code " + std::to_string(rc) + ")");
      return kExitDone;
    }
    if (rc != 0) return Mismatch(s, "no record (code " + std::to_string(rc) + ")");
    std::string why, detail;
    bool ok = true;
    bool loginCheck = false;
    if (s.object == "dispatch") {
      pgr_testhost::DispatchRecord d;
      if (!pgr_testhost::ReadDispatch(record, &d, &why)) return Mismatch(s, why);
      guestType_ = d.word;
      ok = CheckNum(s, "code", d.code, &detail) & CheckNum(s, "type", d.word, &detail);
      bool zeroName = std::all_of(d.name.begin(), d.name.end(), [](std::uint8_t b) { return b == 0; });
      if (!zeroName) {
        ok = false;
        detail += ", name bytes not zero";
      }
    } else if (s.object == "guestinit") {
      pgr_testhost::GuestInit g;
      if (!pgr_testhost::ReadGuestInit(record, &g, &why)) return Mismatch(s, why);
      guestInit_ = g;
      ok = Check(s, "name", g.name, &detail) & CheckNum(s, "recvsize", g.recvSize, &detail) &
           CheckNum(s, "type", g.sessionType, &detail) & CheckNum(s, "build", g.build, &detail) &
           CheckNum(s, "flags", g.flags, &detail) & CheckNum(s, "flagsex", g.flagsEx, &detail) &
           CheckNum(s, "flagsex2", g.flagsEx2, &detail);
      if (detail.empty()) detail = "202 bytes, name " + g.name;
    } else if (s.object == "checkpw") {
      pgr_testhost::PasswordLogin login;
      if (!pgr_testhost::ReadCheckPw(record, mask_, longPasswords_, &login, &why)) return Mismatch(s, why);
      ok = Check(s, "password", login.password, &detail) & Check(s, "code", login.code2fa, &detail);
      detail += std::string(longPasswords_ ? ", long form" : ", short form") + (login.has2fa ? ", two-factor" : "");
      CheckTwoFactor(login.has2fa, login.code2fa, &detail);
      loginCheck = true;
    } else if (s.object == "login") {
      pgr_testhost::IdLogin login;
      if (!pgr_testhost::ReadIdLogin(record, mask_, longPasswords_, &login, &why)) return Mismatch(s, why);
      ok = Check(s, "id", login.id, &detail) & Check(s, "password", login.password.password, &detail) &
           Check(s, "code", login.password.code2fa, &detail);
      CheckTwoFactor(login.password.has2fa, login.password.code2fa, &detail);
      loginCheck = true;
    } else if (s.object == "packedlogin" || s.object == "packedldap" || s.object == "rsa" || s.object == "rsapin") {
      pgr_testhost::PackedLogin login;
      if (!pgr_testhost::ReadPackedLogin(record, &login, &why)) return Mismatch(s, why);
      using pgr_testhost::PackedKind;
      const PackedKind want = s.object == "packedlogin"  ? PackedKind::kGuestId
                              : s.object == "packedldap" ? PackedKind::kDirectory
                              : s.object == "rsa"        ? PackedKind::kRsa
                                                         : PackedKind::kRsaPin;
      if (login.kind != want) return Mismatch(s, "a packed login of another kind came");
      if (want == PackedKind::kGuestId) {
        // The Guest upper-cases all three texts; the script names them as they were typed.
        ok = Check(s, "id", login.user, &detail, true) & Check(s, "password", login.password, &detail, true) &
             Check(s, "newpassword", login.newPassword, &detail, true);
      } else {
        ok = Check(s, "user", login.user, &detail) & Check(s, "password", login.password, &detail) &
             Check(s, "server", login.server, &detail) & Check(s, "passcode", login.passcode, &detail) &
             Check(s, "newpassword", login.newPassword, &detail) & Check(s, "pin", login.pin, &detail);
      }
      if (login.hasNew) detail += ", new password given";
      loginCheck = true;
    } else if (s.object == "ntonestep") {
      pgr_testhost::NtOneStepLogin login;
      if (!pgr_testhost::ReadNtOneStepLogin(record, mask_, &login, &why)) return Mismatch(s, why);
      ok = Check(s, "user", login.user, &detail) & Check(s, "domain", login.domain, &detail) &
           Check(s, "password", login.password, &detail) & Check(s, "code", login.code2fa, &detail);
      CheckTwoFactor((login.flags >> 28) & 1, login.code2fa, &detail);
      loginCheck = true;
    } else if (s.object == "ldap") {
      pgr_testhost::DirectoryLogin login;
      if (!pgr_testhost::ReadDirectoryLogin(record, mask_, &login, &why)) return Mismatch(s, why);
      ok = Check(s, "user", login.user, &detail) & Check(s, "password", login.password, &detail) &
           Check(s, "server", login.server, &detail);
      loginCheck = true;
    } else if (s.object == "nac") {
      pgr_testhost::AccessSecretLogin login;
      if (!pgr_testhost::ReadAccessSecretLogin(record, &login, &why)) return Mismatch(s, why);
      ok = CheckProof(s, login.proof, &detail) &
           Check(s, "ticket", std::string(login.ticket.begin(), login.ticket.end()), &detail);
      loginCheck = true;
    } else if (s.object == "ticket") {
      pgr_testhost::CsTicket ticket;
      if (!pgr_testhost::ReadCsTicket(record, &ticket, &why)) return Mismatch(s, why);
      ok = Check(s, "ticket", pgr::sys::Utf16ToUtf8String(ticket.ticket), &detail) & CheckNum(s, "mode", ticket.mode, &detail);
      if (detail.empty()) detail = std::to_string(ticket.ticket.size()) + " units";
    } else if (s.object == "disconnect") {
      if (!pgr_testhost::ReadDisconnect(record, &why)) return Mismatch(s, why);
      detail = "0C 00";
    } else if (s.object == "sessionflag") {
      std::uint8_t flag = 0;
      if (!pgr_testhost::ReadSessionFlag(record, &flag, &why)) return Mismatch(s, why);
      ok = CheckNum(s, "flag", flag, &detail);
    }
    if (loginCheck) return SettleLogin(s, ok, detail);
    if (!ok) return Mismatch(s, detail);
    Line("expect " + s.object, "matched" + (detail.empty() ? "" : " " + detail));
    return kExitDone;
  }

  // `expect rcinput`: Guest records through the call's input checker until the step's end.
  // `expect rccontrol`: the same until a control record came, whose fields it then compares.
  int ExpectInput(const Step& s) {
    namespace rc = pgr_testhost::rc;
    const bool control = s.object == "rccontrol";
    const bool quiet = s.Has("ms") && !s.Has("records") && !s.Has("until");
    if (!control && !s.Has("ms") && !s.Has("records") && !s.Has("until"))
      return Mismatch(s, "needs records=, until= or ms=");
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
      while (!(wanted && taken >= wanted) && !until && !(control && input_->controls().size() > controlsBefore)) {
        Bytes record;
        const BYTE rc = path_->Receive(&record, wait, ix::kGuestReceiveBytes);
        if (rc == kQtlRcPending && quiet) break;
        if (rc != 0)
          return Mismatch(s, "no record after " + std::to_string(taken) + " (code " + std::to_string(rc) + ")");
        ++taken;
        std::string why;
        if (!input_->Feed(record, &why)) return Mismatch(s, why);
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
    Line("expect rcinput", "matched " + detail);
    return kExitDone;
  }

  // The fields of the last control record against the step's.
  int CheckControl(const Step& s, std::size_t taken) {
    std::string detail;
    if (!ControlMatches(s, &detail)) return Mismatch(s, detail);
    Line("expect rccontrol", "matched after " + std::to_string(taken) + " records" + (detail.empty() ? "" : ", " + detail));
    return kExitDone;
  }

  // The fields of the last control record against the step's (`detail` may be null).
  bool ControlMatches(const Step& s, std::string* said) {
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

  // The cache the Guest's session sets up from the init records: the Host's cache offer
  // (ex2 bit 26) in MiB, else the older bandwidth offer (feature bit 18) from the Guest's
  // byte 92 in quarters of a MiB.
  // The Guest's entry always sets its size, so the cache is strict - under the bandwidth
  // offer only with a Host build that knows strictness.
  void GuestCache(std::uint8_t* mode, std::uint32_t* bytes, bool* strict) const {
    *mode = 0;
    *bytes = 0;
    *strict = true;
    const bool offer = (featuresEx2_ & (1u << 26)) != 0;
    if (!offer && (features_ & (1u << 18)) != 0) {
      *bytes = std::uint32_t{guestInit_.flagB} << 18;
      *mode = (featuresEx_ & (1u << 13)) != 0 ? 2 : 1;
      *strict = hostBuild_ > 2002043;
    }
    if (offer) {
      *bytes = static_cast<std::uint32_t>(cacheBlocks_ != 0 ? cacheBlocks_ : guestInit_.flagA) << 20;
      *mode = 3;
    }
    if (*bytes == 0) *mode = 0;
  }

  // `send screen`, `send screenframes`, `send screenrefresh`: bitmap-mode screens from the
  // scene library through the encoder, in records the Guest takes whole.
  int SendScreen(const Step& s) {
    namespace sc = pgr_testhost::screen;
    std::vector<Bytes> commands;
    std::string detail;
    try {
      if (s.object == "screen") {
        sc::EncoderSettings e;
        e.width = static_cast<int>(Num(s, "width", screenWidth_ ? screenWidth_ : 1024));
        e.height = static_cast<int>(Num(s, "height", screenHeight_ ? screenHeight_ : 768));
        e.colourBits = static_cast<std::uint8_t>(Num(s, "bits", 32));
        e.blockWidth = e.blockHeight = static_cast<std::uint8_t>(Num(s, "block", 64));
        e.compressLevel = static_cast<std::uint8_t>(Num(s, "compress", 3));
        // The Guest's own JPEG level, from its last control record when one was read.
        unsigned long long guestJpeg = 0;
        if (input_ && !input_->controls().empty()) guestJpeg = input_->controls().back().record.jpegLevel;
        e.jpegLevel = static_cast<std::uint8_t>(Num(s, "jpeg", guestJpeg));
        e.enhanced = Num(s, "enhanced", (featuresEx2_ >> 13) & 1) != 0;
        std::uint8_t mode = 0;
        std::uint32_t bytes = 0;
        bool strict = false;
        GuestCache(&mode, &bytes, &strict);
        e.cacheMode = static_cast<std::uint8_t>(Num(s, "cachemode", mode));
        e.cacheSize = static_cast<std::uint32_t>(Num(s, "cachesize", bytes));
        e.cacheStrict = Num(s, "strict", strict ? 1 : 0) != 0;
        const bool hostEnh2 = (featuresEx3_ & (1u << 25)) != 0 && (featuresEx_ & 1u) != 0;
        const bool guestEnh2 = (guestInit_.flagsEx & (1u << 30)) != 0 && (guestInit_.flagsEx2 & (1u << 12)) != 0;
        const bool agreed = e.enhanced && hostEnh2 && guestEnh2 && (e.cacheMode == 3 || e.cacheMode == 4) &&
                            e.cacheSize != 0;
        e.enhanced2Agreed = Num(s, "enh2", agreed ? 1 : 0) != 0;
        e.deltas = Num(s, "deltas", 1) != 0;
        e.subSample = static_cast<std::uint8_t>(Num(s, "subsample", 0));
        fb_ = std::make_unique<sc::Framebuffer>(e.width, e.height, e.colourBits);
        scene_ = sc::MakeScene(s.Get("scene", "desktop"), Num(s, "seed", 1));
        encoder_ = std::make_unique<sc::BitmapEncoder>(e);
        frame_ = 0;
        scene_->Draw(*fb_, frame_);
        commands = encoder_->Start(*fb_);
        std::vector<Bytes> blocks = encoder_->EncodeChanges(*fb_);
        commands.insert(commands.end(), blocks.begin(), blocks.end());
        const sc::EffectiveSettings& f = encoder_->effective();
        chain_ = std::to_string(e.width) + "x" + std::to_string(e.height) + " " + scene_->name() + ", " +
                 std::to_string(e.colourBits) + " bits, compress mode " + std::to_string(f.compressMode) +
                 (e.enhanced ? ", enhanced" : "") + (f.enhanced2 ? ", enhanced mode 2" : "") +
                 (e.subSample ? ", sub-sampled by " + std::to_string(e.subSample + 1) : "") + ", cache mode " +
                 std::to_string(f.cacheMode) + " (" + std::to_string(e.cacheSize) + " bytes" +
                 (e.cacheStrict ? ", strict)" : ")");
        detail = "the opening screen";
      } else if (!encoder_) {
        return Mismatch(s, "no screen was started");
      } else if (s.object == "screenframes") {
        const int frames = static_cast<int>(Num(s, "frames", 1));
        for (int i = 0; i < frames && frame_ + 1 < scene_->frames(); ++i) {
          scene_->Draw(*fb_, ++frame_);
          std::vector<Bytes> blocks = encoder_->EncodeChanges(*fb_);
          commands.insert(commands.end(), blocks.begin(), blocks.end());
        }
        detail = "up to frame " + std::to_string(frame_);
      } else {
        // restart=1: the opening commands first, after which the Guest holds nothing.
        if (Num(s, "restart", 0) != 0) commands = encoder_->Start(*fb_);
        std::vector<int> all(static_cast<std::size_t>(encoder_->geometry().blocks()));
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
        std::vector<Bytes> blocks = encoder_->EncodeBlocks(*fb_, all);
        commands.insert(commands.end(), blocks.begin(), blocks.end());
        detail = commands.size() > blocks.size() ? "the opening commands and every block" : "every block";
      }
    } catch (const std::exception& e) {
      return Mismatch(s, std::string("the encoder refuses: ") + e.what());
    }
    // Records within the Guest's receive size, each ended by the zero that ends its walk.
    const std::size_t receive = guestInit_.recvSize ? std::min<std::size_t>(guestInit_.recvSize, 42000) : 42000;
    std::size_t sent = 0;
    for (Bytes& record : sc::PackRecords(commands, receive - 1)) {
      record.push_back(0);
      if (const BYTE rc = path_->Send(record, timeoutMs_); rc != 0) {
        Line("send " + s.object, "failed (code " + std::to_string(rc) + ")");
        return kExitTransport;
      }
      ++sent;
    }
    const sc::EncoderStats& st = encoder_->stats();
    detail += " of " + chain_ + ", " + std::to_string(commands.size()) + " commands in " + std::to_string(sent) + " records; so far " +
              std::to_string(st.full) + " whole (" + std::to_string(st.jpeg) + " JPEG), " +
              std::to_string(st.references) + " references, " + std::to_string(st.screenDeltas + st.cacheDeltas) +
              " differences, " + std::to_string(st.xorDeltas) + " XOR";
    if (s.Has("truth") && !SavePicture(s.Get("truth"), fb_->RgbBytes())) return Mismatch(s, "cannot write " + s.Get("truth"));
    if (s.Has("save") && !SaveExpected(s.Get("save"))) return Mismatch(s, "cannot write " + s.Get("save"));
    Line("send " + s.object, "sent " + detail);
    return kExitDone;
  }

  // `send screenknob`: a knob for the error paths of bitmap mode (screen/screen_knobs.h);
  // the spoiled blocks go to the transcript and to spoiled=.
  int SendScreenKnob(const Step& s) {
    namespace sc = pgr_testhost::screen;
    const std::string kind = s.Get("kind");
    const std::size_t receive = guestInit_.recvSize ? std::min<std::size_t>(guestInit_.recvSize, 42000) : 42000;
    sc::KnobPlan plan;
    if (kind == "early") {
      plan.records.push_back(sc::EarlyRectangle());
      plan.records.back().push_back(0);
      plan.what = "a rectangle before any screen header";
    } else if (!encoder_) {
      return Mismatch(s, "no screen was started");
    } else {
      try {
        plan = sc::MakeKnob(kind, static_cast<unsigned>(Num(s, "code", 0)), encoder_.get(), fb_.get(), ++knobs_,
                            receive);
      } catch (const std::exception& e) {
        return Mismatch(s, std::string("the knob cannot be made: ") + e.what());
      }
    }
    for (const Bytes& record : plan.records) {
      if (const BYTE rc = path_->Send(record, timeoutMs_); rc != 0) {
        // The end record may have ended the call under the records that follow it.
        if (plan.endsSession) break;
        Line("send screenknob", "failed (code " + std::to_string(rc) + ")");
        return kExitTransport;
      }
    }
    std::string spoiled;
    for (int b : plan.spoiled) spoiled += (spoiled.empty() ? "" : ",") + std::to_string(b);
    if (s.Has("spoiled")) {
      const std::string path = s.Get("spoiled");
      std::ofstream out(path + ".part");
      if (encoder_) {
        const auto& g = encoder_->geometry();
        out << g.columns << " " << g.rows << " " << g.blockWidth << " " << g.blockHeight << "\n";
      } else {
        out << "0 0 0 0\n";
      }
      for (int b : plan.spoiled) out << b << " ";
      out << "\n";
      out.close();
      if (!out || std::rename((path + ".part").c_str(), path.c_str()) != 0) return Mismatch(s, "cannot write " + path);
    }
    if (s.Has("save") && encoder_ && !SaveExpected(s.Get("save"))) return Mismatch(s, "cannot write " + s.Get("save"));
    Line("send screenknob", "sent " + kind + ": " + plan.what + " in " + std::to_string(plan.records.size()) +
                                " records; spoiled blocks " + (spoiled.empty() ? "none" : spoiled) +
                                (plan.needsRestart ? "; a restart restores them" : "") +
                                (plan.endsSession ? "; the session must end" : ""));
    return kExitDone;
  }

  // `send screeninterject code=19|25 frames=N inside=0|1 mode=M`: the scene's next frames
  // with the unpacker reset or a graphics-mode switch before each frame or in its middle
  // (screen/interjection.h); each group of commands in records of its own.
  int SendScreenInterjection(const Step& s) {
    namespace sc = pgr_testhost::screen;
    if (!encoder_) return Mismatch(s, "no screen was started");
    sc::Interjection what;
    what.code = static_cast<std::uint8_t>(Num(s, "code", 19));
    what.inside = Num(s, "inside", 0) != 0;
    what.mode = s.Has("mode") ? static_cast<int>(Num(s, "mode", 0)) : -1;
    std::vector<std::vector<Bytes>> groups;
    try {
      groups = sc::FramesWithInterjection(*encoder_, *fb_, *scene_, &frame_, static_cast<int>(Num(s, "frames", 1)), what);
    } catch (const std::exception& e) {
      return Mismatch(s, std::string("the encoder refuses: ") + e.what());
    }
    const std::size_t receive = guestInit_.recvSize ? std::min<std::size_t>(guestInit_.recvSize, 42000) : 42000;
    std::size_t sent = 0, commands = 0;
    for (const std::vector<Bytes>& group : groups) {
      commands += group.size();
      for (Bytes& record : sc::PackRecords(group, receive - 1)) {
        record.push_back(0);
        if (const BYTE rc = path_->Send(record, timeoutMs_); rc != 0) {
          Line("send screeninterject", "failed (code " + std::to_string(rc) + ")");
          return kExitTransport;
        }
        ++sent;
      }
    }
    if (s.Has("truth") && !SavePicture(s.Get("truth"), fb_->RgbBytes())) return Mismatch(s, "cannot write " + s.Get("truth"));
    if (s.Has("save") && !SaveExpected(s.Get("save"))) return Mismatch(s, "cannot write " + s.Get("save"));
    Line("send screeninterject", "sent code " + std::to_string(what.code) + (what.inside ? " inside" : " before") +
                                     " frames up to frame " + std::to_string(frame_) + " of " + chain_ + ", " +
                                     std::to_string(commands) + " commands in " + std::to_string(sent) + " records");
    return kExitDone;
  }

  // The screen the Guest must show as a binary PPM.
  bool SaveExpected(const std::string& path) const { return SavePicture(path, encoder_->GuestRgbBytes(*fb_)); }

  // 0x00RRGGBB words of the framebuffer's size as a binary PPM.
  bool SavePicture(const std::string& path, const Bytes& rgb) const {
    std::ofstream out(path + ".part", std::ios::binary);
    out << "P6\n" << fb_->width() << " " << fb_->height() << "\n255\n";
    for (std::size_t i = 0; i + 3 < rgb.size(); i += 4) {
      const char pixel[3] = {static_cast<char>(rgb[i + 2]), static_cast<char>(rgb[i + 1]), static_cast<char>(rgb[i])};
      out.write(pixel, 3);
    }
    out.close();
    // Whole or not at all: the test reads it as soon as it is there.
    return out && std::rename((path + ".part").c_str(), path.c_str()) == 0;
  }

  // The Host commands of remote control the input tests send; false for other objects.
  bool SendRcCommand(const Step& s, Bytes* record, std::string* detail) {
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
      status.a = static_cast<std::uint32_t>(Num(s, "a", 0));
      status.b = static_cast<std::uint32_t>(Num(s, "b", 0));
      status.hostValue = static_cast<std::uint16_t>(Num(s, "value", 0));
      status.requestValue = static_cast<std::uint16_t>(Num(s, "request", 0));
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

  // A login check's end: matched; or mismatched, which the next answer settles when it has
  // wrong= (the script then goes on), else the script ends with the mismatch.
  int SettleLogin(const Step& s, bool ok, const std::string& detail) {
    if (ok) {
      Line("expect " + s.object, "matched" + (detail.empty() ? "" : " " + detail));
      return kExitDone;
    }
    if (NextAnswerHasWrong()) {
      checkFailed_ = true;
      Line("expect " + s.object, "mismatched " + detail + ", the answer says so");
      return kExitDone;
    }
    return Mismatch(s, detail);
  }

  bool NextAnswerHasWrong() const {
    for (std::size_t i = index_ + 1; i < script_.steps.size(); ++i) {
      const Step& next = script_.steps[i];
      if (next.verb == "set") continue;
      return next.verb == "send" && next.Has("wrong");
    }
    return false;
  }

  // `set twofactor`: the code every login carries; a wrong or missing one makes the next
  // answer 1.
  void CheckTwoFactor(bool carried, const std::string& code, std::string* detail) {
    if (!twofactor_) return;
    codeFailed_ = !carried || code != twofactorCode_;
    *detail += std::string(", two-factor code ") + (!carried ? "missing" : codeFailed_ ? "mismatched" : "matched");
  }

  // The access-control proof: the HMAC of this end's crypto status under the script's secret
  // (64 bytes, or 128 hexadecimal digits); `noproof` wants none.
  bool CheckProof(const Step& s, const Bytes& proof, std::string* detail) {
    if (!detail->empty()) *detail += ", ";
    if (s.Has("noproof")) {
      *detail += proof.empty() ? "no proof" : "a proof came";
      return proof.empty();
    }
    if (!s.Has("secret")) {
      *detail += std::to_string(proof.size()) + "-byte proof";
      return true;
    }
    Bytes status;
    const BYTE rc = pgr_testhost::CryptStatus(call_, &status, timeoutMs_);
    const Bytes want = rc == 0 ? pgr_testhost::AccessProof(SecretBytes(Value(s.Get("secret"))), status) : Bytes{};
    const bool ok = !want.empty() && proof == want;
    *detail += std::string("proof ") + (ok ? "matched" : want.empty() ? "not computable" : "mismatched");
    return ok;
  }

  static Bytes SecretBytes(const std::string& text) {
    Bytes out;
    if (text.size() == 128 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
      for (std::size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
      return out;
    }
    return Bytes(text.begin(), text.end());
  }

  // The Windows login through the security-package exchange, as one step: the first message
  // (0x41 with 0x42, context 0, the negotiate token), the Host's challenge (0x40, 255), and
  // the Guest's answers (0x42, context 1 or 2) until the acceptor decides. The acceptor
  // checks the answer against the step's user, domain and password (a user file of its own);
  // `set ntlm any` accepts whatever comes, `set ntlm loop` answers 255 after the last token
  // too and then only waits for the Guest to end the call.
  int ExpectNtlm(const Step& s) {
    Bytes record;
    BYTE rc = callEnded_ ? callEnded_ : path_->Receive(&record, timeoutMs_, ix::kGuestReceiveBytes);
    if (rc != 0) return Mismatch(s, "no record (code " + std::to_string(rc) + ")");
    pgr_testhost::NtStartLogin start;
    pgr_testhost::NtNextLogin next;
    std::string why, detail;
    if (!pgr_testhost::ReadNtFirstMessage(record, mask_, &start, &next, &why)) return Mismatch(s, why);
    if (next.context != 0) return Mismatch(s, "the first token's context is " + std::to_string(next.context) + ", not 0");
    bool ok = Check(s, "user", start.user, &detail) & Check(s, "domain", start.domain, &detail) &
              Check(s, "code", next.code2fa, &detail);
    CheckTwoFactor(next.has2fa, next.code2fa, &detail);
    if (!ntlmAny_) {
      if (!s.Has("user") || !s.Has("password"))
        return Mismatch(s, "the NTLM check needs user= and password= (or set ntlm any)");
      // The acceptor finds the user in the file that NTLM_USER_FILE names.
      const std::string domain = s.Has("domain") ? Value(s.Get("domain")) : start.domain;
      userFile_.reset();
      userFile_ = std::make_unique<pgr::test::ScopedNtlmUserFile>(
          std::string(getenv("HOME")) + "/ntlm-users",
          std::vector<pgr::test::NtlmUser>{{domain, Value(s.Get("user")), Value(s.Get("password"))}});
    }
    acceptor_ = std::make_unique<pgr::test::NtlmAcceptor>(ntlmAny_ ? pgr::test::NtlmAcceptor::Mode::kAcceptAny
                                                                   : pgr::test::NtlmAcceptor::Mode::kCheck);
    pgr::test::NtlmAcceptResult step = acceptor_->Accept(next.payload.data(), next.payload.size());
    if (step.step != pgr::test::NtlmAcceptStep::kContinue)
      return Mismatch(s, "the negotiate token was refused: " + step.error);
    Bytes challenge = step.token;
    for (int round = 0;; ++round) {
      pgr_testhost::NtAnswer answer;
      answer.context = next.context;
      answer.result = 255;
      answer.token = step.token.empty() ? challenge : step.token;
      if (const BYTE sent = path_->Send(pgr_testhost::WriteNtAnswer(answer), timeoutMs_); sent != 0)
        return Mismatch(s, "the challenge did not go out (code " + std::to_string(sent) + ")");
      rc = path_->Receive(&record, timeoutMs_, ix::kGuestReceiveBytes);
      if (rc != 0) return Mismatch(s, "no next token (code " + std::to_string(rc) + ")");
      if (!pgr_testhost::ReadNtNextLogin(record, mask_, false, &next, &why)) return Mismatch(s, why);
      if (next.context != 1 && next.context != 2)
        return Mismatch(s, "a token with context " + std::to_string(next.context) + ", not 1 or 2");
      ntContext_ = next.context;
      if (ntlmLoop_) return LoopNtlm(s, challenge, detail);
      step = acceptor_->Accept(next.payload.data(), next.payload.size());
      if (step.step != pgr::test::NtlmAcceptStep::kContinue || round == 4) break;
    }
    const bool accepted = step.step == pgr::test::NtlmAcceptStep::kDone;
    if (!detail.empty()) detail += ", ";
    detail += std::string("context ") + std::to_string(next.context) +
              (ntlmAny_ ? ", any answer taken" : accepted ? ", password matched" : ", password mismatched");
    ok = ok && accepted;
    return SettleLogin(s, ok, detail);
  }

  // `set ntlm loop`: the Guest's last token is answered with yet another challenge; the
  // login stalls until the Guest ends it.
  int LoopNtlm(const Step& s, const Bytes& challenge, const std::string& detail) {
    pgr_testhost::NtAnswer answer;
    answer.context = ntContext_;
    answer.result = 255;
    answer.token = challenge;
    path_->Send(pgr_testhost::WriteNtAnswer(answer), timeoutMs_);
    Line("expect " + s.object, "matched " + detail + (detail.empty() ? "" : ", ") +
                                   "answered the last token with 255 again (ntlm loop)");
    for (;;) {
      Bytes record;
      const BYTE rc = path_->Receive(&record, timeoutMs_, ix::kGuestReceiveBytes);
      if (rc == kQtlRcPending) continue;
      if (rc != 0) {
        hungUp_ = true;
        callEnded_ = rc;
        Line("ntlm loop", "the Guest ended the call (code " + std::to_string(rc) + ")");
        return kExitDone;
      }
      Line("ntlm loop", pgr_testhost::Describe(record) + " came, left unanswered");
    }
  }

  // The call's key state: whether a key is bound to it, and the send level in force.
  int ExpectCrypt(const Step& s) {
    Bytes status;
    const BYTE rc = pgr_testhost::CryptStatus(call_, &status, timeoutMs_);
    if (rc != 0 && rc != kQtlRcNoSession) return Mismatch(s, "no crypto status (code " + std::to_string(rc) + ")");
    const unsigned keyed = status[kQelStatusHasSessHash] != 0 ? 1 : 0;
    const unsigned level = status[kQelStatusAlgCho] | status[kQelStatusAlgCho + 1] << 8;
    std::string detail;
    const bool ok = CheckNum(s, "keyed", keyed, &detail) & CheckNum(s, "level", level, &detail);
    if (!ok) return Mismatch(s, detail);
    Line("expect crypt", "matched " + detail);
    return kExitDone;
  }

  int Finish(int rc) {
    if (rc == kExitDone) {
      Say("END ran to the end");
    } else if (rc == kExitMismatch) {
      Say("END mismatched at step " + std::to_string(mismatchAt_));
    } else {
      Say("END failed at step " + std::to_string(index_ + 1));
    }
    if (!hungUp_ && call_) HangUp();
    station_.Close();
    return rc;
  }

  const pgr_testhost::Script& script_;
  const Step* listen_ = nullptr;
  std::string name_;
  int minChoice_ = 2;
  DWORD kexChoices_ = 0;
  bool kexOff_ = false;
  pgr_test_line::Station station_;
  QtlPort* call_ = nullptr;
  std::unique_ptr<pgr_testhost::RecordPath> path_;
  std::size_t index_ = 0;
  std::size_t mismatchAt_ = 0;
  DWORD timeoutMs_ = 20000;
  std::size_t hangupAt_ = 0, dropAt_ = 0, stallAt_ = 0;
  std::map<std::size_t, DWORD> delays_;
  bool linger_ = false;
  BYTE compressLevel_ = kCompressLevel;
  // Remote management: the Host's half of the bridge, one per call.
  testhost::RmTokenServer rmServer_;
  bool hungUp_ = false;
  BYTE callEnded_ = 0;  // the code with which the call ended under a step, 0 while it is up
  unsigned guestType_ = ix::kSessionTypeStreams;
  pgr_testhost::Mask mask_{};
  std::uint32_t features_ = 0, featuresEx_ = 0;
  // Remote control: the checker of what the Guest sends, made at the call's first
  // `expect rcinput`; the screen of the init info and the lock flags the Host last sent.
  std::unique_ptr<pgr_testhost::rc::GuestInputChecker> input_;
  std::uint16_t screenWidth_ = 0, screenHeight_ = 0;
  // Bitmap-mode screens: what the init records decide, and the scene being served.
  pgr_testhost::GuestInit guestInit_;
  std::uint32_t featuresEx2_ = 0, featuresEx3_ = 0;
  std::uint16_t cacheBlocks_ = 0;
  std::uint32_t hostBuild_ = 0;
  std::unique_ptr<pgr_testhost::screen::Framebuffer> fb_;
  std::unique_ptr<pgr_testhost::screen::Scene> scene_;
  std::unique_ptr<pgr_testhost::screen::BitmapEncoder> encoder_;
  int frame_ = 0;
  int knobs_ = 0;
  std::string chain_;  // the screen's settings as the transcript names them
  std::uint8_t hostLocks_ = 0;
  bool longPasswords_ = true;
  // The part played and the station's naming.
  std::string role_ = "host";
  BYTE gatewayAttribute_ = 0;
  bool nameNone_ = false;
  bool noCall_ = false;
  bool listenNone_ = false;
  // The login's checks, used up by the next answer.
  bool checkFailed_ = false;
  bool codeFailed_ = false;
  // Knobs of the login.
  bool twofactor_ = false;
  std::string twofactorCode_;
  std::uint16_t twofactorLength_ = 0, twofactorFlags_ = 1;
  bool ntlmAny_ = false, ntlmLoop_ = false;
  bool confirm_ = false;
  std::uint8_t confirmAnswer_ = 0;
  DWORD confirmDelayMs_ = 0;
  bool nextStepPending_ = false;
  std::uint32_t ntContext_ = 0;
  std::unique_ptr<pgr::test::ScopedNtlmUserFile> userFile_;
  std::unique_ptr<pgr::test::NtlmAcceptor> acceptor_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string scriptPath, home, transcript;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--script") scriptPath = argv[i + 1];
    else if (key == "--home") home = argv[i + 1];
    else if (key == "--transcript") transcript = argv[i + 1];
  }
  if (scriptPath.empty()) {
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
  if (!UseOwnFolders(home)) {
    Say("END failed: cannot make the folders below " + home);
    return kExitTransport;
  }
  if (!transcript.empty()) g_transcriptFile.open(transcript);
  Host host(script);
  return host.Run();
}
