// The one file that includes pcsc-lite's headers. Its DWORD and LONG are `unsigned long` and
// `long` here (64 bits): every value is converted on the way in and out, and a length that
// does not fit the 32-bit world of the callers is refused.

#include "platform/sc/sc_pcsc.h"

#include <PCSC/winscard.h>

#include <limits>

namespace pgr::sc::pcsc {
namespace {

// Wraps pcsc-lite calls in functions that take and return fixed-width values, strings and vectors,
// with the result code cut to 32 bits. The functions share no state: the caller passes a context
// or card handle in and keeps it for later calls. Protocol masks go through ToPcsc on the way in
// and FromPcsc on the way out. Buffers are sized here, and a length reported by pcsc-lite is
// checked against its buffer before bytes are copied out.
constexpr std::uint32_t kInvalidParameter = 0x80100004u;
// Same number as kErrInsufficientBuffer in sc.h, which is not included here; callers hand it on as
// that code, so the two must stay equal.
constexpr std::uint32_t kInsufficientBuffer = 0x80100008u;
constexpr std::uint32_t kNoMemory = 0x80100006u;

// pcsc-lite's LONG result, a 64-bit value holding the Windows code.
std::uint32_t Code(LONG rv) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(rv)); }

// Windows protocol bits to pcsc-lite's and back: T0 and T1 agree, raw differs.
constexpr std::uint32_t kWinRaw = 0x10000u;
// Bits other than T0, T1 and raw are dropped. Windows' 0x10003 becomes T0, T1 and
// SCARD_PROTOCOL_RAW, and FromPcsc turns that back into 0x10003.
DWORD ToPcsc(std::uint32_t protocols) {
  DWORD out = protocols & (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  if (protocols & kWinRaw) out |= SCARD_PROTOCOL_RAW;
  return out;
}
std::uint32_t FromPcsc(DWORD protocols) {
  std::uint32_t out = static_cast<std::uint32_t>(protocols & (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1));
  if (protocols & SCARD_PROTOCOL_RAW) out |= kWinRaw;
  return out;
}

bool Fits(std::size_t n) { return n <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

std::uint32_t EstablishContext(Handle* context) {
  SCARDCONTEXT c = 0;
  const LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &c);
  *context = rv == SCARD_S_SUCCESS ? static_cast<Handle>(c) : 0;
  return Code(rv);
}

std::uint32_t ReleaseContext(Handle context) {
  return Code(SCardReleaseContext(static_cast<SCARDCONTEXT>(context)));
}

std::uint32_t Cancel(Handle context) { return Code(SCardCancel(static_cast<SCARDCONTEXT>(context))); }

std::uint32_t ListReaders(Handle context, std::vector<std::string>* readers) {
  readers->clear();
  // The list can grow between the size query and the read: try again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD length = 0;
    LONG rv = SCardListReaders(static_cast<SCARDCONTEXT>(context), nullptr, nullptr, &length);
    if (rv != SCARD_S_SUCCESS) return Code(rv);
    // Two readers named A and B come back as five bytes, A 0 B 0 0, since a zero ends each name
    // and an extra one ends the list.
    std::string buffer(length, '\0');
    rv = SCardListReaders(static_cast<SCARDCONTEXT>(context), nullptr, buffer.data(), &length);
    if (rv == SCARD_E_INSUFFICIENT_BUFFER) continue;
    if (rv != SCARD_S_SUCCESS) return Code(rv);
    if (length > buffer.size()) return kInsufficientBuffer;
    buffer.resize(length);
    std::size_t at = 0;
    while (at < buffer.size() && buffer[at] != '\0') {
      const std::size_t end = buffer.find('\0', at);
      // A name without its closing zero runs to the end of the buffer; at then lands one past the
      // size and the loop stops.
      const std::size_t stop = end == std::string::npos ? buffer.size() : end;
      readers->push_back(buffer.substr(at, stop - at));
      at = stop + 1;
    }
    return 0;
  }
  // Reached only when the list outgrew the buffer on four attempts in a row.
  return kInsufficientBuffer;
}

std::uint32_t GetStatusChange(Handle context, std::uint32_t timeoutMs, std::vector<State>* states) {
  std::vector<SCARD_READERSTATE> native(states->size());
  for (std::size_t i = 0; i < native.size(); ++i) {
    native[i] = SCARD_READERSTATE{};
    // szReader points into the caller's strings, so states must not be changed or resized until
    // SCardGetStatusChange returns.
    native[i].szReader = (*states)[i].reader.c_str();
    native[i].dwCurrentState = (*states)[i].current;
  }
  if (!Fits(native.size())) return kInvalidParameter;
  const DWORD timeout = timeoutMs == 0xFFFFFFFFu ? INFINITE : static_cast<DWORD>(timeoutMs);
  const LONG rv = SCardGetStatusChange(static_cast<SCARDCONTEXT>(context), timeout,
                                       native.data(), static_cast<DWORD>(native.size()));
  // Runs after a failure too; native was zeroed above, so an entry the call did not fill gives
  // event state 0 and no ATR.
  for (std::size_t i = 0; i < native.size(); ++i) {
    State& s = (*states)[i];
    s.event = static_cast<std::uint32_t>(native[i].dwEventState & 0xFFFFFFFFu);
    // A reported ATR length beyond the array is treated as no ATR, which keeps the copy within
    // rgbAtr.
    const std::size_t n = native[i].cbAtr <= sizeof native[i].rgbAtr ? native[i].cbAtr : 0;
    s.atr.assign(native[i].rgbAtr, native[i].rgbAtr + n);
  }
  return Code(rv);
}

// On failure both outputs are 0, so a caller never picks up a handle or protocol from a failed
// call.
std::uint32_t Connect(Handle context, const std::string& reader, std::uint32_t shareMode,
                      std::uint32_t protocols, Handle* card, std::uint32_t* active) {
  SCARDHANDLE h = 0;
  DWORD proto = 0;
  const LONG rv = SCardConnect(static_cast<SCARDCONTEXT>(context), reader.c_str(), shareMode,
                               ToPcsc(protocols), &h, &proto);
  *card = rv == SCARD_S_SUCCESS ? static_cast<Handle>(h) : 0;
  *active = rv == SCARD_S_SUCCESS ? FromPcsc(proto) : 0;
  return Code(rv);
}

// The card handle stays the same across a reconnect; only the active protocol is reported anew, as
// 0 on failure.
std::uint32_t Reconnect(Handle card, std::uint32_t shareMode, std::uint32_t protocols,
                        std::uint32_t initialization, std::uint32_t* active) {
  DWORD proto = 0;
  const LONG rv = SCardReconnect(static_cast<SCARDHANDLE>(card), shareMode, ToPcsc(protocols),
                                 initialization, &proto);
  *active = rv == SCARD_S_SUCCESS ? FromPcsc(proto) : 0;
  return Code(rv);
}

std::uint32_t Disconnect(Handle card, std::uint32_t disposition) {
  return Code(SCardDisconnect(static_cast<SCARDHANDLE>(card), disposition));
}

std::uint32_t GetAttrib(Handle card, std::uint32_t id, std::size_t capacity,
                        std::vector<std::uint8_t>* value) {
  value->clear();
  // pcsc-lite carries at most MAX_BUFFER_SIZE bytes of an attribute and has drivers fail a
  // read into a smaller buffer, so read the whole of it and measure here.
  std::vector<BYTE> buffer(MAX_BUFFER_SIZE);
  DWORD n = MAX_BUFFER_SIZE;
  const LONG rv = SCardGetAttrib(static_cast<SCARDHANDLE>(card), id, buffer.data(), &n);
  if (rv != SCARD_S_SUCCESS) return Code(rv);
  // The first test guards the copy, the second applies the caller's limit. A 20-byte attribute
  // with capacity 2 gives the insufficient-buffer code and an empty value, not the first two
  // bytes.
  if (n > buffer.size() || n > capacity) return kInsufficientBuffer;
  value->assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  return 0;
}

std::uint32_t SetAttrib(Handle card, std::uint32_t id, const std::uint8_t* value, std::size_t length) {
  if (!Fits(length)) return kInvalidParameter;
  return Code(SCardSetAttrib(static_cast<SCARDHANDLE>(card), id, value, static_cast<DWORD>(length)));
}

std::uint32_t Transmit(Handle card, std::uint32_t protocol, const std::uint8_t* send,
                       std::size_t sendLength, std::size_t receiveCapacity,
                       std::vector<std::uint8_t>* received) {
  received->clear();
  if (!Fits(sendLength) || !Fits(receiveCapacity)) return kInvalidParameter;
  SCARD_IO_REQUEST pci{};
  pci.dwProtocol = ToPcsc(protocol);
  pci.cbPciLength = sizeof pci;
  // At least one byte is allocated so that data() is a real pointer; n still tells pcsc-lite the
  // true capacity, which may be 0.
  std::vector<BYTE> buffer(receiveCapacity == 0 ? 1 : receiveCapacity);
  DWORD n = static_cast<DWORD>(receiveCapacity);
  const LONG rv = SCardTransmit(static_cast<SCARDHANDLE>(card), &pci, send,
                                static_cast<DWORD>(sendLength), nullptr, buffer.data(), &n);
  if (rv != SCARD_S_SUCCESS) return Code(rv);
  if (n > receiveCapacity) return kInsufficientBuffer;
  received->assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  return 0;
}

// An error from SCardStatus leaves the outputs untouched, while an overlong ATR leaves only atr
// unwritten.
std::uint32_t Status(Handle card, std::uint32_t* stateBits, std::uint32_t* protocol,
                     std::vector<std::uint8_t>* atr) {
  DWORD state = 0;
  DWORD proto = 0;
  BYTE atrBytes[MAX_ATR_SIZE];
  DWORD atrLength = sizeof atrBytes;
  DWORD nameLength = 0;
  // pcsc-lite fills the name length on a null name buffer.
  const LONG rv = SCardStatus(static_cast<SCARDHANDLE>(card), nullptr, &nameLength, &state, &proto,
                              atrBytes, &atrLength);
  if (rv != SCARD_S_SUCCESS) return Code(rv);
  *stateBits = static_cast<std::uint32_t>(state & 0xFFFFFFFFu);
  *protocol = FromPcsc(proto);
  if (atrLength > sizeof atrBytes) return kNoMemory;
  atr->assign(atrBytes, atrBytes + atrLength);
  return 0;
}

}  // namespace pgr::sc::pcsc
