// The test Host's line, its call and the knobs that bend them: opening the station, taking
// the call (and the next one), hanging up, dropping the line, stalling, and the `set` and
// `act` steps.

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host.h"
#include "input/guest_input_checker.h"
#include "lib/base/InteropConstants.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_config.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl_name_forms.h"
#include "support/ntlm_acceptor.h"
#include "support/test_proxy.h"

namespace ix = pgr::interop;

namespace pgr_testhost {

bool Host::Open() {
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
  // A real Host's random source was seeded long before a Guest calls. This one's seeding
  // ends a tenth of a second after the line opens, and the first call's answers wait for
  // it: READY only once a draw comes.
  BYTE seeded = 0;
  PrngGetBytes(&seeded, 1);
  Say("READY " + listen_->object + " " + address + ":" + std::to_string(port));
  // The file-transfer role takes its calls in its engine, not on the script's call.
  return listenNone_ || role_ == "files" || TakeCall();
}

// The test line of the transport test machinery on a descriptor of the test's socket
// pair: the test's end relays it and can keep a copy of every byte.
bool Host::OpenSocket() {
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
  return listenNone_ || role_ == "files" || TakeCall();
}

// `name none`: the station's placeholder name goes again, so no name search finds it.
// `set name zeropadded`: the station keeps only its name's zero-padded text form.
// `role gateway`: the station answers name finds with the gateway attribute.
//
// The key-exchange server takes the choice the Guest wants down to "None", so that every
// choice can be tested; `set minchoice` raises it. All of it is done before READY, so that
// a Guest that calls at once finds the LISTEN posted without delay.
bool Host::AfterOpen() {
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
    // `set name zeropadded`: only the text form stays, the zero-padded name a Host gives
    // itself, so that a Guest must find it by the name as typed.
    if (nameZeroPadded_ && !(text == pgr_test_line::Station::Name(name_))) {
      const WORD rc = QTL0DelName(pgr_test_line::Station::Name(name_), false);
      if (rc != 0) {
        Say("END failed: the blank-padded name did not go (code " + std::to_string(rc) + ")");
        return false;
      }
    }
  }
  if (role_ == "gateway") QtlRpcOwner()->flagByte = gatewayAttribute_;
  return true;
}

// `set kex choices=MASK`: the key-exchange server enables only the choices of MASK (bit c
// for choice c), so the Guest gets the one it asks for or a re-choice. `set kex off`: it
// enables none, so every key the Guest asks for is refused.
bool Host::LimitChoices() {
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

bool Host::TakeCall() {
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
  SayStationAddress();
  return true;
}

// The node the Guest found this Host by and called: every Host on one machine has its own,
// so a test of several can tell that each Guest called the Host it meant.
void Host::SayStationAddress() const {
  const std::array<BYTE, 6> node = station_.OwnNode();
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", node[0], node[1], node[2], node[3], node[4], node[5]);
  Say(std::string("NOTE station address ") + text);
}

// `call`: the next call on the same line (a gateway's or connection server's login is
// over; the Guest calls the Host behind it, or calls again). What the last call learnt
// goes with it.
int Host::NextCall(const Step& s) {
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

// Runs the knob set for the current step, if any: the exit code when it ends the script,
// else -1.
int Host::Knob() {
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

int Host::SetKnob(const Step& s) {
  if (s.object == "rm") return SetRm(s);
  const std::size_t at = Num(s, "step", 0);
  if (s.object == "timeout") timeoutMs_ = static_cast<DWORD>(Num(s, "ms", timeoutMs_));
  if (s.object == "hangup") hangupAt_ = at;
  if (s.object == "drop") dropAt_ = at;
  if (s.object == "stall") stallAt_ = at;
  if (s.object == "delay") delays_[at] = static_cast<DWORD>(Num(s, "ms", 0));
  if (s.object == "linger") linger_ = true;
  if (s.object == "compress") compressLevel_ = static_cast<BYTE>(Num(s, "level", compressLevel_));
  // `set damage seed=N permille=P`: from here on, P in 1000 of the records sent are damaged
  // after they were written (well framed and encrypted still); permille=0 stops it.
  if (s.object == "damage") {
    if (path_ == nullptr) {
      Line("set damage", "failed: no call to damage the records of");
      return kExitTransport;
    }
    const auto seed = static_cast<std::uint32_t>(Num(s, "seed", 1));
    const auto permille = static_cast<unsigned>(Num(s, "permille", 50));
    if (damage_ == nullptr) {
      damage_ = std::make_unique<RecordDamage>(seed, permille);
    } else {
      damage_->Change(seed, permille);
    }
    path_->SetDamage(damage_.get());
  }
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

int Host::Act(const Step& s) {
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

BYTE Host::HangUp() {
  if (hungUp_) return 0;
  hungUp_ = true;
  return pgr_testhost::HangUpPort(call_, timeoutMs_);
}

// Reads until the call ends; its code (kQtlRcPending after the time-out).
BYTE Host::WaitForFarEnd() {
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
void Host::Drop() {
  Line("drop", "the line is dropped without a hang-up");
  Say("END ran to the end");
  std::fflush(stdout);
  _exit(kExitDone);
}

// Never answers again; goes on only once the Guest has ended the call.
void Host::Stall() {
  Line("stall", "answering nothing more");
  BYTE rc;
  do rc = WaitForFarEnd();
  while (rc == kQtlRcPending);
  Line("stall", "the Guest ended the call (code " + std::to_string(rc) + ")");
}

}  // namespace pgr_testhost
