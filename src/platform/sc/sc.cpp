// Contexts, cards and the reader control table. The Host sends the control codes of
// Windows reader drivers, which pcsc-lite does not carry out (its own codes are
// 0x42000000 + n and reach the reader driver, not the card); each one the redirection
// needs becomes the pcsc-lite call that does the same.

#include "platform/sc/sc.h"

#include "platform/sc/sc_pcsc.h"
#include "platform/sys/codepage.h"
#include "platform/sys/wire_le.h"

#include <chrono>
#include <cstdint>

namespace pgr::sc {
namespace {

// Turns Windows reader requests into calls on the pcsc layer and packs the answers in Windows'
// byte layout. A Context must be established before a Card can connect through it, and the Card
// then keeps a pointer to that Context for presence waits. Control is the entry for reader
// requests: it clears the output, checks lengths before reading words from the input, and passes
// the work on. Output is written only once a request has succeeded, so a failed one leaves it
// empty.
void PutWord(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The SCARD_IO_REQUEST header of a Windows transmit request: two 32-bit fields, protocol
// and the header's length (8, or more with protocol information behind it).
constexpr std::size_t kIoHeader = 8;

}  // namespace

// Calling it again on an established context succeeds without opening a second one. handle_ is
// stored before valid_, because Valid and the waiting calls read valid_ without the lock and must
// find the handle in place once it is true.
std::uint32_t Context::Establish() {
  std::lock_guard<std::mutex> guard(lock_);
  if (valid_) return kSuccess;
  pcsc::Handle h = 0;
  const std::uint32_t rv = pcsc::EstablishContext(&h);
  if (rv == kSuccess) {
    handle_ = h;
    valid_ = true;
  }
  return rv;
}

// The lock keeps Cancel from using the handle while it is being released. Clearing valid_ first
// turns away calls that start later, and a repeated Release, such as the destructor's, does
// nothing.
void Context::Release() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!valid_) return;
  valid_ = false;
  pcsc::ReleaseContext(handle_);
  handle_ = 0;
}

std::uint32_t Context::Cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!valid_) return kErrInvalidHandle;
  return pcsc::Cancel(handle_);
}

std::uint32_t Context::ListReaders(std::vector<std::u16string>* readers) {
  readers->clear();
  if (!valid_) return kErrInvalidHandle;
  std::vector<std::string> names;
  const std::uint32_t rv = pcsc::ListReaders(handle_, &names);
  if (rv != kSuccess) return rv;
  for (const std::string& n : names) readers->push_back(sys::Utf8ToUtf16String(n));
  return kSuccess;
}

// Waits without taking lock_: Cancel needs that lock to end the wait and would otherwise block
// until the wait was over. Event states and ATRs are copied back whatever the result, except on an
// invalid context, which leaves states untouched.
std::uint32_t Context::GetStatusChange(std::uint32_t timeoutMs, std::vector<ReaderState>* states) {
  if (!valid_) return kErrInvalidHandle;
  std::vector<pcsc::State> native(states->size());
  for (std::size_t i = 0; i < native.size(); ++i) {
    native[i].reader = sys::Utf16ToUtf8String((*states)[i].reader);
    native[i].current = (*states)[i].currentState;
  }
  const std::uint32_t rv = pcsc::GetStatusChange(handle_, timeoutMs, &native);
  for (std::size_t i = 0; i < native.size(); ++i) {
    (*states)[i].eventState = native[i].event;
    (*states)[i].atr = std::move(native[i].atr);
  }
  return rv;
}

// An earlier connection is closed first, so a failed Connect leaves the Card unconnected. The
// context is borrowed, not owned, and must outlive the connection.
std::uint32_t Card::Connect(Context& context, const std::u16string& reader,
                            std::uint32_t shareMode, std::uint32_t protocols) {
  Disconnect(kLeaveCard);
  if (!context.Valid()) return kErrInvalidHandle;
  pcsc::Handle h = 0;
  std::uint32_t active = 0;
  const std::uint32_t rv = pcsc::Connect(context.Raw(), sys::Utf16ToUtf8String(reader), shareMode, protocols, &h, &active);
  if (rv != kSuccess) return rv;
  context_ = &context;
  reader_ = reader;
  handle_ = h;
  connected_ = true;
  protocol_ = active;
  // Keeps the mask that was asked for, not the one protocol chosen, because Power offers the same
  // choice again when it reconnects.
  protocols_ = protocols;
  return kSuccess;
}

// Forgets the connection even when pcsc reports an error, so a second call or the destructor does
// not use the old handle again. reader_ and protocols_ keep their last values until the next
// successful Connect.
std::uint32_t Card::Disconnect(std::uint32_t disposition) {
  if (!connected_) return kSuccess;
  connected_ = false;
  const std::uint32_t rv = pcsc::Disconnect(handle_, disposition);
  handle_ = 0;
  context_ = nullptr;
  protocol_ = 0;
  return rv;
}

std::uint32_t Card::Attribute(std::uint32_t id, std::vector<std::uint8_t>* value) {
  value->clear();
  if (!connected_) return kErrInvalidHandle;
  return ReadAttribute(id, SIZE_MAX, value);
}

const char* ControlCodeName(std::uint32_t code) {
  switch (code) {
    case kIoctlPower: return "POWER";
    case kIoctlGetAttribute: return "GET_ATTRIBUTE";
    case kIoctlSetAttribute: return "SET_ATTRIBUTE";
    case kIoctlTransmit: return "TRANSMIT";
    case kIoctlIsPresent: return "IS_PRESENT";
    case kIoctlIsAbsent: return "IS_ABSENT";
    case kIoctlSetProtocol: return "SET_PROTOCOL";
    case kIoctlGetState: return "GET_STATE";
    default: return "unknown";
  }
}

std::uint32_t Card::Control(std::uint32_t code, const std::uint8_t* input, std::size_t inputLength,
                            std::size_t outputCapacity, std::vector<std::uint8_t>* output) {
  output->clear();
  if (inputLength > 0 && input == nullptr) return kErrInvalidParameter;
  // Presence waits need no connection: they watch the reader.
  if (code == kIoctlIsPresent || code == kIoctlIsAbsent) {
    if (context_ == nullptr) return kErrNoSmartcard;
    return WaitPresence(code == kIoctlIsPresent);
  }
  if (!connected_) return kErrNoSmartcard;
  switch (code) {
    case kIoctlTransmit:
      return Transmit(input, inputLength, outputCapacity, output);
    case kIoctlGetAttribute: {
      if (inputLength < 4) return kErrInvalidParameter;
      return ReadAttribute(KxLoadLe32(input), outputCapacity, output);
    }
    case kIoctlSetAttribute: {
      if (inputLength < 4) return kErrInvalidParameter;
      return pcsc::SetAttrib(handle_, KxLoadLe32(input), input + 4, inputLength - 4);
    }
    case kIoctlPower:
      return Power(input, inputLength, outputCapacity, output);
    case kIoctlSetProtocol: {
      if (inputLength < 4) return kErrInvalidParameter;
      std::uint32_t active = 0;
      const std::uint32_t rv = pcsc::Reconnect(handle_, kShareShared, KxLoadLe32(input), kLeaveCard, &active);
      if (rv != kSuccess) return rv;
      protocol_ = active;
      return Word(active, outputCapacity, output);
    }
    case kIoctlGetState: {
      std::uint32_t bits = 0, proto = 0;
      std::vector<std::uint8_t> atr;
      const std::uint32_t rv = pcsc::Status(handle_, &bits, &proto, &atr);
      // pcsc-lite can set several bits at once, so they are tested from the most advanced state
      // down. Bits 0x34, which is present, powered and negotiable, stop at 0x20 and give
      // kCardNegotiable, 5. With none of the tested bits set the state stays kCardUnknown.
      std::uint32_t state = kCardUnknown;
      if (rv == kErrNoSmartcard || rv == 0x80100069u /* removed */) {
        state = kCardAbsent;
      } else if (rv != kSuccess) {
        return rv;
      } else if (bits & 0x40) {
        state = kCardSpecific;
      } else if (bits & 0x20) {
        state = kCardNegotiable;
      } else if (bits & 0x10) {
        state = kCardPowered;
      } else if (bits & 0x08) {
        state = kCardSwallowed;
      } else if (bits & 0x04) {
        state = kCardPresent;
      } else if (bits & 0x02) {
        state = kCardAbsent;
      }
      return Word(state, outputCapacity, output);
    }
    default:
      return kErrUnsupportedFeature;
  }
}

std::uint32_t Card::ReadAttribute(std::uint32_t id, std::size_t capacity,
                                  std::vector<std::uint8_t>* value) {
  // pcsc-lite keeps the ATR itself; reader drivers need not answer for it (vpcd does not).
  if (id == kAttrAtrString) {
    std::uint32_t bits = 0, proto = 0;
    std::vector<std::uint8_t> atr;
    const std::uint32_t rv = pcsc::Status(handle_, &bits, &proto, &atr);
    if (rv != kSuccess) return rv;
    if (atr.size() > capacity) return kErrInsufficientBuffer;
    *value = std::move(atr);
    return kSuccess;
  }
  return pcsc::GetAttrib(handle_, id, capacity, value);
}

// PutWord appends, so output must arrive empty, as Control leaves it.
std::uint32_t Card::Word(std::uint32_t value, std::size_t outputCapacity,
                         std::vector<std::uint8_t>* output) {
  if (outputCapacity < 4) return kErrInsufficientBuffer;
  PutWord(output, value);
  return kSuccess;
}

std::uint32_t Card::Transmit(const std::uint8_t* input, std::size_t inputLength,
                             std::size_t outputCapacity, std::vector<std::uint8_t>* output) {
  if (inputLength < kIoHeader) return kErrInvalidParameter;
  const std::uint32_t protocol = KxLoadLe32(input);
  const std::uint32_t headerLength = KxLoadLe32(input + 4);
  // A header length under 8 would send header bytes to the card, and one past the input would make
  // the length subtraction below wrap around.
  if (headerLength < kIoHeader || headerLength > inputLength) return kErrInvalidParameter;
  if (outputCapacity < kIoHeader) return kErrInsufficientBuffer;
  std::vector<std::uint8_t> answer;
  // With a 12-byte header and a 10-byte command, inputLength is 22 and the card gets the last 10
  // bytes. An output capacity of 264 leaves 256 for the answer, and an answer of 6A 82 returns as
  // 10 bytes, 8 of header and 2 of answer.
  const std::uint32_t rv = pcsc::Transmit(handle_, protocol, input + headerLength,
                                          inputLength - headerLength, outputCapacity - kIoHeader, &answer);
  if (rv != kSuccess) return rv;
  // The answer goes back behind a plain header of the protocol used.
  output->reserve(kIoHeader + answer.size());
  PutWord(output, protocol);
  PutWord(output, static_cast<std::uint32_t>(kIoHeader));
  output->insert(output->end(), answer.begin(), answer.end());
  return kSuccess;
}

// The operation is checked before the card is touched, so an unknown one such as 7 changes
// nothing. Cold and warm reset both become kResetCard.
std::uint32_t Card::Power(const std::uint8_t* input, std::size_t inputLength,
                          std::size_t outputCapacity, std::vector<std::uint8_t>* output) {
  if (inputLength < 4) return kErrInvalidParameter;
  const std::uint32_t operation = KxLoadLe32(input);
  std::uint32_t initialization = 0;
  switch (operation) {
    case kPowerDown: initialization = kUnpowerCard; break;
    case kColdReset:
    case kWarmReset: initialization = kResetCard; break;
    default: return kErrInvalidParameter;
  }
  std::uint32_t active = 0;
  std::uint32_t rv = pcsc::Reconnect(handle_, kShareShared, protocols_, initialization, &active);
  if (rv != kSuccess) return rv;
  protocol_ = active;
  if (operation == kPowerDown) return kSuccess;
  // A reset answers with the card's ATR.
  std::uint32_t bits = 0, proto = 0;
  std::vector<std::uint8_t> atr;
  rv = pcsc::Status(handle_, &bits, &proto, &atr);
  if (rv != kSuccess) return rv;
  if (atr.size() > outputCapacity) return kErrInsufficientBuffer;
  *output = std::move(atr);
  return kSuccess;
}

std::uint32_t Card::WaitPresence(bool present) {
  std::vector<ReaderState> states(1);
  states[0].reader = reader_;
  // The first call learns the reader's state at once; then wait for the wanted one.
  std::uint32_t rv = context_->GetStatusChange(0, &states);
  if (rv != kSuccess && rv != kErrTimeout) return rv;
  // Reads states by reference, so it sees the newest event state. A state without the present bit
  // counts as absent, whatever else is set.
  auto done = [&] {
    const bool has = (states[0].eventState & kStatePresent) != 0;
    return has == present;
  };
  if (done()) return kSuccess;
  // One deadline covers the whole loop, so unrelated reader events do not extend the wait: after
  // an event at 1000 ms, 2000 ms remain.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPresenceWaitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return kErrTimeout;
    // Makes the last seen state the new baseline, so the next call returns only on a further
    // change. 0x10022 becomes 0x10020: the changed bit goes, the event count in the upper half
    // stays.
    states[0].currentState = states[0].eventState & ~kStateChanged;
    rv = context_->GetStatusChange(static_cast<std::uint32_t>(left), &states);
    if (rv != kSuccess) return rv;
    if (done()) return kSuccess;
  }
}

}  // namespace pgr::sc
