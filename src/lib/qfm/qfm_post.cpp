#include "lib/qfm/qfm_post.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_engine.h"
#include "platform/sys/wire_le.h"

namespace {

std::atomic<std::uint32_t> g_lostSession{0};

std::uint8_t* Bytes(QfmUserMessage& message) { return reinterpret_cast<std::uint8_t*>(&message); }
const std::uint8_t* Bytes(const QfmUserMessage& message) {
  return reinterpret_cast<const std::uint8_t*>(&message);
}
bool Inside(std::size_t at, std::size_t width) {
  return at <= kQfmUserMessageSize && width <= kQfmUserMessageSize - at;
}

// A zeroed message carrying the session's address and channel.
QfmUserMessage NewMessage(const QfmPeer* peer) {
  QfmUserMessage message;
  std::memset(&message, 0, sizeof message);
  if (peer != nullptr) {
    KxStoreLe32(message.node, peer->node[0]);
    KxStoreLe32(message.node + 4, peer->node[1]);
    message.channel = peer->channel;
  }
  return message;
}

// Posts a message of an optional group only when the application asked for the group.
bool Wanted(std::uint32_t maskBit) {
  return maskBit == 0 || ((QfmEventMask() & maskBit) != 0 && QfmUserRoutine() != nullptr);
}

std::int32_t PostIfWanted(QfmUserMessage& message, std::uint16_t number, std::uint32_t maskBit,
                          std::uint32_t context) {
  if (!Wanted(maskBit)) return 0;
  return PostUser(&message, number, context);
}

}  // namespace

void QfmMessagePutByte(QfmUserMessage& message, std::size_t at, std::uint8_t value) {
  if (Inside(at, 1)) Bytes(message)[at] = value;
}
void QfmMessagePutU16(QfmUserMessage& message, std::size_t at, std::uint16_t value) {
  if (Inside(at, 2)) KxStoreLe16(Bytes(message) + at, value);
}
void QfmMessagePutU32(QfmUserMessage& message, std::size_t at, std::uint32_t value) {
  if (Inside(at, 4)) KxStoreLe32(Bytes(message) + at, value);
}
void QfmMessagePutText(QfmUserMessage& message, std::size_t at, std::size_t width,
                       const char* text) {
  if (!Inside(at, width) || width == 0) return;
  std::uint8_t* field = Bytes(message) + at;
  std::memset(field, 0, width);
  if (text != nullptr) std::memcpy(field, text, strnlen(text, width - 1));
}
std::uint8_t QfmMessageByte(const QfmUserMessage& message, std::size_t at) {
  return Inside(at, 1) ? Bytes(message)[at] : 0;
}
std::uint16_t QfmMessageU16(const QfmUserMessage& message, std::size_t at) {
  return Inside(at, 2) ? KxLoadLe16(Bytes(message) + at) : 0;
}
std::uint32_t QfmMessageU32(const QfmUserMessage& message, std::size_t at) {
  return Inside(at, 4) ? KxLoadLe32(Bytes(message) + at) : 0;
}
std::string QfmMessageText(const QfmUserMessage& message, std::size_t at, std::size_t width) {
  if (!Inside(at, width)) return {};
  const char* field = reinterpret_cast<const char*>(Bytes(message) + at);
  return std::string(field, strnlen(field, width));
}

std::int32_t PostUser(QfmUserMessage* message, std::uint16_t number, std::uint32_t context) {
  if (message == nullptr) return 0;
  QtlLogTextDump("\r\nPostUser from QtlAddr: ", message->node, sizeof message->node);
  QtlLogPrintf("\r\nQFM posting application with command : %i ", static_cast<int>(number));
  const bool clears = number == kQfmMsgRights || number == kQfmMsgJobRecord || number > 17;
  if (clears) {
    g_lostSession.store(0);
  } else if (const std::uint32_t lost = g_lostSession.load(); lost != 0) {
    QtlLogText("**** Session was lost! ****");
    return static_cast<std::int32_t>(lost);
  }
  message->version = kQfmMessageVersion;
  message->context = context != 0 ? context : QfmDefaultContext();
  message->number = number;
  const QfmUserProc routine = QfmUserRoutine();
  if (routine == nullptr) return 0;
  const std::uint32_t result = routine(message);
  if (result == 0) {
    QtlLogText(" QFM post returned ok.<");
  } else if (result == 0xFFFFFFFFu && number == kQfmMsgFileBoxRights) {
    QfmMessagePutU32(*message, kQfmPayloadAt, 0xFFFFFFFFu);
    QtlLogPrintf(" QFM post returned Rc=0x%08X.<", result);
  } else {
    QtlLogPrintf("**** Session not found, error=0x%08X ****", result);
    g_lostSession.store(result);
    QtlLogPrintf(" QFM post returned Rc=0x%08X.<", result);
  }
  return static_cast<std::int32_t>(result);
}

std::uint32_t QfmLostSessionWord() { return g_lostSession.load(); }

void QfmPostResetForTesting() { g_lostSession.store(0); }

void QfmPostScriptConnect(const QfmPeer* peer, std::uint32_t context, const char* target,
                          std::uint32_t window, std::uint32_t answerMessage) {
  QfmUserMessage message = NewMessage(peer);
  QfmMessagePutText(message, 20, 261, target);
  QfmMessagePutU32(message, 284, window);
  QfmMessagePutU32(message, 288, answerMessage);
  PostIfWanted(message, kQfmMsgScriptConnect, kQfmMaskScriptConnect, context);
}

std::uint32_t QfmPostAction(const QfmPeer* peer, std::uint32_t context, std::uint32_t word,
                            const char* text) {
  if (!Wanted(kQfmMaskActions)) return 0;
  QfmUserMessage message = NewMessage(peer);
  QfmMessagePutByte(message, 20, 20);
  QfmMessagePutU32(message, 21, word);
  QfmMessagePutText(message, 25, 572, text);
  PostUser(&message, kQfmMsgAction, context);
  return QfmMessageU32(message, 21);
}

void QfmPostJobRecord(const QfmPeer* peer, std::uint32_t context, const void* record) {
  QfmUserMessage message = NewMessage(peer);
  if (record != nullptr) std::memcpy(message.payload, record, kQfmJobRecordBytes);
  PostIfWanted(message, kQfmMsgJobRecord, kQfmMaskJobRecord, context);
}

void QfmPostLineNotice(const QfmPeer* peer, std::uint32_t context, std::uint8_t lineKind,
                       std::uint32_t lineRecord) {
  switch (lineKind) {
    case 3: case 4: case 5: case 6: case 7: case 11: case 12:
      break;
    default:
      return;
  }
  QfmUserMessage message = NewMessage(peer);
  QfmMessagePutU32(message, 20, lineRecord);
  PostUser(&message, kQfmMsgLineNotice, context);
}

void QfmPostError(const QfmPeer* peer, std::uint32_t context, bool flag, const char* text,
                  std::uint32_t code, std::uint32_t extendedCode) {
  if (!Wanted(kQfmMaskErrors)) return;
  QfmUserMessage message = NewMessage(peer);
  QfmMessagePutU32(message, 20, flag ? 96 : 97);
  char line[261];
  if (code == 0) {
    std::snprintf(line, sizeof line, "%s", text != nullptr ? text : "");
  } else {
    std::snprintf(line, sizeof line, "%s : %s. %s : %lu, %s : %lu", "Error",
                  text != nullptr ? text : "", "Error code", static_cast<unsigned long>(code),
                  "Extended error code", static_cast<unsigned long>(extendedCode));
  }
  QfmMessagePutText(message, 24, 261, line);
  PostUser(&message, kQfmMsgError, context);
}

namespace {
// Where each status kind keeps its fields (offsets from the record start; 0: none).
struct StatusLayout {
  std::size_t value, total, done, value16, text, flag;
};
StatusLayout LayoutOf(std::uint8_t kind) {
  switch (kind) {
    case 9: return {0, 0, 0, 0, 21, 0};
    case 3: case 5: return {21, 0, 0, 0, 25, 290};
    case 2: return {0, 25, 29, 0, 33, 294};
    case 7: return {0, 0, 0, 0, 0, 24};
    case 6: case 8: return {0, 0, 0, 21, 23, 288};
    default: return {0, 0, 0, 0, 0, 0};
  }
}
}  // namespace

void QfmPostTransferStatus(const QfmPeer* peer, std::uint32_t context,
                           const QfmTransferStatus& status) {
  if (!Wanted(kQfmMaskTransferStatus)) return;
  QfmUserMessage message = NewMessage(peer);
  const StatusLayout at = LayoutOf(status.kind);
  QfmMessagePutByte(message, 20, status.kind);
  if (at.value != 0) QfmMessagePutU32(message, at.value, status.value);
  if (at.total != 0) {
    // Kind 2 leads with what remains, then the total and what is done.
    QfmMessagePutU32(message, 21, status.value - status.done);
    QfmMessagePutU32(message, at.total, status.value);
    QfmMessagePutU32(message, at.done, status.done);
  }
  if (at.value16 != 0) QfmMessagePutU16(message, at.value16, status.value16);
  if (status.kind == 7) QfmMessagePutByte(message, 21, 1);
  if (at.text != 0) QfmMessagePutText(message, at.text, 261, status.text.c_str());
  if (at.flag != 0) QfmMessagePutByte(message, at.flag, status.flag);
  PostUser(&message, kQfmMsgTransferStatus, context);
}

QfmTransferStatus QfmReadTransferStatus(const QfmUserMessage& message) {
  QfmTransferStatus status;
  status.kind = QfmMessageByte(message, 20);
  const StatusLayout at = LayoutOf(status.kind);
  if (at.value != 0) status.value = QfmMessageU32(message, at.value);
  if (at.total != 0) {
    status.value = QfmMessageU32(message, at.total);
    status.done = QfmMessageU32(message, at.done);
  }
  if (at.value16 != 0) status.value16 = QfmMessageU16(message, at.value16);
  if (at.text != 0) status.text = QfmMessageText(message, at.text, 261);
  if (at.flag != 0) status.flag = QfmMessageByte(message, at.flag);
  return status;
}

std::uint32_t QfmPostPeerRequest(const QfmPeer* peer, std::uint32_t context,
                                 std::uint16_t number) {
  if (number < kQfmMsgLogOff || number > kQfmMsgLockWorkstation) return kQfmRequestNotDone;
  QfmUserMessage message = NewMessage(peer);
  QfmMessagePutU32(message, 20, kQfmRequestNotDone);
  PostUser(&message, number, context);
  return QfmMessageU32(message, 20);
}

void QfmPostPeerState(const QfmPeer* peer, bool up) {
  QfmUserMessage message = NewMessage(peer);
  QfmMessagePutU32(message, 20, up ? 1 : 0);
  PostUser(&message, kQfmMsgPeerState, 0);
}

void QfmPostJobNotice(const QfmPeer* peer, std::uint32_t context, std::uint32_t first,
                      std::uint32_t second, const char* text) {
  QfmUserMessage message = NewMessage(peer);
  QfmMessagePutByte(message, 20, 21);
  QfmMessagePutU32(message, 21, first);
  QfmMessagePutU32(message, 25, second);
  QfmMessagePutText(message, 33, 261, text);
  PostUser(&message, kQfmMsgJobNotice, context);
}

std::uint32_t QfmPostOptionQuery(const QfmPeer* peer, std::uint32_t context,
                                 std::uint32_t value) {
  QfmUserMessage message = NewMessage(peer);
  QfmMessagePutU32(message, 20, value);
  PostUser(&message, kQfmMsgOptionQuery, context);
  return QfmMessageU32(message, 20);
}

std::uint32_t QfmPostUserCommand(const QfmPeer* peer, std::uint32_t context, const char* text) {
  QfmUserMessage message = NewMessage(peer);
  QfmMessagePutText(message, 20, 261, text);
  // The text's field is the answer's too: a routine that carried the command out writes
  // its answer there; a field left as it was (or nobody to ask) means it was not done.
  const std::uint32_t asked = QfmMessageU32(message, 20);
  if (QfmUserRoutine() == nullptr) return kQfmRequestNotDone;
  PostUser(&message, kQfmMsgUserCommand, context);
  const std::uint32_t answer = QfmMessageU32(message, 20);
  return answer == asked ? kQfmRequestNotDone : answer;
}

void QfmPostInventoryNotice(const QfmPeer* peer, std::uint32_t context, const char* text,
                            const char* const* shortTexts, const char* name) {
  QfmUserMessage message = NewMessage(peer);
  if (shortTexts != nullptr) {
    QfmMessagePutText(message, 542, 33, shortTexts[0]);
    QfmMessagePutText(message, 575, 33, shortTexts[1]);
    QfmMessagePutText(message, 608, 31, shortTexts[2]);
  } else {
    QfmMessagePutText(message, 20, 261, text);
  }
  QfmMessagePutText(message, 281, 261, name);
  PostUser(&message, kQfmMsgInventoryNotice, context);
}

void QfmGetProtocolNames(std::uint8_t* out) {
  if (out == nullptr) return;
  QfmUserMessage message = NewMessage(nullptr);
  PostUser(&message, kQfmMsgProtocolNames, 0);
  std::memcpy(out, message.payload, kQfmProtocolNamesSize);
  if (out[0] != 0) return;
  static const struct {
    const char* name;
    std::uint8_t number;
  } kDefaults[] = {{"NetBios", 1}, {"IPX", 2},     {"Uart", 3}, {"Capi", 4},
                   {"Capi 1", 6},  {"APPC", 5},    {"TApi", 7}, {"memory", 8},
                   {"UDP", 9},     {"COM", 10},    {"TCP", 11}, {"irda", 12}};
  std::memset(out, 0, kQfmProtocolNamesSize);
  std::size_t at = 0;
  for (const auto& entry : kDefaults) {
    std::memcpy(out + at, entry.name, std::strlen(entry.name));
    out[at + 31] = entry.number;
    at += 32;
  }
}

void QfmPostScriptConnectDetails(const QfmPeer* peer, std::uint32_t context,
                                 const QfmConnectDetails& details) {
  static constexpr std::size_t kAt[6] = {20, 51, 84, 128, 160, 177};
  static constexpr std::size_t kWidth[6] = {31, 33, 33, 32, 17, 129};
  QfmUserMessage message = NewMessage(peer);
  for (int i = 0; i < 6; ++i)
    QfmMessagePutText(message, kAt[i], kWidth[i], details.texts[i].c_str());
  QfmMessagePutU32(message, 120, details.window);
  QfmMessagePutU32(message, 124, details.answerMessage);
  QfmMessagePutByte(message, 306, details.flag);
  PostIfWanted(message, kQfmMsgScriptConnectDetails, kQfmMaskScriptConnect, context);
}

std::uint32_t QfmPostWindowEnded(std::uint32_t context, const char* localPath,
                                 const char* remotePath, bool withPaths) {
  QfmUserMessage message = NewMessage(nullptr);
  if (withPaths) {
    QfmMessagePutText(message, 20, 256, localPath);
    QfmMessagePutText(message, 276, 256, remotePath);
  }
  PostUser(&message, kQfmMsgWindowEnded, context);
  return QfmMessageU32(message, 20);
}
