#include "qfmbench_engine.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/qel/qel_config.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_handles.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl3_stream.h"
#include "peer_process.h"
#include "qfmbench_ends.h"
#include "station.h"
#include "support/test_proxy.h"

namespace qfmbench {

namespace {

using Clock = std::chrono::steady_clock;

// The record bytes the senders cycle through: seeded, so no coder shrinks them.
const std::vector<unsigned char>& RecordBytes() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(1 << 20);
    FillSeeded(7, 0, b.data(), b.size());
    return b;
  }();
  return bytes;
}

// One end of a benchmark connection, driven as the engine's owners drive theirs: the owner
// call-back notes what completed and wakes the end's exec object, whose step does the work.
// What arrives is counted, not kept.
class StreamEnd {
 public:
  explicit StreamEnd(bool listener) : listener_(listener) {}
  ~StreamEnd() { Stop(); }

  bool Create(const char* peer, DWORD key, DWORD flags, BYTE compression) {
    compression_ = compression;
    exec_ = QfmExecObjCreate(&StreamEnd::Step, this, nullptr, 0);
    return exec_ && QfmCommCreate(&comm_, &StreamEnd::Owner, peer, compression, key, this, flags);
  }
  void Listen(BYTE compression) {
    compression_ = compression;
    exec_ = QfmExecObjCreate(&StreamEnd::Step, this, nullptr, 0);
    if (exec_) QfmCommCreate(&comm_, &StreamEnd::Owner, nullptr, compression, 0, this, 0);
  }

  // A send that completed well needs no step: only a failed one or another block wakes it.
  static void Owner(QfmCommObj* comm, QtlDcb* block) {
    auto* self = static_cast<StreamEnd*>(comm->ownerArg);
    const BYTE rc = QfmCommBlockRc(block);
    const bool sent = block == &comm->send.dcb &&
                      (block->command == kQtlCmdSend || block->command == kQtlCmdStreamSend);
    if (sent && rc == 0) return;
    {
      std::lock_guard guard(self->lock_);
      self->events_.push_back(Event{block, block->command, rc});
    }
    QfmExecObjWake(self->exec_);
  }

  static void Step(void* argument) { static_cast<StreamEnd*>(argument)->RunStep(); }

  bool WaitReady(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, limit, [&] { return ready_ || ended_ != 0; });
    return ready_ && ended_ == 0;
  }
  BYTE Ended() {
    std::lock_guard guard(lock_);
    return ended_;
  }
  QfmCommObj* comm() const { return comm_; }

  // Starts counting afresh for a transfer of `bytes`.
  void Expect(std::uint64_t bytes) {
    std::lock_guard guard(lock_);
    expected_ = bytes;
    got_ = 0;
    done_ = false;
  }
  // Waits for record 67; false when it did not come (or the bytes before it were short).
  bool WaitDone(std::chrono::milliseconds limit, double* seconds) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, limit, [&] { return done_ || ended_ != 0; });
    *seconds = std::chrono::duration<double>(last_ - first_).count();
    return done_ && got_ == expected_;
  }

  // Sends `bytes` in records 66 of `recordBytes`, each as a batch of its own, then record 67
  // and a flush; on the end's own exec thread, as a session's step sends. Returns once the
  // last batch is submitted.
  bool Pump(std::uint64_t bytes, unsigned recordBytes) {
    {
      std::lock_guard guard(lock_);
      pumpBytes_ = bytes;
      pumpRecord_ = recordBytes;
      pumped_ = false;
      events_.push_back(Event{nullptr, kPump, 0});
    }
    QfmExecObjWake(exec_);
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, std::chrono::minutes(10), [&] { return pumped_ || ended_ != 0; });
    return pumped_ && ended_ == 0;
  }

  // Closes the comm object from the end's own thread, then stops the exec object.
  void Stop() {
    if (!exec_) return;
    {
      std::lock_guard guard(lock_);
      events_.push_back(Event{nullptr, kClose, 0});
    }
    QfmExecObjWake(exec_);
    {
      std::unique_lock guard(lock_);
      changed_.wait_for(guard, std::chrono::seconds(10), [&] { return closed_; });
    }
    QfmExecObjStop(exec_);
    exec_ = nullptr;
  }

 private:
  static constexpr BYTE kJobRole = 3;
  static constexpr BYTE kPump = 1;
  static constexpr BYTE kClose = 2;

  struct Event {
    QtlDcb* block = nullptr;
    BYTE command = 0;
    BYTE rc = 0;
  };

  void RunStep() {
    for (;;) {
      Event e;
      {
        std::lock_guard guard(lock_);
        if (events_.empty()) return;
        e = events_.front();
        events_.pop_front();
      }
      Handle(e);
    }
  }

  void EndWith(BYTE code) {
    std::lock_guard guard(lock_);
    if (ended_ == 0) ended_ = code;
    changed_.notify_all();
  }

  void RunPump() {
    const std::vector<unsigned char>& data = RecordBytes();
    std::uint64_t sent = 0;
    std::size_t at = 0;
    while (sent < pumpBytes_ && !comm_->sendFailed) {
      const WORD n = static_cast<WORD>(std::min<std::uint64_t>(pumpRecord_, pumpBytes_ - sent));
      if (at + n > data.size()) at = 0;
      if (CommObjAddSndBuffer(comm_, kQfmCmdData, data.data() + at, n) != 0) return;
      CommObjSendBuffer(comm_);
      sent += n;
      at += n;
    }
    QfmRecWord end;
    if (CommObjAddSndBuffer(comm_, kQfmCmdEndOfFile, &end, sizeof end) != 0 ||
        CommObjAddSndBuffer(comm_, 4, nullptr, 0) != 0)
      return;
    CommObjSendBuffer(comm_);
    std::lock_guard guard(lock_);
    pumped_ = true;
    changed_.notify_all();
  }

  void Handle(const Event& e) {
    if (!e.block && e.command == kClose) {
      if (comm_) QfmCommClose(comm_);
      comm_ = nullptr;
      std::lock_guard guard(lock_);
      closed_ = true;
      changed_.notify_all();
      return;
    }
    if (!comm_) return;
    if (!e.block) {
      if (e.command == kPump) RunPump();
      return;
    }
    if (e.rc != 0) {
      EndWith(e.rc);
      return;
    }
    QfmCommObj* c = comm_;
    if (e.block == &c->send.dcb) {
      switch (e.command) {
        case kQtlCmdCallRemoteProc:
          QfmCommCall(c);
          return;
        case kQtlCmdCall:
        case kQtlCmdListenSpecific:
          QfmCommSetStreamOptions(c);
          if (const BYTE code = QfmCommSetupStreams(c, listener_); code != 0) EndWith(code);
          return;
        case kQtlCmdStreamAlloc:
          sendReady_ = true;
          break;
        default:
          return;
      }
    } else if (e.block == &c->receive.dcb) {
      if (e.command == kQtlCmdStreamAlloc) {
        receiveReady_ = true;
        QfmCommReceive(c);
      } else if (e.command == kQtlCmdReceive) {
        const QfmWireRecord* record = QfmCommDecodeReceived(c);
        if (!record) {
          EndWith(kQfmCommError);
          return;
        }
        const WORD command = record->command;
        const WORD length = record->length;
        QfmCommReceive(c);
        if (command == kQfmCmdSessionStart) {
          // The serving side answers the session start as a serving engine does (it wants
          // no compression of its own), and sends nothing before it.
          if (listener_) {
            QfmRecSessionStart answer;
            answer.version = 256;
            answer.platform = 3;
            answer.role = kJobRole;
            answer.capabilities = 0x3401;
            answer.three = 3;
            if (CommObjAddSndBuffer(c, kQfmCmdSessionStart, &answer, sizeof answer) != 0 ||
                CommObjAddSndBuffer(c, 4, nullptr, 0) != 0) {
              EndWith(kQfmCommError);
              return;
            }
            CommObjSendBuffer(c);
          }
          std::lock_guard guard(lock_);
          started_ = true;
          ready_ = sendReady_ && receiveReady_;
          changed_.notify_all();
          return;
        }
        std::lock_guard guard(lock_);
        if (command == kQfmCmdData) {
          if (got_ == 0) first_ = Clock::now();
          got_ += length;
        } else if (command == kQfmCmdEndOfFile) {
          last_ = Clock::now();
          done_ = true;
          changed_.notify_all();
        }
        return;
      }
    }
    if (!sendReady_ || !receiveReady_) return;
    // With both streams up the caller starts the session as a job does; either end is
    // ready once the session start has crossed.
    if (!listener_ && !startSent_) {
      startSent_ = true;
      QfmCommSendStart(c, kJobRole, compression_);
    }
    std::lock_guard guard(lock_);
    ready_ = started_;
    changed_.notify_all();
  }

  bool listener_;
  QfmCommObj* comm_ = nullptr;
  QfmExecObj* exec_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  BYTE compression_ = 0;
  bool sendReady_ = false, receiveReady_ = false;
  bool startSent_ = false, started_ = false;
  bool ready_ = false, closed_ = false;
  BYTE ended_ = 0;
  // Receiving.
  std::uint64_t expected_ = 0, got_ = 0;
  bool done_ = false;
  Clock::time_point first_{}, last_{};
  // Sending.
  std::uint64_t pumpBytes_ = 0;
  unsigned pumpRecord_ = kDataRecordBytes;
  bool pumped_ = false;
};

// The Host's stand-in of the service's open procedure: grants encryption when asked and
// makes a listening end for each open, with the compression the benchmark gives.
class StreamService {
 public:
  static StreamService*& Current() {
    static StreamService* current = nullptr;
    return current;
  }

  bool Bind(BYTE compression) {
    compression_ = compression;
    QtlDcb add{};
    add.command = kQtlCmdAddName;
    QfmServiceName(add.name);
    add.length = kQtlAddNameGroup;
    QTL2c(&add);
    if (QtlWaitCommandDone(&add) != 0) return false;
    QtlRpcPrepareServer(&server_, kQtlCmdExecuteProc, kQfmServiceClass, kQtlTimerOff, &StreamService::Serve);
    Current() = this;
    QTL2c(&server_);
    return true;
  }

  void Close() {
    std::vector<std::unique_ptr<StreamEnd>> gone;
    {
      std::lock_guard guard(lock_);
      gone.swap(listeners_);
    }
    gone.clear();
    Current() = nullptr;
  }

  // The newest listener, once its streams are up (null after the limit).
  StreamEnd* WaitListener(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      StreamEnd* end = nullptr;
      {
        std::lock_guard guard(lock_);
        if (!listeners_.empty()) end = listeners_.back().get();
      }
      if (end) return end->WaitReady(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))
                          ? end
                          : nullptr;
      if (Clock::now() >= deadline) return nullptr;
      std::unique_lock guard(lock_);
      added_.wait_until(guard, deadline);
    }
  }

 private:
  static void Serve(QtlDcb* block) {
    StreamService* self = Current();
    auto* packet = static_cast<BYTE*>(block->data);
    if (!self || !packet || block->length < kQfmOpenRequestBytes || packet[kQtlRpcServiceLowAt] != kQfmOpOpen) {
      block->length = 0;
      return;
    }
    QfmOpenParams asked;
    std::memcpy(&asked, packet + kQfmRpcParamsAt, sizeof asked);
    QfmOpenParams answer;
    answer.major = answer.minor = 1;
    answer.flags = asked.flags & kQfmOpenEncrypt;
    std::memcpy(packet + kQfmRpcParamsAt, &answer, sizeof answer);
    auto end = std::make_unique<StreamEnd>(true);
    end->Listen(self->compression_);
    if (QfmCommObj* comm = end->comm()) {
      comm->peerParams = asked;
      comm->ownParams = answer;
    }
    std::lock_guard guard(self->lock_);
    self->listeners_.push_back(std::move(end));
    self->added_.notify_all();
  }

  BYTE compression_ = 0;
  QtlDcb server_{};
  std::mutex lock_;
  std::condition_variable added_;
  std::vector<std::unique_ptr<StreamEnd>> listeners_;
};

// The byte-stream commands both ends obey; false for another command.
//   expect BYTES -> "ok"; wait -> "done SECONDS" | "failed"; pump BYTES RECORD -> "pumped"
bool StreamCommand(StreamEnd* end, const std::string& command, std::istringstream& in) {
  if (command == "expect") {
    unsigned long long bytes = 0;
    in >> bytes;
    end->Expect(bytes);
    Answer("ok");
  } else if (command == "wait") {
    double seconds = 0;
    const bool ok = end->WaitDone(std::chrono::minutes(10), &seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%s %.6f", ok ? "done" : "failed", seconds);
    Answer(text);
  } else if (command == "pump") {
    unsigned long long bytes = 0;
    unsigned record = kDataRecordBytes;
    in >> bytes >> record;
    Answer(end->Pump(bytes, record) ? "pumped" : "failed " + std::to_string(end->Ended()));
  } else {
    return false;
  }
  return true;
}

// Opens the end's station and its service, and says "ready"; false (having said why) when
// either does not come up.
bool OpenEnd(bool host, WORD port, BYTE compression, pgr_test_line::Station& station, StreamService& service) {
  if (!OpenStation(host, port, station)) return false;
  if (!service.Bind(compression)) {
    Answer("error the service did not start");
    return false;
  }
  Answer("ready");
  return true;
}

// The Host: listens on its line, serves opens with stream ends, and obeys the driver.
int HostRole(WORD port, BYTE compression) {
  pgr_test_line::Station station;
  StreamService service;
  if (!OpenEnd(true, port, compression, station, service)) return 1;
  StreamEnd* end = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "node") {
      Answer("node " + NodeHex(station));
    } else if (command == "accept") {
      end = service.WaitListener(std::chrono::seconds(30));
      Answer(end ? "accepted" : "failed");
    } else if (end && StreamCommand(end, command, in)) {
    } else if (command == "quit") {
      break;
    } else {
      Answer("error " + line);
    }
  }
  service.Close();
  station.Close();
  return 0;
}

// The Guest: calls the Host's line, then the service over it, and obeys the driver.
int GuestRole(WORD port, BYTE compression, bool encrypted) {
  pgr_test_line::Station station;
  // The engine is the same at both ends: calls go from the service's name, which every
  // station of the engine has.
  StreamService service;
  if (!OpenEnd(false, port, compression, station, service)) return 1;
  std::unique_ptr<StreamEnd> end;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "connect") {
      std::string peer;
      in >> peer;
      DWORD family = 0;
      if (encrypted) {
        if (const WORD rc = SessionKey(station, &family); rc != 0) {
          Answer("failed key " + std::to_string(rc));
          continue;
        }
      }
      end = std::make_unique<StreamEnd>(false);
      const bool made = end->Create(peer.c_str(), family, encrypted ? kQfmCommRequireCrypt : 0, compression);
      if (!made || !end->WaitReady(std::chrono::seconds(30))) {
        Answer("failed " + std::to_string(end->Ended()));
        continue;
      }
      const QfmCommObj* comm = end->comm();
      Answer(std::string("connected ") + (comm->cryptStreams ? SuiteOf(comm->keyHandle.load()) : "none"));
    } else if (end && StreamCommand(end.get(), command, in)) {
    } else if (command == "quit") {
      break;
    } else {
      Answer("error " + line);
    }
  }
  end.reset();
  service.Close();
  station.Close();
  return 0;
}

}  // namespace

void Answer(const std::string& text) { std::cout << text << std::endl; }

bool OpenStation(bool host, std::uint16_t port, pgr_test_line::Station& station) {
  pgr_test_line::StationOptions options;
  options.real = pgr_test_line::RealLine::kTcp;
  if (host) {
    options.ownPort = port;
    options.id = 2;
  } else {
    options.callLine = true;
    options.peerAddress = "127.0.0.1";
    options.peerPort = port;
    options.id = 1;
  }
  std::string error;
  if (!station.Open(options, &error)) {
    Answer("error " + error);
    return false;
  }
  return true;
}

std::string NodeHex(const pgr_test_line::Station& station) {
  std::string hex;
  char two[3];
  for (BYTE b : station.OwnNode()) {
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

std::uint16_t SessionKey(pgr_test_line::Station& station, std::uint32_t* handle) {
  BYTE purpose[kQelPurposeBytes] = {};
  QelPurposeDispatch(purpose, 1, 6, "QFM BENCH");
  BYTE choice = 0;
  DWORD family = 0;
  const WORD rc = station.GetKey(2, kQelDefaultMinAlgChoice, purpose, &family, &choice);
  *handle = family;
  return rc;
}

std::string SuiteOf(std::uint32_t handle) {
  BYTE suite = 0;
  QelKxLock();
  if (const QEL2CHandle* h = QEL2CFindHandle(handle); h && h->keyPair) suite = h->keyPair->send.suite;
  QelKxUnlock();
  if (suite == 6) return "AES-128-CBC + HMAC-SHA-1";
  if (suite == 0) return "none";
  return "AES-256-CBC + HMAC-SHA-256 (suite " + std::to_string(suite) + ")";
}

bool StartEnds(const EngineRun& run, const char* roles, pgr_test_line::PeerProcess& guest,
               pgr_test_line::PeerProcess& host, std::string* peer) {
  const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  const std::string level = std::to_string(run.compression);
  const std::string prefix = std::string("engine-") + roles;
  std::string error;
  if (!host.Start(run.self, -1, {"--role", prefix + "host", "--port", std::to_string(port), "--level", level},
                  &error) ||
      !guest.Start(run.self, -1,
                   {"--role", prefix + "guest", "--port", std::to_string(port), "--level", level, "--crypt",
                    run.encrypted ? "1" : "0"},
                   &error)) {
    std::fprintf(stderr, "engine ends: %s\n", error.c_str());
    return false;
  }
  // The Host's line has its node once the Guest's line has called it: net 1, as the
  // station's lines are.
  const std::string node = host.Command("node");
  if (node.size() != 17 || node == "node 000000000000") {
    std::fprintf(stderr, "engine ends: the Host's line has no node (%s)\n", node.c_str());
    return false;
  }
  *peer = "0qtl01" + node.substr(5);
  return true;
}

void FinishPair(pgr_test_line::PeerProcess& guest, pgr_test_line::PeerProcess& host, RunFigure* figure) {
  figure->guestRssKiB = PeakRssKiB(guest.Pid());
  figure->hostRssKiB = PeakRssKiB(host.Pid());
  guest.Command("quit", 0);
  guest.Finish();
  host.Command("quit", 0);
  host.Finish();
}

RunFigure CommStreamRun(const EngineRun& run, bool guestSends, std::string* cipher) {
  RunFigure figure;
  pgr_test_line::PeerProcess guest, host;
  std::string peer;
  if (!StartEnds(run, "", guest, host, &peer)) return figure;
  host.Command("accept", 0);
  const std::string connected = guest.Command("connect " + peer, 60000);
  const std::string accepted = host.ReadLine(60000);
  if (connected.rfind("connected ", 0) != 0 || accepted != "accepted") {
    std::fprintf(stderr, "engine connection: Guest \"%s\", Host \"%s\"\n", connected.c_str(), accepted.c_str());
    return figure;
  }
  if (cipher) *cipher = connected.substr(10);
  pgr_test_line::PeerProcess& sender = guestSends ? guest : host;
  pgr_test_line::PeerProcess& receiver = guestSends ? host : guest;
  if (receiver.Command("expect " + std::to_string(run.bytes)) != "ok") return figure;
  const std::string pumped =
      sender.Command("pump " + std::to_string(run.bytes) + " " + std::to_string(run.recordBytes), 600000);
  const std::string done = receiver.Command("wait", 600000);
  double seconds = 0;
  if (pumped == "pumped" && std::sscanf(done.c_str(), "done %lf", &seconds) == 1 && seconds > 0) {
    figure.ok = true;
    figure.seconds = seconds;
  } else {
    std::fprintf(stderr, "byte stream: sender \"%s\", receiver \"%s\"\n", pumped.c_str(), done.c_str());
  }
  FinishPair(guest, host, &figure);
  return figure;
}

int RunEngineRole(int argc, char** argv) {
  std::string role;
  WORD port = 0;
  BYTE level = 0;
  bool encrypted = false;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--role") == 0) role = argv[i + 1];
    if (std::strcmp(argv[i], "--port") == 0) port = static_cast<WORD>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--level") == 0) level = static_cast<BYTE>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--crypt") == 0) encrypted = std::atoi(argv[i + 1]) != 0;
  }
  if (role == "engine-host") return HostRole(port, level);
  if (role == "engine-guest") return GuestRole(port, level, encrypted);
  if (role == "engine-copy-host") return CopyHostRole(port);
  if (role == "engine-copy-guest") return CopyGuestRole(port, level, encrypted);
  Answer("error unknown role " + role);
  return 2;
}

}  // namespace qfmbench
