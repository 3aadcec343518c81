#include "station.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <list>
#include <thread>

#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/lines/lines_install.h"
#include "lib/lines/tcp_line.h"
#include "lib/lines/udp_line.h"
#include "lib/qel/qel_client.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_testing.h"
#include "lib/qtl/qtl3_crypt.h"
#include "lib/qel/qel_modules.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl3_stream.h"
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
  BYTE kind = 0;  // kOp*
};
static_assert(offsetof(Op, dcb) == 0);

constexpr BYTE kOpRecord = 0;
constexpr BYTE kOpStream = 1;      // a stream command waited for by its caller
constexpr BYTE kOpStreamRead = 2;  // a RECEIVE of the stream reader
constexpr BYTE kOpStreamEcho = 3;  // a SEND of the stream reader's echo

// Block sizes the stream writer and reader cycle through: single bytes, sizes just around
// the small record size, the coders' block sizes and the largest block.
constexpr WORD kStreamWriteSizes[] = {1, 700, 5119, 5120, 5121, 65535, 3, 12000,
                                      40000, 999, 7000, 6300, 30000, 64, 20000};
constexpr WORD kStreamReadSizes[] = {65535, 3000, 65535, 1, 65535, 40000, 65535, 511};

constexpr std::size_t kStreamPeriod = 1048573;  // a prime

const std::vector<BYTE>& StreamTable() {
  static const std::vector<BYTE> table = [] {
    static const char* const kWords[] = {
        "the", "window", "session", "of", "a", "to", "and", "screen", "update", "pointer",
        "keyboard", "remote", "station", "transfer", "file", "name", "record", "0x00000000",
        "connected", "in", "is", "for", "with", "display", "colour", "<tag>", "value=\"1\"",
        "   ", "error", "status", "user", "printer", "clipboard", "text", "data", "line"};
    constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];
    std::vector<BYTE> t(kStreamPeriod);
    std::uint64_t x = 0x5EEDull;
    auto next = [&x] {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<DWORD>(x >> 33);
    };
    std::size_t i = 0;
    while (i < t.size()) {
      const std::size_t textEnd = std::min(t.size(), i + 300 + next() % 1700);
      while (i < textEnd) {
        for (const char* w = kWords[next() % kWordCount]; *w && i < textEnd; ++w) t[i++] = static_cast<BYTE>(*w);
        if (i < textEnd) t[i++] = next() % 12 == 0 ? '\n' : ' ';
      }
      const std::size_t randomEnd = std::min(t.size(), i + 64 + next() % 600);
      while (i < randomEnd) t[i++] = static_cast<BYTE>(next() >> 8);
    }
    return t;
  }();
  return table;
}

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

namespace {

// Hands `piece(done, table, n)` the sequence from `offset` on in runs that do not wrap the
// table, `done` bytes into the span; stops early when a run answers false.
template <class Piece>
bool WalkStream(std::uint64_t offset, std::size_t length, Piece piece) {
  const std::vector<BYTE>& table = StreamTable();
  std::size_t at = static_cast<std::size_t>(offset % kStreamPeriod);
  for (std::size_t done = 0; done < length; at = 0) {
    const std::size_t n = std::min(length - done, kStreamPeriod - at);
    if (!piece(done, table.data() + at, n)) return false;
    done += n;
  }
  return true;
}

}  // namespace

void FillStreamBytes(std::uint64_t offset, BYTE* data, std::size_t length) {
  WalkStream(offset, length, [data](std::size_t done, const BYTE* run, std::size_t n) {
    std::memcpy(data + done, run, n);
    return true;
  });
}

bool CheckStreamBytes(std::uint64_t offset, const BYTE* data, std::size_t length) {
  return WalkStream(offset, length, [data](std::size_t done, const BYTE* run, std::size_t n) {
    return std::memcmp(data + done, run, n) == 0;
  });
}

namespace {

// Where record `index` starts in the agreed sequence: records of neighbouring numbers share
// no bytes at the same places.
std::uint64_t RecordOffset(DWORD index) { return std::uint64_t{index} * 40009u % kStreamPeriod; }

}  // namespace

// Copied from the agreed sequence, so filling and checking a record cost what copying and
// comparing it does, however fast the transport moves it.
void FillRecord(DWORD index, BYTE* data, WORD length) {
  FillStreamBytes(RecordOffset(index), data, length);
  if (length >= 4) std::memcpy(data, &index, 4);
}

bool CheckRecord(DWORD index, const BYTE* data, WORD length) {
  if (length < 4) return CheckStreamBytes(RecordOffset(index), data, length);
  return std::memcmp(data, &index, 4) == 0 && CheckStreamBytes(RecordOffset(index) + 4, data + 4, length - 4u);
}

struct Station::Impl {
  StationOptions options;
  TransportLineCore core;
  Q0Cb line{};
  UdpLine udp;  // the UDP line's record, when the station runs on one
  char udpPeer[1][kUdpListNameSize] = {};
  QtlProtocolRecord table[kQtlProtocolCount];
  QtlTransportParams* params = nullptr;
  bool open = false;

  std::mutex lock;
  // Numbering a read block and handing it to the engine happen under this one lock, so the
  // engine fills blocks in the order of their numbers (the readers take them in that order).
  // Never `lock`: a block may complete, and its post take `lock`, inside the submit.
  std::mutex submitOrder;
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
  std::vector<Op*> rxEchoOps;  // the record echo's SENDs, reused once done
  std::thread rxThread;

  // Byte streams.
  QtlPort* txStream = nullptr;
  QtlPort* rxStream = nullptr;
  std::uint64_t txOffset = 0;  // of the next byte written
  DWORD txBlocks = 0;          // blocks written, picks the next block's size
  bool srStop = true;
  bool srCheck = false;
  bool srEcho = false;
  std::uint64_t srBytes = 0;
  DWORD srFaults = 0;
  BYTE srEndCode = 0;
  DWORD srNext = 0;
  DWORD srSubmitted = 0;
  WORD srReadSize = 0;  // every RECEIVE's capacity; 0: the sizes of kStreamReadSizes in turn
  std::deque<Op*> srDone;
  std::vector<Op*> echoOps;
  std::thread srThread;

  Op* NewOp(BYTE command) {
    std::lock_guard guard(lock);
    Op& op = ops.emplace_back();
    op.owner = this;
    op.dcb.command = command;
    op.dcb.postRoutine = &Impl::Posted;
    return &op;
  }

  // What both post routines record; called with the lock held.
  void NotePosted(Op* op) {
    if (++op->posts > op->submits) ++extraCompletions;
    op->done = true;
    op->code = op->dcb.retCode;
  }

  static void Posted(QtlDcb* block) {
    Op* op = reinterpret_cast<Op*>(block);
    Impl* self = op->owner;
    std::lock_guard guard(self->lock);
    self->NotePosted(op);
    if (block->command == kQtlCmdReceive && !self->rxStop) self->rxDone.push_back(op);
    self->changed.notify_all();
  }

  void MarkSubmitted(Op* op) {
    std::lock_guard guard(lock);
    op->done = false;
    op->code = kQtlRcPending;
    ++op->submits;
  }

  void Submit(Op* op) {
    MarkSubmitted(op);
    QTL2c(&op->dcb);
  }

  Op* NewStreamOp(BYTE command, BYTE kind) {
    Op* op = NewOp(command);
    op->dcb.postRoutine = &Impl::StreamPosted;
    op->kind = kind;
    return op;
  }

  static void StreamPosted(QtlDcb* block) {
    Op* op = reinterpret_cast<Op*>(block);
    Impl* self = op->owner;
    std::lock_guard guard(self->lock);
    self->NotePosted(op);
    if (op->kind == kOpStreamRead && !self->srStop) self->srDone.push_back(op);
    if (op->kind == kOpStreamEcho && op->code != 0) ++self->srFaults;
    self->changed.notify_all();
  }

  // Stream blocks go to the stream layer's entry, which hands anything that is not a stream
  // command on a stream to the record layer.
  void SubmitStream(Op* op) {
    MarkSubmitted(op);
    QTL3c(&op->dcb);
  }

  BYTE StreamCommand(Op* op, DWORD timeoutMs) {
    SubmitStream(op);
    return Wait(op, timeoutMs);
  }

  void SubmitStreamRead(Op* op) {
    std::lock_guard order(submitOrder);
    QtlPort* stream;
    {
      std::lock_guard guard(lock);
      op->index = srSubmitted++;
      stream = rxStream;
    }
    const WORD capacity = srReadSize ? srReadSize : kStreamReadSizes[op->index % std::size(kStreamReadSizes)];
    if (op->buffer.size() < capacity) op->buffer.resize(65535);
    op->dcb.data = op->buffer.data();
    op->dcb.length = capacity;
    std::memset(op->dcb.work, 0, sizeof op->dcb.work);
    Qtl3SetBlockPartial(&op->dcb, true);
    op->dcb.port = stream;
    SubmitStream(op);
  }

  void Echo(const BYTE* data, WORD length) {
    Op* echo = nullptr;
    QtlPort* stream;
    {
      std::lock_guard guard(lock);
      stream = txStream;
      for (Op* op : echoOps)
        if (op->done) echo = op;
    }
    if (!echo) {
      echo = NewStreamOp(kQtlCmdSend, kOpStreamEcho);
      std::lock_guard guard(lock);
      echoOps.push_back(echo);
    }
    echo->buffer.assign(data, data + length);
    echo->dcb.data = echo->buffer.data();
    echo->dcb.length = length;
    std::memset(echo->dcb.work, 0, sizeof echo->dcb.work);
    echo->dcb.port = stream;
    SubmitStream(echo);
  }

  // A reader's blocks fill in the order they were posted, but their post routines may run
  // in another order (a completion gives the reservation up around its post routine), so
  // blocks are taken by their submission number: what came before an end is counted before
  // the end is. Returns at `stop`, or at the first block that ended with an error, whose
  // code goes to `endCode`. `take` handles one good block and submits it again.
  template <class Take>
  void TakeInOrder(bool& stop, std::deque<Op*>& done, DWORD& next, BYTE& endCode, Take take) {
    // At most the reader's window of blocks: a search beats a tree's node per block.
    std::vector<Op*> ready;
    auto find = [&ready](DWORD index) {
      return std::find_if(ready.begin(), ready.end(), [index](const Op* op) { return op->index == index; });
    };
    for (;;) {
      {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return stop || !done.empty(); });
        if (stop) return;
        while (!done.empty()) {
          ready.push_back(done.front());
          done.pop_front();
        }
      }
      for (auto it = find(next); it != ready.end(); it = find(next)) {
        Op* op = *it;
        ready.erase(it);
        if (op->code != 0) {
          std::lock_guard guard(lock);
          endCode = op->code;
          stop = true;
          changed.notify_all();
          return;
        }
        take(op);
      }
    }
  }

  void StreamReadLoop() {
    TakeInOrder(srStop, srDone, srNext, srEndCode, [this](Op* op) {
      const WORD length = op->dcb.length;
      // Only this thread moves srBytes on; the check stays outside the lock that every post
      // routine takes.
      const bool good = !srCheck || CheckStreamBytes(srBytes, op->buffer.data(), length);
      if (srEcho && length > 0) Echo(op->buffer.data(), length);
      {
        std::lock_guard guard(lock);
        ++srNext;
      }
      SubmitStreamRead(op);
      {
        std::lock_guard guard(lock);
        srBytes += length;
        if (!good) ++srFaults;
        changed.notify_all();
      }
    });
  }

  // Waits until one of `candidates` is done and gives the last that is, with the code it
  // ended with; nullptr when none is done by `deadline`.
  Op* WaitAnyDone(const std::vector<Op*>& candidates, Clock::time_point deadline, BYTE* code) {
    std::unique_lock guard(lock);
    if (!changed.wait_until(guard, deadline, [&] {
          for (Op* op : candidates)
            if (op->done) return true;
          return false;
        }))
      return nullptr;
    Op* doneOp = nullptr;
    for (Op* op : candidates)
      if (op->done) doneOp = op;
    *code = doneOp->code;
    return doneOp;
  }

  BYTE Wait(Op* op, DWORD timeoutMs) {
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [op] { return op->done; }))
      return kQtlRcPending;
    return op->code;
  }

  void SubmitReceive(Op* op) {
    std::lock_guard order(submitOrder);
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

  // Receives run on their own thread: a post routine must not wait for anything.
  void ReceiveLoop() {
    TakeInOrder(rxStop, rxDone, rxNext, rxEndCode, [this](Op* op) {
      const WORD length = op->dcb.length;
      const bool good = !rxCheck || CheckRecord(rxNext, op->buffer.data(), length);
      if (rxEcho) {
        Op* echo = nullptr;
        {
          std::lock_guard guard(lock);
          for (Op* e : rxEchoOps)
            if (e->done) echo = e;
        }
        if (!echo) {
          echo = NewOp(kQtlCmdSend);
          std::lock_guard guard(lock);
          rxEchoOps.push_back(echo);
        }
        echo->buffer.assign(op->buffer.begin(), op->buffer.begin() + length);
        std::memset(echo->dcb.work, 0, sizeof echo->dcb.work);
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
    });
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

  if (options.real != RealLine::kNone) return OpenRealLine(error);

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
  return !options.keyExchange || StartKeyExchange(error);
}

bool Station::OpenRealLine(std::string* error) {
  Impl& s = *impl_;
  const StationOptions& o = s.options;
  const BYTE protocol = o.real == RealLine::kTcp ? kQtlProtocolTcp : kQtlProtocolUdp;
  QtlLinesInstall();

  QtlTransportOwner owner;
  owner.protocolRequests[protocol] = 1;
  const QtlName stationName = Name(o.name.empty() ? "STATION" + std::to_string(o.id) : o.name);
  owner.stationName = &stationName;
  s.params = QtlTransportOpen(owner);
  if (s.params == nullptr) {
    *error = "the transport did not open";
    return false;
  }
  s.open = true;
  // The incoming server's hang-ups run on the key exchange's job scheduler.
  if (!StartKeyExchange(error)) return false;

  s.line.protocol = protocol;
  s.line.sendQueueSize = 1 << 20;
  if (!QtlPacketQueueCreate(&s.line.sendQueue, s.line.sendQueueSize)) {
    *error = "no send queue";
    return false;
  }
  s.line.receiveBufferSize = 1 << 17;
  if (o.real == RealLine::kTcp) {
    TcpLineSettings settings;
    settings.ownPort = o.callLine ? 0 : o.ownPort;
    settings.callPort = o.peerPort;
    std::snprintf(settings.httpHost, sizeof settings.httpHost, "%s", o.peerAddress.c_str());
    // The proxy is named beside the called host, as the owner of a line names it.
    std::snprintf(settings.httpUri, sizeof settings.httpUri, "%s", o.proxy.c_str());
    QtlTcpSetLineSettings(&s.line, &settings);
  } else {
    std::snprintf(s.udp.manualAddress, sizeof s.udp.manualAddress, "%s", o.ownAddress.c_str());
    s.udp.udpOwnPort = o.ownPort;
    s.udp.udpPeerPort = o.ownPort;
    s.udp.transportFlags = 1;
    // Loopback has no broadcast: the far station's address is the line's broadcast list.
    s.udp.broadcastOn = 0;
    std::snprintf(s.udpPeer[0], sizeof s.udpPeer[0], "%s", o.peerAddress.c_str());
    s.udp.userListNames = s.udpPeer;
    s.udp.userListCount = 1;
    s.line.lineData = static_cast<QtlLineRecord*>(&s.udp);
  }
  Q1ListenCall(&s.line, o.callLine ? 1 : 0);
  // A calling TCP line is in session once the far end answered; a listening one waits for
  // its calls in slave lines; a UDP line is in session as soon as it is open.
  const bool waitSession = o.real == RealLine::kUdp || o.callLine;
  const BYTE want = waitSession ? kQ0CbStatSession : kQ0CbStatListen;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (s.line.state != want && s.line.err == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (s.line.state != want) {
    *error = "the line did not reach its " + std::string(waitSession ? "session" : "listen") +
             " (state " + std::to_string(s.line.state) + ", error " + std::to_string(s.line.err) +
             ", protocol error " + std::to_string(s.line.protErr) + ")";
    return false;
  }
  return true;
}

bool Station::StartKeyExchange(std::string* error) {
  Impl& s = *impl_;
  // The owner starts the key exchange by reading its configuration and storing it back, as
  // the session engine does.
  QelRegisterModules();
  BYTE config[128] = {};
  for (BYTE sub : {BYTE{0}, BYTE{1}}) {
    // Every station answers key exchanges too.
    if (sub == 1) config[kQelCfgRpcServer] = 1;
    Op* op = s.NewOp(kQtlCmdCryptConnect);
    op->dcb.data = config;
    op->dcb.length = sizeof config;
    QtlSetCryptRequest(&op->dcb, static_cast<BYTE>(kQtlCryptKindKx << 4 | sub), 0);
    s.Submit(op);
    if (const BYTE code = s.Wait(op, 20000); code != 0) {
      *error = "the key exchange did not start (" + std::to_string(code) + ")";
      return false;
    }
  }
  return true;
}

WORD Station::GetKey(BYTE farId, BYTE wantedChoice, const BYTE* purpose, DWORD* handle, BYTE* choice) {
  // The far station's key-exchange server: its procedure-call port on the line's net.
  BYTE address[8] = {1, kQtlBroadcastPort};
  MakeNode(farId, address + 2);
  *handle = 0;
  return QelKeyClientGetKey(address, 180, 3, kQelClientOfferFlag, handle, purpose, wantedChoice, 8, 8,
                            choice);
}

DWORD Station::LocalHandleFor(DWORD remote) const {
  DWORD found = 0;
  QelKxLock();
  for (DWORD i = 0; i <= QelHandleMaskForTest() && !found; ++i) {
    const QEL2CHandle* h = QelHandleRecordForTest(i);
    if (h && h->handle >= kQelMinKeyHandle && h->remoteHandle == remote) found = h->handle;
  }
  QelKxUnlock();
  return found;
}

BYTE Station::SendBytes(QtlPort* port, const std::vector<BYTE>& bytes, DWORD timeoutMs) {
  Op* op = impl_->NewOp(kQtlCmdSend);
  op->buffer = bytes;
  op->dcb.port = port;
  op->dcb.data = op->buffer.data();
  op->dcb.length = static_cast<WORD>(op->buffer.size());
  impl_->Submit(op);
  return impl_->Wait(op, timeoutMs);
}

BYTE Station::ReceiveBytes(QtlPort* port, std::vector<BYTE>* bytes, DWORD timeoutMs) {
  Op* op = impl_->NewOp(kQtlCmdReceive);
  op->buffer.resize(65535);
  op->dcb.port = port;
  op->dcb.data = op->buffer.data();
  op->dcb.length = static_cast<WORD>(op->buffer.size());
  impl_->Submit(op);
  const BYTE code = impl_->Wait(op, timeoutMs);
  if (code == 0) bytes->assign(op->buffer.begin(), op->buffer.begin() + op->dcb.length);
  return code;
}

std::array<BYTE, 6> Station::OwnNode() const {
  std::array<BYTE, 6> node{};
  QtlEngineLock();
  std::memcpy(node.data(), impl_->line.ownNode, node.size());
  QtlEngineUnlock();
  return node;
}

bool Station::LineCalled() const {
  QtlEngineLock();
  bool called = false;
  for (const Q0Cb* slave = impl_->line.nextSlave; slave && !called; slave = slave->nextSlave)
    called = slave->state == kQ0CbStatSession;
  QtlEngineUnlock();
  return called;
}

void Station::Close() {
  Impl& s = *impl_;
  StopReceiving();
  StopReadingStream();
  // The line's send queue holds a semaphore slot, and the transport's last close gives the
  // whole table back: the table stays open until the queue is gone.
  const bool holdsTable = s.line.sendQueue.sem != 0;
  if (holdsTable) Q3HlpGlobalsOpen();
  if (s.open) {
    if (s.line.state == kQ0CbStatSession || s.line.state == kQ0CbStatNoMoreSession ||
        (s.options.real != RealLine::kNone && s.line.state == kQ0CbStatListen))
      Q1HangUp(&s.line);
    QtlTransportClose();
    s.open = false;
  }
  if (s.options.real == RealLine::kTcp) QtlTcpSetLineSettings(&s.line, nullptr);
  QtlPacketQueueDestroy(&s.line.sendQueue);
  if (holdsTable) Q3HlpGlobalsClose();
  if (relay_) relay_->Stop();
  relay_.reset();
  QtlSetProtocolTable(nullptr);
  std::lock_guard guard(s.lock);
  s.ops.clear();
  s.echoOps.clear();
  s.rxEchoOps.clear();
  s.txStream = s.rxStream = nullptr;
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
                          DWORD timeoutMs, RecordRun* run) {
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
  const auto began = Clock::now();
  auto waitFrom = began;
  const auto offerUntil =
      run && run->seconds > 0
          ? began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(run->seconds))
          : Clock::time_point::max();
  while (completed < count) {
    BYTE code;
    Op* doneOp = s.WaitAnyDone(slots, deadline, &code);
    if (!doneOp) return kQtlRcPending;
    const auto now = Clock::now();
    if (run) {
      run->longestWaitMs = std::max(run->longestWaitMs,
                                    std::chrono::duration<double, std::milli>(now - waitFrom).count());
    }
    waitFrom = now;
    if (now >= offerUntil) count = next;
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
  if (run) run->sent = next;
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

BYTE Station::OpenSendStream(QtlPort* session, BYTE type, BYTE level, DWORD timeoutMs, DWORD keyHandle) {
  Impl& s = *impl_;
  Op* op = s.NewStreamOp(kQtlCmdStreamAlloc, kOpStream);
  op->dcb.port = session;
  Qtl3SetAllocRequest(&op->dcb, type, kQtl3DirSend, level, keyHandle);
  const BYTE code = s.StreamCommand(op, timeoutMs);
  std::lock_guard guard(s.lock);
  if (code != kQtlRcPending && op->dcb.port != session && Qtl3StreamOfRef(op->dcb.port)) {
    s.txStream = op->dcb.port;
    s.txOffset = 0;
  }
  return code;
}

BYTE Station::OpenReceiveStream(QtlPort* session, BYTE type, DWORD timeoutMs) {
  Impl& s = *impl_;
  Op* op = s.NewStreamOp(kQtlCmdStreamAlloc, kOpStream);
  op->dcb.port = session;
  Qtl3SetAllocRequest(&op->dcb, type, kQtl3DirReceive, 0);
  const BYTE code = s.StreamCommand(op, timeoutMs);
  std::lock_guard guard(s.lock);
  if (code != kQtlRcPending && op->dcb.port != session && Qtl3StreamOfRef(op->dcb.port)) s.rxStream = op->dcb.port;
  return code;
}

BYTE Station::WriteStream(std::uint64_t count, DWORD window, DWORD timeoutMs, WORD blockSize) {
  Impl& s = *impl_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::uint64_t left = count;
  BYTE result = 0;
  std::vector<Op*> busy;
  auto submit = [&](Op* op) {
    const DWORD block = s.txBlocks++;
    const WORD size = static_cast<WORD>(std::min<std::uint64_t>(
        blockSize ? blockSize : kStreamWriteSizes[block % std::size(kStreamWriteSizes)], left));
    left -= size;
    // A SEND flushes what the ring holds; STREAM SEND leaves a partial record waiting. A
    // bulk writer of one block size flushes only its tail, as a sender of one long stream
    // would; varied writes flush now and then too, so that tests see both.
    const bool flush = left == 0 || (blockSize == 0 && block % 5 == 4);
    op->dcb.command = flush ? kQtlCmdSend : kQtlCmdStreamSend;
    if (op->buffer.size() < size) op->buffer.resize(65535);
    FillStreamBytes(s.txOffset, op->buffer.data(), size);
    s.txOffset += size;
    op->dcb.data = op->buffer.data();
    op->dcb.length = size;
    std::memset(op->dcb.work, 0, sizeof op->dcb.work);
    op->dcb.port = s.txStream;
    busy.push_back(op);
    s.SubmitStream(op);
  };
  for (DWORD i = 0; i < std::max<DWORD>(window, 1) && left > 0; ++i) submit(s.NewStreamOp(kQtlCmdStreamSend, kOpStream));
  while (!busy.empty()) {
    BYTE code;
    Op* doneOp = s.WaitAnyDone(busy, deadline, &code);
    if (!doneOp) return kQtlRcPending;
    busy.erase(std::find(busy.begin(), busy.end(), doneOp));
    if (code != 0 && result == 0) result = code;
    if (left > 0 && result == 0) submit(doneOp);
  }
  return result;
}

BYTE Station::ConfigStream(BYTE level, DWORD timeoutMs) {
  Impl& s = *impl_;
  Op* op = s.NewStreamOp(kQtlCmdStreamConfig, kOpStream);
  op->dcb.port = s.txStream;
  op->dcb.work[kQtl3LevelAt] = level;
  return s.StreamCommand(op, timeoutMs);
}

BYTE Station::HangUpStream(BYTE direction, DWORD timeoutMs) {
  Impl& s = *impl_;
  Op* op = s.NewStreamOp(kQtlCmdHangup, kOpStream);
  op->dcb.port = direction == kQtl3DirSend ? s.txStream : s.rxStream;
  return s.StreamCommand(op, timeoutMs);
}

void Station::StartReadingStream(DWORD window, bool check, bool echo, WORD readSize) {
  Impl& s = *impl_;
  StopReadingStream();
  {
    std::lock_guard guard(s.lock);
    s.srCheck = check;
    s.srEcho = echo;
    s.srStop = false;
    s.srBytes = 0;
    s.srFaults = 0;
    s.srEndCode = 0;
    s.srNext = s.srSubmitted = 0;
    s.srReadSize = readSize;
    s.srDone.clear();
  }
  s.srThread = std::thread([&s] { s.StreamReadLoop(); });
  for (DWORD i = 0; i < std::max<DWORD>(window, 1); ++i) s.SubmitStreamRead(s.NewStreamOp(kQtlCmdReceive, kOpStreamRead));
}

void Station::StopReadingStream() {
  Impl& s = *impl_;
  {
    std::lock_guard guard(s.lock);
    s.srStop = true;
    s.changed.notify_all();
  }
  if (s.srThread.joinable()) s.srThread.join();
}

std::uint64_t Station::WaitStreamBytes(std::uint64_t count, DWORD timeoutMs) {
  Impl& s = *impl_;
  std::unique_lock guard(s.lock);
  s.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                     [&] { return s.srBytes >= count || s.srEndCode != 0; });
  return s.srBytes;
}

DWORD Station::StreamFaults() const {
  std::lock_guard guard(impl_->lock);
  return impl_->srFaults;
}

BYTE Station::StreamReadEndCode() const {
  std::lock_guard guard(impl_->lock);
  return impl_->srEndCode;
}

bool Station::GetStreamShape(BYTE direction, StreamShape* shape) const {
  QtlPort* ref;
  {
    std::lock_guard guard(impl_->lock);
    ref = direction == kQtl3DirSend ? impl_->txStream : impl_->rxStream;
  }
  Qtl3Stream* stream = ref ? Qtl3StreamOfRef(ref) : nullptr;
  if (!stream) return false;
  // The layer's own order: the table's slot, then the stream's lock.
  Q3HlpSemLock(kQtl3SemTable);
  const std::uint32_t lock = stream->lock;
  if (stream->port == 0 || lock == 0) {
    Q3HlpSemUnlock(kQtl3SemTable);
    return false;
  }
  Q3HlpSemLock(lock);
  Q3HlpSemUnlock(kQtl3SemTable);
  shape->maxRecord = stream->maxRecord;
  shape->curRecord = stream->curRecord;
  shape->slotCount = stream->slotCount;
  shape->maxInFlight = stream->maxInFlight;
  shape->level = stream->level;
  shape->bytesIn = stream->bytesIn;
  shape->bytesOut = stream->bytesOut;
  Q3HlpSemUnlock(lock);
  return true;
}

}  // namespace pgr_test_line
