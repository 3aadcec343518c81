#include "lib/qtl/qtl_packet.h"

#include <bit>
#include <cstring>

#include "lib/base/kx_wire_le.h"
#include "lib/base/qtl_trace.h"

namespace {

constexpr char kBadPacketTrace[] = "\r\nBad CRC/Sign/duplo Pac start: ";
constexpr char kBadLengthTrace[] = " Packet had bad length, dropped! ";
constexpr DWORD kFirstBytes = 8;

// Total length claimed by the first 8 bytes, computed wide so a huge payload behind the
// long header cannot wrap round to a small, plausible length.
DWORD ClaimedLength(const BYTE* packet) {
  return QtlHeaderSize(packet[1]) + KxLoadLe16(packet + 3);
}

// Net numbers a stream peer may never put in a header: 2..9 are reserved, 128..191 unused.
bool ReservedNet(BYTE net) { return (net >= 2 && net <= 9) || (net >= 128 && net <= 191); }

void TraceBadPacket(QtlLineParams* line, const BYTE* packet, std::size_t available) {
  const std::size_t shown = available < 10 ? available : 10;
  QtlLogTextDump(kBadPacketTrace, packet, static_cast<std::uint16_t>(shown));
  if (line) ++line->checksumErrors;
}

void TraceBadLength(QtlLineParams* line) {
  QtlLogText(kBadLengthTrace);
  if (line) ++line->checksumErrors;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseHexByte(const char* text, BYTE* value) {
  const int high = HexValue(text[0]);
  const int low = HexValue(text[1]);
  if (high < 0 || low < 0) return false;
  *value = static_cast<BYTE>(high * 16 + low);
  return true;
}

}  // namespace

const char* QtlPacketClassName(BYTE packetClass) {
  static const char* const kNames[16] = {
      "Call (new)", "Add Name",   "Name Found",     "Call",         "Call return", "HangUp",
      "Session Config", "RPC CALL", "RPC Return", "Protocol Msg", "Multi Ack",   "GwInfoNet",
      "Multi config",   "Multi Data", "Protocol Data", "Multi Nak"};
  if (packetClass < kQtlClassCallNew) return nullptr;
  return kNames[packetClass - kQtlClassCallNew];
}

const BYTE* QtlReadPacketHeader8(const BYTE* wire, std::size_t available, QtlPacketHeader* header) {
  if (!wire || !header || available < kFirstBytes) return nullptr;
  header->signature = wire[0];
  header->flags = wire[1];
  header->flagsCopy = wire[2];
  header->payloadLength = KxLoadLe16(wire + 3);
  header->word5 = KxLoadLe16(wire + 5);
  header->byte7 = wire[7];
  return wire + kFirstBytes;
}

const BYTE* QtlReadPacketHeader(const BYTE* wire, std::size_t available, QtlPacketHeader* header) {
  if (!wire || !header || available < kFirstBytes) return nullptr;
  if (available < QtlHeaderSize(wire[1])) return nullptr;
  const BYTE* p = QtlReadPacketHeader8(wire, available, header);
  header->checksum = KxLoadLe16(p);
  header->destNet = p[2];
  header->destPort = p[3];
  p += 4;
  if (header->flags & kQtlFlagExtended) {
    std::memcpy(header->destNode, p, 6);
    header->srcNet = p[6];
    header->srcPort = p[7];
    std::memcpy(header->srcNode, p + 8, 6);
    p += 14;
  }
  return p;
}

BYTE* QtlWritePacketHeader8(const QtlPacketHeader& header, BYTE* wire, std::size_t room) {
  if (!wire || room < kFirstBytes) return nullptr;
  wire[0] = header.signature;
  wire[1] = header.flags;
  wire[2] = header.flagsCopy;
  KxStoreLe16(wire + 3, header.payloadLength);
  KxStoreLe16(wire + 5, header.word5);
  wire[7] = header.byte7;
  return wire + kFirstBytes;
}

BYTE* QtlWritePacketHeader(const QtlPacketHeader& header, BYTE* wire, std::size_t room) {
  if (!wire || room < QtlHeaderSize(header.flags)) return nullptr;
  BYTE* p = QtlWritePacketHeader8(header, wire, room);
  KxStoreLe16(p, header.checksum);
  p[2] = header.destNet;
  p[3] = header.destPort;
  p += 4;
  if (header.flags & kQtlFlagExtended) {
    std::memcpy(p, header.destNode, 6);
    p[6] = header.srcNet;
    p[7] = header.srcPort;
    std::memcpy(p + 8, header.srcNode, 6);
    p += 14;
  }
  return p;
}

DWORD QtlPacketLength(const BYTE* packet) {
  const DWORD payload = KxLoadLe16(packet + 3);
  return payload <= kQtlMaxPacketLength ? QtlHeaderSize(packet[1]) + payload : 0;
}

DWORD QtlPacketLengthGeneral(const BYTE* packet) {
  const DWORD payload = KxLoadLe16(packet + 3);
  return payload <= kQtlMaxGeneralPayload ? QtlHeaderSize(packet[1]) + payload : 0;
}

// Each word's step needs the whole previous sum (the carry out of the top bit is lost and
// the rotation brings the top bit round to the bottom), so words cannot be summed apart
// and combined later. What is left to win is around that chain: whole-word loads, no test
// per word for the checksum's own field, and one add and one rotate per word.
namespace {

inline WORD SumStep(WORD sum, WORD word) { return std::rotl(static_cast<WORD>(sum + word), 1); }

}  // namespace

WORD QtlChecksum(const BYTE* packet, DWORD length) {
  const DWORD words = length / 2;
  if (words <= 4) return 0;
  WORD sum = 0;
  sum = SumStep(sum, KxLoadLe16(packet));
  sum = SumStep(sum, KxLoadLe16(packet + 2));
  sum = SumStep(sum, KxLoadLe16(packet + 4));
  sum = SumStep(sum, KxLoadLe16(packet + 6));
  // The checksum's own word is not added, but it still turns the sum.
  sum = std::rotl(sum, 1);
  const BYTE* p = packet + 10;
  DWORD left = words - 5;
  for (; left >= 8; left -= 8, p += 16) {
    sum = SumStep(sum, KxLoadLe16(p));
    sum = SumStep(sum, KxLoadLe16(p + 2));
    sum = SumStep(sum, KxLoadLe16(p + 4));
    sum = SumStep(sum, KxLoadLe16(p + 6));
    sum = SumStep(sum, KxLoadLe16(p + 8));
    sum = SumStep(sum, KxLoadLe16(p + 10));
    sum = SumStep(sum, KxLoadLe16(p + 12));
    sum = SumStep(sum, KxLoadLe16(p + 14));
  }
  for (; left > 0; --left, p += 2) sum = SumStep(sum, KxLoadLe16(p));
  if (length & 1) {
    // Only the low byte takes the odd byte; peers drop the carry, so must we.
    const BYTE low = static_cast<BYTE>((sum & 0xFF) + packet[length - 1]);
    sum = static_cast<WORD>((sum & 0xFF00) | low);
  }
  return sum;
}

void QtlSetChecksum(BYTE* packet, DWORD length) {
  if (length >= 10) KxStoreLe16(packet + 8, QtlChecksum(packet, length));
}

bool QtlCheckPacket(const QtlLineParams* line, const BYTE* packet, std::size_t available) {
  if (!packet || available < kFirstBytes) return false;
  const DWORD total = ClaimedLength(packet);
  if (packet[2] != packet[1] || packet[0] != kQtlSignature || total > kQtlMaxPacketLength)
    return false;
  if (total > available) return false;
  if (!line) return true;
  if (total > line->maxSendSize) return false;
  const BYTE flags = packet[1];
  const BYTE packetClass = packet[7];
  // Long-header protocol traffic between the ends of one line goes unchecked: its sender
  // does not fill the field.
  if ((flags & kQtlFlagExtended) && !(flags & kQtlFlagSession) &&
      (packetClass == kQtlClassProtocolMsg || packetClass == kQtlClassProtocolData) &&
      KxLoadLe16(packet + 5) == packetClass)
    return true;
  return QtlChecksum(packet, total) == KxLoadLe16(packet + 8);
}

DWORD QtlPreparePacket(QtlLineParams* line, BYTE* packet, std::size_t available, int direction) {
  if (!packet || available < kFirstBytes) return kQtlBadLength;
  if (direction == 0) {
    const DWORD total = QtlPacketLength(packet);
    if (total == 0 || total > kQtlMaxPacketLength || total > available) return kQtlBadLength;
    QtlSetChecksum(packet, total);
    return total;
  }
  if (!QtlCheckPacket(line, packet, available)) {
    TraceBadPacket(line, packet, available);
    return kQtlBadLength;
  }
  return ClaimedLength(packet);
}

const BYTE* QtlCopyPacket(QtlLineParams* line, BYTE* dest, std::size_t room, const BYTE* source,
                          std::size_t sourceAvailable) {
  if (!dest || !source) return nullptr;
  if (!QtlCheckPacket(line, source, sourceAvailable)) {
    TraceBadPacket(line, source, sourceAvailable);
    return nullptr;
  }
  const DWORD total = ClaimedLength(source);
  if (room < kQtlLongHeaderSize || total > room) {
    TraceBadLength(line);
    return nullptr;
  }
  if (dest != source) std::memmove(dest, source, total);
  return source + total;
}

BYTE* QtlCopyPacketRaw(QtlLineParams* line, BYTE* dest, std::size_t room, const BYTE* source,
                       std::size_t sourceAvailable) {
  if (!dest || !source) return nullptr;
  const DWORD total = sourceAvailable >= kFirstBytes ? ClaimedLength(source) : 0;
  if (room < kQtlLongHeaderSize || total == 0 || total > kQtlMaxPacketLength || total > room ||
      total > sourceAvailable) {
    TraceBadLength(line);
    return nullptr;
  }
  std::memmove(dest, source, total);
  return dest + total;
}

namespace {

DWORD FrameCheck(const QtlLineParams* line, const BYTE* bytes, std::size_t available, bool summed) {
  if (!line || (!bytes && available != 0)) return 0;
  const std::size_t n = available;
  DWORD header;
  if (n >= 2) {
    header = QtlHeaderSize(bytes[1]);
    if (line->extendedHeaders && header != kQtlLongHeaderSize) return 0;
  } else {
    header = line->extendedHeaders ? kQtlLongHeaderSize : kQtlShortHeaderSize;
  }
  if (n == 0) return header;
  if (bytes[0] != kQtlSignature) return 0;
  if (n < 3) return header;
  if (bytes[2] != bytes[1]) return 0;
  if (n < 5) return header;
  const DWORD total = header + KxLoadLe16(bytes + 3);
  if (total > line->maxReceiveSize || total > kQtlMaxPacketLength) return 0;
  if (n < 11) return total;
  if (ReservedNet(bytes[10])) return 0;
  if (bytes[1] & kQtlFlagExtended) {
    if (n < 19) return total;
    if (bytes[18] == 0 || ReservedNet(bytes[18])) return 0;
  }
  if (n < total) return total;
  // A protocol message without a checksum is how a line greets before it knows its peer.
  if (!(bytes[1] & kQtlFlagSession) && bytes[7] == kQtlClassProtocolMsg && bytes[8] == 0 &&
      bytes[9] == 0)
    return total;
  if (summed) return total;
  return QtlChecksum(bytes, total) == KxLoadLe16(bytes + 8) ? total : 0;
}

}  // namespace

DWORD QtlFrameCheck(const QtlLineParams* line, const BYTE* bytes, std::size_t available) {
  return FrameCheck(line, bytes, available, false);
}

DWORD QtlFrameCheckSummed(const QtlLineParams* line, const BYTE* bytes, std::size_t available) {
  return FrameCheck(line, bytes, available, true);
}

namespace {

bool PacketsRunToEnd(const QtlLineParams* line, const BYTE* at, const BYTE* end) {
  bool whole = false;
  while (at < end) {
    const std::size_t remaining = static_cast<std::size_t>(end - at);
    const DWORD found = QtlFrameCheck(line, at, remaining);
    if (found == 0) return false;
    if (found > remaining) break;
    whole = true;
    at += found;
  }
  return whole;
}

}  // namespace

const BYTE* QtlStreamResyncPoint(const QtlLineParams* line, const BYTE* front, DWORD claimed,
                                 const BYTE* end) {
  if (!line || !front || !end || end <= front) return nullptr;
  const BYTE* limit = static_cast<std::size_t>(end - front) > claimed ? front + claimed : end;
  for (const BYTE* p = front + 1; p < limit; ++p) {
    p = static_cast<const BYTE*>(std::memchr(p, kQtlSignature, static_cast<std::size_t>(limit - p)));
    if (p == nullptr) return nullptr;
    if (PacketsRunToEnd(line, p, end)) return p;
  }
  return nullptr;
}

LONG QtlFrameCheckTcp(const QtlLineParams* line, const BYTE* bytes, std::size_t available) {
  // Receivers ask this of every packet they hand up; the class decides first, so only the
  // rare protocol message pays for a second sum.
  if (!bytes || available < kFirstBytes) return -1;
  const BYTE flags = bytes[1];
  const bool carriesClass = !(flags & kQtlFlagSession) || (flags & kQtlFlagMulti);
  if (!carriesClass || bytes[7] != kQtlClassProtocolMsg) return -1;
  const DWORD total = QtlFrameCheck(line, bytes, available);
  if (total == 0 || total > available) return -1;
  return KxLoadLe16(bytes + 5);
}

DWORD QtlProtMsgHeaderSize(const QtlLineParams* line) {
  return line && line->extendedHeaders ? kQtlLongHeaderSize : kQtlShortHeaderSize;
}

DWORD QtlBuildProtMsgHeader(const QtlLineParams* line, BYTE* packet, DWORD payloadLength,
                            WORD subType) {
  if (!line || !packet) return 0;
  const DWORD header = QtlProtMsgHeaderSize(line);
  // The length field is 16 bits and no line carries more than the packet limit.
  if (payloadLength > kQtlMaxPacketLength) return 0;
  const DWORD total = header + payloadLength;
  if (total > line->maxSendSize || total > kQtlMaxPacketLength) return 0;
  QtlPacketHeader h;
  h.signature = kQtlSignature;
  h.flags = line->extendedHeaders ? kQtlFlagExtended : 0;
  h.flagsCopy = h.flags;
  h.payloadLength = static_cast<WORD>(payloadLength);
  h.word5 = subType;
  h.byte7 = kQtlClassProtocolMsg;
  h.checksum = 0;
  h.destNet = 1;
  h.destPort = 2;
  if (line->extendedHeaders) {
    h.srcNet = 1;
    h.srcPort = 2;
    std::memcpy(h.srcNode, line->ownNode, 6);
  }
  QtlWritePacketHeader(h, packet, header);
  QtlSetChecksum(packet, total);
  return total;
}

bool QtlAddrToText(const QtlAddr& addr, char* text, std::size_t room) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (!text || room < 19) return false;
  std::memcpy(text, "0qtl", 4);
  char* p = text + 4;
  auto put = [&p](BYTE value) {
    *p++ = kDigits[value >> 4];
    *p++ = kDigits[value & 0x0F];
  };
  put(addr.net);
  for (BYTE b : addr.node) put(b);
  *p = '\0';
  return true;
}

bool QtlTextToAddr(std::string_view text, QtlAddr* addr) {
  if (!addr || text.size() != 18 || text.substr(0, 4) != "0qtl") return false;
  BYTE net = 0;
  BYTE node[6];
  if (!ParseHexByte(text.data() + 4, &net)) return false;
  for (int i = 0; i < 6; ++i)
    if (!ParseHexByte(text.data() + 6 + 2 * i, &node[i])) return false;
  addr->net = net;
  std::memcpy(addr->node, node, 6);
  return true;
}
