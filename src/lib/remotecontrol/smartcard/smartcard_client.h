#pragma once
// The Guest's end of one smart-card redirection. The service decides when it starts; the
// redirection thread then connects to the local card, sends the start packet with the
// card's ATR, carries out the Host's control requests on the card, one reply each, and ends
// with the stop packet.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/remotecontrol/smartcard/smartcard_packet.h"
#include "lib/remotecontrol/smartcard/smartcard_service.h"

namespace SCG {

// What the client reports to its owner. Called from the service's worker thread and from
// the redirection thread; only OnRedirectionPossible waits for an answer.
class SmartCardLibEvents {
 public:
  virtual ~SmartCardLibEvents() = default;
  virtual void OnClosed() = 0;
  virtual void SendNtSmartCardData(Bytes packet) = 0;
  virtual PossibleAnswer OnRedirectionPossible() = 0;
  virtual void OnRedirectionImpossible(int reason) = 0;
  virtual void OnRedirectionStarted() = 0;
  virtual void OnRedirectionStopped(int reason, const char* text) = 0;
  // One finished trace line, never a format.
  virtual void Log(const std::string& line) = 0;
};

class RedirectionClient : public ServiceClient {
 public:
  explicit RedirectionClient(SmartCardLibEvents* events,
                             RedirectionService& service = RedirectionService::Instance());
  RedirectionClient(const RedirectionClient&) = delete;
  RedirectionClient& operator=(const RedirectionClient&) = delete;
  // Unwatches and waits until the service has forgotten this client, so that no queued
  // command of the service reaches a deleted client. From then on OnPossible no longer
  // reaches the owner, so an owner that is waited for here is not waited for in turn.
  ~RedirectionClient() override;

  // ServiceClient.
  PossibleAnswer OnPossible() override;
  void OnImpossible(int reason) override;
  bool RequestAutoStart() override;
  bool GCCI_StartRedirection(const std::u16string& readerName) override;
  void GCCI_StopRedirection(int reason, const char* text) override;
  void GCCI_Unregistered() override;

  // For the owner; 0 on success, 1 on failure.
  int WatchReader(const std::u16string& readerId);
  int UnwatchReader();
  int StartRedirection();
  int StopRedirection();
  int GetInstalledReaders(std::vector<std::u16string>* list);
  void DeliverHostData(Bytes packet);
  void SessionStopped() {}

  // The Host's maximum packet: a control reply never exceeds it.
  void SetMaxPacket(std::size_t maxPacket) { maxPacket_ = maxPacket; }

 private:
  void RedirectionThread();
  void Send(Bytes packet);
  void SendStartRedirection(const Bytes& atr);
  void SendStopRedirection();
  void ProcessSessionData(const Bytes& packet, pgr::sc::Card& card);
  void ForceStop();
  void Log(const std::string& line) { events_->Log(line); }

  SmartCardLibEvents* events_;
  RedirectionService& service_;
  std::atomic<bool> possible_{false};
  std::atomic<bool> autoStart_{false};
  std::atomic<bool> closing_{false};
  std::atomic<std::size_t> maxPacket_{kMaxPacketSize};
  std::thread thread_;
  std::u16string readerName_;

  // The redirection thread's signals and the Host's packets.
  std::mutex lock_;
  std::condition_variable signal_;
  bool stopSignal_ = false;
  bool dataSignal_ = false;
  std::deque<Bytes> hostQueue_;
  bool registered_ = false;  // guarded by lock_

  // Redirection thread only.
  bool stopRequested_ = false;
  bool stopSent_ = false;
  std::uint32_t sequence_ = 0;
};

}  // namespace SCG
