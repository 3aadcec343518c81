#pragma once
// The QTL packet: a 12- or 26-byte header followed by its payload, the same on every line
// (datagrams, streams and the tunnel). Multi-byte fields are little-endian and are moved
// field by field, never by copying the record, so the in-memory layout is free.
//
// Routines that look at received bytes also take the number of bytes the caller holds:
// a header's length field is only a claim, and nothing here reads past what is held.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/sys/types.h"

inline constexpr BYTE kQtlSignature = 0xD3;
inline constexpr DWORD kQtlShortHeaderSize = 12;
inline constexpr DWORD kQtlLongHeaderSize = 26;
// The largest packet any line carries. Deliberately not 65535: peers size their buffers to it.
inline constexpr DWORD kQtlMaxPacketLength = 0xFF00;
// Payload limit of the general length routine.
inline constexpr DWORD kQtlMaxGeneralPayload = 0xFFC0;
// Length routines report failure as 0; the prepare step as this value.
inline constexpr DWORD kQtlBadLength = 0xFFFF;

// Flag bits of byte 1 (repeated in byte 2).
inline constexpr BYTE kQtlFlagExtended = 0x01;
inline constexpr BYTE kQtlFlagMulti = 0x02;
inline constexpr BYTE kQtlFlagFirst = 0x04;
inline constexpr BYTE kQtlFlagResend = 0x08;
inline constexpr BYTE kQtlFlagSession = 0x10;
inline constexpr BYTE kQtlFlagAck = 0x20;
inline constexpr BYTE kQtlFlagLast = 0x80;

// Packet classes (byte 7 unless it carries a record sequence number).
inline constexpr BYTE kQtlClassCallNew = 0xF0;
inline constexpr BYTE kQtlClassAddName = 0xF1;
inline constexpr BYTE kQtlClassNameFound = 0xF2;
inline constexpr BYTE kQtlClassCall = 0xF3;
inline constexpr BYTE kQtlClassCallReturn = 0xF4;
inline constexpr BYTE kQtlClassHangUp = 0xF5;
inline constexpr BYTE kQtlClassSessionConfig = 0xF6;
inline constexpr BYTE kQtlClassRpcCall = 0xF7;
inline constexpr BYTE kQtlClassRpcReturn = 0xF8;
inline constexpr BYTE kQtlClassProtocolMsg = 0xF9;
inline constexpr BYTE kQtlClassMultiAck = 0xFA;
inline constexpr BYTE kQtlClassGwInfoNet = 0xFB;
inline constexpr BYTE kQtlClassMultiConfig = 0xFC;
inline constexpr BYTE kQtlClassMultiData = 0xFD;
inline constexpr BYTE kQtlClassProtocolData = 0xFE;
inline constexpr BYTE kQtlClassMultiNak = 0xFF;

// The name the trace prints for a class, or null below 0xF0.
const char* QtlPacketClassName(BYTE packetClass);

// Transport address: net, port, six-byte node.
struct QtlAddr {
  BYTE net = 0;
  BYTE port = 0;
  BYTE node[6] = {};
};

// A node of all zeros is "every station" (or none); one of all ones is never a station's.
inline bool QtlNodeIsZero(const BYTE* node) {
  for (int i = 0; i < 6; ++i)
    if (node[i] != 0) return false;
  return true;
}
inline bool QtlNodeIsOnes(const BYTE* node) {
  for (int i = 0; i < 6; ++i)
    if (node[i] != 0xFF) return false;
  return true;
}

struct QtlPacketHeader {
  BYTE signature = kQtlSignature;
  BYTE flags = 0;
  BYTE flagsCopy = 0;
  WORD payloadLength = 0;
  WORD word5 = 0;  // record offset, multi sequence number or protocol sub-type
  BYTE byte7 = 0;  // record sequence number or packet class
  WORD checksum = 0;
  BYTE destNet = 0;
  BYTE destPort = 0;
  // Extended header only.
  BYTE destNode[6] = {};
  BYTE srcNet = 0;
  BYTE srcPort = 0;
  BYTE srcNode[6] = {};
};

// What the packet routines need of a line: the line's control block owns these values and
// hands them in. Null in place of a line means "no line" where a routine allows it.
struct QtlLineParams {
  DWORD maxSendSize = kQtlMaxPacketLength;
  DWORD maxReceiveSize = kQtlMaxPacketLength;
  bool extendedHeaders = false;
  BYTE ownNode[6] = {};
  // Bad packets seen on the line (failed checks, impossible lengths).
  DWORD checksumErrors = 0;
};

inline DWORD QtlHeaderSize(BYTE flags) {
  return (flags & kQtlFlagExtended) ? kQtlLongHeaderSize : kQtlShortHeaderSize;
}

// Wire bytes to header record. Return the position after what was read, or null when fewer
// than the needed bytes are held (8 for the short form; 12 or 26 for the whole header).
const BYTE* QtlReadPacketHeader(const BYTE* wire, std::size_t available, QtlPacketHeader* header);
const BYTE* QtlReadPacketHeader8(const BYTE* wire, std::size_t available, QtlPacketHeader* header);
// Header record to wire bytes; the mirror image. Null when the room is too small.
BYTE* QtlWritePacketHeader(const QtlPacketHeader& header, BYTE* wire, std::size_t room);
BYTE* QtlWritePacketHeader8(const QtlPacketHeader& header, BYTE* wire, std::size_t room);

// Total length from the first 8 header bytes (at least 8 must be held): the strict form
// allows a payload up to 65280 bytes, the general one up to 65472; 0 otherwise.
DWORD QtlPacketLength(const BYTE* packet);
DWORD QtlPacketLengthGeneral(const BYTE* packet);

// The checksum over `length` bytes, skipping its own field (bytes 8-9); 0 below 10 bytes.
WORD QtlChecksum(const BYTE* packet, DWORD length);
// Computes the checksum and stores it in bytes 8-9 when the length is at least 10.
void QtlSetChecksum(BYTE* packet, DWORD length);

// True when the header held in `available` bytes is acceptable on a datagram line, or,
// with no line, as a copy (then no checksum test). The whole packet must be held.
bool QtlCheckPacket(const QtlLineParams* line, const BYTE* packet, std::size_t available);

// Direction 0 (sending): sets the checksum and gives the total length. Direction 1
// (receiving): checks the packet and gives its total length. kQtlBadLength on failure; a
// received bad packet is traced and counted on the line.
DWORD QtlPreparePacket(QtlLineParams* line, BYTE* packet, std::size_t available, int direction);

// Checks the source packet and moves it whole to `dest` (the areas may overlap; the same
// place checks it where it lies). Returns
// the position after the source packet, or null after tracing (and counting) the failure.
const BYTE* QtlCopyPacket(QtlLineParams* line, BYTE* dest, std::size_t room, const BYTE* source,
                          std::size_t sourceAvailable);
// Moves a packet after checking its length only; returns the position after the copy.
BYTE* QtlCopyPacketRaw(QtlLineParams* line, BYTE* dest, std::size_t room, const BYTE* source,
                       std::size_t sourceAvailable);

// Stream lines: 0 when no valid packet starts at `bytes`; a value above `available` when
// more bytes are needed to decide; otherwise the length of the complete, valid packet.
DWORD QtlFrameCheck(const QtlLineParams* line, const BYTE* bytes, std::size_t available);
// QtlFrameCheck of a packet whose checksum a frame check of these very bytes has already
// passed: every other check, without summing the packet a second time.
DWORD QtlFrameCheckSummed(const QtlLineParams* line, const BYTE* bytes, std::size_t available);
// Stream lines, when the packet at `front` claims `claimed` bytes and fewer have come: the
// first byte after `front`, inside the claim, from which packets that pass the frame check
// run to exactly `end` (at least one of them whole, the last one allowed to be still
// arriving); null when there is none. Such a run gives the front header away as damaged
// (a length field hit on the way, or a chance match met while skipping through a damaged
// packet): waiting for the claimed bytes would hold back every packet behind it until
// later traffic filled the claim. A genuine packet still arriving is mistaken only when
// its own payload carries such a run cut exactly where the bytes end.
const BYTE* QtlStreamResyncPoint(const QtlLineParams* line, const BYTE* front, DWORD claimed,
                                 const BYTE* end);
// Bytes 5-6 of a complete, valid protocol message at `bytes`, else -1.
LONG QtlFrameCheckTcp(const QtlLineParams* line, const BYTE* bytes, std::size_t available);

// Header size of the line's protocol messages.
DWORD QtlProtMsgHeaderSize(const QtlLineParams* line);
// Writes a protocol-message header at `packet`, in front of the payload already placed
// after it, sets the checksum and returns the total length; 0 when a pointer is null, the
// length overflows or the packet exceeds the line's send size.
DWORD QtlBuildProtMsgHeader(const QtlLineParams* line, BYTE* packet, DWORD payloadLength,
                            WORD subType);

// "0qtl", the net as two hexadecimal digits, the node as twelve (the port is not shown).
// `room` must be at least 19; false otherwise.
bool QtlAddrToText(const QtlAddr& addr, char* text, std::size_t room);
// Exactly 18 characters with the "0qtl" prefix and hexadecimal digits of either case; sets
// the net and node of `addr` (its port stays). False, leaving `addr` alone, otherwise.
bool QtlTextToAddr(std::string_view text, QtlAddr* addr);
