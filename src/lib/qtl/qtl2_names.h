#pragma once
// The station's local names: the engine's name records with their search forms and
// alternative forms, look-up by name, QTL0AddName and QTL0DelName, the ADD NAME and DELETE
// NAME commands with the network-wide uniqueness check ("Add Name" / "Name Found"), the
// waiting form of ADD NAME, and the station names of lines.
//
// The name records and the owner's name table are guarded by semaphore slot 41; the ADD
// NAME machinery runs under the engine reservation.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_name_forms.h"
#include "platform/sys/types.h"

struct Q0Cb;

struct QtlNameRecord {
  QtlName name;
  QtlName altForms[kQtlAltFormCount];  // the name also matches under these, whole
  BYTE useCount = 0;  // 0 = free
  WORD index = 0;     // identifies the record across reuse; index % count = slot
  WORD searchLength = 0;  // bytes of searchForm that matter
  BYTE searchForm[kQtlSearchFormSize] = {};
};

// The engine's records (count + 1, the last one scratch), made by the open.
bool QtlNameRecordsCreate(WORD count);
void QtlNameRecordsDestroy();
QtlNameRecord* QtlNameRecords();
WORD QtlNameRecordCount();  // N, without the scratch record

// Under slot 41 (the caller holds it).
QtlNameRecord* Q2cSearchName(const QtlName& name);
// Under slot 41: the new record (count 1), or null when the table is full.
QtlNameRecord* QtlInsertName(const QtlName& name);
// Takes slot 41 itself.
bool QtlNameExists(const QtlName& name);
// 0 inserted, 13 already present, 14 table full (takes slot 41).
WORD QTL0AddName(const QtlName& name);
// 0 deleted, 13 still counted, 21 not found (takes slot 41).
WORD QTL0DelName(const QtlName& name, bool counted);
// The station names of a line: entered when a line opens a session, removed at hang-up.
void QtlAddStationNames(Q0Cb* cb);
void QTL0DelStationAsName(Q0Cb* cb);

// The station's registered (type-4) names as address forms, rebuilt after every insertion
// of a type-4 name: copies at most `room` (up to 8) into `forms`; returns how many there are.
inline constexpr std::size_t kQtlMaxRegisteredNames = 8;
WORD QtlRegisteredNameForms(BYTE (*forms)[kQtlAddressFormSize], WORD room);

// ADD NAME and DELETE NAME (QTL2c command routines, under the reservation).
// ADD NAME flags, in the block's length field.
inline constexpr WORD kQtlAddNameGroup = 0x0001;  // never checked on the network
inline constexpr WORD kQtlAddNameWait = 0x0100;   // pending until a name find answers it
// Announcements of a new name before it is inserted.
inline constexpr BYTE kQtlAddNameAnnouncements = 5;
void Q2cAddName(QtlDcb* block);
void Q2cDeleteName(QtlDcb* block);

// Completes the waiting ADD NAME blocks for `found` (the name-find server answered a
// public-only search with it), under the reservation. Each such block gets `request` (the
// name-find request) as its data, valid only inside its post routine, which runs at once;
// its port is freed and it completes with 0. Returns the number of blocks completed.
int QtlReleaseWaitingAddNames(const QtlName& found, void* request);

// Installs the layer: the ADD NAME and DELETE NAME routines and the hooks for the "Add
// Name" and "Name Found" packets and the add-name time-out.
void QtlNamesInstall();
