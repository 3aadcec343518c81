#pragma once
// The station's local names as the connection layer needs them: the engine's name records,
// look-up by name and by index, and the station names of lines. Names compare whole here;
// the search forms, alternative forms and the network-wide uniqueness check of ADD NAME
// come with the name layer and keep these entry points.
//
// The name records are guarded by semaphore slot 41.

#include <cstdint>

#include "lib/qtl/qtl2_port.h"
#include "platform/sys/types.h"

struct Q0Cb;

struct QtlNameRecord {
  QtlName name;
  BYTE useCount = 0;  // 0 = free
  WORD index = 0;     // identifies the record across reuse; index % count = slot
};

// The engine's records (count + 1, the last one scratch), made by the open.
bool QtlNameRecordsCreate(WORD count);
void QtlNameRecordsDestroy();
QtlNameRecord* QtlNameRecords();
WORD QtlNameRecordCount();  // N, without the scratch record

// Under slot 41 (the caller holds it).
QtlNameRecord* Q2cSearchName(const QtlName& name);
// Takes slot 41 itself.
bool QtlNameExists(const QtlName& name);
// 0 inserted, 13 already present, 14 table full (takes slot 41).
WORD QTL0AddName(const QtlName& name);
// 0 deleted, 13 still counted, 21 not found (takes slot 41).
WORD QTL0DelName(const QtlName& name, bool counted);
// The station names of a line: entered when a line opens a session, removed at hang-up.
void QtlAddStationNames(Q0Cb* cb);
void QTL0DelStationAsName(Q0Cb* cb);
