/*
 * Runs the transport engine in one thread against a far station played by the test. A capture
 * driver takes the UDP slot of the protocol table, copies what the engine sends into `sent` and
 * notes a completion for each send. Service delivers those completions and runs the engine's steps
 * until no work is left, so a test sees a settled state after each Submit, Inject or Tick. Packets
 * for the engine are built here and enter through Hand. The constructor sets the clock, settings,
 * protocol table and manual threads before it opens the engine, and the destructor closes the
 * engine before undoing them.
 */
#include "scripted_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_send.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_sart.h"
#include "lib/qtl/qtl_testing.h"
#include "platform/sys/ini.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/tick.h"

namespace pgr_test_peer {

namespace {

// Where the frozen clock starts: far from 0, since the engine treats some zero stamps as
// "never", and far from the 16- and 32-bit wraps.
constexpr DWORD kClockStart = 1000000;
constexpr DWORD kTickMs = 55;
// The engine's line keeps this much queued output before it refuses packets.
constexpr DWORD kSendQueueSize = 0x100000;
constexpr DWORD kReceiveBufferSize = 0x20000;
// Sizes both lineTable and list8, whose counts are given to the engine separately.
constexpr WORD kLineTableSize = 8;
constexpr WORD kNameTableSize = 16;
// Sent in the Call's payload and again in Connect's SessionConfig, so the two agree.
constexpr BYTE kPeerConfig = 21;
constexpr DWORD kRandomSeed = 0x5EED1234;
// A service loop that never runs dry means the engine keeps making work for itself; stop
// and say so rather than hang the test.
constexpr int kServiceStepLimit = 200000;

// The far station's name in both directions: the name a CALL asks for, and the caller's name in a
// Call that a LISTEN takes.
QtlName PeerOwnName() { return TextName("SCRIPTED"); }

}  // namespace

// The peer's whole state, including the tables and arrays whose addresses the engine is given at
// opening. It must therefore outlive the engine's close.
struct ScriptedPeer::Impl {
  PeerOptions options;
  QtlProtocolRecord table[kQtlProtocolCount];
  QtlTransportParams params;
  std::vector<QtlPort> ports;
  std::vector<QtlOwnerName> names;
  Cb0tEntry lineTable[kLineTableSize];
  BYTE list8[kLineTableSize][8] = {};
  BYTE hwList[kQtlHwFilterRoom][6] = {};
  // Every block the engine has seen stays alive until the end: a closed one may still be
  // named by a kernel-queue entry.
  std::deque<std::unique_ptr<Q0Cb>> lines;
  // One entry for each packet handed to SendEntry, oldest first, so a line can be in it several
  // times.
  std::vector<Q0Cb*> owedCompletions;
  std::vector<WirePacket> sent;
  // A deque keeps its elements in place as it grows, so the blocks of earlier Connect calls, which
  // the engine was given by address, do not move.
  std::deque<QtlDcb> connectBlocks;
  std::vector<std::pair<std::string, std::string>> iniKeys;  // section, key written
  BYTE lineAddress[kQtlLineAddressSize] = {};
  bool dead = false;
  bool open = false;

  // The newest block is the live line; older ones stay in `lines` after they are closed.
  Q0Cb* Current() { return lines.empty() ? nullptr : lines.back().get(); }
  bool OpenLine();
  void CloseLine(Q0Cb* cb);
  void Service();

  static Impl* current;
  static WORD Load();
  static void Unload();
  static void OpenEntry(Q0Cb* cb);
  static void ConnectEntry(Q0Cb* cb);
  static void HangUpEntry(Q0Cb* cb);
  static void CloseEntry(Q0Cb* cb);
  static void SendEntry(Q0Cb* cb, BYTE* packet, DWORD length);
  static void DerefEntry(Q0Cb* cb, QtlSartEntry* entry);
  static QtlLineDriverEntries Entries();
};

namespace {

// "KEY" lands in [QTL]; "SECTION/KEY" in that section.
std::pair<std::string, std::string> SplitKey(const std::string& key) {
  // Only the first slash separates: "A/B/C" gives section "A" and key "B/C".
  const auto slash = key.find('/');
  if (slash == std::string::npos) return {"QTL", key};
  return {key.substr(0, slash), key.substr(slash + 1)};
}

// A null `toNode` leaves the header's initial destination node in place; Call uses this for a call
// that is not sent to the node.
void PutAddresses(QtlPacketHeader* h, BYTE fromPort, BYTE toPort, const BYTE* toNode,
                  const BYTE* fromNode) {
  // What the far station's line writes: its own net and the engine's net both as 1, the
  // number a line uses for "the net of this line".
  h->destNet = 1;
  h->destPort = toPort;
  if (toNode != nullptr) std::memcpy(h->destNode, toNode, 6);
  h->srcNet = 1;
  h->srcPort = fromPort;
  std::memcpy(h->srcNode, fromNode, 6);
}

// The header's flags decide its size, and `payload` must hold payloadLength bytes. A null payload
// with a length gives zero bytes.
std::vector<BYTE> Build(const QtlPacketHeader& header, const void* payload) {
  const DWORD headerSize = QtlHeaderSize(header.flags);
  std::vector<BYTE> bytes(headerSize + header.payloadLength);
  QtlWritePacketHeader(header, bytes.data(), bytes.size());
  if (header.payloadLength != 0 && payload != nullptr)
    std::memcpy(bytes.data() + headerSize, payload, header.payloadLength);
  // Comes last because a later change to the bytes would make the checksum wrong.
  QtlSetChecksum(bytes.data(), static_cast<DWORD>(bytes.size()));
  return bytes;
}

constexpr WORD kControlPayload = 82;

}  // namespace

// ---- the capture driver behind protocol 9 ----
// Its entries are members so that they reach the peer's state; there is one peer at a time.

ScriptedPeer::Impl* ScriptedPeer::Impl::current = nullptr;

WORD ScriptedPeer::Impl::Load() { return 0; }
void ScriptedPeer::Impl::Unload() {}

void ScriptedPeer::Impl::OpenEntry(Q0Cb* cb) {
  if (current == nullptr || cb == nullptr) return;
  const PeerOptions& o = current->options;
  // Both directions get the same packet limit, the one the test's options give.
  cb->maxPacketLen = o.maxPacket;
  cb->readMaxPacketLen = o.maxPacket;
  cb->extHeader = o.extendedHeaders ? 1 : 0;
  std::memcpy(cb->ownNode, o.localNode, sizeof cb->ownNode);
  cb->err = 0;
}

// Calls and listens connect at once: the far station is always there.
void ScriptedPeer::Impl::ConnectEntry(Q0Cb* cb) {
  if (current == nullptr || cb == nullptr) return;
  // The lock covers the state change only and is released before QtlListenPost goes back into the
  // engine.
  QtlEngineLock();
  cb->state = kQ0CbStatSession;
  QtlEngineUnlock();
  QtlListenPost(cb);
}

void ScriptedPeer::Impl::HangUpEntry(Q0Cb* cb) {
  // Drops all completions still owed to this line, so Service does not report a send on a line
  // that was hung up.
  if (current != nullptr) std::erase(current->owedCompletions, cb);
}

// Nothing is released here: CloseLine destroys the send queue, and the block itself stays in
// `lines`.
void ScriptedPeer::Impl::CloseEntry(Q0Cb*) {}

// The send completes later, from the service loop, as a driver's send thread would report
// it: completing inside the entry would run the whole queue recursively.
void ScriptedPeer::Impl::SendEntry(Q0Cb* cb, BYTE* packet, DWORD length) {
  if (current == nullptr || cb == nullptr) return;
  // Noted before the checks below, so a packet that a dead line swallows is still completed.
  current->owedCompletions.push_back(cb);
  if (current->dead || packet == nullptr || length < kQtlShortHeaderSize) return;
  WirePacket w;
  w.bytes.assign(packet, packet + length);
  if (QtlReadPacketHeader(packet, length, &w.header) == nullptr) {
    ADD_FAILURE() << "the engine sent a packet of " << length << " bytes without a whole header";
    // Kept with its raw bytes but no payload, so the test can still look at what was sent.
    current->sent.push_back(std::move(w));
    return;
  }
  const DWORD headerSize = QtlHeaderSize(w.header.flags);
  if (length > headerSize) w.payload.assign(packet + headerSize, packet + length);
  current->sent.push_back(std::move(w));
}

void ScriptedPeer::Impl::DerefEntry(Q0Cb*, QtlSartEntry*) {}

QtlLineDriverEntries ScriptedPeer::Impl::Entries() {
  QtlLineDriverEntries e;
  e.loadProtocol = Load;
  e.unloadProtocol = Unload;
  e.openLine = OpenEntry;
  e.call = ConnectEntry;
  e.listen = ConnectEntry;
  e.hangUp = HangUpEntry;
  e.closeLine = CloseEntry;
  e.sendPacket = SendEntry;
  e.derefSart = DerefEntry;
  return e;
}

// Opens a fresh line block and makes it the current one. It reports its own failures to the test,
// so callers may ignore the result.
bool ScriptedPeer::Impl::OpenLine() {
  auto cb = std::make_unique<Q0Cb>();
  cb->protocol = kQtlProtocolUdp;
  cb->net = options.net;
  cb->sendQueueSize = kSendQueueSize;
  cb->receiveBufferSize = kReceiveBufferSize;
  if (!QtlPacketQueueCreate(&cb->sendQueue, kSendQueueSize)) {
    ADD_FAILURE() << "no send queue for the peer's line";
    return false;
  }
  Q0Cb* raw = cb.get();
  // Stored before the listen call, so the block is kept even when the line does not reach session,
  // and the destructor still closes it.
  lines.push_back(std::move(cb));
  Q1ListenCall(raw, 0);
  // Can be tested at once because ConnectEntry sets the session state inside the call.
  if (raw->state != kQ0CbStatSession) {
    ADD_FAILURE() << "the peer's line did not reach session: state " << int{raw->state}
                  << " err " << raw->err;
    return false;
  }
  return true;
}

// The destructor runs this over every block, including those SetLineDead has already closed, so
// the state and the queue's storage are tested before anything is undone.
void ScriptedPeer::Impl::CloseLine(Q0Cb* cb) {
  if (cb == nullptr) return;
  if (cb->state != kQ0CbStatFree && cb->state != kQ0CbStatClosed && cb->state != kQ0CbStatHungUp)
    Q1HangUp(cb);
  // Needed for a line that skips the hang-up above, since HangUpEntry has not cleared its
  // completions then.
  std::erase(owedCompletions, cb);
  if (cb->sendQueue.ring.storage != nullptr) QtlPacketQueueDestroy(&cb->sendQueue);
}

// Repeats whole rounds until one finds nothing to do. A single owed send takes two: the first
// completes it, and the second, if no new work came of it, finds everything idle and returns.
void ScriptedPeer::Impl::Service() {
  int steps = 0;
  for (;;) {
    bool worked = false;
    while (!owedCompletions.empty()) {
      Q0Cb* cb = owedCompletions.front();
      // Removed before the post, because QtlSendPost can send the next packet and so append to
      // this same vector.
      owedCompletions.erase(owedCompletions.begin());
      QtlSendPost(cb);
      worked = true;
      if (++steps > kServiceStepLimit) break;
    }
    // The service thread's round: the kernel queue (CanSndMore, hang-up cleaning), then
    // the service steps.
    if (QtlCore()->canSndMorePending.load() != 0) worked = true;
    QtlServiceRound();
    // The round's own work shows in what the line was handed.
    if (!owedCompletions.empty()) worked = true;
    while (QtlServiceStep(false)) {
      worked = true;
      if (++steps > kServiceStepLimit) break;
    }
    // The inner loops only break out at the limit; this is where the count they share ends the
    // whole service.
    if (steps > kServiceStepLimit) {
      ADD_FAILURE() << "the engine's service steps never ran out of work";
      return;
    }
    if (!worked) return;
  }
}

ScriptedPeer::ScriptedPeer(const PeerOptions& options) : options_(options), impl_(new Impl) {
  if (Impl::current != nullptr) ADD_FAILURE() << "one scripted peer at a time";
  Impl::current = impl_;
  Impl& m = *impl_;
  m.options = options;
  if (m.options.localNames.empty()) m.options.localNames.push_back(DefaultName());
  // Copied back because the address and header builders read options_, which should match what the
  // engine was opened with.
  options_ = m.options;
  m.lineAddress[0] = 'P';
  m.lineAddress[1] = 0x02;

  // Set before the engine opens, so the time stamps it takes while opening already come from the
  // frozen clock.
  pgr::sys::SetTickForTest(kClockStart);

  for (const auto& [key, value] : options.settings) {
    auto [section, name] = SplitKey(key);
    WritePrivateProfileStringA(section.c_str(), name.c_str(), value.c_str(), OsIniPathA());
    // Recorded so that the destructor can remove the key. The strings are moved out here, so the
    // write has to come first.
    m.iniKeys.emplace_back(std::move(section), std::move(name));
  }

  // Starts from the default rows and replaces only the UDP one, so the other protocols keep their
  // own entries.
  std::copy_n(QtlDefaultProtocolTable(), kQtlProtocolCount, m.table);
  m.table[kQtlProtocolUdp].present = 1;
  m.table[kQtlProtocolUdp].entries = Impl::Entries();
  QtlSetProtocolTable(m.table);
  // The work of the engine's service thread is then done by Service, in the test's own thread and
  // at points the test chooses.
  QtlSetManualThreadsForTest(true);

  m.ports.assign(options.portCount, QtlPort{});
  for (QtlPort& p : m.ports) p.timer = kQtlTimerOff;
  m.names.assign(kNameTableSize, QtlOwnerName{});
  // The parameters point into this object, so the port and name vectors must not be resized while
  // the engine is open.
  QtlTransportParams& p = m.params;
  p.names = m.names.data();
  p.nameCount = kNameTableSize;
  p.ports = m.ports.data();
  p.portCount = options.portCount;
  p.layer1.lineTable = m.lineTable;
  p.layer1.lineCount = kLineTableSize;
  p.layer1.list8 = m.list8;
  p.layer1.list8Count = kLineTableSize;
  p.layer1.hwFilter.room = kQtlHwFilterRoom;
  p.layer1.hwFilter.list = m.hwList;
  p.layer1.kernelQueueSize = 1000;
  // The UDP slot is the only protocol asked for, so the capture driver is the only line the engine
  // opens.
  for (WORD& r : p.layer1.protocolRequests) r = kQ0ProtNotRequested;
  p.layer1.protocolRequests[kQtlProtocolUdp] = 1;

  QTL2Open(&p);
  // When opening fails, `open` stays false: no line is made, and the destructor skips the engine's
  // close.
  if (Q3HlpGlobalsStage() < kQ3HlpStageQtl2Open) {
    ADD_FAILURE() << "the engine did not open";
    return;
  }
  m.open = true;
  // The fall-back random generator seeds itself from the clock when its state is 0; a
  // fixed seed keeps every run of a test the same.
  if (QtlCore()->lcg == 0) QtlCore()->lcg = kRandomSeed;
  // The request goes in as 1 and must come back as 0; another value is reported as the failure.
  if (p.layer1.protocolRequests[kQtlProtocolUdp] != 0)
    ADD_FAILURE() << "the peer's protocol did not open: " << p.layer1.protocolRequests[kQtlProtocolUdp];
  for (const QtlName& n : m.options.localNames) {
    const WORD rc = QTL0AddName(n);
    if (rc != 0) ADD_FAILURE() << "local name not entered: " << rc;
  }
  m.OpenLine();
  // Clears the work that opening left behind, so a test starts with an idle engine.
  m.Service();
}

ScriptedPeer::~ScriptedPeer() {
  Impl& m = *impl_;
  if (m.open) {
    // Lines are closed while the engine is still open, and Service then runs its hang-up work
    // before QTL2Close.
    for (auto& cb : m.lines) m.CloseLine(cb.get());
    m.Service();
    QTL2Close();
  }
  QtlSetManualThreadsForTest(false);
  // Takes this object's table out of use before the object is deleted.
  QtlSetProtocolTable(nullptr);
  // A null value deletes the key from the ini file.
  for (const auto& [section, key] : m.iniKeys)
    WritePrivateProfileStringA(section.c_str(), key.c_str(), nullptr, OsIniPathA());
  pgr::sys::ReleaseTickForTest();
  // Cleared only after the close, because the driver's entries do nothing without it.
  Impl::current = nullptr;
  delete impl_;
}

Q0Cb* ScriptedPeer::line() { return impl_->Current(); }

// Carries the net from the options, while the packets built here carry 1 as their net.
QtlAddr ScriptedPeer::PeerAddress(BYTE port) const {
  QtlAddr a;
  a.net = options_.net;
  a.port = port;
  std::memcpy(a.node, options_.peerNode, 6);
  return a;
}

QtlAddr ScriptedPeer::LocalAddress(BYTE port) const {
  QtlAddr a;
  a.net = options_.net;
  a.port = port;
  std::memcpy(a.node, options_.localNode, 6);
  return a;
}

// Returns the engine's immediate answer. The block's own retCode may have moved on by then, as
// Service can complete it, and a pending block must stay alive until it completes.
BYTE ScriptedPeer::Submit(QtlDcb* block) {
  const BYTE rc = QTL2c(block);
  impl_->Service();
  return rc;
}

// Each step moves the clock, posts the protocol timer and lets the engine settle before the next.
// Tick(18) passes 990 ms in 18 timer rounds, which is not the same as one jump of 990 ms.
void ScriptedPeer::Tick(int count) {
  for (int i = 0; i < count; ++i) {
    pgr::sys::AdvanceTickForTest(kTickMs);
    Q2MaProtocolTimerPost();
    impl_->Service();
  }
}

// Moves the clock without a timer post or a service round, so the engine acts on the new time only
// at a later call.
void ScriptedPeer::AdvanceMs(DWORD milliseconds) { pgr::sys::AdvanceTickForTest(milliseconds); }

void ScriptedPeer::Service() { impl_->Service(); }

// Empties the capture, so each call returns just the packets sent since the one before.
std::vector<WirePacket> ScriptedPeer::TakeSent() {
  std::vector<WirePacket> out;
  out.swap(impl_->sent);
  return out;
}

// Sets the checksum again, so a test may edit a built packet first. One under 10 bytes goes in
// unchanged.
void ScriptedPeer::Inject(std::vector<BYTE> packet) {
  if (packet.size() >= 10) QtlSetChecksum(packet.data(), static_cast<DWORD>(packet.size()));
  InjectRaw(std::move(packet));
}

// Leaves the checksum as given, which lets a test deliver a damaged packet.
void ScriptedPeer::InjectRaw(std::vector<BYTE> packet) {
  if (Hand(std::move(packet))) impl_->Service();
}

// Delivers like Inject but without service, so several packets can come in before the engine's
// service steps run.
void ScriptedPeer::Queue(std::vector<BYTE> packet) {
  if (packet.size() >= 10) QtlSetChecksum(packet.data(), static_cast<DWORD>(packet.size()));
  Hand(std::move(packet));
}

bool ScriptedPeer::Hand(std::vector<BYTE> packet) {
  Q0Cb* cb = impl_->Current();
  // A dead or absent line loses the packet silently; false also tells InjectRaw that there is
  // nothing to service.
  if (impl_->dead || cb == nullptr) return false;
  // The datagram driver checks what it receives before the transport routes it; the
  // transport's datagram receive only looks at the lengths.
  QtlLineParams params = cb->LineParams();
  if (QtlPreparePacket(&params, packet.data(), packet.size(), 1) == kQtlBadLength) {
    // The refused packet still shows in the line's checksum counter, by as much as the check
    // counted.
    cb->counters[kQ0CntChecksum] += params.checksumErrors;
    return false;
  }
  QtlRecvDatagram(cb, packet.data(), static_cast<DWORD>(packet.size()), impl_->lineAddress);
  return true;
}

void ScriptedPeer::Inject(const QtlPacketHeader& header, const void* payload) {
  Inject(Build(header, payload));
}

// Control packets use the extended header whatever the options say, unlike those of SessionHeader.
// Here byte7 holds the packet's class.
QtlPacketHeader ScriptedPeer::ControlHeader(BYTE packetClass, BYTE fromPort, BYTE toPort,
                                            const BYTE* toNode) const {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended;
  h.payloadLength = kControlPayload;
  h.byte7 = packetClass;
  PutAddresses(&h, fromPort, toPort, toNode, options_.peerNode);
  return h;
}

// The meaning of word5 depends on the caller: an offset for Data and Nak, processing ticks for
// Ack. Here byte7 holds the sequence number.
QtlPacketHeader ScriptedPeer::SessionHeader(BYTE flags, BYTE fromPort, BYTE toPort,
                                            BYTE sequence, WORD word5, WORD payloadLength) const {
  QtlPacketHeader h;
  if (options_.extendedHeaders) flags |= kQtlFlagExtended;
  h.flags = h.flagsCopy = flags;
  h.payloadLength = payloadLength;
  h.word5 = word5;
  h.byte7 = sequence;
  PutAddresses(&h, fromPort, toPort, options_.localNode, options_.peerNode);
  return h;
}

// Goes to the control port, as no port of the engine is known yet.
std::vector<BYTE> ScriptedPeer::Call(BYTE fromPort, const QtlName& callerName,
                                     const QtlName& calledName, bool toNode) const {
  QtlPacketHeader h = ControlHeader(kQtlClassCall, fromPort, kQtlControlPort,
                                    toNode ? options_.localNode : nullptr);
  BYTE payload[kControlPayload] = {};
  // The offsets count from the packet's first byte, so the header's size is taken off; the second
  // name starts at 62, right after the 32 bytes at 30.
  payload[28 - kQtlLongHeaderSize] = kPeerConfig;
  std::memcpy(payload + 30 - kQtlLongHeaderSize, callerName.b, 32);
  std::memcpy(payload + 62 - kQtlLongHeaderSize, calledName.b, 32);
  return Build(h, payload);
}

std::vector<BYTE> ScriptedPeer::CallReturn(BYTE fromPort, BYTE toPort) const {
  const BYTE payload[kControlPayload] = {};
  return Build(ControlHeader(kQtlClassCallReturn, fromPort, toPort, options_.localNode), payload);
}

std::vector<BYTE> ScriptedPeer::SessionConfig(BYTE fromPort, BYTE toPort, bool answer,
                                              WORD maxPacket, BYTE config, BYTE extended) const {
  QtlPacketHeader h = ControlHeader(kQtlClassSessionConfig, fromPort, toPort, options_.localNode);
  // 1 marks an answer and 0 a request; Connect looks for the 0 in the engine's own packet.
  h.word5 = answer ? 1 : 0;
  BYTE payload[kControlPayload] = {};
  // Low byte first: a limit of 1500, 0x05DC, is written as DC 05.
  payload[0] = static_cast<BYTE>(maxPacket);
  payload[1] = static_cast<BYTE>(maxPacket >> 8);
  payload[2] = config;
  payload[3] = extended;
  return Build(h, payload);
}

std::vector<BYTE> ScriptedPeer::HangUp(BYTE fromPort, BYTE toPort) const {
  const BYTE payload[kControlPayload] = {};
  return Build(ControlHeader(kQtlClassHangUp, fromPort, toPort, options_.localNode), payload);
}

std::vector<BYTE> ScriptedPeer::Data(BYTE fromPort, BYTE toPort, BYTE sequence, WORD offset,
                                     const void* data, WORD length, bool last,
                                     bool retransmission) const {
  BYTE flags = kQtlFlagSession;
  if (last) flags |= kQtlFlagLast;
  if (retransmission) flags |= kQtlFlagResend;
  return Build(SessionHeader(flags, fromPort, toPort, sequence, offset, length), data);
}

// Has the last flag and no payload, which sets it apart from Nak.
std::vector<BYTE> ScriptedPeer::Ack(BYTE fromPort, BYTE toPort, BYTE sequence,
                                    WORD processingTicks) const {
  return Build(SessionHeader(kQtlFlagSession | kQtlFlagAck | kQtlFlagLast, fromPort, toPort,
                             sequence, processingTicks, 0),
               nullptr);
}

// Names a range of a record by its start in word5 and its length in a two-byte payload, low byte
// first: 300 becomes 2C 01. The last flag stays off.
std::vector<BYTE> ScriptedPeer::Nak(BYTE fromPort, BYTE toPort, BYTE sequence, WORD offset,
                                    WORD length) const {
  const BYTE payload[2] = {static_cast<BYTE>(length), static_cast<BYTE>(length >> 8)};
  return Build(SessionHeader(kQtlFlagSession | kQtlFlagAck, fromPort, toPort, sequence, offset, 2),
               payload);
}

// Plays the far side of the whole call set-up and returns the engine's port, or null after
// reporting what went wrong. Packets captured earlier are thrown away first, so the searches below
// see only this call's.
QtlPort* ScriptedPeer::Connect(bool engineCalls, BYTE peerPort, const QtlName& ownName,
                               WORD peerMaxPacket) {
  Impl& m = *impl_;
  TakeSent();
  const BYTE extended = options_.extendedHeaders ? 1 : 0;
  QtlDcb& block = m.connectBlocks.emplace_back(MakeBlock(engineCalls ? kQtlCmdCall : kQtlCmdListen));
  std::memcpy(block.name, ownName.b, sizeof block.name);
  BYTE enginePort = 0;
  if (engineCalls) {
    const QtlName called = PeerOwnName();
    std::memcpy(block.remoteName, called.b, sizeof block.remoteName);
    // For a CALL, the block's length field carries the net to call on.
    block.length = options_.net;
    const BYTE rc = Submit(&block);
    if (rc != kQtlRcPending && rc != kQtlRcOk) {
      ADD_FAILURE() << "CALL refused: " << int{rc};
      return nullptr;
    }
    // The engine's port is learnt from its own Call packet; 0 means that none was found.
    for (const WirePacket& w : TakeSent())
      if (w.is(kQtlClassCall)) enginePort = w.header.srcPort;
    if (enginePort == 0) {
      ADD_FAILURE() << "the engine sent no Call";
      return nullptr;
    }
    Inject(CallReturn(peerPort, enginePort));
    bool asked = false;
    for (const WirePacket& w : TakeSent())
      if (w.is(kQtlClassSessionConfig) && w.header.word5 == 0) asked = true;
    // Reported without giving up: the answer is sent anyway, and the checks at the end show
    // whether the call still completed.
    if (!asked) ADD_FAILURE() << "the engine did not ask for the session configuration";
    Inject(SessionConfig(peerPort, enginePort, true, peerMaxPacket, kPeerConfig, extended));
  } else {
    const BYTE rc = Submit(&block);
    if (rc != kQtlRcPending && rc != kQtlRcOk) {
      ADD_FAILURE() << "LISTEN refused: " << int{rc};
      return nullptr;
    }
    // A broadcast call reaches only a local name; a call to the node reaches any listen.
    const bool toNode = !QtlNameExists(ownName);
    // The engine must have its LISTEN before this Call comes in, hence the Submit first.
    Inject(Call(peerPort, PeerOwnName(), ownName, toNode));
    for (const WirePacket& w : TakeSent())
      if (w.is(kQtlClassCallReturn) && w.header.destPort == peerPort) enginePort = w.header.srcPort;
    if (enginePort == 0) {
      ADD_FAILURE() << "the engine did not answer the call";
      return nullptr;
    }
    // Here the peer asks for the configuration, where for a CALL it answers the engine's request.
    Inject(SessionConfig(peerPort, enginePort, false, peerMaxPacket, kPeerConfig, extended));
  }
  // Discards the rest of the set-up, so the test's next TakeSent starts with the session's own
  // packets.
  TakeSent();
  // The engine fills in the block during the injections above, so its result is checked only now.
  if (block.retCode != kQtlRcOk) {
    ADD_FAILURE() << (engineCalls ? "CALL" : "LISTEN") << " completed with " << int{block.retCode};
    return nullptr;
  }
  if (block.port == nullptr || block.port->number != enginePort) {
    ADD_FAILURE() << "the completed block does not name the engine's port " << int{enginePort};
    return nullptr;
  }
  return block.port;
}

QtlName ScriptedPeer::DefaultName() { return TextName("PEERTEST"); }

void ScriptedPeer::SetLineDead(bool dead) {
  Impl& m = *impl_;
  if (dead == m.dead) return;
  Q0Cb* cb = m.Current();
  if (dead) {
    // Set before the engine is told, so whatever it sends in response is dropped and not captured.
    m.dead = true;
    if (cb != nullptr) QtlNoMoreSessionPost(cb);
    m.Service();
    return;
  }
  // A dead block never comes back: the line is hung up and a fresh block opened, as the
  // session and network manager does with a line that recovers.
  m.CloseLine(cb);
  m.Service();
  // Cleared only after the old line is closed and serviced, so packets from its hang-up are still
  // dropped; the new line then starts live.
  m.dead = false;
  m.OpenLine();
  m.Service();
}

QtlDcb MakeBlock(BYTE command) {
  QtlDcb block{};
  block.command = command;
  return block;
}

// Pads with spaces to 32 bytes and adds no terminator: "SCRIPTED" is followed by 24 spaces, and
// longer text is cut at 32.
QtlName TextName(const char* text) {
  QtlName name;
  std::size_t i = 0;
  for (; i < 32 && text[i] != '\0'; ++i) name.b[i] = static_cast<BYTE>(text[i]);
  for (; i < 32; ++i) name.b[i] = ' ';
  return name;
}

std::vector<BYTE> Pattern(std::size_t n, BYTE seed) {
  std::vector<BYTE> v(n);
  // The last term breaks the 256-byte repeat that i * 13 alone would have: index 0 gives seed and
  // index 256 gives seed + 1, so data shifted by 256 bytes does not match.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(seed + i * 13 + (i >> 8));
  return v;
}

}  // namespace pgr_test_peer
