#pragma once
// The trace printers of the transport: one log line per packet sent, received or handed
// between layers (direction, time stamp, addresses, a decoded description of the header
// and, when configured, a dump of the data), one line per completed command, and the text
// of transport names and line-protocol errors.
//
// Every printer writes its line between QtlLogLock and QtlLogUnlock: the line reaches the log
// whole, so lines of different threads never mix, and the log lock is held only while the
// finished line is stored. The credential field of a name-service request is never written in the clear, not
// even in a data dump.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl_dcb.h"
#include "lib/qtl/qtl_packet.h"
#include "platform/sys/types.h"

// A table of (code, text) pairs closed by a null text.
struct QtlNameEntry {
  DWORD code;
  const char* text;
};
extern const QtlNameEntry kQtlCommandNames[];
extern const QtlNameEntry kQtlServiceClassNames[];
extern const QtlNameEntry kQtlRpcServiceNames[];
extern const QtlNameEntry kQtlFindNameTypeBits[];

// The name-service request (service 0xFF03): operation byte and the fields around the
// credential, as payload offsets.
inline constexpr WORD kQtlServiceNameService = 0xFF03;
inline constexpr DWORD kQtlQnsOperationAt = 2;
inline constexpr DWORD kQtlQnsCredentialAt = 35;
inline constexpr DWORD kQtlQnsCredentialSize = 8;
inline constexpr DWORD kQtlQnsNameAt = 43;

// Look-ups. The "Log" forms write what they find under the caller's lock.
const char* QtlLookupName(const QtlNameEntry* table, DWORD code);
const char* QtlLogLookupName(const QtlNameEntry* table, DWORD code);
// Writes the text of every entry whose bits are all set in `value`; returns the bits left.
DWORD QtlLogBitNames(const QtlNameEntry* table, DWORD value);

// A transport name (32 bytes; any other length is dumped) behind a prefix.
void QtlLogName(const char* prefix, const void* name, WORD length);
void QtlLogNameNoLock(const char* prefix, const void* name, WORD length);
// "<protocol> <message>" for code 0, else "<* <protocol> <message>, error code is <code> *>".
void QtlLogProtocolError(DWORD protocol, const char* message, int errorCode);

// Wire forms: the packet as it crosses the line, optionally followed by a second part of
// its payload held elsewhere.
void QtlTraceRecvPacket(const BYTE* wire, WORD length);
void QtlTraceRecv(const BYTE* wire, DWORD length, const BYTE* second = nullptr,
                  DWORD secondLength = 0);
void QtlTraceSend(const BYTE* wire, DWORD length, const BYTE* second = nullptr,
                  DWORD secondLength = 0);
void QtlTraceNsWire(const BYTE* wire, DWORD length, const BYTE* second = nullptr,
                    DWORD secondLength = 0);
// Packet records: a 26-byte header in the extended layout, the payload from byte 26;
// `length` is what the caller holds (nothing past it is read).
void QtlTraceNsRecord(const BYTE* record, DWORD length);
void QtlTraceLRecord(const BYTE* record, DWORD length);
// Header records with the payload apart (it must hold the header's payload length).
void QtlTraceNsData(const QtlPacketHeader& header, const BYTE* payload);
void QtlTraceNlData(const QtlPacketHeader& header, const BYTE* payload);

// A completed command: nothing for code 10 (every block of a hung-up port ends so);
// "QTL2NODCB Rc=.." without a block.
void QtlTraceCommandResult(const QtlDcb* block, BYTE code);
