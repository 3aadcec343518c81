#pragma once
// Values the Guest's session engine and a Host must hold alike, kept in one place so that
// both sides of every conversation - the engine and the test Host that plays the far end in
// the end-to-end tests - take them from the same definitions. Nothing else defines them;
// code that needs one of these values includes this header.
//
// Where a value was free to choose it is chosen once here, with the reason beside it.

#include <cstddef>
#include <cstdint>

namespace pgr::interop {

// ---- purpose tags of keys ------------------------------------------------------------------
// Eight characters each, repeated to fill the front of a key's 64-byte purpose record, so a
// key agreed for one use can never be taken for another. Both peers must use the same texts.
// The RPC channel's tag ends in a blank: its record is the tag eight times over, with no
// name behind it, and the blank keeps it apart from any dispatch name.
inline constexpr std::size_t kPurposeTagBytes = 8;
inline constexpr char kDispatchPurposeTag[kPurposeTagBytes + 1] = "PgrDspQ1";
inline constexpr char kSpecificPurposeTag[kPurposeTagBytes + 1] = "PgrSpcQ1";
inline constexpr char kRpcChannelPurposeTag[kPurposeTagBytes + 1] = "PgrRpcQ ";

// ---- the file-transfer records -------------------------------------------------------------
// A drive list entry is 55 bytes on the wire (16-bit drive, 16-bit type, a flag byte, a
// 50-byte text), however a side lays it out in memory.
inline constexpr std::size_t kFileTransferDriveEntryBytes = 55;
// File times travel in UTC; two stamps of the same day count as equal within this many
// seconds (the [QFM] "TimeStampBias" default), which covers FAT's two-second steps.
inline constexpr std::uint16_t kFileTransferTimeStampBias = 2;

// ---- the start record of an encrypted stream ----------------------------------------------
// The first control record of an encrypting stream is sealed under the plain key and marked
// in byte 0, so that a possibly-encrypting receiver recognises an encrypted peer from the
// first bytes. Two values were on offer for the mark, zero and 0xFF. Either would do: with
// the fixed bytes at 4..7 and 12..31 no plain stream is mistaken for an encrypted one. 0xFF
// is taken because the encrypting stream writes it and the possibly-encrypting receiver
// looks for it, so both ends of a stream already agree. The call binding reads the start
// record as the sender's hello (it carries the same fields); a hello sent as a record of
// its own keeps byte 0 zero, and the binding takes both.
inline constexpr std::uint8_t kStartRecordMark = 0xFF;
// Bytes 12..31 of the start record (and of the hello records of a call's binding): SHA-1 of
// "abc", a value anyone can recompute and that no plain session record begins with.
inline constexpr std::size_t kStartValueBytes = 20;
inline constexpr std::uint8_t kStartValue[kStartValueBytes] = {
    0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
    0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};

// ---- key-exchange version words -----------------------------------------------------------
// Word A is the build (year << 16 | number), word B the version (major << 16 | minor). A peer
// whose word B lies below 7.01 is an old peer and gets the old rules; both of ours are well
// above it, so two engines of this build always talk the current rules.
inline constexpr std::uint16_t kKxMajor = 12;
inline constexpr std::uint16_t kKxMinor = 10;
inline constexpr std::uint16_t kKxBuildYear = 2024;
inline constexpr std::uint16_t kKxBuildNumber = 411;
inline constexpr std::uint32_t kKxOldPeerBelow = 0x00070001;  // 7.01

// ---- the packed logins' priming block -----------------------------------------------------
// The block packer runs over this block before a packed login, and its output is thrown
// away: it fills the packer's dictionary, so the login's own bytes pack against it. Its
// contents only need to be fixed and equal on both sides; a text of the words logins carry
// gives the dictionary something to find.
inline constexpr std::size_t kPackedLoginPrimerBytes = 70;
inline constexpr char kPackedLoginPrimerText[kPackedLoginPrimerBytes + 1] =
    "Pelgar login: user name, password, domain, server, PIN, passcode 0000.";
static_assert(sizeof kPackedLoginPrimerText == kPackedLoginPrimerBytes + 1);

// ---- the hosted service -------------------------------------------------------------------
// The access-control service's default address: this host part, https, and the path "/cm".
inline constexpr char kAccessControlHost[] = "cm.pelgar.com";
inline constexpr char kAccessControlPath[] = "/cm";
// The fixed 20-character request token the hosted-service client sends in its
// "x-xhr-requested-with" header: letters and digits only, so it needs no escaping anywhere.
inline constexpr std::size_t kHostedRequestTokenChars = 20;
inline constexpr char kHostedRequestToken[kHostedRequestTokenChars + 1] = "PgrQ7xH2Lm9Tn4Vb8Kd3";
static_assert(sizeof kHostedRequestToken == kHostedRequestTokenChars + 1);

// ---- Host commands the Guest passes over -------------------------------------------------
// Host commands 8, 9 and 11 are a code, a 16-bit length L and L bytes: L counts the bytes
// behind the length field only, as it does for the drawing commands (60, 61) and the
// smart-card packets (91). A Guest passes such a command over as 1 + 2 + L bytes, and a
// Host that sends one writes L that way; were the two length bytes left out of the count,
// they would be read as the next command.
inline constexpr std::size_t kHostSkippedCommandLengthBytes = 2;

// ---- gateway answers in a name find -------------------------------------------------------
// A station's name-find answer carries a status word built from the station's flag byte
// (its high byte) and module kind. The Guest reads an attribute value from the answer: 1 is
// a gateway ready to pass calls on, 4 a gateway that is there but takes no calls now, any
// other value no gateway. A gateway station sets these values as its flag byte, so that the
// attribute the Guest reads is the flag byte itself.
inline constexpr std::uint8_t kGatewayFoundFlag = 0x01;
inline constexpr std::uint8_t kGatewayBusyFlag = 0x04;

// ---- the dispatch exchange ----------------------------------------------------------------
// Both dispatch records are 35 bytes: the Guest's holds its dispatch code, its session type
// (16 bits) and a 32-byte name (zero); the Host's answer holds the answer byte, its interface
// version (16 bits) and its 32-byte name. The Guest looks only at the first three bytes of
// the answer, but the call's binding tracker reads the whole record on both sides, so a Host
// always sends all 35.
inline constexpr std::size_t kDispatchRecordBytes = 35;
inline constexpr std::size_t kDispatchNameBytes = 32;
// Dispatch codes of the Guest's record.
inline constexpr std::uint8_t kDispatchHost = 1;
inline constexpr std::uint8_t kDispatchGateway = 2;
inline constexpr std::uint8_t kDispatchConnectionServer = 6;
// The session types: 6 keys its streams and frames every record; 5 stays on the packet layer.
inline constexpr std::uint16_t kSessionTypeStreams = 6;
inline constexpr std::uint16_t kSessionTypePackets = 5;
// Once the dispatch answer gives mode 6, the Guest's receive side switches to frames (a
// 16-bit little-endian length, then the record) before it reports the streams as up: the
// Host's first framed record, the init info, can follow the stream set-up at once.
inline constexpr std::size_t kFrameLengthBytes = 2;
// The Guest's receive buffer: no frame may be longer.
inline constexpr std::size_t kGuestReceiveBytes = 42000;

// ---- the Guest init record ----------------------------------------------------------------
inline constexpr std::size_t kGuestInitBytes = 201;  // sent with an appended zero
inline constexpr std::uint8_t kGuestInitLengthByte = 200;

// ---- the Guest's build number and a Host's defaults ---------------------------------------
// The Guest's build number (init record, offset 69). It lies above the builds at which Hosts
// changed their rules (2001033 Windows logins, 2002043, 2016110 long passwords), so the
// current forms apply.
inline constexpr std::uint32_t kGuestBuildNumber = 2026274;
// What a Host of this build tells about itself unless a test says otherwise.
inline constexpr std::uint32_t kHostBuildNumber = 2026274;
inline constexpr std::uint16_t kHostVersion = 0x1200;
inline constexpr std::uint16_t kHostInterfaceVersion = 6;
inline constexpr std::uint8_t kHostDispatchAnswer = 1;

// ---- login records ------------------------------------------------------------------------
// Every masked login stretch is XORed with this many mask bytes from the init info.
inline constexpr std::size_t kLoginMaskBytes = 34;

// ---- Guest ID and directory flags of the packed logins ------------------------------------
// The packed Guest ID and directory logins carry a flag word; no Host record sets it, so the
// Guest sends these fixed values and the Host expects them.
inline constexpr std::uint32_t kPackedGuestIdFlags = 0;
inline constexpr std::uint32_t kPackedDirectoryFlags = 0;

// Which Host asks for the packed (command 0x17) Guest ID and directory logins: bits of the
// third extended feature list of its init info (valid only when the second list's bit 31
// says so). A Host without them gets the codec records (0x12 and 0x47).
// These two bits are this Guest's own choice, not values a Host was seen to send: no Host
// record names the packed logins, and this Guest knows no other use of bits 4 and 5 in
// that list. The test Host sets them to ask for the packed forms; a Host that set them for
// another meaning would get packed logins it does not expect.
inline constexpr std::uint32_t kFeatureEx3PackedGuestIdLogin = 1u << 4;
inline constexpr std::uint32_t kFeatureEx3PackedDirectoryLogin = 1u << 5;

// ---- remote-management tokens -------------------------------------------------------------
// The largest reply token, its NUL included: the room of the Guest's receive buffers.
inline constexpr std::size_t kRmReplyBytes = 16384;
// A Host cuts list pages to this many bytes of entries, so that a page with its header and
// body stays inside one reply.
inline constexpr std::size_t kRmPageBudgetBytes = 15000;
// The versions the handshake (15000/5) carries: the Guest's in its request, the Host's in
// its reply.
inline constexpr int kRmGuestVersion = 4;
inline constexpr int kRmHostVersion = 4;
// Package sizes of the Host: an event-log backup fetched to the Guest, a registry export.
inline constexpr std::size_t kRmEventBackupPackageBytes = 8000;
inline constexpr std::size_t kRmRegistryExportPackageBytes = 4000;

}  // namespace pgr::interop
