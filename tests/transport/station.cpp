#include "station.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <list>
#include <map>
#include <thread>

#include "lib/base/os_ini.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_q1.h"
#include "test_line_core.h"

namespace pgr_test_line {

namespace {

using Clock = std::chrono::steady_clock;

// A command block with the station's bookkeeping; the block comes first so the post
// routine finds its operation from the block.
struct Op {
  QtlDcb dcb{};
  struct Station::Impl* owner = nullptr;
  std::vector<BYTE> buffer;
  DWORD index = 0;  // record number (sends) or receive number
  bool done = false;
  BYTE code = 0;
  DWORD submits = 0;
  DWORD posts = 0;
};
static_assert(offsetof(Op, dcb) == 0);

void MakeNode(BYTE id, BYTE* node) {
  const BYTE n[6] = {0x02, 0x51, 0x54, 0x4C, 0x00, id};
  std::memcpy(node, n, 6);
}

void MakeLineAddress(BYTE id, BYTE (&address)[kQtlLineAddressSize]) {
  std::memset(address, 0, sizeof address);
  address[0] = 1;  // a local-socket family mark, so the bytes are not all zero
  address[2] = id;
  address[kQtlSockAddrSize] = id;  // the tunnel-id part (stream lines compare it)
}

}  // namespace

void FillRecord(DWORD index, BYTE* data, WORD length) {
  DWORD x = index * 2654435761u + 1;
  for (WORD i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<BYTE>(x >> 16);
  }
  if (length >= 4) std::memcpy(data, &index, 4);
}

bool CheckRecord(DWORD index, const BYTE* data, WORD length) {
  std::vector<BYTE> want(length);
  FillRecord(index, want.data(), length);
  return std::memcmp(want.data(), data, length) == 0;
}

struct Station::Impl {
  StationOptions options;
  TransportLineCore core;
  Q0Cb line{};
  QtlProtocolRecord table[kQtlProtocolCount];
  QtlTransportParams* params = nullptr;
  bool open = false;

  std::mutex lock;
  std::condition_variable changed;
  std::list<Op> ops;
  DWORD extraCompletions = 0;  // freed only after the transport closed: the engine may hold blocks

  // Receiving.
  QtlPort* rxPort = nullptr;
  WORD rxCapacity = 0;
  bool rxCheck = false;
  bool rxEcho = false;
  bool rxStop = true;
  DWORD rxNext = 0;       // index of the next record expected
  DWORD rxSubmitted = 0;  // index the next RECEIVE block takes
  DWORD rxCount = 0;
  DWORD rxBad = 0;
  BYTE rxEndCode = 0;
  DWORD echoNext = 0;
  std::deque<Op*> rxDone;
  std::thread rxThread;

  Op* NewOp(BYTE command) {
    std::lock_guard guard(lock);
    Op& op = ops.emplace_back();
    op.owner = this;
    op.dcb.command = command;
    op.dcb.postRoutine = &Impl::Posted;
    return &op;
  }

  static void Posted(QtlDcb* block) {
    Op* op = reinterpret_cast<Op*>(block);
    Impl* self = op->owner;
    std::lock_guard guard(self->lock);
    if (++op->posts > op->submits) ++self->extraCompletions;
    op->done = true;
    op->code = block->retCode;
    if (block->command == kQtlCmdReceive && !self->rxStop) self->rxDone.push_back(op);
    self->changed.notify_all();
  }

  void Submit(Op* op) {
    {
      std::lock_guard guard(lock);
      op->done = false;
      op->code = kQtlRcPending;
      ++op->submits;
    }
    QTL2c(&op->dcb);
  }

  BYTE Wait(Op* op, DWORD timeoutMs) {
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [op] { return op->done; }))
      return kQtlRcPending;
    return op->code;
  }

  void SubmitReceive(Op* op) {
    {
      std::lock_guard guard(lock);
      op->index = rxSubmitted++;
    }
    op->dcb.data = op->buffer.data();
    op->dcb.length = rxCapacity;
    std::memset(op->dcb.work, 0, sizeof op->dcb.work);
    op->dcb.port = rxPort;
    Submit(op);
  }

  // Receives run on their own thread: a post routine must not wait for anything. Records
  // fill the RECEIVE blocks in the order the blocks were posted, but their post routines
  // may run in another order (a completion gives the reservation up around its post
  // routine), so records are taken in the order of their blocks.
  void ReceiveLoop() {
    std::map<DWORD, Op*> ready;
    for (;;) {
      {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return rxStop || !rxDone.empty(); });
        if (rxStop) return;
        while (!rxDone.empty()) {
          ready[rxDone.front()->index] = rxDone.front();
          rxDone.pop_front();
        }
      }
      // Completions may be posted out of order: take them in the order the receives were
      // submitted, so records that came before an end are counted before the end is.
      for (auto it = ready.find(rxNext); it != ready.end(); it = ready.find(rxNext)) {
        Op* op = it->second;
        if (op->code != 0) {
          std::lock_guard guard(lock);
          rxEndCode = op->code;
          rxStop = true;
          changed.notify_all();
          return;
        }
        ready.erase(it);
        const WORD length = op->dcb.length;
        const bool good = !rxCheck || CheckRecord(rxNext, op->buffer.data(), length);
        if (rxEcho) {
          Op* echo = NewOp(kQtlCmdSend);
          echo->buffer.assign(op->buffer.begin(), op->buffer.begin() + length);
          echo->dcb.data = echo->buffer.data();
          echo->dcb.length = length;
          echo->dcb.port = rxPort;
          Submit(echo);
        }
        // The block goes back before the record is counted: a test that has seen the count
        // knows every receive it will look at is posted.
        {
          std::lock_guard guard(lock);
          ++rxNext;
        }
        SubmitReceive(op);
        {
          std::lock_guard guard(lock);
          ++rxCount;
          if (!good) ++rxBad;
          changed.notify_all();
        }
      }
    }
  }
};

Station::Station() : impl_(std::make_unique<Impl>()) {}

Station::~Station() { Close(); }

QtlName Station::Name(const std::string& text) {
  QtlName name;
  std::memset(name.b, ' ', sizeof name.b);
  std::memcpy(name.b, text.data(), std::min(text.size(), sizeof name.b));
  return name;
}

bool Station::Open(const StationOptions& options, std::string* error) {
  Impl& s = *impl_;
  s.options = options;
  const BYTE protocol = options.form == TestLineForm::kDatagram ? kQtlProtocolUdp : kQtlProtocolTcp;

  // PGR_STATION_TRACE=<prefix> copies each station's trace to <prefix>.<id>, for finding
  // out why a two-process run went wrong.
  if (const char* trace = std::getenv("PGR_STATION_TRACE")) {
    s.options.settings.emplace_back("LogToFile", "1");
    s.options.settings.emplace_back("LogFile", std::string(trace) + "." + std::to_string(options.id));
  }
  if (!s.options.settings.empty()) {
    const char* home = std::getenv("HOME");
    std::string path = std::string(home ? home : "/tmp") + "/station" +
                       std::to_string(options.id) + ".ini";
    std::ofstream ini(path);
    ini << "[QTL]\n";
    for (const auto& [key, value] : s.options.settings) ini << key << '=' << value << '\n';
    ini.close();
    OsIniSetPathA(path.c_str());
  }

  std::memcpy(s.table, QtlDefaultProtocolTable(), sizeof s.table);
  s.table[protocol].present = 1;
  s.table[protocol].entries = SocketRelayEntries(options.form);
  QtlSetProtocolTable(s.table);

  relay_ = std::make_unique<SocketRelay>(options.form, options.fd, &s.core, options.plan);

  QtlTransportOwner owner;
  owner.protocolRequests[protocol] = 1;
  const QtlName stationName =
      Name(options.name.empty() ? "STATION" + std::to_string(options.id) : options.name);
  owner.stationName = &stationName;
  s.params = QtlTransportOpen(owner);
  if (s.params == nullptr) {
    *error = "the transport did not open";
    return false;
  }
  s.open = true;

  TestLineCore::OpenInfo info;
  info.maxSendPacket = options.maxPacket;
  info.maxRecvPacket = options.maxPacket;
  info.extHeader = true;
  MakeNode(options.id, info.ownNode);
  BYTE far[kQtlLineAddressSize];
  MakeLineAddress(static_cast<BYTE>(3 - options.id), far);
  s.line.protocol = protocol;
  s.line.sendQueueSize = 1 << 20;
  // The owner of a line makes its send queue (slaves get theirs from the line layer).
  if (!QtlPacketQueueCreate(&s.line.sendQueue, s.line.sendQueueSize)) {
    *error = "no send queue";
    return false;
  }
  s.line.receiveBufferSize = 1 << 17;
  relay_->Start(&s.line, info, far);
  Q1ListenCall(&s.line, 0);
  // The far station's end is waiting already, so the listen meets it at once; give the
  // relay thread a moment to deliver the session report.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (s.line.state != kQ0CbStatSession && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (s.line.state != kQ0CbStatSession) {
    *error = "the line did not reach its session (state " + std::to_string(s.line.state) +
             ", error " + std::to_string(s.line.err) + ")";
    return false;
  }
  return true;
}

void Station::Close() {
  Impl& s = *impl_;
  StopReceiving();
  if (s.open) {
    if (s.line.state == kQ0CbStatSession || s.line.state == kQ0CbStatNoMoreSession) Q1HangUp(&s.line);
    QtlTransportClose();
    s.open = false;
  }
  QtlPacketQueueDestroy(&s.line.sendQueue);
  if (relay_) relay_->Stop();
  relay_.reset();
  QtlSetProtocolTable(nullptr);
  std::lock_guard guard(s.lock);
  s.ops.clear();
}

BYTE Station::Listen(QtlPort** port, DWORD timeoutMs) {
  Op* op = impl_->NewOp(kQtlCmdListen);
  impl_->Submit(op);
  const BYTE code = impl_->Wait(op, timeoutMs);
  if (code == 0 && port) *port = op->dcb.port;
  return code;
}

BYTE Station::Call(const std::string& name, QtlPort** port, DWORD timeoutMs) {
  Op* op = impl_->NewOp(kQtlCmdCall);
  const QtlName own =
      Name(impl_->options.name.empty() ? "STATION" + std::to_string(impl_->options.id)
                                       : impl_->options.name);
  const QtlName called = Name(name);
  std::memcpy(op->dcb.name, own.b, sizeof own.b);
  std::memcpy(op->dcb.remoteName, called.b, sizeof called.b);
  op->dcb.length = 1;  // the net to call on: 1, the nets of this station's own lines
  impl_->Submit(op);
  const BYTE code = impl_->Wait(op, timeoutMs);
  if (code == 0 && port) *port = op->dcb.port;
  return code;
}

BYTE Station::HangUp(QtlPort* port, DWORD timeoutMs) {
  Op* op = impl_->NewOp(kQtlCmdHangup);
  op->dcb.port = port;
  impl_->Submit(op);
  return impl_->Wait(op, timeoutMs);
}

BYTE Station::SendRecords(QtlPort* port, DWORD first, DWORD count, WORD length, DWORD window,
                          DWORD timeoutMs) {
  Impl& s = *impl_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<Op*> slots;
  DWORD next = 0;
  DWORD completed = 0;
  BYTE result = 0;
  auto submit = [&](Op* op) {
    op->index = first + next++;
    op->buffer.resize(length);
    FillRecord(op->index, op->buffer.data(), length);
    op->dcb.data = op->buffer.data();
    op->dcb.length = length;
    op->dcb.port = port;
    std::memset(op->dcb.work, 0, sizeof op->dcb.work);
    s.Submit(op);
  };
  for (DWORD i = 0; i < window && next < count; ++i) {
    slots.push_back(s.NewOp(kQtlCmdSend));
    submit(slots.back());
  }
  while (completed < count) {
    std::unique_lock guard(s.lock);
    Op* doneOp = nullptr;
    if (!s.changed.wait_until(guard, deadline, [&] {
          for (Op* op : slots)
            if (op->done) return true;
          return false;
        }))
      return kQtlRcPending;
    for (Op* op : slots)
      if (op->done) doneOp = op;
    doneOp->done = false;
    const BYTE code = doneOp->code;
    guard.unlock();
    ++completed;
    if (code != 0) {
      if (result == 0) result = code;
      slots.erase(std::find(slots.begin(), slots.end(), doneOp));
      continue;
    }
    if (next < count && result == 0) {
      submit(doneOp);
    } else {
      slots.erase(std::find(slots.begin(), slots.end(), doneOp));
    }
    if (slots.empty()) break;
  }
  return result;
}

void Station::StartReceiving(QtlPort* port, DWORD window, WORD capacity, bool check, bool echo) {
  Impl& s = *impl_;
  StopReceiving();
  {
    std::lock_guard guard(s.lock);
    s.rxPort = port;
    s.rxCapacity = capacity;
    s.rxCheck = check;
    s.rxEcho = echo;
    s.rxStop = false;
    s.rxNext = s.rxSubmitted = s.rxCount = s.rxBad = 0;
    s.rxEndCode = 0;
    s.rxDone.clear();
  }
  s.rxThread = std::thread([&s] { s.ReceiveLoop(); });
  for (DWORD i = 0; i < window; ++i) {
    Op* op = s.NewOp(kQtlCmdReceive);
    op->buffer.resize(capacity);
    s.SubmitReceive(op);
  }
}

void Station::StopReceiving() {
  Impl& s = *impl_;
  {
    std::lock_guard guard(s.lock);
    s.rxStop = true;
    s.changed.notify_all();
  }
  if (s.rxThread.joinable()) s.rxThread.join();
}

DWORD Station::WaitReceived(DWORD count, DWORD timeoutMs) {
  Impl& s = *impl_;
  std::unique_lock guard(s.lock);
  s.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                     [&] { return s.rxCount >= count || s.rxEndCode != 0; });
  return s.rxCount;
}

DWORD Station::BadRecords() const {
  std::lock_guard guard(impl_->lock);
  return impl_->rxBad;
}

DWORD Station::ExtraCompletions() const {
  std::lock_guard guard(impl_->lock);
  return impl_->extraCompletions;
}

BYTE Station::ReceiveEndCode() const {
  std::lock_guard guard(impl_->lock);
  return impl_->rxEndCode;
}

}  // namespace pgr_test_line
