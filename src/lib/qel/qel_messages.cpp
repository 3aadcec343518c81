#include "lib/qel/qel_messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/base/qtl_trace.h"
#include "lib/qel/qel_config.h"

namespace {

const char* const kOpcodeNames[] = {"UNKNOWN", "OFFER  ", "REOFFER", "KEYSIGN", "KEYKILL",
                                    "QEL1RPC"};

bool MaskBit(const BYTE* mask, DWORD c) { return c < 256 && ((mask[c / 8] >> (c % 8)) & 1); }

// The trace line is built whole and written once, so lines of two exchanges running at
// the same time never interleave.
class Line {
 public:
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (used_ >= sizeof text_ - 1) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text_ + used_, sizeof text_ - used_, format, args);
    va_end(args);
    if (n > 0) used_ += static_cast<std::size_t>(n);
    if (used_ > sizeof text_ - 1) used_ = sizeof text_ - 1;
  }
  void Write() const { QtlLogText(text_); }

 private:
  char text_[1024] = {};
  std::size_t used_ = 0;
};

// Printable ASCII but the backslash as it is, anything else as a backslash and two hex
// digits; the text ends at its first zero byte or after 64 bytes.
void EscapePurposeText(const BYTE* purpose, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (DWORD i = 0; i < 64 && purpose[i] != 0; ++i) {
    const BYTE c = purpose[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      *out++ = static_cast<char>(c);
    } else {
      *out++ = '\\';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 15];
    }
  }
  *out = 0;
}

WORD CheckAsClient(QEL2CHandle* h, const BYTE* m, DWORD units, DWORD mode, WORD status) {
  if ((status == 0 || status == kQelErrUnsupportedAlg) &&
      KxLoadLe32(m + kQelMsgClientHandle) != h->handle) {
    return kQelErrMismatch;
  }
  const DWORD server = KxLoadLe32(m + kQelMsgServerHandle);
  if (server < 256) return kQelErrHandle;
  if (mode == 2) {
    if (server != h->remoteHandle) return kQelErrMismatch;
  } else {
    h->remoteHandle = server;
  }
  if (status == kQelErrUnsupportedAlg && units < kQelRejectionUnits) return kQelErrShort;
  return 0;
}

WORD CheckBodyAsClient(QEL2CHandle* h, const BYTE* m, DWORD units) {
  if (!(m[kQelMsgFlags] & kQelFlagServer)) return kQelErrDirection;
  if (m[kQelMsgChoice] != h->algorithmChoice) return kQelErrUnexpected;
  if (units > kQelMaxOfferUnits) return kQelErrTooLong;
  return 0;
}

WORD CheckBodyAsServer(QEL2CHandle* h, const BYTE* m, DWORD units, DWORD mode) {
  if (m[kQelMsgFlags] & kQelFlagServer) return kQelErrDirection;
  const DWORD client = KxLoadLe32(m + kQelMsgClientHandle);
  if (client == 0) return kQelErrHandle;
  if (mode == 2) {
    if (client != h->remoteHandle) return kQelErrMismatch;
  } else {
    h->remoteHandle = client;
  }
  const BYTE choice = m[kQelMsgChoice];
  BYTE mask[kQelMaskBytes];
  QelEffectiveMask(mask);
  if (choice == 0 || !MaskBit(mask, choice)) {
    QtlLogText(" err QEL_ERR_UNSUP_ALG ");
    if (choice != 0 && !QelAlgChoiceAllowed(choice)) {
      const BYTE minimum = QelMinAlgChoice();
      QtlLogPrintf("\nQEL algCho %02X %s below minimum %02X %s, rejected", unsigned(choice),
                   QelAlgChoiceName(choice), unsigned(minimum), QelAlgChoiceName(minimum));
    }
    return kQelErrUnsupportedAlg;
  }
  // Too long for an offer: the client is told what we take instead.
  if (units > kQelMaxOfferUnits) return kQelErrUnsupportedAlg;
  h->remoteFlags = m[kQelMsgFlags];
  h->algorithmChoice = choice;
  return 0;
}

}  // namespace

const char* QelOpcodeName(DWORD opcode) {
  return opcode <= kQelOpRpc ? kOpcodeNames[opcode] : kOpcodeNames[0];
}

WORD QelCheckRemoteVersion(QEL2CHandle* h, const BYTE* m, DWORD units, DWORD mode) {
  if (!h || !m) return kQelErrArgument;
  if (units < 1) return kQelErrShort;
  if (h->killLater != 0) return kQelErrKillPending;

  const WORD status = KxLoadLe16(m + kQelMsgStatus);
  if (h->client) {
    if (WORD code = CheckAsClient(h, m, units, mode, status)) return code;
  } else if (status == kQelErrUnsupportedAlg) {
    return kQelErrUnexpected;
  }

  const DWORD a = KxLoadLe32(m + kQelMsgVersionA);
  const DWORD b = KxLoadLe32(m + kQelMsgVersionB);
  h->remoteVersion[0] = a;
  h->remoteVersion[1] = b;
  QtlLogPrintf("\nRemote QEL version is %u.%02u (%04u %03u)", unsigned(b >> 16),
               unsigned(b & 0xFFFF), unsigned(a >> 16), unsigned(a & 0xFFFF));

  if (status != 0) return status;

  if (WORD code = h->client ? CheckBodyAsClient(h, m, units) : CheckBodyAsServer(h, m, units, mode))
    return code;

  if (units < DWORD(m[kQelMsgValueUnits]) + 1 + m[kQelMsgExtraUnits]) return kQelErrShort;
  return 0;
}

WORD QelBuildRejection(QEL2CHandle* h, DWORD* outUnits) {
  if (!h || !h->workBlock) return kQelErrArgument;
  BYTE* work = h->workBlock;
  BYTE* out = work + kQelWorkOut;
  std::memset(out, 0, kQelRejectionUnits * kQelUnitBytes);
  KxStoreLe16(out + kQelMsgFormat, 0);
  KxStoreLe16(out + kQelMsgStatus, kQelErrUnsupportedAlg);
  KxStoreLe32(out + kQelMsgServerHandle, h->handle);
  KxStoreLe32(out + kQelMsgClientHandle, h->remoteHandle);
  KxStoreLe32(out + kQelMsgVersionA, kQelOwnVersionA);
  KxStoreLe32(out + kQelMsgVersionB, kQelOwnVersionB);
  QelEffectiveMask(out + kQelMsgBody);
  std::memcpy(work + kQelWorkRejection, out, kQelRejectionBlockBytes);
  const DWORD units = kQelRejectionUnits;
  std::memcpy(work + kQelWorkOutUnits, &units, sizeof units);
  if (outUnits) *outUnits = units;
  return 0;
}

WORD QelTakeRejection(QEL2CHandle* h, const BYTE* m, DWORD units, DWORD round) {
  if (!h || !m) return kQelErrArgument;
  if (units < kQelRejectionUnits) return kQelErrShort;
  if (KxLoadLe16(m + kQelMsgStatus) != kQelErrUnsupportedAlg) return kQelErrUnexpected;
  // Only one new choice per exchange: a server that refuses that one too would otherwise
  // keep the client offering for ever.
  if (round > 1) return kQelErrUnsupportedAlg;
  if (h->workBlock) std::memcpy(h->workBlock + kQelWorkRejection, m, kQelRejectionBlockBytes);
  BYTE choice = h->algorithmChoice;
  const WORD code = QelChooseAlg(&choice, m + kQelMsgBody);
  if (code != 0) {
    QtlLogPrintf("\nQEL no algCho in the server's list (err=%u)", unsigned(code));
    return code;
  }
  h->algorithmChoice = choice;
  return 0;
}

void QelTraceMessage(BYTE opcode, BYTE direction, const BYTE* m, DWORD units) {
  if (!m || units < 1 || direction < 1 || direction > 4) return;
  const bool received = direction == kQelDirRequestIn || direction == kQelDirReplyIn;
  const bool call = direction == kQelDirRequestIn || direction == kQelDirRequestOut;
  const bool serverSide = direction <= kQelDirReplyOut;
  Line line;
  line.Add("\n\n%c QEL %sL %s %sh=%08lX L=%04lX", received ? 'R' : 'S', call ? "CAL" : "REP",
           QelOpcodeName(opcode), serverSide ? "our" : "rem",
           static_cast<unsigned long>(KxLoadLe32(m + kQelMsgServerHandle)),
           static_cast<unsigned long>(units * kQelUnitBytes));

  const WORD status = KxLoadLe16(m + kQelMsgStatus);
  if (status == kQelErrUnsupportedAlg) {
    line.Add(" AlgCho rejected, available mask =");
    if (units >= kQelRejectionUnits) {
      const BYTE* mask = m + kQelMsgBody;
      for (DWORD i = 0; i < kQelMaskBytes; i += 8)
        line.Add("\n%02X%02X %02X%02X %02X%02X %02X%02X", mask[i], mask[i + 1], mask[i + 2],
                 mask[i + 3], mask[i + 4], mask[i + 5], mask[i + 6], mask[i + 7]);
    }
  } else if (status != 0) {
    line.Add(" err=%u", unsigned(status));
  }
  line.Add(" %sh=%08X", serverSide ? "rem" : "our", unsigned(KxLoadLe32(m + kQelMsgClientHandle)));

  const bool keySign = opcode == kQelOpKeySign;
  if (keySign && KxLoadLe32(m + kQelMsgParam) != 0)
    line.Add(" forh=%08X", unsigned(KxLoadLe32(m + kQelMsgParam)));
  if ((opcode == kQelOpOffer || opcode == kQelOpReoffer) && status == 0)
    line.Add(" algCho = %02X %s", unsigned(m[kQelMsgChoice]), QelAlgChoiceName(m[kQelMsgChoice]));
  if (keySign && status == 0) {
    if (KxLoadLe32(m + kQelMsgVersionA) != 0)
      line.Add(" oldh=%08X", unsigned(KxLoadLe32(m + kQelMsgVersionA)));
    const BYTE level = m[kQelMsgChoice];
    if (call) {
      line.Add(" SubLevel call %01X/%01X reply", unsigned(level >> 4), unsigned(level & 15));
    } else {
      line.Add(" SubLevel %01X reply (%01X==0)", unsigned(level >> 4), unsigned(level & 15));
    }
    if (units >= 3) {
      char escaped[64 * 3 + 1];
      EscapePurposeText(m + kQelMsgBody, escaped);
      line.Add("\n   purpose='%s'", escaped);
    }
  }
  line.Write();
}
