#include "lib/remotecontrol/smartcard/smartcard_packet.h"

#include <algorithm>

#include "lib/base/kx_wire_le.h"

namespace SCG {
namespace {

Bytes Header(std::size_t total, std::uint32_t sequence, std::uint32_t type, std::size_t headerSize) {
  Bytes out(total, 0);
  out[0] = kPacketVersion;
  KxStoreLe32(out.data() + 4, sequence);
  KxStoreLe32(out.data() + 8, type);
  KxStoreLe32(out.data() + 12, static_cast<std::uint32_t>(headerSize));
  return out;
}

}  // namespace

Bytes BuildStartPacket(std::uint32_t sequence, bool autoStart, const Bytes& atr) {
  Bytes out = Header(kStartHeaderSize + atr.size(), sequence, kTypeStart, kStartHeaderSize);
  out[16] = autoStart ? 1 : 0;
  KxStoreLe32(out.data() + 20, static_cast<std::uint32_t>(atr.size()));
  std::copy(atr.begin(), atr.end(), out.begin() + kStartHeaderSize);
  return out;
}

Bytes BuildStopPacket(std::uint32_t sequence) {
  return Header(kStopHeaderSize, sequence, kTypeStop, kStopHeaderSize);
}

Bytes BuildReplyPacket(std::uint32_t sequence, std::uint32_t result, const Bytes& output) {
  Bytes out = Header(kReplyHeaderSize + output.size(), sequence, kTypeIoctlReply, kReplyHeaderSize);
  KxStoreLe32(out.data() + 16, result);
  KxStoreLe32(out.data() + 20, static_cast<std::uint32_t>(output.size()));
  std::copy(output.begin(), output.end(), out.begin() + kReplyHeaderSize);
  return out;
}

Bytes BuildStatusPacket(std::uint32_t sequence, std::uint32_t status) {
  Bytes out = Header(kStatusHeaderSize, sequence, kTypeStatus, kStatusHeaderSize);
  KxStoreLe32(out.data() + 16, status);
  return out;
}

Bytes BuildRequestPacket(std::uint32_t sequence, std::uint32_t code, const Bytes& input,
                         std::uint32_t outputSize) {
  Bytes out = Header(kRequestHeaderSize + input.size(), sequence, kTypeIoctlRequest, kRequestHeaderSize);
  KxStoreLe32(out.data() + 16, code);
  KxStoreLe32(out.data() + 20, static_cast<std::uint32_t>(input.size()));
  KxStoreLe32(out.data() + 24, outputSize);
  std::copy(input.begin(), input.end(), out.begin() + kRequestHeaderSize);
  return out;
}

std::size_t ReplyOutputLimit(std::size_t maxPacket) {
  const std::size_t byPacket = maxPacket > kReplyOverhead ? maxPacket - kReplyOverhead : 0;
  return std::min(byPacket, kMaxPacketSize - kReplyHeaderSize);
}

HostPacket ParseHostPacket(const std::uint8_t* data, std::size_t length) {
  HostPacket p;
  if (data == nullptr || length < kCommonHeaderSize) {
    p.why = "packet shorter than its common header";
    return p;
  }
  p.version = data[0];
  p.sequence = KxLoadLe32(data + 4);
  p.type = KxLoadLe32(data + 8);
  p.headerSize = KxLoadLe32(data + 12);
  if (p.version != kPacketVersion) {
    p.why = "unknown version";
    return p;
  }
  if (p.type == kTypeStatus) {
    if (p.headerSize != kStatusHeaderSize || length < kStatusHeaderSize) {
      p.action = HostPacket::Action::kForceStop;
      p.why = "invalid size of the redirection status packet";
      return p;
    }
    p.status = KxLoadLe32(data + 16);
    p.action = HostPacket::Action::kStatus;
    return p;
  }
  if (p.type == kTypeIoctlRequest) {
    if (p.headerSize != kRequestHeaderSize || length < kRequestHeaderSize) {
      p.action = HostPacket::Action::kForceStop;
      p.why = "invalid size of IOCTL request packet";
      return p;
    }
    p.code = KxLoadLe32(data + 16);
    const std::uint32_t inputLength = KxLoadLe32(data + 20);
    p.outputSize = KxLoadLe32(data + 24);
    // Compared as a difference: 28 plus the length must not wrap around.
    if (length - kRequestHeaderSize < inputLength) {
      p.action = HostPacket::Action::kForceStop;
      p.why = "invalid size of IOCTL request buffer";
      return p;
    }
    p.input.assign(data + kRequestHeaderSize, data + kRequestHeaderSize + inputLength);
    p.action = HostPacket::Action::kRequest;
    return p;
  }
  p.why = "unknown packet type";
  return p;
}

GuestPacket ParseGuestPacket(const std::uint8_t* data, std::size_t length) {
  GuestPacket p;
  if (data == nullptr || length < kCommonHeaderSize) return p;
  p.version = data[0];
  p.sequence = KxLoadLe32(data + 4);
  p.type = KxLoadLe32(data + 8);
  p.headerSize = KxLoadLe32(data + 12);
  if (p.version != kPacketVersion || data[1] != 0 || data[2] != 0 || data[3] != 0) return p;
  switch (p.type) {
    case kTypeStart: {
      if (p.headerSize != kStartHeaderSize || length < kStartHeaderSize) return p;
      const std::uint32_t n = KxLoadLe32(data + 20);
      if (length - kStartHeaderSize != n) return p;
      p.autoStart = data[16] != 0;
      p.data.assign(data + kStartHeaderSize, data + length);
      p.valid = true;
      return p;
    }
    case kTypeStop:
      p.valid = p.headerSize == kStopHeaderSize && length == kStopHeaderSize;
      return p;
    case kTypeIoctlReply: {
      if (p.headerSize != kReplyHeaderSize || length < kReplyHeaderSize) return p;
      const std::uint32_t n = KxLoadLe32(data + 20);
      if (length - kReplyHeaderSize != n) return p;
      p.result = KxLoadLe32(data + 16);
      p.data.assign(data + kReplyHeaderSize, data + length);
      p.valid = true;
      return p;
    }
    default:
      return p;
  }
}

}  // namespace SCG
