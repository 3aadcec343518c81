#pragma once
// The control's string table: the texts the control shows, by message number, in the
// current user-interface language. The engine's status reports reach the control as
// English texts; the control shows them under the message numbers 2001 to 2108 (the
// status messages containers know) or, for the few texts of our engine that have none
// there, 2201 and up, so that a translated table can replace them.
//
// So far the table holds the English texts only; translations are set per number (the
// control's language resources come with the control's windows).

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sys/types.h"

namespace QRavix::UI {

// One message of the table.
struct MessageText {
  std::uint32_t number;
  const WCHAR* english;
};

// Message numbers used by the control's engine glue.
namespace msg {
enum : std::uint32_t {
  kAuthenticationFailed = 1224,  // "Authentication failed (reason: %1!d!)."
  kHostDoesNotAllow = 1225,      // "The Host does not allow %1."
  kRemoteDesktop = 1226,
  kChat = 1227,
  kRemoteManagement = 1228,
  kFileManagement = 1229,
  kElevationAdministratorRights = 1281,
  kElevationHostWillPrompt = 1282,
  kElevationLoginHostWillPrompt = 1285,
  kElevationLoginUsesAccount = 1286,
  kInfoWindowCaption = 2300,
  kInfoWindowPleaseWait = 2301,
  kInfoWindowConnecting = 2302,
  kInfoWindowConnected = 2303,
  kInfoWindowDisconnecting = 2304,
  kInfoWindowCanceling = 2305,
  kInfoWindowClosing = 2306,
  kStatusFirst = 2001,
  kNoEncryptionAgreed = 2017,
  kHostAlreadyConnected = 2091,
  kStatusLast = 2108,
  kEngineOwnFirst = 2201,
};
}  // namespace msg

// The status messages 2001 to 2108 with their English texts, in the order the status-text
// table enters them (2018 comes after 2072). 2073 to 2090 and 2092 to 2100 are not used.
std::span<const MessageText> StatusMessages();
// The engine's status texts that have no number among those, numbered from 2201.
std::span<const MessageText> EngineOwnStatusMessages();
// The control's other messages: those of the engine glue (1224 to 1229), of the
// elevation prompts (1281, 1282, 1285, 1286) and of the information window (2300 to 2306).
std::span<const MessageText> OtherMessages();

class StringTable {
 public:
  // The table of the process, in the current user-interface language.
  static StringTable& Instance();

  // The text of `number`; false (and `text` emptied) when the table has none.
  bool Load(std::uint32_t number, std::u16string* text) const;
  // Message `number` with its arguments put in for %1 to %9 ("%1!d!" and other "!...!"
  // printf forms take the argument as it is; "%%" is a per cent sign). An insert without
  // an argument stays as written. False when the message does not load.
  static bool Format(const StringTable& table, std::u16string* text, std::uint32_t number,
                     const std::vector<std::u16string>& arguments);

  // The language's text of `number`, replacing the English one (null: back to English).
  void SetText(std::uint32_t number, const WCHAR* text);

 private:
  StringTable();
  mutable std::mutex lock_;
  std::unordered_map<std::uint32_t, std::u16string> texts_;
};

// Formats `format` as StringTable::Format does.
std::u16string FormatMessageArgs(const std::u16string& format,
                                 const std::vector<std::u16string>& arguments);

}  // namespace QRavix::UI
