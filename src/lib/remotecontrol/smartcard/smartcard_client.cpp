#include "lib/remotecontrol/smartcard/smartcard_client.h"

#include <chrono>
#include <cstdio>

#include "platform/sc/sc.h"

namespace SCG {
namespace {

// After the stop packet the Host has this long to answer before the thread ends anyway.
constexpr auto kStopAnswerWait = std::chrono::milliseconds(3000);

std::string Format(const char* format, unsigned long long value) {
  char line[400];
  std::snprintf(line, sizeof line, format, value);
  return line;
}

}  // namespace

RedirectionClient::RedirectionClient(SmartCardLibEvents* events, RedirectionService& service)
    : events_(events), service_(service) {}

RedirectionClient::~RedirectionClient() {
  closing_ = true;
  UnwatchReader();
  std::unique_lock<std::mutex> guard(lock_);
  signal_.wait(guard, [this] { return !registered_; });
  guard.unlock();
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> g(lock_);
      stopSignal_ = true;
    }
    signal_.notify_all();
    thread_.join();
  }
}

PossibleAnswer RedirectionClient::OnPossible() {
  possible_ = true;
  autoStart_ = false;
  if (closing_) return {};
  return events_->OnRedirectionPossible();
}

void RedirectionClient::OnImpossible(int reason) {
  possible_ = false;
  autoStart_ = false;
  events_->OnRedirectionImpossible(reason);
}

bool RedirectionClient::RequestAutoStart() {
  autoStart_ = StartRedirection() == 0;
  return autoStart_;
}

bool RedirectionClient::GCCI_StartRedirection(const std::u16string& readerName) {
  Log("SCG::GCCI_StartRedirection: Starting the redirection...");
  if (thread_.joinable()) {
    Log("SCG::GCCI_StartRedirection: WARNING! Redirection is already started, probably the session "
        "controller in a wrong state.");
    return true;
  }
  events_->OnRedirectionStarted();
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopSignal_ = false;
    dataSignal_ = false;
    hostQueue_.clear();
  }
  readerName_ = readerName;
  try {
    thread_ = std::thread([this] { RedirectionThread(); });
  } catch (...) {
    Log("SCG::GCCI_StartRedirection: FAIL! Unable to start redirection thread.");
    events_->OnRedirectionStopped(kStopFailure, "Unable to start the redirection thread.");
    return false;
  }
  Log("SCG::GCCI_StartRedirection: Redirection started.");
  return true;
}

void RedirectionClient::GCCI_StopRedirection(int reason, const char* text) {
  Log(std::string("SCG::GCCI_StopRedirection: Stopping: error = ") + std::to_string(reason) +
      ", message = \"" + (text != nullptr ? text : "") + "\"...");
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopSignal_ = true;
    }
    signal_.notify_all();
    thread_.join();
    Log("SCG::GCCI_StopRedirection: Redirection stopped successfully.");
    events_->OnRedirectionStopped(reason, text);
    return;
  }
  events_->OnRedirectionStopped(reason, text);
  Log(reason == kStopAutostartFailed ? "SCG::GCCI_StopRedirection: Auto starting the redirection has failed."
                                     : "SCG::GCCI_StopRedirection: Redirection is not started, check error code.");
}

void RedirectionClient::GCCI_Unregistered() {
  if (thread_.joinable()) {
    Log("SCG::GCCI_Unregistered: WARNING! Redirection is not stopped correctly.");
  } else {
    events_->OnClosed();
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    registered_ = false;
  }
  signal_.notify_all();
}

int RedirectionClient::WatchReader(const std::u16string& readerId) {
  if (thread_.joinable()) return 1;
  {
    std::lock_guard<std::mutex> guard(lock_);
    registered_ = true;
  }
  if (!service_.Watch(readerId, this)) {
    std::lock_guard<std::mutex> guard(lock_);
    registered_ = false;
    return 1;
  }
  return 0;
}

int RedirectionClient::UnwatchReader() { return service_.Unwatch(this) ? 0 : 1; }

int RedirectionClient::StartRedirection() {
  if (thread_.joinable() || !possible_) return 1;
  return service_.Start(this) ? 0 : 1;
}

int RedirectionClient::StopRedirection() {
  if (!thread_.joinable()) return 1;
  return service_.Stop(this) ? 0 : 1;
}

int RedirectionClient::GetInstalledReaders(std::vector<std::u16string>* list) {
  list->clear();
  pgr::sc::Context context;
  std::uint32_t rv = context.Establish();
  if (rv != pgr::sc::kSuccess) return 1;
  rv = context.ListReaders(list);
  if (rv == pgr::sc::kErrNoReadersAvailable || rv == pgr::sc::kErrReaderUnavailable) {
    list->clear();
    return 0;
  }
  return rv == pgr::sc::kSuccess ? 0 : 1;
}

void RedirectionClient::DeliverHostData(Bytes packet) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Without a redirection thread the packet has nobody to go to.
    if (!thread_.joinable()) return;
    hostQueue_.push_back(std::move(packet));
    dataSignal_ = true;
  }
  signal_.notify_all();
}

void RedirectionClient::Send(Bytes packet) {
  ++sequence_;
  events_->SendNtSmartCardData(std::move(packet));
}

void RedirectionClient::SendStartRedirection(const Bytes& atr) {
  Log("SCG::SendStartRedirection: sending start redirection packet...");
  Send(BuildStartPacket(sequence_, autoStart_, atr));
}

void RedirectionClient::SendStopRedirection() {
  Log("SCG::SendStopRedirection: sending stop redirection packet...");
  stopSent_ = true;
  Send(BuildStopPacket(sequence_));
}

void RedirectionClient::ForceStop() {
  if (stopSent_) {
    stopRequested_ = true;
  } else {
    service_.Stop(this);
  }
}

void RedirectionClient::RedirectionThread() {
  Log("Smart Card Redirection is starting...");
  stopRequested_ = false;
  stopSent_ = false;
  sequence_ = 0;
  pgr::sc::Context context;
  pgr::sc::Card card;
  Bytes atr;
  if (context.Establish() == pgr::sc::kSuccess &&
      card.Connect(context, readerName_, pgr::sc::kShareShared,
                   pgr::sc::kProtocolT0 | pgr::sc::kProtocolT1) == pgr::sc::kSuccess) {
    card.Attribute(pgr::sc::kAttrAtrString, &atr);
  }
  if (!card.Connected() || atr.empty()) {
    // No card: the service's stop reports it.
    service_.Stop(this);
    stopRequested_ = true;
    stopSent_ = true;
  } else {
    SendStartRedirection(atr);
  }
  while (!stopRequested_) {
    Log("SCG::RedirectionThread: Waiting for commands...");
    std::unique_lock<std::mutex> guard(lock_);
    auto ready = [this] { return stopSignal_ || dataSignal_; };
    bool woke = true;
    if (stopSent_) {
      woke = signal_.wait_for(guard, kStopAnswerWait, ready);
    } else {
      signal_.wait(guard, ready);
    }
    if (!woke) {
      guard.unlock();
      Log("SCG::RedirectionThread: Force shutting down the redirection without the normal sequence...");
      break;
    }
    if (stopSignal_) {
      stopSignal_ = false;
      guard.unlock();
      Log("SCG::RedirectionThread: stopping the redirection...");
      // A second stop request finds the stop packet sent: it only waits for the Host.
      if (!stopSent_) SendStopRedirection();
      continue;
    }
    dataSignal_ = false;
    while (!stopRequested_) {
      if (hostQueue_.empty()) break;
      Bytes packet = std::move(hostQueue_.front());
      hostQueue_.pop_front();
      guard.unlock();
      ProcessSessionData(packet, card);
      guard.lock();
    }
  }
  readerName_.clear();
  card.Disconnect(pgr::sc::kLeaveCard);
  context.Release();
}

void RedirectionClient::ProcessSessionData(const Bytes& packet, pgr::sc::Card& card) {
  const HostPacket p = ParseHostPacket(packet.data(), packet.size());
  switch (p.action) {
    case HostPacket::Action::kDrop:
      if (packet.size() >= kCommonHeaderSize && p.version != kPacketVersion) {
        Log(Format("SCG::ProcessSessionData: Received packet with unknown version (%llu), expected (1).", p.version));
      } else if (packet.size() >= kCommonHeaderSize) {
        Log(Format("SCG::ProcessSessionData: Unknown packet has been received, Type: %llu.", p.type));
      } else {
        Log(Format("SCG::ProcessSessionData: Short packet (%llu bytes) dropped.", packet.size()));
      }
      return;
    case HostPacket::Action::kForceStop:
      Log(p.type == kTypeStatus
              ? "SCG::ProcessRedirectionStatus: Invalid size of the redirection status packet. Force redirection stopping..."
              : std::string("SCG::ProcessIOCTLRequest: ") + (p.why == "invalid size of IOCTL request buffer"
                    ? "Invalid size of IOCTL request buffer. Force redirection stopping..."
                    : "Invalid size of IOCTL request packet. Force redirection stopping..."));
      ForceStop();
      return;
    case HostPacket::Action::kStatus:
      Log("SCG::SendStopRedirection: processing the redirection status packet...");
      if (p.status == 0) {
        Log("SCG::ProcessRedirectionStatus: Redirection successfully started.");
      } else {
        ForceStop();
        Log("SCG::ProcessRedirectionStatus: Redirection stopped.");
      }
      return;
    case HostPacket::Action::kRequest: {
      // The output is bounded so that the reply fits the session's packets; a card call
      // that needs more fails with the insufficient-buffer code, as it would locally.
      const std::size_t limit = ReplyOutputLimit(maxPacket_);
      const std::size_t capacity = std::min<std::size_t>(p.outputSize, limit);
      Bytes output;
      std::uint32_t result = card.Connected()
                                 ? card.Control(p.code, p.input.data(), p.input.size(), capacity, &output)
                                 : pgr::sc::kErrNoSmartcard;
      if (result == pgr::sc::kErrUnsupportedFeature) {
        Log(Format("SCG::ProcessIOCTLRequest: control code 0x%llX is not supported.", p.code));
      }
      if (output.size() > limit) {
        result = pgr::sc::kErrInsufficientBuffer;
        output.clear();
      }
      Send(BuildReplyPacket(sequence_, result, output));
      return;
    }
  }
}

}  // namespace SCG
