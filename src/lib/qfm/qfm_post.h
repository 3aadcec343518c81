#pragma once
// The engine's one door to the application: the message record, PostUser, which hands it
// to the application's routine and keeps the lost-session word, and the posting functions,
// each of which fills one message number's payload at its fixed offsets.
//
// Offsets of payload fields are counted from the start of the record, as in the message
// table; texts are 8-bit, zero-filled fields cut one byte short of their width so that
// they stay terminated.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sys/types.h"

inline constexpr std::size_t kQfmUserMessageSize = 1624;
inline constexpr std::size_t kQfmPayloadAt = 20;
inline constexpr std::size_t kQfmPayloadSize = 1600;
inline constexpr std::uint16_t kQfmMessageVersion = 256;

// The message record (packed, little-endian; zero-filled by its poster).
#pragma pack(push, 1)
struct QfmUserMessage {
  std::uint16_t version;              // 0: always kQfmMessageVersion
  std::uint8_t reserved0[2];          // 2
  std::uint32_t context;              // 4: the poster's, else the start block's default
  std::uint16_t number;               // 8
  std::uint8_t node[8];               // 10: the peer's node address (two u32)
  std::uint8_t reserved1[2];          // 18
  std::uint8_t payload[kQfmPayloadSize];  // 20
  std::uint32_t channel;              // 1620: the crypto channel of the session concerned
};
#pragma pack(pop)
static_assert(sizeof(QfmUserMessage) == kQfmUserMessageSize);
static_assert(offsetof(QfmUserMessage, context) == 4);
static_assert(offsetof(QfmUserMessage, number) == 8);
static_assert(offsetof(QfmUserMessage, node) == 10);
static_assert(offsetof(QfmUserMessage, payload) == kQfmPayloadAt);
static_assert(offsetof(QfmUserMessage, channel) == 1620);

// Message numbers.
inline constexpr std::uint16_t kQfmMsgScriptConnect = 1;
inline constexpr std::uint16_t kQfmMsgRights = 2;
inline constexpr std::uint16_t kQfmMsgAction = 3;
inline constexpr std::uint16_t kQfmMsgJobRecord = 4;
inline constexpr std::uint16_t kQfmMsgLineNotice = 5;
inline constexpr std::uint16_t kQfmMsgError = 6;
inline constexpr std::uint16_t kQfmMsgTransferStatus = 7;
inline constexpr std::uint16_t kQfmMsgLogOff = 8;
inline constexpr std::uint16_t kQfmMsgRestart = 9;
inline constexpr std::uint16_t kQfmMsgPowerOff = 10;
inline constexpr std::uint16_t kQfmMsgLockWorkstation = 11;
inline constexpr std::uint16_t kQfmMsgPeerState = 12;
inline constexpr std::uint16_t kQfmMsgJobNotice = 13;
inline constexpr std::uint16_t kQfmMsgOptionQuery = 14;
inline constexpr std::uint16_t kQfmMsgUserCommand = 15;
inline constexpr std::uint16_t kQfmMsgInventoryNotice = 17;
inline constexpr std::uint16_t kQfmMsgProtocolNames = 18;
inline constexpr std::uint16_t kQfmMsgScriptConnectDetails = 19;
inline constexpr std::uint16_t kQfmMsgWindowEnded = 20;
inline constexpr std::uint16_t kQfmMsgFileBoxRights = 23;

// The answer a peer's power, log-off and command requests (8 to 11, 15) get when nobody
// carried them out: the poster presets it, so that silence is never taken for success.
inline constexpr std::uint32_t kQfmRequestNotDone = 0xFFFE;

// The session a message concerns: the peer's node address and the channel of its comm
// object. Posters without a session pass null.
struct QfmPeer {
  std::uint32_t node[2] = {};
  std::uint32_t channel = 0;
};

// ---- fields of the record, by offset from its start (no-ops outside the record) ----
void QfmMessagePutByte(QfmUserMessage& message, std::size_t at, std::uint8_t value);
void QfmMessagePutU16(QfmUserMessage& message, std::size_t at, std::uint16_t value);
void QfmMessagePutU32(QfmUserMessage& message, std::size_t at, std::uint32_t value);
void QfmMessagePutText(QfmUserMessage& message, std::size_t at, std::size_t width,
                       const char* text);
std::uint8_t QfmMessageByte(const QfmUserMessage& message, std::size_t at);
std::uint16_t QfmMessageU16(const QfmUserMessage& message, std::size_t at);
std::uint32_t QfmMessageU32(const QfmUserMessage& message, std::size_t at);
// The text of a field, up to its terminator or its width.
std::string QfmMessageText(const QfmUserMessage& message, std::size_t at, std::size_t width);

// Hands the message to the application: writes version, context (0: the default context)
// and number; the routine's result, or 0 when no routine is installed. While the
// lost-session word is set, messages other than 2, 4 and those above 17 are dropped (the
// word is returned); those clear it first.
std::int32_t PostUser(QfmUserMessage* message, std::uint16_t number, std::uint32_t context);
// The lost-session word (0: none).
std::uint32_t QfmLostSessionWord();

// ---- posting functions ----
// 1 (mask 1): a script asks for a connection to `target`; the answer goes to the window.
void QfmPostScriptConnect(const QfmPeer* peer, std::uint32_t context, const char* target,
                          std::uint32_t window, std::uint32_t answerMessage);
// 3 (mask 2): an action notice; the word the application leaves, or 0 without the mask.
std::uint32_t QfmPostAction(const QfmPeer* peer, std::uint32_t context, std::uint32_t word,
                            const char* text);
// 4 (mask 8): the 296 bytes of a job record.
inline constexpr std::size_t kQfmJobRecordBytes = 296;
void QfmPostJobRecord(const QfmPeer* peer, std::uint32_t context, const void* record);
// 5: a script line notice, posted only for the line kinds that have one (3-7, 11, 12).
void QfmPostLineNotice(const QfmPeer* peer, std::uint32_t context, std::uint8_t lineKind,
                       std::uint32_t lineRecord);
// 6 (mask 16): an error notice.
void QfmPostError(const QfmPeer* peer, std::uint32_t context, bool flag, const char* text,
                  std::uint32_t code, std::uint32_t extendedCode);

// 7 (mask 32): the transfer status; context = the owner context of the comm object.
struct QfmTransferStatus {
  std::uint8_t kind = 0;        // 2, 3, 5, 6, 7, 8, 9
  std::uint32_t value = 0;      // kinds 3, 5; kind 2: total
  std::uint32_t done = 0;       // kind 2
  std::uint16_t value16 = 0;    // kinds 6, 8
  std::uint8_t flag = 0;        // every kind but 9
  std::string text;             // every kind but 7
};
void QfmPostTransferStatus(const QfmPeer* peer, std::uint32_t context,
                           const QfmTransferStatus& status);
// Reads a status back from a message 7 as the poster laid it out (the application's side).
QfmTransferStatus QfmReadTransferStatus(const QfmUserMessage& message);

// 8 to 11: a peer's log-off, restart, power-off or workstation-lock request; the
// application's answer (kQfmRequestNotDone unless it writes another).
std::uint32_t QfmPostPeerRequest(const QfmPeer* peer, std::uint32_t context,
                                 std::uint16_t number);
// 12: peer up (true) or down.
void QfmPostPeerState(const QfmPeer* peer, bool up);
// 13: a job notice.
void QfmPostJobNotice(const QfmPeer* peer, std::uint32_t context, std::uint32_t first,
                      std::uint32_t second, const char* text);
// 14: an option query; the value the application leaves.
std::uint32_t QfmPostOptionQuery(const QfmPeer* peer, std::uint32_t context,
                                 std::uint32_t value);
// 15: a peer's user command; the application's answer (kQfmRequestNotDone unless it
// writes another).
std::uint32_t QfmPostUserCommand(const QfmPeer* peer, std::uint32_t context, const char* text);
// 17: a script inventory notice: three short texts when `shortTexts` is given, else
// `text`; `name` in every case.
void QfmPostInventoryNotice(const QfmPeer* peer, std::uint32_t context, const char* text,
                            const char* const* shortTexts, const char* name);
// 18: the 50 line-protocol names (31-byte name, one-byte number each) into `out`; the
// built-in list when the application leaves the first entry empty.
inline constexpr std::size_t kQfmProtocolNamesSize = 1600;
void QfmGetProtocolNames(std::uint8_t* out);
// 19 (mask 1): a script's connection request with its details.
struct QfmConnectDetails {
  std::string texts[6];          // at 20 (31), 51 (33), 84 (33), 128 (32), 160 (17), 177 (129)
  std::uint32_t window = 0;      // at 120
  std::uint32_t answerMessage = 0;  // at 124
  std::uint8_t flag = 0;         // at 306
};
void QfmPostScriptConnectDetails(const QfmPeer* peer, std::uint32_t context,
                                 const QfmConnectDetails& details);
// 20: a file manager window ended; the paths travel only when `withPaths`. The
// application's answer.
std::uint32_t QfmPostWindowEnded(std::uint32_t context, const char* localPath,
                                 const char* remotePath, bool withPaths);

// The lost-session word cleared (tests and a fresh start).
void QfmPostResetForTesting();
