#include "lib/qtl/qtl2_names.h"

#include <cstring>
#include <new>

#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"

bool operator==(const QtlName& a, const QtlName& b) {
  return std::memcmp(a.b, b.b, sizeof a.b) == 0;
}

namespace {

// Count + 1 records; the last is the scratch record of searches.
QtlNameRecord* g_records = nullptr;
WORD g_count = 0;

constexpr BYTE kNameTypeRegistered = 4;

void TraceName(const QtlName& name) { QtlLogHex(name.b, sizeof name.b); }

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

// Under slot 41.
QtlNameRecord* InsertName(const QtlName& name) {
  for (WORD slot = 0; slot < g_count; ++slot) {
    QtlNameRecord& record = g_records[slot];
    if (record.useCount != 0) continue;
    record.useCount = 1;
    record.name = name;
    record.index = NextIndex(record.index, slot);
    MirrorToOwner(slot);
    if (name.type() == kNameTypeRegistered) {
      if (auto refresh = QtlUpper()->nameClientRefresh) refresh();
    }
    return &record;
  }
  return nullptr;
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
    ++record->useCount;
    MirrorToOwner(static_cast<WORD>(record - g_records));
  } else if (InsertName(name)) {
    QtlLogText(" Name INSERTED ");
  } else {
    QtlLogText(" name not inserted. NameTable full!!!!");
  }
  Q3HlpSemUnlock(kSemNameTable);
}

bool RandomNodeProtocol(BYTE protocol) {
  return (protocol >= 3 && protocol <= 7) || protocol == 10;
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
}

QtlNameRecord* QtlNameRecords() { return g_records; }
WORD QtlNameRecordCount() { return g_count; }

QtlNameRecord* Q2cSearchName(const QtlName& name) {
  if (!g_records) return nullptr;
  QtlLogText(" Search=");
  TraceName(name);
  for (WORD slot = 0; slot < g_count; ++slot) {
    QtlNameRecord& record = g_records[slot];
    if (record.useCount != 0 && record.name == name) {
      QtlLogText(" FOUND.  ");
      return &record;
    }
  }
  QtlLogText(" NOT found");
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
  } else if (!InsertName(name)) {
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
  if (auto deleted = QtlUpper()->nameClientDelete) deleted(name);
  // The index stays: the record's next name gets a different one from it.
  const WORD index = record->index;
  *record = QtlNameRecord{};
  record->index = index;
  MirrorToOwner(slot);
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
