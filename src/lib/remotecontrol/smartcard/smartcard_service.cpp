#include "lib/remotecontrol/smartcard/smartcard_service.h"

#include <algorithm>

namespace SCG {

using pgr::sc::ReaderState;

// ---- reader watch ----

bool ReaderWatcher::Start(ReaderWatchEvents* events) {
  if (thread_.joinable()) return false;
  events_ = events;
  running_ = true;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    running_ = false;
    return false;
  }
  return true;
}

void ReaderWatcher::Stop() {
  if (!thread_.joinable()) return;
  running_ = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (context_ != nullptr) context_->Cancel();
  }
  thread_.join();
  events_ = nullptr;
}

void ReaderWatcher::Run() {
  std::vector<std::u16string> previous;
  bool first = true;
  // A cancel that comes between two waits is not seen by pcsc-lite: the waits are cut into
  // slices so that a stop is noticed within one.
  constexpr std::uint32_t kSliceMs = 500;
  while (running_) {
    std::vector<std::u16string> readers;
    {
      pgr::sc::Context lister;
      std::uint32_t rv = lister.Establish();
      if (rv == pgr::sc::kSuccess) rv = lister.ListReaders(&readers);
      if (rv == pgr::sc::kErrNoReadersAvailable) rv = pgr::sc::kSuccess;
      if (rv != pgr::sc::kSuccess) {
        events_->OnWatcherStopped();
        return;
      }
    }
    for (const std::u16string& name : previous) {
      if (std::find(readers.begin(), readers.end(), name) == readers.end()) events_->OnReaderRemoved(name);
    }
    for (const std::u16string& name : readers) {
      if (std::find(previous.begin(), previous.end(), name) == previous.end()) events_->OnReaderAdded(name);
    }
    previous = readers;

    std::vector<ReaderState> states(readers.size() + 1);
    for (std::size_t i = 0; i < readers.size(); ++i) states[i].reader = readers[i];
    ReaderState& pnp = states.back();
    pnp.reader = pgr::sc::kPnpNotification;

    pgr::sc::Context context;
    if (context.Establish() != pgr::sc::kSuccess) {
      events_->OnWatcherStopped();
      return;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      context_ = &context;
    }
    {
      std::vector<ReaderState> probe{pnp};
      context.GetStatusChange(100, &probe);
      pnp.currentState = probe[0].eventState;
    }
    if (first) {
      first = false;
      events_->OnWatcherStarted();
    }
    // The first look at a fresh list tells every reader's card as it is, present or not: a
    // card that went while the list was read again would otherwise never be told gone.
    bool fresh = true;
    while (running_) {
      const std::uint32_t rv = context.GetStatusChange(kSliceMs, &states);
      if (rv == pgr::sc::kErrTimeout) continue;
      if (rv == pgr::sc::kErrCancelled) {
        if (!running_) events_->OnWatcherStopped();
        break;
      }
      if (rv != pgr::sc::kSuccess) break;
      bool readersChanged = false;
      for (std::size_t i = 0; i < states.size(); ++i) {
        ReaderState& s = states[i];
        const std::uint32_t now = s.eventState & ~pgr::sc::kStateChanged;
        if (i + 1 < states.size()) {
          if (fresh || ((now ^ s.currentState) & pgr::sc::kStatePresent) != 0) {
            events_->OnCardStateChanged(s.reader, (now & pgr::sc::kStatePresent) != 0);
          }
        } else if ((now >> 16) != (s.currentState >> 16)) {
          readersChanged = true;
        }
        s.currentState = now;
      }
      fresh = false;
      if (readersChanged) break;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      context_ = nullptr;
    }
  }
}

// ---- service ----

RedirectionService& RedirectionService::Instance() {
  static RedirectionService service;
  return service;
}

RedirectionService::~RedirectionService() {
  watcher_.Stop();
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    quit_ = true;
  }
  queueSignal_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void RedirectionService::Queue(Command command) {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    queue_.push_back(std::move(command));
  }
  queueSignal_.notify_all();
}

bool RedirectionService::WorkerRunning() {
  std::lock_guard<std::mutex> guard(queueLock_);
  return workerInLoop_;
}

bool RedirectionService::Watch(const std::u16string& readerName, ServiceClient* client) {
  if (client == nullptr) return false;
  std::lock_guard<std::mutex> api(apiLock_);
  if (clients_.count(client) != 0) return false;
  bool inLoop = false;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    inLoop = workerInLoop_;
    // A worker that was asked to end but has not yet left its loop simply goes on.
    if (inLoop) quit_ = false;
  }
  if (!inLoop) {
    // The previous worker has left its loop: joining it waits for nothing.
    if (worker_.joinable()) worker_.join();
    if (!watcher_.Running()) {
      std::lock_guard<std::mutex> guard(queueLock_);
      queue_.clear();
      // What the last watch saw may have changed since it ended (a card taken out while
      // nobody watched): the readers and cards are known again from the new watch alone.
      known_.clear();
    }
    if (!watcher_.Running() && !watcher_.Start(this)) return false;
    {
      std::lock_guard<std::mutex> guard(queueLock_);
      quit_ = false;
      workerInLoop_ = true;
    }
    try {
      worker_ = std::thread([this] { Worker(); });
    } catch (...) {
      std::lock_guard<std::mutex> guard(queueLock_);
      workerInLoop_ = false;
      return false;
    }
  }
  clients_.insert(client);
  Queue({Kind::kWatch, readerName, client});
  return true;
}

bool RedirectionService::Unwatch(ServiceClient* client) {
  std::lock_guard<std::mutex> api(apiLock_);
  if (clients_.erase(client) == 0) return false;
  Queue({Kind::kUnwatch, {}, client});
  if (clients_.empty()) {
    // The watch thread only queues commands: waiting for it here is safe. The worker may be
    // waiting for this very thread inside a client's OnPossible: it is only told to end.
    watcher_.Stop();
    {
      std::lock_guard<std::mutex> guard(queueLock_);
      quit_ = true;
    }
    queueSignal_.notify_all();
  }
  return true;
}

bool RedirectionService::Start(ServiceClient* client) {
  std::lock_guard<std::mutex> api(apiLock_);
  if (!WorkerRunning() || clients_.count(client) == 0) return false;
  Queue({Kind::kStart, {}, client});
  return true;
}

bool RedirectionService::Stop(ServiceClient* client) {
  std::lock_guard<std::mutex> api(apiLock_);
  if (!WorkerRunning() || clients_.count(client) == 0) return false;
  Queue({Kind::kStop, {}, client});
  return true;
}

void RedirectionService::Worker() {
  anyReaderNoticeGiven_ = false;
  for (;;) {
    Command command;
    {
      std::unique_lock<std::mutex> guard(queueLock_);
      queueSignal_.wait(guard, [this] { return !queue_.empty() || quit_; });
      if (queue_.empty()) {
        // Drained and asked to end.
        workerInLoop_ = false;
        return;
      }
      command = std::move(queue_.front());
      queue_.pop_front();
    }
    Run(command);
  }
}

bool RedirectionService::KnownWithCard(const std::u16string& reader) {
  auto it = known_.find(reader);
  return it != known_.end() && it->second;
}

std::u16string RedirectionService::ChooseReader(ServiceClient* client) {
  const std::u16string requested = requested_[client];
  if (!requested.empty()) return known_.count(requested) != 0 ? requested : std::u16string();
  const std::u16string* busy = nullptr;
  for (const auto& [name, card] : known_) {
    if (!card) continue;
    auto a = active_.find(name);
    if (a == active_.end() || a->second == nullptr) return name;
    if (busy == nullptr) busy = &name;
  }
  if (busy != nullptr) return *busy;
  if (!known_.empty()) return known_.begin()->first;
  return {};
}

void RedirectionService::Evaluate(ServiceClient* client) {
  const std::u16string reader = ChooseReader(client);
  if (reader.empty()) {
    client->OnImpossible(kImpossibleNoReader);
    return;
  }
  if (!KnownWithCard(reader)) {
    client->OnImpossible(kImpossibleNoCard);
    return;
  }
  const PossibleAnswer answer = client->OnPossible();
  if (!answer.startWanted) return;
  auto a = active_.find(reader);
  if (a == active_.end() || a->second == nullptr) {
    client->RequestAutoStart();
  } else {
    client->GCCI_StopRedirection(kStopAutostartFailed, "Redirection is already started for another client.");
  }
}

void RedirectionService::StopActive(const std::u16string& reader, int reason, const char* text) {
  auto a = active_.find(reader);
  if (a == active_.end() || a->second == nullptr) return;
  ServiceClient* client = a->second;
  a->second = nullptr;
  client->GCCI_StopRedirection(reason, text);
}

void RedirectionService::Run(const Command& c) {
  switch (c.kind) {
    case Kind::kWatch: {
      requested_[c.client] = c.reader;
      watchers_[c.reader].push_back(c.client);
      Evaluate(c.client);
      break;
    }
    case Kind::kUnwatch: {
      for (auto& [name, client] : active_) {
        if (client == c.client) {
          client = nullptr;
          c.client->GCCI_StopRedirection(kStopEndedByGuest, "Client initiated the reader unwatching.");
          break;
        }
      }
      for (auto it = watchers_.begin(); it != watchers_.end();) {
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), c.client), list.end());
        it = list.empty() ? watchers_.erase(it) : std::next(it);
      }
      requested_.erase(c.client);
      c.client->GCCI_Unregistered();
      break;
    }
    case Kind::kStart: {
      const std::u16string reader = ChooseReader(c.client);
      if (reader.empty()) {
        c.client->GCCI_StopRedirection(kStopReaderError, "No reader found for starting redirection.");
        break;
      }
      StopActive(reader, kStopEndedByGuest, "Another client requested the redirection.");
      if (c.client->GCCI_StartRedirection(reader)) active_[reader] = c.client;
      break;
    }
    case Kind::kStop: {
      for (auto& [name, client] : active_) {
        if (client == c.client) {
          client = nullptr;
          c.client->GCCI_StopRedirection(kStopEndedByGuest, "Redirection stopped by Guest implicitly.");
          break;
        }
      }
      break;
    }
    case Kind::kWatchStarted: {
      watcherRunning_ = true;
      std::set<std::u16string> names;
      for (const auto& [name, card] : known_) names.insert(name);
      for (const auto& [name, list] : watchers_) {
        if (!name.empty()) names.insert(name);
      }
      for (const std::u16string& name : names) ProcessReaderState(name);
      break;
    }
    case Kind::kWatchStopped:
      watcherRunning_ = false;
      break;
    case Kind::kReaderAdded:
      if (known_.count(c.reader) == 0) {
        known_[c.reader] = false;
        ProcessReaderState(c.reader);
      }
      break;
    case Kind::kReaderRemoved:
      if (known_.count(c.reader) != 0) {
        known_[c.reader] = false;
        ProcessReaderState(c.reader);
      }
      break;
    case Kind::kCardRemoved:
      // The watch tells a reader without a card on its first look at it too: for a reader
      // already known without one nothing changed.
      if (known_.count(c.reader) != 0 && !known_[c.reader]) break;
      known_[c.reader] = false;
      ProcessReaderState(c.reader);
      break;
    case Kind::kCardInserted:
      known_[c.reader] = true;
      ProcessReaderState(c.reader);
      break;
  }
}

void RedirectionService::ProcessReaderState(const std::u16string& reader) {
  const bool known = known_.count(reader) != 0;
  const bool card = KnownWithCard(reader);
  auto a = active_.find(reader);
  if ((!known || !card) && a != active_.end() && a->second != nullptr) {
    ServiceClient* client = a->second;
    if (!known) {
      active_.erase(a);
      client->GCCI_StopRedirection(kStopReaderError, "Reader disconnected.");
    } else {
      a->second = nullptr;
      client->GCCI_StopRedirection(kStopNoCard, "Smart card removed.");
    }
  }
  auto activeOf = [this](const std::u16string& name) -> ServiceClient* {
    auto it = active_.find(name);
    return it == active_.end() ? nullptr : it->second;
  };
  static constexpr const char* kLost = "Redirection has been started in another session";
  // Of the clients that want a start, the one holding the Host's input and then the focus
  // wins; ties go to the one that watched first.
  auto weigh = [&](const std::vector<ServiceClient*>& list, bool skipActive, bool startedHere) {
    ServiceClient* best = nullptr;
    int bestPriority = -1;
    for (ServiceClient* client : list) {
      if (skipActive) {
        bool isActive = false;
        for (const auto& [name, owner] : active_) isActive = isActive || owner == client;
        if (isActive) continue;
      }
      const PossibleAnswer answer = client->OnPossible();
      if (!answer.startWanted) continue;
      const int priority = (answer.inputHeld ? 2 : 0) + (answer.focus ? 1 : 0);
      if (startedHere || priority <= bestPriority) {
        client->GCCI_StopRedirection(kStopAutostartFailed, kLost);
        continue;
      }
      if (best != nullptr) best->GCCI_StopRedirection(kStopAutostartFailed, kLost);
      best = client;
      bestPriority = priority;
    }
    return best != nullptr && best->RequestAutoStart();
  };

  bool startedHere = false;
  if (!reader.empty()) {
    auto w = watchers_.find(reader);
    if (w != watchers_.end() && !w->second.empty()) {
      const std::vector<ServiceClient*> list = w->second;
      if (!known || !card) {
        for (ServiceClient* client : list) client->OnImpossible(known ? kImpossibleNoCard : kImpossibleNoReader);
      } else if (activeOf(reader) == nullptr) {
        startedHere = weigh(list, false, false);
      }
    }
  }
  auto any = watchers_.find(std::u16string());
  if (any == watchers_.end() || any->second.empty()) return;
  const std::vector<ServiceClient*> list = any->second;
  if (!known || !card) {
    std::size_t withCard = 0;
    for (const auto& [name, has] : known_) withCard += has ? 1 : 0;
    if (anyReaderNoticeGiven_ || withCard != 0) return;
    for (ServiceClient* client : list) {
      client->OnImpossible(known_.empty() ? kImpossibleNoReader : kImpossibleNoCard);
    }
    anyReaderNoticeGiven_ = true;
  } else {
    weigh(list, true, startedHere);
  }
}

}  // namespace SCG
