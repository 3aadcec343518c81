#pragma once
// The process's smart-card redirection service: watches the readers and their cards on a
// thread of its own, remembers which client watches which reader, and decides on one
// worker thread, from a queue of commands, which client may redirect which reader.
//
// The worker calls clients, and a client's OnPossible may wait for the thread that called
// Watch or Unwatch. So no call of the service waits for the worker: the last Unwatch asks
// it to end once the queue is drained, and the thread is joined by the next Watch (after it
// has left its loop) or by the service's destructor.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sc/sc.h"

namespace SCG {

// What a client answers when a redirection is possible.
struct PossibleAnswer {
  bool startWanted = false;
  bool focus = false;
  bool inputHeld = false;
};

// Impossible reasons.
inline constexpr int kImpossibleNoReader = 0;
inline constexpr int kImpossibleNoCard = 1;
// Stop reasons.
inline constexpr int kStopEndedByGuest = 0;
inline constexpr int kStopEndedByHost = 1;
inline constexpr int kStopNoCard = 2;
inline constexpr int kStopReaderError = 3;
inline constexpr int kStopAutostartFailed = 4;
inline constexpr int kStopFailure = 5;

// What the service calls on a client, all from its worker thread.
class ServiceClient {
 public:
  virtual ~ServiceClient() = default;
  virtual PossibleAnswer OnPossible() = 0;
  virtual void OnImpossible(int reason) = 0;
  virtual bool RequestAutoStart() = 0;
  virtual bool GCCI_StartRedirection(const std::u16string& readerName) = 0;
  virtual void GCCI_StopRedirection(int reason, const char* text) = 0;
  virtual void GCCI_Unregistered() = 0;
};

// The reader watch's reports.
class ReaderWatchEvents {
 public:
  virtual ~ReaderWatchEvents() = default;
  virtual void OnWatcherStarted() = 0;
  virtual void OnReaderAdded(const std::u16string& name) = 0;
  virtual void OnReaderRemoved(const std::u16string& name) = 0;
  virtual void OnCardStateChanged(const std::u16string& name, bool present) = 0;
  virtual void OnWatcherStopped() = 0;
};

// Lists the readers and waits for changes of their cards and of the set of readers.
class ReaderWatcher {
 public:
  ~ReaderWatcher() { Stop(); }
  bool Start(ReaderWatchEvents* events);
  // Ends the watch and waits for its thread, which never waits for anyone else.
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  void Run();
  ReaderWatchEvents* events_ = nullptr;
  std::mutex lock_;  // guards context_ against Stop's cancel
  pgr::sc::Context* context_ = nullptr;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

class RedirectionService : private ReaderWatchEvents {
 public:
  static RedirectionService& Instance();

  RedirectionService() = default;
  RedirectionService(const RedirectionService&) = delete;
  RedirectionService& operator=(const RedirectionService&) = delete;
  ~RedirectionService() override;

  bool Watch(const std::u16string& readerName, ServiceClient* client);
  bool Unwatch(ServiceClient* client);
  bool Start(ServiceClient* client);
  bool Stop(ServiceClient* client);

  // For tests: whether the worker thread is still in its loop.
  bool WorkerRunning();

 private:
  enum class Kind { kWatch = 0, kUnwatch = 1, kStart = 2, kStop = 3, kWatchStarted = 5,
                    kWatchStopped = 6, kReaderAdded = 7, kReaderRemoved = 8, kCardInserted = 9,
                    kCardRemoved = 10 };
  struct Command {
    Kind kind;
    std::u16string reader;
    ServiceClient* client;
  };

  void Queue(Command command);
  void Worker();
  void Run(const Command& c);
  std::u16string ChooseReader(ServiceClient* client);
  void Evaluate(ServiceClient* client);
  void ProcessReaderState(const std::u16string& reader);
  void StopActive(const std::u16string& reader, int reason, const char* text);
  bool KnownWithCard(const std::u16string& reader);

  void OnWatcherStarted() override { Queue({Kind::kWatchStarted, {}, nullptr}); }
  void OnReaderAdded(const std::u16string& n) override { Queue({Kind::kReaderAdded, n, nullptr}); }
  void OnReaderRemoved(const std::u16string& n) override { Queue({Kind::kReaderRemoved, n, nullptr}); }
  void OnCardStateChanged(const std::u16string& n, bool present) override {
    Queue({present ? Kind::kCardInserted : Kind::kCardRemoved, n, nullptr});
  }
  void OnWatcherStopped() override { Queue({Kind::kWatchStopped, {}, nullptr}); }

  // Worker-only state.
  bool watcherRunning_ = false;
  std::map<ServiceClient*, std::u16string> requested_;
  std::map<std::u16string, std::vector<ServiceClient*>> watchers_;
  std::map<std::u16string, bool> known_;
  std::map<std::u16string, ServiceClient*> active_;
  bool anyReaderNoticeGiven_ = false;

  std::mutex apiLock_;  // clients, the worker's and the watch's start and end
  std::set<ServiceClient*> clients_;
  std::thread worker_;
  ReaderWatcher watcher_;

  std::mutex queueLock_;
  std::condition_variable queueSignal_;
  std::deque<Command> queue_;
  bool quit_ = false;           // end once the queue is drained
  bool workerInLoop_ = false;   // the worker has not left its loop yet
};

}  // namespace SCG
