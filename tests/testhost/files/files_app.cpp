/*
 * Turns one engine message into an answer written over its own payload, with the knobs deciding
 * most values and a journal line recording what was asked and answered. Answer dispatches on the
 * message number and hands text commands to UserCommand, which may write a fixed inventory
 * document through the engine's file calls. The knobs are fetched anew for each message, so a
 * change acts from the next message on.
 */
#include "files_app.h"

#include <cstring>

#include "files_journal.h"
#include "files_knobs.h"
#include "lib/qfm/qfm_fs.h"

namespace pgr_testhost::files {
namespace {

// Built byte by byte, so neither alignment nor the machine's byte order matters: 78 56 34 12 gives
// 0x12345678. The casts come before the shifts, since a promoted byte shifted by 24 could reach
// the sign bit of an int.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A text field of the payload, cut at its first zero or its end.
std::string Text(const std::uint8_t* p, std::size_t size) {
  // The search is bounded by size, so a field without a zero is taken whole and nothing past it is
  // read.
  const void* zero = std::memchr(p, 0, size);
  return std::string(reinterpret_cast<const char*>(p),
                     zero ? static_cast<const std::uint8_t*>(zero) - p : size);
}

// The payload up to its last byte that is not zero.
std::string PayloadHex(const std::uint8_t* payload) {
  // Zeros between used bytes stay: 01 00 02 followed by zeros gives "010002", and an all-zero
  // payload gives an empty text.
  std::size_t used = kFilesMessagePayloadBytes;
  while (used > 0 && payload[used - 1] == 0) --used;
  return FilesHexBytes(payload, used);
}

}  // namespace

const char kFilesInventoryFixture[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<System_Information>\r\n"
    "  <Generation Generation_Date=\"2026-12-29 12:00:00\" Generation_Method=\"SI_GENERATE\""
    " Generation_Host_ID=\"testhost\" SyntaxVersion=\"1\"/>\r\n"
    "  <Summary Summary_Computer_Name=\"TESTHOST\" Summary_Computer_Description=\"test Host\"/>\r\n"
    "  <Components>\r\n"
    "    <Storage>\r\n"
    "      <Drives>\r\n"
    "        <Drive Name=\"C:\" SubType=\"3\"/>\r\n"
    "      </Drives>\r\n"
    "    </Storage>\r\n"
    "  </Components>\r\n"
    "</System_Information>\r\n";

std::uint32_t FilesApp::UserCommand(const std::string& text, std::string* did) {
  const FilesKnobs knobs = knobs_->Get();
  if (text == "GET_INVENTORY=SI_RETRIEVE") {
    *did = "retrieve";
    return 0;
  }
  if (text != "GET_INVENTORY=SI_GENERATE" && text != "GET_INVENTORY=SI_ONE_STEP") {
    *did = "none";
    return knobs.app.userCommand;
  }
  const QfmToken token = knobs.rights.firstToken;
  std::string path;
  DWORD rc = QfmExpandPath(kFilesInventoryPath, &path, token);
  QfmFileHandle file = kQfmInvalidFile;
  // Each step runs only while rc is 0, so the first failure is the number returned and reported.
  if (rc == 0) rc = QfmFileCreate(path, &file, token);
  if (rc == 0) {
    // The size less one leaves out the literal's closing zero.
    rc = QfmFileWrite(file, kFilesInventoryFixture, sizeof kFilesInventoryFixture - 1, token);
    // The file is closed even after a failed write; the close's own error counts only when the
    // write succeeded.
    const DWORD closed = QfmFileClose(file, token);
    if (rc == 0) rc = closed;
  }
  *did = rc == 0 ? "inventory written to " + path : "inventory not written: " + std::to_string(rc);
  return rc;
}

std::uint32_t FilesApp::Answer(std::uint8_t* message) {
  const unsigned number = static_cast<unsigned>(message[kFilesMessageNumberAt] | message[kFilesMessageNumberAt + 1] << 8);
  std::uint8_t* payload = message + kFilesMessagePayloadAt;
  // Taken before the switch, because the answers overwrite these same bytes.
  const std::string asked = PayloadHex(payload);
  std::string extra;
  const FilesKnobs knobs = knobs_->Get();
  switch (number) {
    case 2: {
      WriteU32(payload + 0, knobs.rights.file);
      WriteU32(payload + 4, knobs.rights.extended);
      WriteU32(payload + 8, knobs.rights.firstToken);
      WriteU32(payload + 12, knobs.rights.secondToken);
      // Flags already in the message are kept: 0x1 becomes 0x3.
      WriteU32(payload + 16, ReadU32(payload + 16) | 0x2u);
      break;
    }
    case 8:
    case 9:
    case 10:
    case 11:
      WriteU32(payload, knobs.app.power);
      break;
    case 15: {
      // Copied out first, since the result below lands on the text's first four bytes.
      const std::string text = Text(payload, kFilesMessageTextBytes);
      std::string did;
      const std::uint32_t result = UserCommand(text, &did);
      WriteU32(payload, result);
      extra = ",\"text\":" + FilesJsonText(text) + ",\"did\":" + FilesJsonText(did);
      break;
    }
    case 23: {
      const std::string name = Text(payload, kFilesMessageTextBytes);
      WriteU32(payload, knobs.app.fileBoxGranted ? 0xFFFFFFFFu : 0u);
      extra = ",\"text\":" + FilesJsonText(name);
      break;
    }
    default:
      break;
  }
  // Must name the same numbers as the cases that write to the payload, or the journal would lack
  // an answer or show the request as one.
  const bool answered = number == 2 || (number >= 8 && number <= 11) || number == 15 || number == 23;
  journal_->Write("message", "\"number\":" + std::to_string(number) + ",\"context\":" +
                                 std::to_string(ReadU32(message + 4)) + ",\"peer\":\"" +
                                 FilesHexBytes(message + kFilesMessagePeerAt, 8) + "\",\"channel\":" +
                                 std::to_string(ReadU32(message + kFilesMessageChannelAt)) + ",\"payload\":\"" +
                                 asked + "\"" + (answered ? ",\"answer\":\"" + PayloadHex(payload) + "\"" : "") +
                                 extra);
  return 0;
}

}  // namespace pgr_testhost::files
