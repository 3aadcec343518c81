#pragma once
// The name-service client: registers the station's names with up to three pairs of name
// servers (primary and secondary), refreshes them on the minute timer at the interval the
// server gives, withdraws deleted names from every server, and serves name look-ups for
// lines whose nets have name servers on a thread of its own.
//
// Every request is a CALL REMOTE PROC on service 0xFF03 to the server's transport address.
// Slot 41 (the names) is taken before slot 21 (the client record); requests are sent with
// slot 21 released.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_dcb.h"
#include "lib/qtl/qtl_packet.h"
#include "platform/sys/types.h"

inline constexpr std::uint32_t kQnsSemClient = 21;

inline constexpr BYTE kQnsOpRegister = 1;
inline constexpr BYTE kQnsOpLookup = 2;
inline constexpr BYTE kQnsOpWithdraw = 3;

inline constexpr WORD kQnsRcNoMemory = 470;
inline constexpr WORD kQnsRcNoReply = 473;
inline constexpr WORD kQnsRcNoThread = 482;

// The request packet (offsets from its first byte); the reply follows it, laid out alike.
inline constexpr DWORD kQnsPayloadLength = 405;
inline constexpr DWORD kQnsRequestSize = 26 + kQnsPayloadLength;  // 431
inline constexpr DWORD kQnsOpAt = 28;
inline constexpr DWORD kQnsReturnCodeAt = 29;
inline constexpr DWORD kQnsFlagAt = 31;
inline constexpr DWORD kQnsMinutesAt = 32;
inline constexpr DWORD kQnsTimeAt = 34;
inline constexpr DWORD kQnsLookupLengthAt = 38;
inline constexpr DWORD kQnsLookupLength2At = 59;
inline constexpr DWORD kQnsCountAt = 60;
inline constexpr DWORD kQnsEntriesAt = 61;
inline constexpr DWORD kQnsEntrySize = 74;
inline constexpr BYTE kQnsMaxEntries = 5;
// Within an entry.
inline constexpr DWORD kQnsEntryCredentialAt = 0;
inline constexpr DWORD kQnsEntryNameAt = 8;
inline constexpr DWORD kQnsEntryAddrAt = 40;
inline constexpr DWORD kQnsEntryProtocolAt = 52;
inline constexpr DWORD kQnsEntryIpAt = 53;
inline constexpr DWORD kQnsEntryUdpPortAt = 57;
inline constexpr DWORD kQnsEntryPublicAt = 69;
inline constexpr DWORD kQnsEntryReservedAt = 70;
inline constexpr BYTE kQnsProtocolUdp = 9;

// Look-ups of remote-procedure names come back in pages of five entries: a full page asks
// for the next one, which starts after the last entry's transport address (taken as one
// big-endian number); byte 59 of such a request carries this mark.
inline constexpr BYTE kQnsContinuationMark = 0x30;
inline constexpr DWORD kQnsEntryKeyAt = kQnsEntriesAt + kQnsEntryAddrAt;  // 101 to 108
// Pages are asked for no longer than this from the first request,
inline constexpr DWORD kQnsPagingMs = 2000;
// and never more than this many: a server whose pages do not end is given up on here, so
// that a fast one cannot keep the thread (and the address table) busy for ever.
inline constexpr DWORD kQnsMaxPages = 50;

// One server: a pair is entries 0/1, 2/3 or 4/5 (primary, secondary).
inline constexpr int kQnsServerCount = 6;
struct QnsServer {
  WORD minutes = 0;   // to the next refresh
  WORD interval = 0;  // minutes
  BYTE refreshDue = 0;
  BYTE withdrawDue = 0;
  QtlAddr addr;       // net 0 = unused
  BYTE useCount = 0;
  BYTE down = 0;
};

// What the owner is told after every change.
struct QnsStatus {
  BYTE ownNet = 0;
  DWORD word = 0;
  BYTE active = 0;
  BYTE zeros[8] = {};
  BYTE configured = 0;  // servers with an address
  BYTE up = 0;          // of those, the ones not down
};
using QnsStatusRoutine = void (*)(const QnsStatus& status);
// Hands a server-given UDP address of a net to the UDP line's address table: `entry` is a
// whole name entry (kQnsEntrySize bytes) as the server returned it, with its address net
// made 1 and, when a name-server port was configured, that port. A look-up hands over the
// entries of each page as that page arrives, in the server's order.
using QnsUdpAddressRoutine = void (*)(BYTE net, const BYTE* entry);

// The owner's side (the transport open record's fields the client reads).
void Q2QnsSetOwner(QnsStatusRoutine status, BYTE ownNet, DWORD word, BYTE publicSetting);
void Q2QnsSetUdpAddressRoutine(QnsUdpAddressRoutine routine);

WORD Q2QnsOpenNameServerClient(const BYTE credential[8]);
void Q2QnsStopNameServerAndClient();
bool Q2QnsAddQtlAddrs(const QtlAddr& primary, const QtlAddr& secondary, WORD* index,
                      WORD nameServerPort);
void Q2QnsDelQtlAddrs(WORD index);
void Q2QnsRefreshServers(BYTE operation);
void Q2QnsMinuteProcedure(bool fromTimer);
void Q2QnsMinuteDelete(bool fromTimer);
// Queues a name for withdrawal from every server (the hook of a deleted local name).
void Q2QnsDeleteThisName(const QtlName& name);
void Qtl0WaitBeforeHangUp();
// `packet`: the `length` bytes the line received, a 26-byte header and its payload (a
// header that claims more than `length` is refused); `net`: the line's net.
//
// The queue is one ring of 2560 bytes; each record is the net byte and the packet. The one
// rule for its room, whoever writes: a record goes in only when the ring's free space (its
// size less the bytes held less one), taken as a 16-bit number, exceeds the packet's length
// plus one. Not queued (false): no client, its thread not running, no server pair for the
// net, a packet that does not fit, or a full queue; nothing is retried.
bool QnsQueueLookup(const BYTE* packet, DWORD length, BYTE net);
// The UDP line's way in: a whole packet with the 26-byte header (its length is taken from
// the header), queued for the net that is the low byte of the line's net alias.
struct Q0Cb;
bool QtlRelayQueue(const BYTE* packet, Q0Cb* line);

// Fills the QtlUpper() hooks nameClientMinute, nameClientRefresh, nameClientDelete and
// nameServiceStop.
void QtlQnsInstall();
