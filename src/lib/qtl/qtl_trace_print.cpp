#include "lib/qtl/qtl_trace_print.h"

#include <algorithm>
#include <cstring>

#include "lib/base/kx_compact_text.h"
#include "lib/base/kx_textconv.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_q0.h"

const QtlNameEntry kQtlCommandNames[] = {
    {0x35, "CANCEL"},           {0x90, "CALL"},
    {0x91, "LISTEN"},           {0x81, "LISTEN SPECIFIC"},
    {0x92, "HANGUP"},           {0x94, "SEND"},
    {0x95, "RECEIVE"},          {0xB0, "ADD NAME"},
    {0xB1, "DELETE NAME"},      {0xC1, "CALL REMOTE PROC"},
    {0xC2, "EXECUTE PROC"},     {0xC3, "SEND MORE"},
    {0xC4, "HANGUP SAME NET"},  {0xD5, "STREAM ALLOC"},
    {0xD6, "STREAM SEND"},      {0xD7, "STREAM CONFIG"},
    {0xD8, "STREAM CRYPT HANDLE"}, {0xD9, "CRYPT STATUS"},
    {0xDA, "CRYPT CONNECT"},    {0xDB, "EXECUTE PROC 2"},
    {0xDC, "REPLY PROC"},       {0, nullptr}};

const QtlNameEntry kQtlServiceClassNames[] = {
    {0xF0, "Call (new)     "}, {0xF1, "Add Name       "}, {0xF2, "Name Found     "},
    {0xF3, "Call           "}, {0xF4, "Call return    "}, {0xF5, "HangUp         "},
    {0xFB, "GwInfoNet      "}, {0xF6, "Session Config "}, {0xF7, "RPC CALL       "},
    {0xF8, "RPC Return     "}, {0xF9, "Protocol Msg   "}, {0xFC, "Multi config   "},
    {0xFD, "Multi Data     "}, {0xFA, "Multi Ack      "}, {0xFF, "Multi Nak      "},
    {0xFE, "Protocol Data  "}, {0, nullptr}};

const QtlNameEntry kQtlRpcServiceNames[] = {
    {0xFF01, "QTL2:FindName"},
    {0xFF02, "QTL2: Start/info subnet"},
    {0xFF03, "QTL2: Kx Name Service"},
    {0xFF04, "QTL2: PowerOn"},
    {0xFF05, "QTL2: ConnLost"},
    {0xFF06, "QTL2: SecFlag"},
    {0xFF07, "QTL2: TicketStatus"},
    {0xFF08, "QTL2: TicketEnum"},
    {0x3203, "QTL3:Info log/access"},
    {0x3201, "QTL3:log "},
    {0x3202, "QTL3:User"},
    {0x320A, "QTL3:calling Owner back"},
    {0x320B, "QTL3:modem string"},
    {0x3204, "QTL3:SNM"},
    {0x3205, "QTL3:Q3PROCSUBID_ACCESS"},
    {0x3206, "QTL3:Announce Class"},
    {0x320C, "QTL3:Info Gateway"},
    {0, nullptr}};

const QtlNameEntry kQtlFindNameTypeBits[] = {
    {0x0001, " Gw"},           {0x0002, " Host/Guest"},   {0x0004, " Search Help"},
    {0x0008, " Call Help"},    {0x0010, " Cancel Help"},  {0x0020, " Return packet as is"},
    {0x0040, " Disable "},     {0x0080, " Enable "},      {0x0100, " Mac addr"},
    {0x0200, " GW Dev Group"}, {0x0400, " Return All Names"}, {0, nullptr}};

namespace {

constexpr DWORD kNameSize = 32;
constexpr std::size_t kNameUcs4 = 128;
constexpr std::size_t kNameUtf8 = 740;

constexpr WORD kServiceFindName = 0xFF01;
constexpr DWORD kFnLengthAt = 2;  // payload offsets of a name find
constexpr DWORD kFnTypeAt = 4;
constexpr DWORD kFnNameAt = 6;
constexpr DWORD kSnmCommandAt = 2;
constexpr DWORD kSnmHandleAt = 6;

// One printed line: it reaches the log whole, and the log lock is held only while it is
// stored.
class PrintLock {
 public:
  PrintLock() { QtlLogLock(); }
  ~PrintLock() { QtlLogUnlock(); }
  PrintLock(const PrintLock&) = delete;
  PrintLock& operator=(const PrintLock&) = delete;
};

// One piece of a line built without a format string: the text the printf-style call it
// stands for gives, handed to the log as one piece as that call did (where a line wraps at
// the column limit depends on its pieces).
class Piece {
 public:
  Piece() = default;
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  ~Piece() { QtlLogWriteLines(text_, static_cast<std::size_t>(end_ - text_)); }
  Piece& Text(const char* text) {
    while (*text) *end_++ = *text++;
    return *this;
  }
  Piece& Decimal(DWORD value, unsigned digits = 0) {
    end_ = QtlFormatDecimal(end_, value, digits);
    return *this;
  }
  Piece& Hex(DWORD value, unsigned digits = 0) {
    end_ = QtlFormatHex(end_, value, digits);
    return *this;
  }

 private:
  char text_[80];  // the longest piece: a short label and two numbers
  char* end_ = text_;
};

// Which of the three input forms a description is for: the packet record writes decimal
// lengths and hex sequence numbers, the others the other way round.
enum class Form { kRecord, kHeader, kWire };

// The payload that is at hand: `present` bytes from `bytes`.
struct Payload {
  const BYTE* bytes = nullptr;
  DWORD present = 0;
  bool Has(DWORD count) const { return bytes && present >= count; }
};

void TimeStamp() {
  const DWORD now = Q3HlpGetTickTime();
  Piece().Text("@").Decimal(now / 1000, 7).Text(".").Decimal(now % 1000, 3).Text(" ");
}

void Destination(const QtlPacketHeader& h) {
  BYTE dest[8] = {h.destNet, h.destPort};
  std::memcpy(dest + 2, h.destNode, 6);
  QtlLogDump(dest, (h.flags & kQtlFlagExtended) ? 8 : 2);
}

void Source(const QtlPacketHeader& h) {
  BYTE src[8] = {h.srcNet, h.srcPort};
  std::memcpy(src + 2, h.srcNode, 6);
  QtlLogPutText(" From:");
  QtlLogDump(src, 8);
}

bool HasMark(BYTE flags) { return (flags & (kQtlFlagMulti | kQtlFlagSession)) != 0; }

// A name-service request or its answer (the server answers in the request's buffer, so
// the credential field stays where it was).
bool CarriesCredential(const QtlPacketHeader& h, const Payload& p) {
  if (HasMark(h.flags)) return false;
  if (h.byte7 != kQtlClassRpcCall && h.byte7 != kQtlClassRpcReturn) return false;
  return p.Has(2) && p.bytes[0] == (kQtlServiceNameService >> 8) &&
         p.bytes[1] == (kQtlServiceNameService & 0xFF);
}

// Dumps payload bytes, the credential of a name-service packet always masked.
void DumpPayload(const QtlPacketHeader& h, const Payload& p, DWORD count) {
  if (CarriesCredential(h, p)) {
    QtlLogDumpMasked(p.bytes, count, kQtlQnsCredentialAt, kQtlQnsCredentialSize);
  } else {
    QtlLogDump(p.bytes, count);
  }
}

void DescribeMarked(const QtlPacketHeader& h, const Payload& p, Form form) {
  const BYTE flags = h.flags;
  const bool multi = (flags & kQtlFlagMulti) != 0;
  const bool ack = (flags & kQtlFlagAck) != 0;
  const bool last = (flags & kQtlFlagLast) != 0;
  if (multi) {
    QtlLogPutText((flags & kQtlFlagResend) ? "Re" : "  ");
    if (ack) {
      QtlLogPutText(h.byte7 == kQtlClassMultiAck ? "mAck " : "mNak ");
    } else {
      const bool first = (flags & kQtlFlagFirst) != 0;
      QtlLogPutText(first ? (last ? "mDfL " : "mDaF ") : (last ? "mDaL " : "mDa  "));
    }
  } else if (ack) {
    QtlLogPutText(last ? "Ac " : "Na ");
  } else {
    if (flags & kQtlFlagResend) QtlLogPutText("R");
    QtlLogPutText(last ? "DaL" : "Da ");
  }
  // "%02X", then " L=%04d" or " L=0x%04X", " Seq=0x%04X" or " Seq=%04d", "(%d)",
  // " Ofs=0x%04X" and " L=0x%04X", each a piece.
  Piece().Hex(h.byte7, 2);
  const bool record = form == Form::kRecord;
  if (record) {
    Piece().Text(" L=").Decimal(h.payloadLength, 4);
  } else {
    Piece().Text(" L=0x").Hex(h.payloadLength, 4);
  }
  if (multi) {
    if (record) {
      Piece().Text(" Seq=0x").Hex(h.word5, 4);
    } else {
      Piece().Text(" Seq=").Decimal(h.word5, 4);
    }
    if (!ack && p.Has(1)) Piece().Text("(").Decimal(p.bytes[0]).Text(")");
    return;
  }
  Piece().Text(" Ofs=0x").Hex(h.word5, 4);
  const bool nak = (flags & (kQtlFlagSession | kQtlFlagAck | kQtlFlagLast)) ==
                   (kQtlFlagSession | kQtlFlagAck);
  if (nak && p.Has(2)) Piece().Text(" L=0x").Hex(KxLoadLe16(p.bytes), 4);
}

void DescribeRpcCall(const QtlPacketHeader& h, const Payload& p, Form form) {
  (void)h;
  if (!p.Has(2)) {
    QtlLogPutText("RPC CALL   ");
    return;
  }
  const WORD service = static_cast<WORD>(p.bytes[0] << 8 | p.bytes[1]);
  QtlLogPrintfNoLock("RPC CALL   ID=%02X:%02X", static_cast<unsigned>(p.bytes[0]),
                     static_cast<unsigned>(p.bytes[1]));
  if (const char* name = QtlLookupName(kQtlRpcServiceNames, service)) {
    QtlLogPutText("->");
    QtlLogPutText(name);
  } else if (p.bytes[0] == 0xFF) {
    QtlLogPutText("->QTL2:");
  } else if (p.bytes[0] == 0x32) {
    QtlLogPutText("->QTL3:");
  }
  if (service == kServiceFindName) {
    if (!p.Has(kFnTypeAt + 2)) return;
    const WORD type = KxLoadLe16(p.bytes + kFnTypeAt);
    const WORD length = KxLoadLe16(p.bytes + kFnLengthAt);
    QtlLogPrintfNoLock(" Type=0x%04X Len=0x%04X", static_cast<unsigned>(type),
                       static_cast<unsigned>(length));
    if (DWORD extra = QtlLogBitNames(kQtlFindNameTypeBits, type))
      QtlLogPrintfNoLock(" XtraBits %04X", static_cast<unsigned>(extra));
    if (length != 0 && p.Has(kFnNameAt + kNameSize))
      QtlLogNameNoLock(" Name=", p.bytes + kFnNameAt, static_cast<WORD>(kNameSize));
  } else if (service == kQtlServiceNameService) {
    if (!p.Has(kQtlQnsOperationAt + 1)) return;
    switch (p.bytes[kQtlQnsOperationAt]) {
      case 1: QtlLogPutText(" QNS:ADD pw="); break;
      case 2: QtlLogPutText(" QNS:GET pw="); break;
      case 3: QtlLogPutText(" QNS:DEL pw="); break;
      default: return;
    }
    // Only the credential's size shows: every byte of it is masked.
    if (p.Has(kQtlQnsCredentialAt + kQtlQnsCredentialSize))
      QtlLogDumpMasked(p.bytes + kQtlQnsCredentialAt, kQtlQnsCredentialSize, 0,
                       kQtlQnsCredentialSize);
    if (p.Has(kQtlQnsNameAt + kNameSize))
      QtlLogNameNoLock(" Name=", p.bytes + kQtlQnsNameAt, static_cast<WORD>(kNameSize));
  } else if (service == 0x3204 || service == 0x320A || service == 0x320B) {
    if (!p.Has(kSnmHandleAt + 4)) return;
    const char* command = QtlSnmCommandName(p.bytes[kSnmCommandAt]);
    const DWORD handle = KxLoadLe32(p.bytes + kSnmHandleAt);
    if (form == Form::kHeader) {
      QtlLogPrintfNoLock(": Cmd=%s pQ0Cb=%08X", command, static_cast<unsigned>(handle));
    } else {
      QtlLogPrintfNoLock(": Cmd=%s pQ0Cb=%p", command,
                         reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle)));
    }
  }
}

void DescribeService(const QtlPacketHeader& h, const Payload& p, Form form) {
  switch (h.byte7) {
    case kQtlClassAddName:
      QtlLogPutText("Add Name       ");
      if (p.Has(4 + kNameSize)) QtlLogNameNoLock(":", p.bytes + 4, static_cast<WORD>(kNameSize));
      break;
    case kQtlClassSessionConfig:
      QtlLogPrintfNoLock("Session Config(%u)", static_cast<unsigned>(h.word5));
      if (p.Has(2))
        QtlLogPrintfNoLock(" MaxPacSize=0x%X", static_cast<unsigned>(KxLoadLe16(p.bytes)));
      break;
    case kQtlClassRpcCall:
      DescribeRpcCall(h, p, form);
      break;
    case kQtlClassRpcReturn:
      QtlLogPutText("RPC Return     ");
      if (p.Has(6) && p.bytes[0] == 0xFF && p.bytes[1] == 0x01)
        QtlLogPrintfNoLock("FindName Type=%04X", static_cast<unsigned>(KxLoadLe16(p.bytes + 4)));
      break;
    default:
      if (!QtlLogLookupName(kQtlServiceClassNames, h.byte7)) QtlLogPutText("*UNKNOWN         ");
      if (h.word5 != 0) Piece().Text("(0x").Hex(h.word5).Text(")");
      break;
  }
  Piece().Text(" L0x").Hex(h.payloadLength, 4);
}

void Describe(const QtlPacketHeader& h, const Payload& p, Form form) {
  if (HasMark(h.flags)) {
    DescribeMarked(h, p, form);
  } else {
    DescribeService(h, p, form);
  }
}

// The wire line: the header read from the bytes, the payload what follows it plus the
// second part, trimmed to what the header announces.
void WireLine(const char* label, const BYTE* wire, DWORD length, const BYTE* second,
              DWORD secondLength, bool showSource, DWORD dumpCount) {
  QtlPacketHeader h;
  const BYTE* after = wire ? QtlReadPacketHeader(wire, length, &h) : nullptr;
  if (!after) {
    QtlLogPutText(label);
    QtlLogPutText(" (packet too short)=");
    if (wire) QtlLogDump(wire, length);
    return;
  }
  const DWORD headerSize = static_cast<DWORD>(after - wire);
  const DWORD announced = h.payloadLength;
  DWORD first = length - headerSize;
  DWORD rest = second ? secondLength : 0;
  if (first >= announced) {
    first = announced;
    rest = 0;
  } else if (first + rest > announced) {
    rest = announced - first;
  }
  Payload p{after, first};
  if (first == 0 && rest != 0) p = Payload{second, rest};
  const DWORD present = first + rest;

  QtlLogPutText(label);
  TimeStamp();
  Destination(h);
  Describe(h, p, Form::kWire);
  if (showSource && (h.flags & kQtlFlagExtended)) Source(h);
  if (present != announced) QtlLogPutText(" INCOMPLETE");
  if (dumpCount != 0 && present != 0) {
    QtlLogPutText(label);
    QtlLogPutText(" data=\r\n");
    DumpPayload(h, p, std::min(dumpCount, p.present));
  }
}

// A packet record: the header always takes 26 bytes, whatever its extended flag says.
bool ReadRecord(const BYTE* record, DWORD length, QtlPacketHeader* h, Payload* p) {
  if (!record || length < kQtlLongHeaderSize) return false;
  BYTE copy[kQtlLongHeaderSize];
  std::memcpy(copy, record, sizeof copy);
  copy[1] |= kQtlFlagExtended;
  if (!QtlReadPacketHeader(copy, sizeof copy, h)) return false;
  h->flags = record[1];
  const DWORD held = length - kQtlLongHeaderSize;
  *p = Payload{record + kQtlLongHeaderSize, std::min<DWORD>(held, h->payloadLength)};
  return true;
}

void RecordLine(const char* label, const QtlPacketHeader& h, const Payload& p) {
  QtlLogPutText(label);
  TimeStamp();
  Destination(h);
  Describe(h, p, Form::kHeader);
  if (h.flags & kQtlFlagExtended) Source(h);
  const DWORD count = QtlCore()->displaySendBytes;
  if (count != 0 && p.present != 0) {
    QtlLogPutText(label);
    QtlLogPutText("data=\r\n");
    DumpPayload(h, p, std::min(count, p.present));
  }
}

void NameText(const BYTE* text, DWORD length) {
  char32_t wide[kNameUcs4];
  char utf8[kNameUtf8];
  const char* from = reinterpret_cast<const char*>(text);
  // The ranges count their terminator cell.
  char32_t* wideEnd = CompactTextToUcs4(wide, wide + kNameUcs4, from, from + length + 1);
  if (!wideEnd) wideEnd = wide;
  *wideEnd = 0;
  char* end = Ucs4ToUtf8(utf8, utf8 + kNameUtf8, wide, wideEnd + 1);
  if (!end) end = utf8;
  *end = 0;
  QtlLogPutText(utf8);
}

}  // namespace

const char* QtlLookupName(const QtlNameEntry* table, DWORD code) {
  for (const QtlNameEntry* e = table; e && e->text; ++e)
    if (e->code == code) return e->text;
  return nullptr;
}

const char* QtlLogLookupName(const QtlNameEntry* table, DWORD code) {
  const char* text = QtlLookupName(table, code);
  if (text) QtlLogPutText(text);
  return text;
}

DWORD QtlLogBitNames(const QtlNameEntry* table, DWORD value) {
  DWORD left = value;
  for (const QtlNameEntry* e = table; e && e->text; ++e) {
    if (e->code != 0 && (value & e->code) == e->code) {
      QtlLogPutText(e->text);
      left &= ~e->code;
    }
  }
  return left;
}

void QtlLogNameNoLock(const char* prefix, const void* name, WORD length) {
  if (prefix) QtlLogPutText(prefix);
  if (!name) return;
  const BYTE* b = static_cast<const BYTE*>(name);
  if (length != kNameSize) {
    QtlLogDump(b, length);
    return;
  }
  const BYTE type = b[0];
  if (type == 1 || type == 2) {
    QtlLogPrintfNoLock(" T=%02X '", static_cast<unsigned>(type));
    QtlLogDump(b + 1, 6);
  } else if (type == 0x13) {
    QtlLogPrintfNoLock(" T=%02X '", static_cast<unsigned>(type));
    QtlLogDump(b + 1, kNameSize - 1);
  } else if (type < 32) {
    QtlLogPrintfNoLock(" T=%02X '", static_cast<unsigned>(type));
    NameText(b + 1, kNameSize - 1);
    QtlLogPutText("' ");
  } else {
    QtlLogPutText(" T=0 '");
    NameText(b, kNameSize);
    QtlLogPutText("' ");
  }
}

void QtlLogName(const char* prefix, const void* name, WORD length) {
  if (!QtlLogWanted()) return;
  PrintLock lock;
  QtlLogNameNoLock(prefix, name, length);
}

void QtlLogProtocolError(DWORD protocol, const char* message, int errorCode) {
  if (!QtlLogWanted()) return;
  const char* name = QtlProtocolName(protocol);
  if (errorCode == 0) {
    QtlLogPrintf("%s %s", name, message ? message : "");
  } else {
    QtlLogPrintf("\r\n<* %s %s, error code is %d *>", name, message ? message : "", errorCode);
  }
}

void QtlTraceRecvPacket(const BYTE* wire, WORD length) {
  if (!wire || length == 0 || wire[0] != kQtlSignature || !QtlLogWanted()) return;
  PrintLock lock;
  QtlPacketHeader h;
  if (!QtlReadPacketHeader(wire, length, &h)) {
    QtlLogPrintfNoLock("\n<RP 0x%X/?", static_cast<unsigned>(length));
    TimeStamp();
    QtlLogPutText("\r\n");
    return;
  }
  const WORD total = static_cast<WORD>(QtlHeaderSize(h.flags) + h.payloadLength);
  Piece().Text("\n<RP 0x").Hex(length).Text("/").Hex(total);
  WireLine(" ", wire, length, nullptr, 0, true, 0);
  QtlLogPutText("\r\n");
}

void QtlTraceRecv(const BYTE* wire, DWORD length, const BYTE* second, DWORD secondLength) {
  if (!QtlLogWanted()) return;
  PrintLock lock;
  WireLine("\r\n<R ", wire, length, second, secondLength, true, QtlCore()->displayReceiveBytes);
  QtlLogPutText("\r\n");
}

void QtlTraceSend(const BYTE* wire, DWORD length, const BYTE* second, DWORD secondLength) {
  if (!QtlLogWanted()) return;
  PrintLock lock;
  WireLine("\r\n>S ", wire, length, second, secondLength, false, QtlCore()->displaySendBytes);
  QtlLogPutText("\r\n");
}

void QtlTraceNsWire(const BYTE* wire, DWORD length, const BYTE* second, DWORD secondLength) {
  if (!QtlLogWanted()) return;
  PrintLock lock;
  WireLine("\r\n>NS ", wire, length, second, secondLength, false, 0);
  QtlLogPutText("\r\n");
}

void QtlTraceNsRecord(const BYTE* record, DWORD length) {
  if (!QtlLogWanted()) return;
  PrintLock lock;
  QtlPacketHeader h;
  Payload p;
  if (!ReadRecord(record, length, &h, &p)) {
    QtlLogPutText("\r\n>NS  (packet too short)=");
    if (record) QtlLogDump(record, length);
  } else {
    QtlLogPutText("\r\n>NS ");
    TimeStamp();
    Destination(h);
    Describe(h, p, Form::kRecord);
  }
  QtlLogPutText("\r\n");
}

void QtlTraceLRecord(const BYTE* record, DWORD length) {
  static constexpr char kLabel[] = "\r\n><L ";
  if (!QtlLogWanted()) return;
  PrintLock lock;
  QtlPacketHeader h;
  Payload p;
  if (!ReadRecord(record, length, &h, &p)) {
    QtlLogPutText("\r\n><L  (packet too short)=");
    if (record) QtlLogDump(record, length);
    QtlLogPutText("\r\n");
    return;
  }
  QtlLogPutText(kLabel);
  TimeStamp();
  Destination(h);
  Describe(h, p, Form::kRecord);
  if (h.flags & kQtlFlagExtended) {
    Source(h);
    const DWORD count = QtlCore()->displayReceiveBytes;
    if (count != 0 && p.present != 0) {
      QtlLogPutText(kLabel);
      QtlLogPutText("data=\r\n");
      DumpPayload(h, p, std::min(count, p.present));
    }
  }
  QtlLogPutText("\r\n");
}

void QtlTraceNsData(const QtlPacketHeader& header, const BYTE* payload) {
  if (!QtlLogWanted()) return;
  PrintLock lock;
  RecordLine("\r\n>NS ", header, Payload{payload, payload ? header.payloadLength : 0u});
  QtlLogPutText("\r\n");
}

void QtlTraceNlData(const QtlPacketHeader& header, const BYTE* payload) {
  if (!QtlLogWanted()) return;
  PrintLock lock;
  RecordLine("\r\n><NL ", header, Payload{payload, payload ? header.payloadLength : 0u});
  QtlLogPutText("\r\n");
}

void QtlTraceCommandResult(const QtlDcb* block, BYTE code) {
  if (!QtlLogWanted()) return;
  if (!block) {
    QtlLogPrintf("QTL2NODCB Rc=%02X ", static_cast<unsigned>(code));
    return;
  }
  if (code == kQtlRcHungUp) return;
  const unsigned port = block->port ? block->port->number : 0xFFFFu;
  QtlLogPrintf("\r\nQTL2%s:%p p=%04X %s Rc=%02X ", code == 0 ? "OK" : "FAIL",
               static_cast<const void*>(block), port, QtlCommandName(block->command),
               static_cast<unsigned>(code));
}
