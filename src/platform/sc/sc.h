#pragma once
// The smart-card interface: contexts, reader listing and state waits, card connections,
// and the Windows reader-driver control codes that a remote Host sends, carried out on a
// local card. Results are the Windows smart-card codes (0 success, 0x801000xx failures);
// reader names are UTF-16; lengths, states and protocols are Windows' 32-bit values.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace pgr::sc {

// Results.
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kErrInternal = 0x80100001u;
inline constexpr std::uint32_t kErrCancelled = 0x80100002u;
inline constexpr std::uint32_t kErrInvalidHandle = 0x80100003u;
inline constexpr std::uint32_t kErrInvalidParameter = 0x80100004u;
inline constexpr std::uint32_t kErrInsufficientBuffer = 0x80100008u;
inline constexpr std::uint32_t kErrUnknownReader = 0x80100009u;
inline constexpr std::uint32_t kErrTimeout = 0x8010000Au;
inline constexpr std::uint32_t kErrNoSmartcard = 0x8010000Cu;
inline constexpr std::uint32_t kErrReaderUnavailable = 0x80100017u;
inline constexpr std::uint32_t kErrNoService = 0x8010001Du;
inline constexpr std::uint32_t kErrUnsupportedFeature = 0x80100022u;
inline constexpr std::uint32_t kErrNoReadersAvailable = 0x8010002Eu;

// Share modes, protocols, dispositions.
inline constexpr std::uint32_t kShareShared = 2;
inline constexpr std::uint32_t kProtocolT0 = 1;
inline constexpr std::uint32_t kProtocolT1 = 2;
inline constexpr std::uint32_t kProtocolRaw = 0x10000;
inline constexpr std::uint32_t kLeaveCard = 0;
inline constexpr std::uint32_t kResetCard = 1;
inline constexpr std::uint32_t kUnpowerCard = 2;

// Reader state bits; the upper 16 bits count the reader's events.
inline constexpr std::uint32_t kStateUnaware = 0;
inline constexpr std::uint32_t kStateChanged = 0x2;
inline constexpr std::uint32_t kStateUnknown = 0x4;
inline constexpr std::uint32_t kStateUnavailable = 0x8;
inline constexpr std::uint32_t kStateEmpty = 0x10;
inline constexpr std::uint32_t kStatePresent = 0x20;

inline constexpr std::uint32_t kAttrAtrString = 0x90303;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
// The pseudo reader whose state changes when readers come and go.
inline constexpr char16_t kPnpNotification[] = u"\\\\?PnP?\\Notification";

// The reader-driver control codes of Windows (device type 0x31, buffered): 0x310000 | n << 2.
constexpr std::uint32_t ReaderControlCode(std::uint32_t n) { return 0x310000u | (n << 2); }
inline constexpr std::uint32_t kIoctlPower = ReaderControlCode(1);
inline constexpr std::uint32_t kIoctlGetAttribute = ReaderControlCode(2);
inline constexpr std::uint32_t kIoctlSetAttribute = ReaderControlCode(3);
inline constexpr std::uint32_t kIoctlTransmit = ReaderControlCode(5);
inline constexpr std::uint32_t kIoctlIsPresent = ReaderControlCode(10);
inline constexpr std::uint32_t kIoctlIsAbsent = ReaderControlCode(11);
inline constexpr std::uint32_t kIoctlSetProtocol = ReaderControlCode(12);
inline constexpr std::uint32_t kIoctlGetState = ReaderControlCode(14);
// Power operations of kIoctlPower.
inline constexpr std::uint32_t kPowerDown = 0;
inline constexpr std::uint32_t kColdReset = 1;
inline constexpr std::uint32_t kWarmReset = 2;
// Card states of kIoctlGetState.
inline constexpr std::uint32_t kCardUnknown = 0, kCardAbsent = 1, kCardPresent = 2,
                               kCardSwallowed = 3, kCardPowered = 4, kCardNegotiable = 5,
                               kCardSpecific = 6;
// How long an is-present or is-absent request waits for the card.
inline constexpr std::uint32_t kPresenceWaitMs = 3000;

struct ReaderState {
  std::u16string reader;
  std::uint32_t currentState = kStateUnaware;
  std::uint32_t eventState = 0;
  std::vector<std::uint8_t> atr;
};

// A context of user scope. Cancel may come from any thread; everything else from one.
class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { Release(); }

  std::uint32_t Establish();
  void Release();
  bool Valid() const { return valid_.load(); }
  // Ends a GetStatusChange waiting on this context, with kErrCancelled.
  std::uint32_t Cancel();
  // All readers, in the service's order. No reader gives kErrNoReadersAvailable.
  std::uint32_t ListReaders(std::vector<std::u16string>* readers);
  // Waits until some state differs from its current state, or the time-out passes.
  std::uint32_t GetStatusChange(std::uint32_t timeoutMs, std::vector<ReaderState>* states);

  std::int64_t Raw() const { return handle_.load(); }

 private:
  std::mutex lock_;  // Release against Cancel
  std::atomic<std::int64_t> handle_{0};
  std::atomic<bool> valid_{false};
};

// A connection to the card in one reader.
class Card {
 public:
  Card() = default;
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;
  ~Card() { Disconnect(kLeaveCard); }

  std::uint32_t Connect(Context& context, const std::u16string& reader, std::uint32_t shareMode,
                        std::uint32_t protocols);
  std::uint32_t Disconnect(std::uint32_t disposition);
  bool Connected() const { return connected_; }
  std::uint32_t ActiveProtocol() const { return protocol_; }
  // The whole attribute, whatever its length.
  std::uint32_t Attribute(std::uint32_t id, std::vector<std::uint8_t>* value);

  // Carries out one Windows reader control request: at most `outputCapacity` bytes of output.
  // Codes outside the table give kErrUnsupportedFeature and no output.
  std::uint32_t Control(std::uint32_t code, const std::uint8_t* input, std::size_t inputLength,
                        std::size_t outputCapacity, std::vector<std::uint8_t>* output);

 private:
  std::uint32_t Transmit(const std::uint8_t* input, std::size_t inputLength,
                         std::size_t outputCapacity, std::vector<std::uint8_t>* output);
  std::uint32_t Power(const std::uint8_t* input, std::size_t inputLength,
                      std::size_t outputCapacity, std::vector<std::uint8_t>* output);
  std::uint32_t WaitPresence(bool present);
  std::uint32_t ReadAttribute(std::uint32_t id, std::size_t capacity, std::vector<std::uint8_t>* value);
  std::uint32_t Word(std::uint32_t value, std::size_t outputCapacity, std::vector<std::uint8_t>* output);

  Context* context_ = nullptr;
  std::u16string reader_;
  std::int64_t handle_ = 0;
  bool connected_ = false;
  std::uint32_t protocol_ = 0;
  std::uint32_t protocols_ = 0;
};

// Name of a control code for trace lines ("TRANSMIT", ... "unknown").
const char* ControlCodeName(std::uint32_t code);

}  // namespace pgr::sc
