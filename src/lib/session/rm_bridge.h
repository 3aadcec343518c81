#pragma once
// The remote-management bridge: remote management runs as a second conversation inside a
// remote-control session. The bridge sits between that session and the management console:
// it keeps one conversation (RmSession) per handler, numbers and queues the console's
// command blocks, cuts outgoing data into records that travel in the session's command
// stream (optionally packed with the engine's block codec), reassembles the peer's records
// into the console's receive buffers, answers and acknowledges, and stops cleanly.
//
// Only the console half lives here. A peer that asks this side to start a management
// server is refused (answer 9): a Guest never runs the Host's server operations.
//
// Record on the wire (integers little-endian), one per message part:
//   0 tag ('I' from a console, 'H' from a server)   1 type (0 start, 1 stop, 2 data with
//   more to come, 3 last data part, 4 answer)   2 kind   3 encoding (1 plain, else a packer
//   mode, 4 as sent here)   4 flags (bit 0: the sender fell back to plain and restarted its
//   codec state)   5 sequence (32 bits)   9 data length n (32 bits)   13 n data bytes (the
//   answer value for type 4).
//
// Threads: the console calls RM_SessionCommand from its own threads, the session calls
// Send and OnReceive on its threads; the handler's lock serialises them. Console entry
// points are always called with the handler's lock released, since the console calls
// back into the bridge. Stopping deletes the handler together with its conversation.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/base/kx_codec.h"
#include "platform/sys/types.h"

class KxSession;
class RM_KxRemoteManagentHandler;
struct RmSession;
struct KxPackContext;

// Command codes of a command block.
namespace rm_cmd {
enum : BYTE {
  kStop = 0x12,
  kStart = 0x90,
  kData = 0x94,
  kReceive = 0x95,
  kSystemA = 0xE0,
  kSystemB = 0xE1,
  kStopRequest = 0xFD,
  kAnswer = 0xFE,
};
}  // namespace rm_cmd

// Results of a command block.
namespace rm_result {
enum : BYTE {
  kDone = 0,
  kBufferTooSmall = 1,
  kRefused = 3,
  kNotStarted = 8,
  kDataLost = 9,  // also: the peer's server conversation could not start
  kCancelled = 10,
  kPending = 255,
};
}  // namespace rm_result

// Flag bits of a command block, set by the bridge.
namespace rm_flag {
enum : DWORD {
  kSent = 1,
  kWaitAnswer = 2,
  kOwnCopy = 4,  // the bridge's own copy, freed by the bridge
  kNoEvent = 8,  // never handed back through the session event
};
}  // namespace rm_flag

// Record types on the wire.
namespace rm_record {
enum : BYTE { kStart = 0, kStop = 1, kDataMore = 2, kDataLast = 3, kAnswer = 4 };
inline constexpr BYTE kTagConsole = 'I';
inline constexpr BYTE kTagServer = 'H';
inline constexpr BYTE kEncodingPlain = 1;
inline constexpr BYTE kEncodingPacked = 4;
inline constexpr DWORD kHeaderBytes = 12;  // after the tag
// A send room of this many bytes or fewer carries no record.
inline constexpr DWORD kMinimumRoom = 100;
}  // namespace rm_record

// The unit the console and the bridge hand each other. The console owns the blocks it
// makes; the bridge's own copies carry rm_flag::kOwnCopy.
struct RmCommandBlock {
  BYTE command = 0;
  BYTE result = 0;
  WORD subCode = 0;
  BYTE* data = nullptr;   // data to send, or the receive buffer
  DWORD length = 0;       // bytes to send, or the buffer's room; after a receive the bytes
  DWORD valueA = 0;       // the console's own value that goes with valueB
  DWORD valueB = 0;       // the route id
  BYTE unused[12] = {};
  DWORD sequence = 0;     // set by the bridge
  DWORD flags = 0;        // rm_flag
  // Bytes sent or received so far; for an answer block the answer value. Wider than the
  // 16 bits of the console's original record, so that blocks past 64 KiB do not wrap.
  DWORD progress = 0;
};

// The route id of a message: for data longer than 100 bytes, the number after
// "<SnapinID>" times 10,000 plus the number after "<Operation>", both looked for in the
// first 99 bytes (a missing one counts 0); 0 for shorter data.
DWORD RmRouteId(const BYTE* data, DWORD length);

// ---- the console's entry points and the call-backs it is given ----
using RmCommandCallback = DWORD (*)(RmSession* session, RmCommandBlock* block);
using RmInventoryCallback = std::int32_t (*)(RmSession* session, DWORD flag);
using RmKindCallback = std::int32_t (*)(RmSession* session, DWORD mask);
using RmStopCallback = DWORD (*)(RmSession* session, DWORD value);

struct RmEntryPoints {
  // Kind 0: (session, 582-byte start parameters, start value, call-backs); 0 started.
  std::int32_t (*start)(RmSession* session, const BYTE* parameters, DWORD startValue,
                        RmCommandCallback command, RmInventoryCallback inventory,
                        RmKindCallback kind, RmStopCallback stop) = nullptr;
  // Kind 1: (session, start value, command call-back).
  std::int32_t (*startKind1)(RmSession* session, DWORD startValue,
                             RmCommandCallback command) = nullptr;
  DWORD (*stop)(RmSession* session) = nullptr;
  // A block comes back with its result, or with received data.
  DWORD (*sessionEvent)(RmSession* session, RmCommandBlock* block) = nullptr;
  DWORD (*sessionStatus)(RmSession* session, DWORD status) = nullptr;
  // (session, value (-1 when no inventory comes), file name).
  void (*inventoryAvailable)(RmSession* session, std::int32_t value,
                             const char* fileName) = nullptr;
};

// Registers the console entry points of a kind (0 or 1) once per process. False for a
// kind above 1 and for server entry points (this side has no server half); true without
// change when the kind is registered already.
bool RM_InitSessionTypeStatic(DWORD kind, bool client, const RmEntryPoints& entries);
// Whether the kind's entry points are registered.
bool RM_IsConsoleRegistered(DWORD kind);

// For tests that each register console entry points of their own in one process: while it
// lives, the registrations are empty; it puts back what was registered before it.
class RmBindingTableScope {
 public:
  RmBindingTableScope();
  ~RmBindingTableScope();
  RmBindingTableScope(const RmBindingTableScope&) = delete;
  RmBindingTableScope& operator=(const RmBindingTableScope&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};
// Counts a use of the kind's console: true when its entry points are registered. The
// console is always linked in and registered; no library is loaded by name.
bool RM_LoadLibrary(DWORD kind);
void RM_FreeLibrary(DWORD kind);
DWORD RM_ConsoleLoadCount(DWORD kind);

// ---- the console language ----
// The control sets the language; the console brackets its text loads with Enter and
// Leave and reads the current id between them.
void RmSetConsoleLanguage(WORD language);
void RmConsoleLanguageEnter();
void RmConsoleLanguageLeave();
WORD RmConsoleLanguage();

// ---- the call-backs given to the console ----
DWORD RM_SessionCommand(RmSession* session, RmCommandBlock* block);
std::int32_t RM_RequestInventory(RmSession* session, DWORD flag);
std::int32_t RM_StartKovraSession(RmSession* session, DWORD mask);
// Posts the stop request (event 18001) to the owner session; returns 0.
DWORD RM_StopCallback(RmSession* session, DWORD value);

// The bridge's own queueing of a block: `copy` works on a new bridge-owned copy; for an
// answer (0xFE) `sequence` is the answered one and `value` the answer. Returns the result
// (255 becomes 0).
DWORD RM_SessionCommandIn(RmSession* session, RmCommandBlock* block, bool copy,
                          DWORD sequence = 0, BYTE value = 0);

// Starts the console's conversation on the handler: the status of the console's start,
// or -1 when it did not get that far. Any status but 0 deletes the handler.
std::int32_t RMC_StartSession(RM_KxRemoteManagentHandler* handler, DWORD kind,
                              DWORD startValue, const BYTE* startParameters);
// Stops the handler's conversation, cancelling every pending block (result 10), and with
// `notify` tells the peer first. Deletes the handler. The console stop's result (0 when
// none is bound), or 1 when there was no conversation or it was already stopping (the
// handler is then kept).
DWORD RMC_StopSession(RM_KxRemoteManagentHandler* handler, DWORD kind, bool notify);
// Writes one record (without its tag) into `buffer` of `size` bytes: its length, 0 for
// none.
DWORD RM_Send(RM_KxRemoteManagentHandler* handler, DWORD kind, BYTE* buffer, DWORD size);
// The Host's inventory arrived: the console hears of it when it asked.
void RM_InventoryAvailable(RM_KxRemoteManagentHandler* handler, std::int32_t value,
                           const char* fileName);

// Null-safe calls of the handler's slots.
bool RM_klGetRMStartParameters(RM_KxRemoteManagentHandler* handler);
DWORD RM_klRMGetUserHandle(RM_KxRemoteManagentHandler* handler);
bool RM_klRMRequestInventoryCmd(RM_KxRemoteManagentHandler* handler, bool flag);
void RM_klStartRemoteManageSend(RM_KxRemoteManagentHandler* handler);

// ---- the conversation ----
// Sets the two session-kind masks: their bits make the bridge skip session-kind starts
// and (bit 0x800) inventory requests.
void RmSessionSetKindMasks(RmSession* session, DWORD first, DWORD second);
RM_KxRemoteManagentHandler* RmSessionHandler(const RmSession* session);
bool RmSessionStarted(const RmSession* session);

class RM_KxRemoteManagentHandler {
 public:
  static constexpr DWORD kStopWaitMs = 3000;
  static constexpr DWORD kStopWaitStepMs = 50;

  // `owner` is the remote-control session the records travel in (may be null in tests);
  // `serverTag` writes 'H' instead of 'I'.
  RM_KxRemoteManagentHandler(KxSession* owner, std::uintptr_t ownerValue, bool serverTag);
  RM_KxRemoteManagentHandler(const RM_KxRemoteManagentHandler&) = delete;
  RM_KxRemoteManagentHandler& operator=(const RM_KxRemoteManagentHandler&) = delete;
  // Discards a conversation still attached (without calling the console).
  virtual ~RM_KxRemoteManagentHandler();

  virtual bool IsConsoleAvailable() { return false; }
  // `flag` true switches packing off (the session's streams compress already).
  virtual void GetStartParameters(bool* flag);
  virtual DWORD GetUserHandle();
  // Reads one record from the peer (tag first, `left` bytes available): the bytes it
  // took, or 0 when the record is cut short or malformed (nothing is taken then). A stop
  // from the peer ends the conversation and deletes this handler before the call returns.
  virtual DWORD OnReceive(const BYTE* record, DWORD left);
  // Asks the owner session to send (event 18000).
  virtual void HandleSessionSend();
  // Asks the owner session to send at once; false when it cannot.
  virtual bool SendNow() { return false; }
  // Writes records (each behind its tag) while at least 100 bytes of room remain: the
  // bytes written.
  virtual DWORD Send(BYTE* buffer, DWORD size);
  virtual bool RequestInventory(bool /*flag*/) { return false; }
  virtual void Hook(std::uintptr_t /*value*/) {}
  virtual void OnSystemControlPending() {}
  virtual void ForwardStop(RmCommandBlock* /*block*/) {}

  // Whether Send would write a record now.
  bool HasPendingSend();
  void InventoryAvailable(std::int32_t value, const char* fileName) {
    RM_InventoryAvailable(this, value, fileName);
  }
  // The owner session sent what was asked for: counts the send requests down (never below
  // 0).
  void SendDone();
  int GetSendRequests() const { return sendRequests_.load(); }
  RmSession* GetRmSession() const { return session_; }
  KxSession* GetOwnerSession() const { return owner_; }
  BYTE GetTag() const { return serverTag_ ? rm_record::kTagServer : rm_record::kTagConsole; }

  // ---- the bridge's own use ----
  void Lock();
  void Unlock();
  void AttachSession(RmSession* session) { session_ = session; }
  RmSession* DetachSession();
  // Posts an event with this handler's owner session as target and data; false without
  // an owner or application.
  bool PostOwnerEvent(std::uint32_t code);
  // Answers the peer's starts that found no conversation (written by Send).
  void QueuePeerStartRefusal(BYTE kind, DWORD sequence);

 protected:
  KxSession* owner_;
  std::uintptr_t ownerValue_;
  bool serverTag_;
  RmSession* session_ = nullptr;
  bool flag_ = false;
  std::atomic<int> sendRequests_{0};
  std::recursive_mutex lock_;
  struct Refusal {
    BYTE kind;
    DWORD sequence;
  };
  std::vector<Refusal> refusals_;
};

// The conversation (owned by the bridge).
struct RmSession {
  static constexpr DWORD kStartParameterBytes = 582;
  DWORD kindMasks[2] = {};
  bool inventoryRequested = false;
  BYTE startParameters[kStartParameterBytes] = {};
  BYTE kind = 0;
  RM_KxRemoteManagentHandler* handler = nullptr;
  DWORD userHandle = 0;
  RmCommandBlock* sending = nullptr;
  RmCommandBlock* receiving = nullptr;
  BYTE receiveError = 0;
  bool started = false;
  bool stopping = false;
  bool stopSent = false;
  bool stopUnsendable = false;  // the owner session could not send the stop at once
  bool packing = true;
  KxCompressState* sendState = nullptr;
  KxCompressState* receiveState = nullptr;
  KxPackContext* sendPack = nullptr;
  KxPackContext* receivePack = nullptr;
  std::vector<BYTE> unpacked;  // the receive side's staging of an unpacked part
  std::deque<RmCommandBlock*> pending;
};
