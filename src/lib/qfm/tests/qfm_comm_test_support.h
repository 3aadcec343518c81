#pragma once
// The transport opened in this process with the file-transfer service's name and a stand-in
// of its open procedure, and connection ends driven as the engine's owners drive them: the
// owner call-back only notes what completed and wakes an exec object, whose step does the
// work. A caller reaches the listener that the open procedure made through the station's
// own session (the local service) or through its own address.

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_derive.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/qtl/qtl_name_forms.h"
#include "support/test_wait.h"

namespace qfm_comm_test {

using Bytes = std::vector<BYTE>;

// One record as it came off the line.
struct Record {
  WORD command = 0;
  Bytes payload;
};

// One end of a connection: its comm object, an exec object that runs its steps, and what
// arrived.
class End {
 public:
  enum class Kind { kCaller, kListener };
  explicit End(Kind kind) : kind_(kind) {}
  ~End() { Stop(); }

  // Starts the end's exec object (before its comm object exists).
  void StartExec() { exec_ = QfmExecObjCreate(&End::Step, this, nullptr, 0); }

  bool Create(const char* peer, DWORD key = 0, DWORD flags = 0, BYTE compression = 0) {
    StartExec();
    return QfmCommCreate(&comm_, &End::Owner, peer, compression, key, this, flags);
  }

  // The owner call-back: what completed, then a wake.
  static void Owner(QfmCommObj* comm, QtlDcb* block) {
    auto* self = static_cast<End*>(comm->ownerArg);
    {
      std::lock_guard guard(self->lock_);
      self->events_.push_back(Event{block, block->command, QfmCommBlockRc(block)});
    }
    QfmExecObjWake(self->exec_);
  }

  static void Step(void* argument) { static_cast<End*>(argument)->RunStep(); }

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

  bool Ready() const { return ready_.load(); }
  BYTE Ended() const { return ended_.load(); }
  // The command whose completion ended the end.
  BYTE EndCommand() const { return endCommand_.load(); }
  QfmCommObj* comm() const { return comm_; }
  QfmCommObj** commField() { return &comm_; }

  // Waits until `count` records arrived; false after the limit (or when the end ended).
  bool WaitRecords(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return records_.size() >= count || ended_.load() != 0; }) &&
           records_.size() >= count;
  }
  bool WaitReady(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return ready_.load() || ended_.load() != 0; }) && ready_.load();
  }
  bool WaitEnded(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return ended_.load() != 0; });
  }
  std::vector<Record> Records() {
    std::lock_guard guard(lock_);
    return records_;
  }

  // Sends the records as batches (each record appended, then the batch sent), on the
  // end's own exec thread as an owner does.
  void Send(std::vector<Record> records, bool flush = true) {
    {
      std::lock_guard guard(lock_);
      outgoing_.push_back(Outgoing{std::move(records), flush});
      events_.push_back(Event{nullptr, 0, 0});
    }
    QfmExecObjWake(exec_);
  }
  // Results of CommObjAddSndBuffer for the records sent so far.
  std::vector<BYTE> AddResults() {
    std::lock_guard guard(lock_);
    return addResults_;
  }
  int SendsDone() const { return sendsDone_.load(); }

  // Closes the comm object from the end's own thread, then stops the exec object.
  void Stop() {
    if (exec_) {
      {
        std::lock_guard guard(lock_);
        closeAsked_ = true;
        events_.push_back(Event{nullptr, 0, 0});
      }
      QfmExecObjWake(exec_);
      pgr::test::WaitUntil([&] { return closed_.load(); }, std::chrono::seconds(10));
      QfmExecObjStop(exec_);
      exec_ = nullptr;
    } else if (comm_) {
      QfmCommClose(comm_);
    }
    comm_ = nullptr;
  }

  // Every record that arrives goes back to the peer.
  void SetEcho(bool on) { echo_ = on; }
  // Once its streams stand, the end sends one record before any has arrived; an ending
  // then closes its comm object, as an engine owner does.
  void SetSendFirst(bool on) { sendFirst_ = on; }

  // The open procedure's stand-in calls this for a listener it makes.
  void Listen() {
    StartExec();
    QfmCommCreate(&comm_, &End::Owner, nullptr, 0, 0, this, 0);
  }

 private:
  struct Event {
    QtlDcb* block = nullptr;
    BYTE command = 0;
    BYTE rc = 0;
  };
  struct Outgoing {
    std::vector<Record> records;
    bool flush = true;
  };

  void End_(BYTE code) {
    BYTE none = 0;
    if (ended_.compare_exchange_strong(none, code)) changed_.notify_all();
  }

  void Handle(const Event& e) {
    if (closeAsked_) {
      if (comm_) QfmCommClose(comm_);
      comm_ = nullptr;
      closed_.store(true);
      return;
    }
    if (!comm_) return;
    if (!e.block) {
      Outgoing out;
      {
        std::lock_guard guard(lock_);
        if (outgoing_.empty()) return;
        out = std::move(outgoing_.front());
        outgoing_.pop_front();
      }
      for (const Record& r : out.records) {
        const BYTE rc = CommObjAddSndBuffer(comm_, r.command, r.payload.data(), static_cast<WORD>(r.payload.size()));
        std::lock_guard guard(lock_);
        addResults_.push_back(rc);
      }
      if (out.flush) CommObjAddSndBuffer(comm_, 4, nullptr, 0);
      CommObjSendBuffer(comm_);
      return;
    }
    if (e.rc != 0) {
      endCommand_.store(e.command);
      End_(e.rc);
      if (sendFirst_) {
        QfmCommClose(comm_);
        comm_ = nullptr;
      }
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
          if (const BYTE code = QfmCommSetupStreams(c, kind_ == Kind::kListener); code != 0) End_(code);
          return;
        case kQtlCmdStreamAlloc:
          sendReady_ = true;
          break;
        default:
          sendsDone_.fetch_add(1);
          return;
      }
    } else if (e.block == &c->receive.dcb) {
      if (e.command == kQtlCmdStreamAlloc) {
        receiveReady_ = true;
        QfmCommReceive(c);
      } else if (e.command == kQtlCmdReceive) {
        // Read in memory form with the end's own table, as an owner reads it.
        const QfmWireRecord* decoded = QfmCommDecodeReceived(c);
        if (!decoded) {
          End_(kQfmCommError);
          return;
        }
        Record r;
        r.command = decoded->command;
        r.payload.assign(decoded->payload, decoded->payload + decoded->length);
        QfmCommReceive(c);
        if (echo_ && r.command != 4) {
          CommObjAddSndBuffer(c, r.command, r.payload.data(), static_cast<WORD>(r.payload.size()));
          CommObjAddSndBuffer(c, 4, nullptr, 0);
          CommObjSendBuffer(c);
        }
        std::lock_guard guard(lock_);
        if (r.command != 4) records_.push_back(std::move(r));
        changed_.notify_all();
        return;
      }
    }
    if (sendReady_ && receiveReady_ && !ready_.exchange(true)) {
      if (sendFirst_) {
        const BYTE first[100] = {1, 2, 3};
        CommObjAddSndBuffer(c, 66, first, sizeof first);
        CommObjAddSndBuffer(c, 4, nullptr, 0);
        CommObjSendBuffer(c);
      }
      std::lock_guard guard(lock_);
      changed_.notify_all();
    }
  }

  Kind kind_;
  bool echo_ = false;
  bool sendFirst_ = false;
  QfmCommObj* comm_ = nullptr;
  QfmExecObj* exec_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  std::deque<Outgoing> outgoing_;
  std::vector<Record> records_;
  std::vector<BYTE> addResults_;
  bool sendReady_ = false, receiveReady_ = false;
  bool closeAsked_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<bool> ready_{false};
  std::atomic<BYTE> ended_{0};
  std::atomic<BYTE> endCommand_{0};
  std::atomic<int> sendsDone_{0};
};

// How the open procedure's stand-in answers.
enum class Grant { kAsAsked, kNever, kOldPeer, kSilent };

// The transport with the service: the name added and the open procedure registered; each
// open answered makes a listening end.
class Service {
 public:
  static Service*& Current() {
    static Service* current = nullptr;
    return current;
  }

  bool Open(const char* stationName) {
    QtlTransportOwner owner;
    QtlName name;
    QtlTextToName(&name, stationName);
    owner.stationName = &name;
    if (!QtlTransportOpen(owner)) return false;
    open_ = true;
    return Bind();
  }

  // On a transport opened by somebody else: the name and the open procedure.
  bool Bind() {
    QtlDcb add{};
    add.command = kQtlCmdAddName;
    QfmServiceName(add.name);
    // Every station of the engine has the name: it is never checked on the network.
    add.length = kQtlAddNameGroup;
    QTL2c(&add);
    if (QtlWaitCommandDone(&add) != 0) return false;
    QtlRpcPrepareServer(&server_, kQtlCmdExecuteProc, kQfmServiceClass, kQtlTimerOff, &Service::Serve);
    QTL2c(&server_);
    Current() = this;
    bound_ = true;
    return true;
  }

  void Close() {
    for (auto& l : listeners_) l->Stop();
    listeners_.clear();
    // On a transport that stays, the procedure goes (a second EXECUTE PROC of its block
    // removes it).
    if (bound_ && !open_) QTL2c(&server_);
    if (open_) QtlTransportClose();
    open_ = false;
    bound_ = false;
    Current() = nullptr;
  }

  static void Serve(QtlDcb* block) {
    Service* self = Current();
    auto* packet = static_cast<BYTE*>(block->data);
    if (!self || !packet || block->length < kQfmOpenRequestBytes || packet[kQtlRpcServiceLowAt] != kQfmOpOpen) {
      block->length = 0;
      return;
    }
    if (self->grant == Grant::kSilent) {
      block->length = 0;
      return;
    }
    QfmOpenParams asked;
    std::memcpy(&asked, packet + kQfmRpcParamsAt, sizeof asked);
    QfmOpenParams answer;
    answer.major = answer.minor = 1;
    if (self->grant == Grant::kOldPeer) {
      answer.major = 0;
      answer.minor = 1;
      answer.flags = 1;
    } else if (self->grant == Grant::kAsAsked && (asked.flags & kQfmOpenEncrypt)) {
      answer.flags = 1;
    }
    std::memcpy(packet + kQfmRpcParamsAt, &answer, sizeof answer);
    auto end = std::make_unique<End>(End::Kind::kListener);
    end->SetEcho(self->echo);
    end->SetSendFirst(self->sendFirst);
    end->Listen();
    // The serving side keeps both parameter blocks, as the engine's open procedure does.
    if (QfmCommObj* comm = end->comm()) {
      comm->peerParams = asked;
      comm->ownParams = answer;
      // An older service sets the bit but encrypts nothing.
      if (self->grant == Grant::kOldPeer) comm->ownParams.flags = 0;
    }
    std::lock_guard guard(self->lock_);
    self->listeners_.push_back(std::move(end));
  }

  // The listener made for the n-th open (null until then).
  End* Listener(std::size_t n) {
    std::lock_guard guard(lock_);
    return n < listeners_.size() ? listeners_[n].get() : nullptr;
  }
  std::size_t Listeners() {
    std::lock_guard guard(lock_);
    return listeners_.size();
  }
  void DropListeners() {
    std::vector<std::unique_ptr<End>> gone;
    {
      std::lock_guard guard(lock_);
      gone.swap(listeners_);
    }
    gone.clear();
  }

  std::atomic<Grant> grant{Grant::kAsAsked};
  // Listeners send every record back.
  bool echo = false;
  // Listeners send a record before their caller's first one.
  bool sendFirst = false;

 private:
  bool open_ = false;
  bool bound_ = false;
  QtlDcb server_{};
  std::mutex lock_;
  std::vector<std::unique_ptr<End>> listeners_;
};

// A key family with the far station (station 2) for the tests' purpose, as a session's key
// exchange gives one: the family a caller that must encrypt starts its comm object with.
// 0 when the key exchange gave none. (A template, so that this header needs no station.)
template <class StationT>
DWORD FarKeyFamily(StationT& station) {
  BYTE purpose[kQelPurposeBytes] = {};
  QelPurposeDispatch(purpose, 1, 6, "QFM TESTS");
  DWORD family = 0;
  BYTE choice = 0;
  return station.GetKey(2, kQelAlgHigh, purpose, &family, &choice) == 0 ? family : 0;
}

// The threads of this process.
inline int ProcessThreads() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

// Records whose payload the coders carry as it stands (a job start, data blocks, literal
// data), so that random payloads of any length are records.
inline WORD RawCommand(std::size_t n) {
  static constexpr WORD kRaw[] = {33, 66, 70};
  return kRaw[n % 3];
}

// An in-memory record of a layout.
template <class Layout>
Record LayoutRecord(WORD command, const Layout& layout) {
  Record r;
  r.command = command;
  r.payload.resize(sizeof layout);
  std::memcpy(r.payload.data(), &layout, sizeof layout);
  return r;
}

inline Record MakeRecord(WORD command, std::size_t length, std::uint32_t seed) {
  Record r;
  r.command = command;
  r.payload.resize(length);
  std::uint32_t x = seed * 2654435761u + 1;
  for (BYTE& b : r.payload) {
    x = x * 1103515245u + 12345u;
    b = static_cast<BYTE>(x >> 16);
  }
  return r;
}

}  // namespace qfm_comm_test
