#pragma once
// The connection's smart-card support: the container's redirection mode and reader, a
// state that follows the redirection library, the traffic counters, and the control's six
// smart-card events. Its operations run on the exec thread; the library's reports arrive on
// the library's threads and move to the exec thread before they touch anything.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/remotecontrol/smartcard/smartcard_client.h"
#include "platform/sys/types.h"

class KxSessionSingleClientRc;

namespace QRavix::X {

class Networker;
struct SmartCardWaitHub;

class SmartCardSupport final : public SCG::SmartCardLibEvents {
 public:
  enum State : std::int32_t { kIdle, kOpening, kStopped, kStarting, kStarted, kStopping, kClosing };
  enum Possibility : std::int32_t { kUndefined, kPossible, kImpossible };

  explicit SmartCardSupport(Networker* driver, SCG::RedirectionService& service = SCG::RedirectionService::Instance());
  ~SmartCardSupport() override;
  SmartCardSupport(const SmartCardSupport&) = delete;
  SmartCardSupport& operator=(const SmartCardSupport&) = delete;

  // The mode and reader in effect; the control sets both before the first connection.
  LONG mode = 0;
  std::u16string readerId;
  // A redirection is winding down (the state is not Idle): final session events wait.
  std::atomic<bool> active{false};

  // Any thread: the remote-control session ends; the support learns it on the exec thread.
  void RcSessionStops();
  // The support's end, before what it reports to goes: work posted to the exec thread
  // finds it gone, waits for answers end unanswered, and the library's worker has
  // reported its last (OnClosed) and is joined when this returns. Idempotent; the
  // destructor runs it too.
  void Stop();

  // Exec thread. Results: 0, 4098 (invalid status), 4103 (not available on the Host).
  void SetRedirectionMode(LONG newMode);
  LONG GetRedirectionMode() const { return mode; }
  void SetRedirecitonReaderId(const std::u16string& id);
  std::u16string GetRedirectionReaderId() const { return readerId; }
  DWORD WatchSmartCardReader();
  DWORD UnwatchSmartCardReader();
  DWORD StartSmartCardRedirection();
  DWORD StopSmartCardRedirection();
  DWORD EnumerateSmartCardReaders();
  void OnRcSessionStarted(KxSessionSingleClientRc* session);
  void OnRcSessionStopped();
  // As OnRcSessionStarted, silently when the session is the one already known.
  void OnRcSessionStartedIfNew(KxSessionSingleClientRc* session) {
    if (session != session_) OnRcSessionStarted(session);
  }
  void OnHostNtSmartCardData(std::vector<BYTE> packet);

  State GetState() const { return state_; }
  Possibility GetPossibility() const { return possibility_; }

  // SCG::SmartCardLibEvents, from the library's threads.
  void OnClosed() override;
  void SendNtSmartCardData(SCG::Bytes packet) override;
  SCG::PossibleAnswer OnRedirectionPossible() override;
  void OnRedirectionImpossible(int reason) override;
  void OnRedirectionStarted() override;
  void OnRedirectionStopped(int reason, const char* text) override;
  void Log(const std::string& line) override;

 private:
  // Runs `work` on the exec thread later, unless the support is gone by then.
  template <typename F>
  void Post(F work);
  void EnsureNthread();
  void EnsureNotNthread();
  // For the calls only the manual mode allows: false, and logged, in any other mode.
  bool ManualCall(const char* call);
  void SetState(State s);
  void Emit(const std::string& line);
  DWORD InternalWatch(std::string& line);
  DWORD InternalUnwatch(std::string& line);
  void UnwatchByState(std::string& line);
  void ScheduleSwitchReader(const std::u16string& id);
  bool PerformScheduledUnwatch();
  void ReportProgress();
  void FireProgress();
  void nthread_OnClosed();

  Networker* driver_;
  std::unique_ptr<SCG::RedirectionClient> client_;
  KxSessionSingleClientRc* session_ = nullptr;
  State state_ = kIdle;
  Possibility possibility_ = kUndefined;
  bool unwatchScheduled_ = false;
  bool switchScheduled_ = false;
  std::u16string scheduledReaderId_;
  bool progressPending_ = false;
  DWORD lastProgressTick_ = 0;
  DWORD snapshot_[4] = {};
  DWORD bytesOut_ = 0, bytesIn_ = 0, packetsOut_ = 0, packetsIn_ = 0;

  // Whether the support still lives, for work posted to the exec thread; and the waits of
  // OnRedirectionPossible, which end unanswered once the support goes.
  std::shared_ptr<std::atomic<SmartCardSupport*>> alive_;
  std::shared_ptr<SmartCardWaitHub> hub_;
};

// Names of the enumerations for trace lines ("??" for other values).
const char* SmartCardModeName(LONG mode);
const char* SmartCardStateName(LONG state);
const char* SmartCardPossibilityName(LONG possibility);
const char* SmartCardStopReasonName(LONG reason);

}  // namespace QRavix::X
