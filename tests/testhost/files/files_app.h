#pragma once
// The test Host's application routine for its transfer engine: the engine's messages to
// the application (a 1624-byte record: version at 0, context at 4, number at 8, the
// peer's node at 10, the payload from 20, the channel at 1620) answered from the knobs and
// journalled:
//
//   2       rights: file bits, extended bits, the two tokens, flags with bit 0x2 (the second
//           token given)
//   8-11    log-off, restart, power-off, lock: qfm.app.power at 20
//   15      a user command (text at 20): GET_INVENTORY=SI_GENERATE or SI_ONE_STEP writes the
//           inventory file "%TEMP%\SI_OUT.XML" on the volume, GET_INVENTORY=SI_RETRIEVE
//           succeeds; every other command answers qfm.app.user_command
//   23      the file box (name at 20): 0xFFFFFFFF at 20 grants it, 0 refuses
//   others  journalled alone
//
// The routine always returns 0: a non-zero result would mark the peer's session as lost.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pgr_testhost::files {

class FilesJournal;
class FilesKnobBox;

inline constexpr std::size_t kFilesMessageBytes = 1624;
inline constexpr std::size_t kFilesMessageNumberAt = 8;
inline constexpr std::size_t kFilesMessagePeerAt = 10;
inline constexpr std::size_t kFilesMessagePayloadAt = 20;
inline constexpr std::size_t kFilesMessagePayloadBytes = 1600;
inline constexpr std::size_t kFilesMessageChannelAt = 1620;
inline constexpr std::size_t kFilesMessageTextBytes = 261;

// The inventory file the user command writes, and the commands that write it.
inline constexpr char kFilesInventoryPath[] = "%TEMP%\\SI_OUT.XML";
// A small inventory document in the Host's layout (a Generation, a Summary and drive C).
extern const char kFilesInventoryFixture[];

class FilesApp {
 public:
  FilesApp(FilesJournal* journal, FilesKnobBox* knobs) : journal_(journal), knobs_(knobs) {}

  // Answers one message in place; always 0.
  std::uint32_t Answer(std::uint8_t* message);

 private:
  std::uint32_t UserCommand(const std::string& text, std::string* did);
  FilesJournal* journal_;
  FilesKnobBox* knobs_;
};

}  // namespace pgr_testhost::files
