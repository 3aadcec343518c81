#include "lib/qtl/qtl2_names.h"

#include <cstring>
#include <new>

#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_queue.h"

bool operator==(const QtlName& a, const QtlName& b) {
  return std::memcmp(a.b, b.b, sizeof a.b) == 0;
}

namespace {

// Count + 1 records; the last is the scratch record of searches.
QtlNameRecord* g_records = nullptr;
WORD g_count = 0;

// The station's type-4 names as address forms (under slot 41).
BYTE g_registered[kQtlMaxRegisteredNames][kQtlAddressFormSize] = {};
WORD g_registeredCount = 0;

constexpr BYTE kNameTypeRegistered = 4;
// Bytes of the "Add Name" packet that carry the name.
constexpr std::size_t kAtAddName = 30;
constexpr DWORD kControlPacketSize = kQtlLongHeaderSize + kQtlControlPayload;
constexpr WORD kDefaultAddNameInterval = 3;
// A name find releases at most this many waiting ADD NAME blocks at once.
constexpr int kMaxReleased = 10;

void TraceName(const QtlName& name) { QtlLogHex(name.b, sizeof name.b); }

QtlName NameAt(const BYTE* bytes) {
  QtlName name;
  std::memcpy(name.b, bytes, sizeof name.b);
  return name;
}

// The owner reads its table without locking the engine, so every change of a record is
// mirrored into it at once.
void MirrorToOwner(WORD slot) {
  QtlTransportParams* params = QtlParams();
  if (!params || !params->names || slot >= params->nameCount) return;
  params->names[slot].useCount = g_records[slot].useCount;
  params->names[slot].name = g_records[slot].name;
}

// An index identifies a record across reuse: ports keep the index of their name, and an
// index that a reused record no longer carries must not find the new name.
WORD NextIndex(WORD previous, WORD slot) {
  const DWORD n = g_count;
  DWORD multiple = (previous / n + 1) * n;
  if (static_cast<WORD>(multiple) < n) multiple = n;
  DWORD index = static_cast<WORD>(multiple) + slot;
  if (index > 0xFFFF) index = slot + n;
  return static_cast<WORD>(index);
}

// Under slot 41. The name-service client and the help service's name sums read this list
// rather than walking the records.
void RebuildRegisteredNames() {
  g_registeredCount = 0;
  std::memset(g_registered, 0, sizeof g_registered);
  for (WORD slot = 0; slot < g_count && g_registeredCount < kQtlMaxRegisteredNames; ++slot) {
    const QtlNameRecord& record = g_records[slot];
    if (record.useCount == 0 || record.name.type() != kNameTypeRegistered) continue;
    QtlNameAddressForm(g_registered[g_registeredCount++], record.name);
  }
}

QtlName StationName(const Q0Cb* cb, const BYTE* node) {
  QtlName name;
  name.b[0] = (cb->protocol == 9 || cb->protocol == 11) ? 2 : 1;
  std::memcpy(name.b + 1, node, 6);
  return name;
}

void AddStationName(const QtlName& name) {
  Q3HlpSemLock(kSemNameTable);
  if (QtlNameRecord* record = Q2cSearchName(name)) {
    // A count above 255 lines cannot happen (a station has at most 64 lines, each naming
    // at most two nodes), so the byte never wraps to "free".
    ++record->useCount;
    MirrorToOwner(static_cast<WORD>(record - g_records));
  } else if (QtlInsertName(name)) {
    QtlLogText(" Name INSERTED ");
  } else {
    QtlLogText(" name not inserted. NameTable full!!!!");
  }
  Q3HlpSemUnlock(kSemNameTable);
}

bool RandomNodeProtocol(BYTE protocol) {
  return (protocol >= 3 && protocol <= 7) || protocol == 10;
}

// ---- ADD NAME ----

WORD AddNameInterval() {
  const QtlTransportParams* params = QtlParams();
  return params && params->addNameInterval ? params->addNameInterval : kDefaultAddNameInterval;
}

void Unchain(QtlDcb** head, QtlDcb* target) {
  for (QtlDcb** at = head; *at; at = &(*at)->link) {
    if (*at == target) {
      *at = target->link;
      target->link = nullptr;
      return;
    }
  }
}

// Frees the port before completing: the post routine may take a port record at once.
void FreePortAndPost(QtlPort* port, QtlDcb* block, BYTE code) {
  Unchain(&port->chain, block);
  QtlResetPort(port);
  QtlPostDcb(block, code);
}

signed char SendControl(const QtlPacketHeader& header, const BYTE* packet) {
  return QtlSendPacket(header, packet + kQtlLongHeaderSize, nullptr, true, false, false);
}

void BroadcastAddName(QtlPort* port) {
  QtlPacketHeader header = QtlControlHeader(port, kQtlClassAddName, kQtlControlPayload);
  header.destNet = 0;
  header.destPort = kQtlControlPort;
  std::memset(header.destNode, 0, sizeof header.destNode);
  BYTE packet[kControlPacketSize] = {};
  std::memcpy(packet + kAtAddName, port->ownName.b, sizeof port->ownName.b);
  SendControl(header, packet);
}

// The first attempt, and each add-name time-out after the tick has counted it.
void AddNameAttempt(QtlPort* port) {
  QtlDcb* block = port->chain;
  if (!block || block->command != kQtlCmdAddName) {
    QtlResetPort(port);
    return;
  }
  const bool wait = (block->length & kQtlAddNameWait) != 0;
  // A name this station already has needs no announcing before the waiting form waits.
  if (wait && QtlNameExists(port->ownName)) port->retry = kQtlAddNameAnnouncements;
  if (port->retry < kQtlAddNameAnnouncements) {
    // Armed before the send: a station that answers inside the send must find the port
    // waiting for its answer, not a timer behind it.
    port->timerKind = kTimerAddName;
    port->timer = AddNameInterval();
    BroadcastAddName(port);
    return;
  }
  const WORD code = QTL0AddName(port->ownName);
  if (wait && code != kQtlRcNameTableFull) {
    port->timer = kQtlTimerOff;
    return;
  }
  FreePortAndPost(port, block, static_cast<BYTE>(code));
}

void OnAddNameTimeout(QtlPort* port) {
  if (port) AddNameAttempt(port);
}

// Another station announces a name: tell it when this station has the name already.
void OnAddName(const BYTE* packet, DWORD length) {
  QtlPacketHeader header;
  if (!packet || length < kAtAddName + sizeof(QtlName) ||
      !QtlReadPacketHeader(packet, length, &header)) {
    return;
  }
  const QtlName name = NameAt(packet + kAtAddName);
  if (!QtlNameExists(name)) return;
  // Our own announcement, come back over a line or the local path.
  if (QtlCheckOwnStation(header.srcNode)) return;
  QtlPacketHeader answer;
  answer.flags = kQtlFlagExtended;
  answer.flagsCopy = kQtlFlagExtended;
  answer.payloadLength = kQtlControlPayload;
  answer.byte7 = kQtlClassNameFound;
  answer.destNet = header.srcNet;
  answer.destPort = header.srcPort;
  std::memcpy(answer.destNode, header.srcNode, sizeof answer.destNode);
  answer.srcPort = kQtlControlPort;
  BYTE out[kControlPacketSize] = {};
  SendControl(answer, out);
}

void OnNameFound(QtlPort* port, const BYTE*, DWORD) {
  QtlLogText(" c Q2pBcNamFound");
  if (!port) return;
  QtlDcb* block = port->chain;
  if (block && block->command == kQtlCmdAddName) FreePortAndPost(port, block, kQtlRcNameInUse);
}

}  // namespace

bool QtlNameRecordsCreate(WORD count) {
  QtlNameRecordsDestroy();
  const DWORD total = DWORD{count} + 1;
  if (count == 0 || total <= 1) return false;
  g_records = new (std::nothrow) QtlNameRecord[total]();
  if (!g_records) return false;
  g_count = count;
  return true;
}

void QtlNameRecordsDestroy() {
  delete[] g_records;
  g_records = nullptr;
  g_count = 0;
  g_registeredCount = 0;
  std::memset(g_registered, 0, sizeof g_registered);
}

QtlNameRecord* QtlNameRecords() { return g_records; }
WORD QtlNameRecordCount() { return g_count; }

QtlNameRecord* Q2cSearchName(const QtlName& name) {
  if (!g_records) return nullptr;
  QtlNameRecord& scratch = g_records[g_count];
  bool exact = false;
  const int length =
      QtlNameSearchForm(scratch.searchForm, &exact, name, kQtlWholeNameSearch);
  if (!exact) {
    QtlLogText("\r\nAssertion Failure: Q2cSearchName told it is not exact!\r\n");
    return nullptr;
  }
  QtlLogText(" Search=");
  TraceName(name);
  for (WORD slot = 0; slot < g_count; ++slot) {
    QtlNameRecord& record = g_records[slot];
    if (record.useCount == 0) continue;
    if (std::memcmp(record.searchForm, scratch.searchForm, static_cast<std::size_t>(length)) ==
        0) {
      QtlLogText(" FOUND.  ");
      return &record;
    }
    for (const QtlName& form : record.altForms) {
      if (form == name) {
        QtlLogText(" FOUND MANGLED.  ");
        return &record;
      }
    }
  }
  QtlLogText(" NOT found");
  return nullptr;
}

QtlNameRecord* QtlInsertName(const QtlName& name) {
  if (!g_records) return nullptr;
  for (WORD slot = 0; slot < g_count; ++slot) {
    QtlNameRecord& record = g_records[slot];
    if (record.useCount != 0) continue;
    record.useCount = 1;
    record.name = name;
    QtlNameAltForms(name, record.altForms);
    bool exact = false;
    record.searchLength = static_cast<WORD>(
        QtlNameSearchForm(record.searchForm, &exact, name, kQtlWholeNameSearch));
    record.index = NextIndex(record.index, slot);
    MirrorToOwner(slot);
    if (name.type() == kNameTypeRegistered) {
      RebuildRegisteredNames();
      if (auto refresh = QtlUpper()->nameClientRefresh) refresh();
    }
    return &record;
  }
  return nullptr;
}

bool QtlNameExists(const QtlName& name) {
  Q3HlpSemLock(kSemNameTable);
  const bool found = Q2cSearchName(name) != nullptr;
  Q3HlpSemUnlock(kSemNameTable);
  return found;
}

WORD QTL0AddName(const QtlName& name) {
  QtlLogText("QTL0AddName ");
  TraceName(name);
  Q3HlpSemLock(kSemNameTable);
  WORD code = kQtlRcOk;
  if (Q2cSearchName(name)) {
    QtlLogText(" name already inserted. ");
    code = kQtlRcNameExists;
  } else if (!QtlInsertName(name)) {
    QtlLogText(" name not inserted. NameTable full!!!!");
    code = kQtlRcNameTableFull;
  }
  Q3HlpSemUnlock(kSemNameTable);
  return code;
}

WORD QTL0DelName(const QtlName& name, bool counted) {
  QtlLogText(" QTL0DelName ");
  TraceName(name);
  Q3HlpSemLock(kSemNameTable);
  QtlNameRecord* record = Q2cSearchName(name);
  if (!record) {
    Q3HlpSemUnlock(kSemNameTable);
    QtlLogText("\r\nNot found....not deleted! ");
    return kQtlRcNameNotFound;
  }
  const WORD slot = static_cast<WORD>(record - g_records);
  record->useCount = counted ? static_cast<BYTE>(record->useCount - 1) : 0;
  if (record->useCount != 0) {
    MirrorToOwner(slot);
    const unsigned left = record->useCount;
    Q3HlpSemUnlock(kSemNameTable);
    QtlLogPrintf(" Name not deleted since count non zero: %u", left);
    return kQtlRcNameExists;
  }
  // The client is told the stored name: the one asked for may be another rendering of it.
  const QtlName stored = record->name;
  if (auto deleted = QtlUpper()->nameClientDelete) deleted(stored);
  // The index stays: the record's next name gets a different one from it.
  const WORD index = record->index;
  *record = QtlNameRecord{};
  record->index = index;
  MirrorToOwner(slot);
  // A deleted registered name must not go on answering name sums.
  if (stored.type() == kNameTypeRegistered) RebuildRegisteredNames();
  Q3HlpSemUnlock(kSemNameTable);
  QtlLogText(" DELETED.");
  return kQtlRcOk;
}

void QtlAddStationNames(Q0Cb* cb) {
  if (!cb) return;
  if (RandomNodeProtocol(cb->protocol)) {
    QtlRandomAddress(cb->ownNode);
    std::memcpy(cb->sessionNode, cb->ownNode, sizeof cb->sessionNode);
  }
  AddStationName(StationName(cb, cb->ownNode));
  if (std::memcmp(cb->sessionNode, cb->ownNode, sizeof cb->ownNode) != 0) {
    AddStationName(StationName(cb, cb->sessionNode));
  }
}

void QTL0DelStationAsName(Q0Cb* cb) {
  QtlLogText("\r\nQTL0DelStationAsName ");
  if (!cb) return;
  QTL0DelName(StationName(cb, cb->ownNode), true);
  if (std::memcmp(cb->sessionNode, cb->ownNode, sizeof cb->ownNode) != 0) {
    QTL0DelName(StationName(cb, cb->sessionNode), true);
  }
}

WORD QtlRegisteredNameForms(BYTE (*forms)[kQtlAddressFormSize], WORD room) {
  Q3HlpSemLock(kSemNameTable);
  const WORD count = g_registeredCount;
  for (WORD i = 0; forms && i < count && i < room; ++i) {
    std::memcpy(forms[i], g_registered[i], kQtlAddressFormSize);
  }
  Q3HlpSemUnlock(kSemNameTable);
  return count;
}

void Q2cAddName(QtlDcb* block) {
  QtlPort* port = QtlNewPort(block);
  if (!port) return;
  port->ownName = NameAt(block->name);
  if (block->length & kQtlAddNameGroup) {
    // Many stations share a group name, so nobody may object to it.
    port->retry = 255;
    QtlLogText(" GROUP");
  }
  AddNameAttempt(port);
}

void Q2cDeleteName(QtlDcb* block) {
  // The owner's delete removes the name whatever its use count.
  const WORD code = QTL0DelName(NameAt(block->name), false);
  QtlPostDcb(block, static_cast<BYTE>(code));
}

int QtlReleaseWaitingAddNames(const QtlName& found, void* request) {
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  QtlPort* collected[kMaxReleased];
  int n = 0;
  for (WORD i = 0; table && i < count; ++i) {
    QtlPort* port = &table[i];
    QtlDcb* block = port->chain;
    if (port->number == 0 || !block || block->command != kQtlCmdAddName) continue;
    QtlLogText("\r\nAddName Dcb found.");
    if (!(block->length & kQtlAddNameWait)) continue;
    QtlLogText(" Semaphore, ");
    // A running timer means the name is still being announced.
    if (port->timer != kQtlTimerOff) continue;
    QtlLogText(" and ready, ");
    if (!(port->ownName == found)) {
      QtlLogText(" NOT Myname=");
      TraceName(port->ownName);
      continue;
    }
    if (n == kMaxReleased) {
      QtlLogText("\r\nTOO MANY OUTSTANDING SEM ADD NAME ON SAME NAME. Some ignored.");
      continue;
    }
    collected[n++] = port;
  }
  for (int i = 0; i < n; ++i) {
    QtlPort* port = collected[i];
    QtlDcb* block = port->chain;
    Unchain(&port->chain, block);
    QtlResetPort(port);
    block->data = request;
    QtlPostDcbDirect(block, kQtlRcOk);
  }
  return n;
}

void QtlNamesInstall() {
  QtlSetCommandHandler(kQtlCmdAddName, Q2cAddName);
  QtlSetCommandHandler(kQtlCmdDeleteName, Q2cDeleteName);
  QtlUpperHooks* upper = QtlUpper();
  upper->addName = OnAddName;
  upper->nameFound = OnNameFound;
  upper->addNameTimeout = OnAddNameTimeout;
}
