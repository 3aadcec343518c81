/*
 * Answers questions about lines, stations and names, filters packets by hardware address and
 * converts calendar dates. The line look-ups read one parameter record, the engine's or one a test
 * installed. An address is resolved to a block through its own SART record, then a sole record of
 * its net, then the line table; the hardware filter builds on that result and picks the address to
 * check by the block's protocol. Tables are searched under their semaphore slots, which
 * Q1xSearchCB0T leaves to its caller.
 */
#include "lib/qtl/qtl_q1.h"

#include <cstring>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_sart.h"
#include "lib/qtl/qtl_testing.h"
#include "platform/sys/tick.h"

namespace {

QtlTransportParams* g_testParams = nullptr;

QtlLayer1Params* Layer1() {
  QtlTransportParams* params = QtlLineLayerParams();
  return params ? &params->layer1 : nullptr;
}

// The number a block's net is searched by: net 1 is every line's own local net, so lines
// are told apart by their alias.
WORD SearchNet(const Q0Cb* cb) { return cb->net == 1 ? cb->netAlias : cb->net; }

void TraceNode(const BYTE* node) {
  QtlLogPrintf("%02X%02X%02X%02X%02X%02X", node[0], node[1], node[2], node[3], node[4],
               node[5]);
}

// The block that serves `addr`: its own SART record, the only SART record of its net, or
// the line of its net. `record` receives the SART record when one was used.
Q0Cb* ServingBlock(const QtlAddr& addr, QtlSartEntry* record, bool* fromSart) {
  *fromSart = false;
  if (SartFindAddrRecord(addr, nullptr, record) && record->cb) {
    *fromSart = true;
    return record->cb;
  }
  // Room for two records is what tells a sole match from an ambiguous one; with two or more the
  // line table decides.
  QtlSartEntry ofNet[2];
  if (SartFindNet(addr.net, ofNet, 2) == 1 && ofNet[0].cb) {
    *record = ofNet[0];
    *fromSart = true;
    return ofNet[0].cb;
  }
  return QtlFindQ0CbByNet(addr.net);
}

// The allow-list form of an IPv4 address: its four bytes, most significant first, and two
// zero bytes. Whatever fills the list must store addresses the same way.
void Ipv4HwForm(const BYTE* ipv4, BYTE* hw) {
  std::memcpy(hw, ipv4, 4);
  hw[4] = 0;
  hw[5] = 0;
}

// A socket address as the TCP and tunnel drivers keep it in a route record: family (16 bits,
// machine order), port, IPv4 address.
constexpr WORD kSockFamilyInet = 2;
// Bytes 0-1 hold the family, 4-7 the address, and the port in between is ignored: 02 00 1F 90 C0
// A8 01 14 gives C0 A8 01 14 00 00. Another family or an all-zero address gives false.
bool SockAddrHwForm(const BYTE* phys, BYTE* hw) {
  const WORD family = static_cast<WORD>(phys[0] | (phys[1] << 8));
  if (family != kSockFamilyInet) return false;
  bool zero = true;
  for (int i = 4; i < 8; ++i) zero = zero && phys[i] == 0;
  if (zero) return false;
  Ipv4HwForm(phys + 4, hw);
  return true;
}

constexpr WORD kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool IsLeap(std::uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The leap terms already count the leap day of `year` itself, so January and February take it off
// again. 1 March 2000 is 730000 + 500 - 20 + 5 + 59 + 1 = 730545, and 29 February, with the 1
// taken off, is 730544.
std::uint64_t DayNumber64(std::uint64_t year, DWORD month, DWORD day) {
  std::uint64_t n = 365 * year + year / 4 - year / 100 + year / 400;
  n += kDaysBefore[(month - 1) % 12] + day;
  if (month <= 2 && IsLeap(year)) --n;
  return n;
}

constexpr DWORD kLastYear = 65535;

}  // namespace

QtlTransportParams* QtlLineLayerParams() { return g_testParams ? g_testParams : QtlParams(); }

QtlTransportParams* QtlSetLineLayerParamsForTest(QtlTransportParams* params) {
  QtlTransportParams* previous = g_testParams;
  g_testParams = params;
  return previous;
}

// Gives the first match in table order; `key` counts only for the net search and `cb` only for the
// block search.
Cb0tEntry* Q1xSearchCB0T(DWORD type, DWORD key, const Q0Cb* cb) {
  QtlLayer1Params* layer1 = Layer1();
  if (type != kCb0tSearchFree && type != kCb0tSearchNet && type != kCb0tSearchBlock) {
    QtlLogPrintf(" Q1xSearchCB0T: wrong searchtype:%u", type);
    return nullptr;
  }
  if (!layer1 || !layer1->lineTable) return nullptr;
  for (WORD i = 0; i < layer1->lineCount; ++i) {
    Cb0tEntry* entry = &layer1->lineTable[i];
    switch (type) {
      case kCb0tSearchFree:
        if (!entry->cb) return entry;
        break;
      case kCb0tSearchNet:
        if (entry->cb && SearchNet(entry->cb) == key) return entry;
        break;
      default:
        // Without the null test, a search for no block would match a free entry.
        if (cb && entry->cb == cb) return entry;
        break;
    }
  }
  return nullptr;
}

Q0Cb* QtlFindQ0CbByNet(BYTE net) {
  Q3HlpSemLock(kSemLineTable);
  Cb0tEntry* entry = Q1xSearchCB0T(kCb0tSearchNet, net, nullptr);
  Q0Cb* cb = entry ? entry->cb : nullptr;
  Q3HlpSemUnlock(kSemLineTable);
  return cb;
}

Q0Cb* QtlAddrToQ0Cb(const QtlAddr* addr) {
  // Net 2 is never served by a line of this node.
  if (!addr || addr->net == 2) return nullptr;
  QtlSartEntry record;
  bool fromSart = false;
  return ServingBlock(*addr, &record, &fromSart);
}

int QtlCheckOwnStation(const BYTE* node) {
  if (!node) return 0;
  int own = 0;
  Q3HlpSemLock(kSemLineTable);
  QtlLayer1Params* layer1 = Layer1();
  if (layer1 && layer1->lineTable) {
    for (WORD i = 0; i < layer1->lineCount && !own; ++i) {
      // The state test below relies on the order of the state values: the pool state and
      // everything under it is skipped.
      const Q0Cb* cb = layer1->lineTable[i].cb;
      // Pool blocks and closed lines carry stale or no node addresses.
      if (!cb || cb->state <= kQ0CbStatPool || cb->state == kQ0CbStatClosed) continue;
      QtlLogText("\r\n CheckOwnStation: ");
      TraceNode(node);
      QtlLogText(" against ");
      TraceNode(cb->ownNode);
      if (std::memcmp(cb->ownNode, node, 6) == 0) own = 1;
    }
  }
  Q3HlpSemUnlock(kSemLineTable);
  return own;
}

// Gives 1 to accept and 0 to reject. A null packet, a missing parameter record and an empty filter
// all accept.
int QtlCheckHwAddr(const BYTE* packet) {
  QtlLayer1Params* layer1 = Layer1();
  if (!packet || !layer1 || layer1->hwFilter.count == 0) return 1;
  QtlAddr source;
  source.net = packet[18];
  source.port = packet[19];
  std::memcpy(source.node, packet + 20, 6);
  // QtlSendPacket puts net 2 into the extended packets it delivers to this node itself, so there
  // is no station to look up.
  if (source.net == 2) return 1;

  QtlSartEntry record;
  bool fromSart = false;
  Q0Cb* cb = ServingBlock(source, &record, &fromSart);
  if (!cb) {
    QtlLogText(" ILLEGAL Mac Address. REJECTED, Q0Cb NOT FOUND");
    return 0;
  }
  switch (cb->protocol) {
    case 1:
    case 2:
      return QtlCheckHwAddrAllowed(source.node);
    case kQtlProtocolUdp: {
      // The table is searched with the line's real net, so an alias in the packet is turned back
      // first.
      if (source.net == cb->netAlias) source.net = static_cast<BYTE>(cb->net);
      QtlArtEntry* entry = nullptr;
      if (!Q3HlpARTFind(cb, source, &entry, true, false) || !entry) {
        QtlLogText(" ILLEGAL Mac Address. REJECTED, NOT FOUND IN ART TABLE");
        return 0;
      }
      BYTE hw[6];
      Ipv4HwForm(entry->phys, hw);
      return QtlCheckHwAddrAllowed(hw);
    }
    case kQtlProtocolTcp:
    case kQtlProtocolTcpV6: {
      // A block found through the line table comes without a route record, and the socket address
      // is read from that record.
      if (!fromSart) {
        QtlLogText(" ILLEGAL Mac Address. REJECTED, NOT FOUND IN SART TABLE");
        return 0;
      }
      BYTE hw[6];
      if (!SockAddrHwForm(record.phys, hw)) {
        QtlLogText(" ILLEGAL Mac Address. REJECTED");
        return 0;
      }
      return QtlCheckHwAddrAllowed(hw);
    }
    default:
      return 1;
  }
}

// Start with *index at 0 and call until false; each hit moves the index on by one, and a miss
// leaves both outputs alone. The slot is held per call, not over the whole walk.
bool QtlNextBroadcastAddr(DWORD* index, BYTE* address) {
  if (!index || !address) return false;
  bool found = false;
  Q3HlpSemLock(kSemBroadcastList);
  QtlTransportParams* params = QtlLineLayerParams();
  if (params && params->broadcast.list && *index < params->broadcast.count &&
      *index < params->broadcast.room) {
    std::memcpy(address, params->broadcast.list[*index], 8);
    ++*index;
    found = true;
  }
  Q3HlpSemUnlock(kSemBroadcastList);
  if (found) QtlLogText(" Q1Bc:");
  return found;
}

int QtlTakeReservation() {
  // The caller holds slot 6, so the test and the set cannot be split by another taker.
  QtlEngineState* engine = QtlEngine();
  if (engine->reserved) return 0;
  engine->reserved = true;
  return 1;
}

int QtlOwnPrimaryName(QtlName* name) {
  if (!name) return 0;
  Q3HlpSemLock(kSemNameTable);
  const QtlNameRecord* records = QtlNameRecords();
  const WORD count = records ? QtlNameRecordCount() : 0;
  const QtlNameRecord* best = nullptr;
  int bestRank = 0;  // 3: a text name, 2: type 2, 1: type 1
  for (WORD i = 0; i < count && bestRank < 3; ++i) {
    const QtlNameRecord& record = records[i];
    if (!record.useCount) continue;
    const BYTE type = record.name.type();
    const int rank = type > 31 ? 3 : type == 2 ? 2 : type == 1 ? 1 : 0;
    // Strictly greater, so the first record wins among equals and a name of rank 0 is never
    // chosen.
    if (rank > bestRank) {
      bestRank = rank;
      best = &record;
    }
  }
  if (best) *name = best->name;
  Q3HlpSemUnlock(kSemNameTable);
  return best ? 1 : 0;
}

const QtlNameRecord* QtlNameByHandle(WORD handle) {
  if (handle == 0) return nullptr;
  Q3HlpSemLock(kSemNameTable);
  const QtlNameRecord* records = QtlNameRecords();
  const WORD count = records ? QtlNameRecordCount() : 0;
  const QtlNameRecord* found = nullptr;
  if (count) {
    // With 100 records, handle 205 falls on slot 5. The index there must be 205 too, since 105
    // lands on the same slot.
    const QtlNameRecord* record = &records[handle % count];
    if (record->index == handle) found = record;
  }
  Q3HlpSemUnlock(kSemNameTable);
  return found;
}

void QtlClampPacketLen(DWORD size, WORD* length) {
  if (!length) return;
  const DWORD minimum = Q3HlpGlobals()->minPacketSize;
  // Deliberately unsigned: a size below 8 wraps to a huge room and so to the 65520 cap.
  const DWORD room = ((size - 8) / 2) - 4;
  // A size of 1032 gives 1024 / 2 - 4 = 508. Sizes 8 to 15 wrap as well, at the last subtraction:
  // 15 gives 3 - 4.
  DWORD upper = room > minimum ? room : minimum;
  if (upper > 65520) upper = 65520;
  DWORD value = *length;
  if (value > upper) value = upper;
  if (value < minimum) value = minimum;
  *length = static_cast<WORD>(value);
}

// By the names in kProtocolNames this takes UART to TAPI and DCOM to TCPV6, and leaves out MEMORY
// and TCPIP among others.
bool QtlIsConnectionProtocol(DWORD protocol) {
  return (protocol >= 3 && protocol <= 7) || (protocol >= 10 && protocol <= 13);
}

WORD Q3HlpSwap16(WORD value) { return static_cast<WORD>((value >> 8) | (value << 8)); }

// A month outside 1 to 12 counts as January; the day is taken unchecked.
DWORD QtlDayNumber(const QtlDate& date) {
  const DWORD month = date.month >= 1 && date.month <= 12 ? date.month : 1;
  return static_cast<DWORD>(DayNumber64(date.year, month, date.day));
}

void QtlDayNumberToDate(DWORD day, QtlDate* date, BYTE* weekday) {
  // Day 0 is a Saturday, hence the 5. The sum is 64 bits wide so that a day near the top of DWORD
  // does not wrap, and it uses the day before the cap below.
  if (weekday) *weekday = static_cast<BYTE>((static_cast<std::uint64_t>(day) + 5) % 7);
  if (!date) return;
  // The date record holds a 16-bit year: later days give the last day it can hold.
  const std::uint64_t last = DayNumber64(kLastYear, 12, 31);
  const std::uint64_t n = day > last ? last : day;
  // 400 years have 146097 days, so this lands on or close to the year and the two loops settle it:
  // 730485 gives 2000 at once.
  std::uint64_t year = n * 400 / 146097;
  while (year > 0 && DayNumber64(year, 1, 1) > n) --year;
  while (year < kLastYear && DayNumber64(year + 1, 1, 1) <= n) ++year;
  DWORD month = 12;
  while (month > 1 && DayNumber64(year, month, 1) > n) --month;
  date->year = static_cast<WORD>(year);
  date->month = static_cast<BYTE>(month);
  date->day = static_cast<BYTE>(n - DayNumber64(year, month, 1) + 1);
}

WORD QtlClockYear(DWORD year) {
  if (year < 200) year += 1900;
  if (year < 1980) year += 100;
  return static_cast<WORD>(year);
}

void QtlGetLocalDate(QtlDate* date) { QtlGetDateTime(date, nullptr); }

// One clock reading serves both records, so date and time cannot fall on different sides of
// midnight; either pointer may be null.
void QtlGetDateTime(QtlDate* date, QtlTime* time) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  if (date) {
    date->day = static_cast<BYTE>(now.wDay);
    date->month = static_cast<BYTE>(now.wMonth);
    date->year = QtlClockYear(now.wYear);
  }
  if (time) {
    time->hours = static_cast<BYTE>(now.wHour);
    time->minutes = static_cast<BYTE>(now.wMinute);
    time->seconds = static_cast<BYTE>(now.wSecond);
    time->hundredths = static_cast<BYTE>(now.wMilliseconds / 10);
  }
}
