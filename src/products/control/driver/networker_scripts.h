#pragma once
// Host command scripts: the short scripts of the file transfer engine through which the
// session driver makes the Host do something outside the screen session (run a command or
// a program, show a message, copy a file, hand over its inventory). A script opens a
// script session, sets two options, calls the Host, sends one to three command lines,
// hangs up and ends; it advances one small step per poll so that no thread ever blocks on
// the Host.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "lib/qfm/qfm_script.h"
#include "platform/sys/types.h"

class CQRavixCtrl;

namespace QRavix::X {

class Networker;

// What the running connection tells a script about its Host.
struct ScriptHostFacts {
  bool session = false;        // a session exists that scripts can reach
  LONG privileges = 0;         // AccessPrivilege_t bits of the Host's features
  bool canInventory = false;   // the Host can give its inventory
  BYTE peerType = 0;
  BYTE peerAddress[6] = {};
  DWORD encryption = 0;        // 0, 1, or the negotiated number (256 and above)
};

// What the driver uses of the file transfer engine's script sessions and of the world
// around a script. The engine's own implementation is the default; tests put a recording
// one in its place.
class HostScriptServices {
 public:
  virtual ~HostScriptServices() = default;
  // Opens a script session ("SCRIPT"); 0 when none could be opened.
  virtual QfmScriptHandle Open(std::uint32_t mode, const char* command,
                               const QfmScriptNotify* record) = 0;
  // One command line: 0 accepted, -1 (as unsigned) busy for "GET STATUS", else an error.
  virtual std::uint32_t Execute(QfmScriptHandle handle, const char* line) = 0;
  // The 16-bit code the script session holds after a command answered 0x50 or 0x51.
  virtual std::uint16_t HeldCode(QfmScriptHandle handle) = 0;
  // The Host facts of the driver's current session.
  virtual ScriptHostFacts Facts(Networker& driver) = 0;
  // The Guest's own name, in the ANSI code page.
  virtual std::string GuestName() = 0;
  // Local time for the names of message files on the Host.
  virtual std::tm LocalTime() = 0;
  // A folder under the engine's local data folder for the driver's own files (ends with
  // a separator); empty when there is none.
  virtual std::u16string DataFolder() = 0;
  // Registers a file-copy's transfer id with the application (and forgets it again).
  virtual void RegisterTransfer(std::uint32_t id, std::uint32_t instance, CQRavixCtrl* control) = 0;
  virtual void ForgetTransfer(std::uint32_t id) = 0;
};

// The file transfer engine's script sessions and the running session.
HostScriptServices& EngineScriptServices();

// The context of one script run.
struct HostScript {
  QfmScriptNotify record{};
  std::string lines[3];  // the first is required; an empty one is absent
  int commandIndex = 0;
  BYTE peerAddress[6] = {};
  BYTE peerType = 0;
  std::uint16_t status = 0;
  std::uint16_t detail = 0;
  QfmScriptHandle handle = 0;
  int state = 0;
  int optionIndex = 0;
};

// The states of a script run.
namespace script_state {
inline constexpr int kStart = 0;
inline constexpr int kCall = 4;
inline constexpr int kCommand = 6;
inline constexpr int kHangUp = 8;
inline constexpr int kEnd = 10;
inline constexpr int kDone = 11;
}  // namespace script_state

// Runs the script from its state until a step must wait for the next poll (or the script
// is done). `trace` receives the script's trace lines.
void RunHostScript(HostScript& script, HostScriptServices& engine,
                   const std::function<void(const char*)>& trace);

// "CALL 0qtl" with the peer type as two and the address as twelve upper-case hex digits.
std::string ScriptCallLine(BYTE peerType, const BYTE peerAddress[6]);

// A COM text for a script line, in the ANSI code page: 0, or QGA_ERR_INVALID_PARAMETER
// for a control character (CR and LF among them), and for paths also for a quote, for
// a character the code page lacks (it would turn into a wildcard) and for more than
// kScriptPathBytes bytes.
inline constexpr std::size_t kScriptPathBytes = 511;
DWORD ScriptText(const std::u16string& text, bool isPath, std::string* out);

// The Guest's name as part of a Host file name: every character Windows file names cannot
// hold becomes '_'.
std::string ScriptFileNamePart(const std::string& name);

// The largest inventory file that is read into an OnInventoryData text.
inline constexpr std::uint64_t kInventoryReadLimit = 64ull << 20;

}  // namespace QRavix::X
