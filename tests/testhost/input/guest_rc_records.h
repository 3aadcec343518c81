#pragma once
// What a Guest sends during a remote-control session, read and written by the test Host on
// its own (nothing of the Guest's session is used): the walk over a Guest record, the input
// commands with their scramble, the elevation credentials and the control records.
//
// Readers take a command's bytes from its code byte on, with the bytes that are left in the
// record, and say in `why` what was wrong when they refuse. Writers give a command's bytes
// without the zero the Guest appends to each send; `EndRecord` appends it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_records.h"

namespace pgr_testhost::rc {

// ---- command codes of the Guest ------------------------------------------------------------
inline constexpr std::uint8_t kCmdControl = 0x08;      // control record, 22 bytes
inline constexpr std::uint8_t kCmdControlEx = 0x15;    // control record, its size field + 1
inline constexpr std::uint8_t kCmdKeys = '?';          // '?', count, scrambled key bytes
inline constexpr std::uint8_t kCmdMouse = 0x0D;        // 0x0D, x, y, 1
inline constexpr std::uint8_t kCmdExtended = 'F';      // 'F', nine masked record bytes
inline constexpr std::uint8_t kCmdChat = 'J';          // 'J', N, ..., 54 + N bytes
inline constexpr std::uint8_t kCmdSmartCard = 'Y';     // 'Y', L (16), L bytes
inline constexpr std::uint8_t kCmdClipboard = 0x40;    // 0x40, step, L (16), L bytes
inline constexpr std::uint8_t kCmdHookReply = '<';     // '<', n (16), n bytes
inline constexpr std::uint8_t kCmdElevation = 0x60;    // 0x60, L (16), L scrambled bytes
inline constexpr std::uint8_t kCmdKeyboardLock = 0x0B; // 0x0B, 16-bit flag
inline constexpr std::uint8_t kCmdScreenBlank = 0x05;  // 0x05, 16-bit flag
inline constexpr std::uint8_t kCmdSessionFlag = 14;    // 14, 1, flag
inline constexpr std::uint8_t kCmdMarkerMode = 'D';    // 'D', 32-bit flag
inline constexpr std::uint8_t kCmdCheckScreen = 'R';   // 'R'
inline constexpr std::uint8_t kCmdMonitorDriver = 'S'; // 'S'
inline constexpr std::uint8_t kCmdDisconnect = 0x0C;   // 0x0C
inline constexpr std::uint8_t kCmdRemoteManagement = 'I';  // bridge record: 'I', 8 bytes, n (32), n bytes

// Input leaves in one send buffer of this size; writing stops once more than
// kInputWrittenLimit bytes are in it.
inline constexpr std::size_t kInputSendBytes = 356;
inline constexpr std::size_t kInputWrittenLimit = 256;
inline constexpr std::size_t kKeyGroupMax = 20;
// Elevation credentials: the joined texts are at most this long.
inline constexpr std::size_t kElevationMaxBytes = 19996;

// ---- the walk ------------------------------------------------------------------------------
struct GuestCommand {
  std::uint8_t code = 0;
  std::size_t offset = 0;  // in the record
  std::size_t length = 0;
  bool operator==(const GuestCommand&) const = default;
};

// The length of the command at `p` (`left` bytes to the record's end), or 0 with `why`: a
// code the Guest never sends, or a command that does not fit in what is left.
std::size_t GuestCommandLength(const std::uint8_t* p, std::size_t left, std::string* why);

// Splits a Guest record into its commands. The walk ends at a zero byte in command position
// (the zero each send ends with) or at the record's end; any other code, or a command that
// runs past the record, refuses the record.
bool WalkGuestRecord(const Bytes& record, std::vector<GuestCommand>* commands, std::string* why);

// A record as the Guest sends it: the commands one after the other, then the zero.
Bytes EndRecord(const std::vector<Bytes>& commands);

// ---- the scramble --------------------------------------------------------------------------
// Key groups and elevation credentials share one index into the 34-byte mask of the init
// info, carried from command to command and wrapping from 34 to 0. Extended records use the
// mask from byte 0 on each time and leave the index alone.
class Scrambler {
 public:
  Scrambler() = default;
  explicit Scrambler(const Mask& mask) : mask_(mask) {}
  std::uint8_t Next(std::uint8_t byte) {
    const std::uint8_t out = static_cast<std::uint8_t>(byte ^ mask_[index_]);
    index_ = (index_ + 1) % mask_.size();
    return out;
  }
  std::size_t index() const { return index_; }
  const Mask& mask() const { return mask_; }

 private:
  Mask mask_{};
  std::size_t index_ = 0;
};

// ---- input commands ------------------------------------------------------------------------
// '?', count (1 to 20), the key bytes XOR the mask at the running index.
Bytes WriteKeyGroup(const std::vector<std::uint8_t>& keys, Scrambler* scrambler);
// Advances the scrambler only when the group is taken.
bool ReadKeyGroup(const std::uint8_t* p, std::size_t left, Scrambler* scrambler, std::vector<std::uint8_t>* keys,
                  std::string* why);

// 0x0D, x, y and the value 1 (16 bits each).
struct MousePosition {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const MousePosition&) const = default;
};
Bytes WriteMousePosition(const MousePosition& position);
bool ReadMousePosition(const std::uint8_t* p, std::size_t left, MousePosition* position, std::string* why);

// 'F' and the nine bytes of an input record (kind, A, B), byte i XOR mask byte i.
struct ExtendedInput {
  std::uint8_t kind = 0;  // 0 to 6; 2 mouse wheels and extra buttons
  std::uint32_t a = 0;    // character, virtual key or mouse message
  std::uint32_t b = 0;    // key flags (bit 31 on release) or mouse data
  bool operator==(const ExtendedInput&) const = default;
};
Bytes WriteExtended(const ExtendedInput& input, const Mask& mask);
bool ReadExtended(const std::uint8_t* p, std::size_t left, const Mask& mask, ExtendedInput* input, std::string* why);

// 0x60, L, L bytes: L = 0 asks for elevation; otherwise domain, user and password, each with
// its zero, scrambled at the running index.
struct ElevationLogin {
  std::string domain, user, password;
  bool operator==(const ElevationLogin&) const = default;
};
Bytes WriteElevationRequest();
Bytes WriteElevationLogin(const ElevationLogin& login, Scrambler* scrambler);
// `request` says which form came; for the credentials user and password must not be empty
// and the three texts must end where L ends. Advances the scrambler only when taken.
bool ReadElevation(const std::uint8_t* p, std::size_t left, Scrambler* scrambler, bool* request,
                   ElevationLogin* login, std::string* why);

// ---- control records -----------------------------------------------------------------------
// Formats: 0 code 0x08, 22 bytes; 1, 2, 3 code 0x15 of 67, 35 and 43 bytes.
inline constexpr std::size_t kControlBytes[4] = {22, 67, 35, 43};

// The record as the wire carries it. A field that the format does not carry reads as 0.
struct ControlRecord {
  std::uint8_t colors = 0, initCompress = 0, compressLevel = 0, graphicsMode = 0, refreshView = 0,
               enableView = 0, returnPalette = 0, returnCursorShape = 0, setViewport = 0;
  std::uint16_t viewportLeft = 0, viewportRight = 0, viewportTop = 0, viewportBottom = 0, maxentX = 0, maxentY = 0;
  std::uint8_t validOpt = 0;
  std::uint32_t opt = 0;  // bits 0-15 in formats 1-3, bits 16-31 in formats 1 and 3
  std::uint8_t returnMouse = 0, resetView = 0, stretch = 0;
  std::uint16_t stretchWidth = 0, stretchHeight = 0;
  std::uint8_t dibChangeEx = 0;
  std::array<std::uint8_t, 6> ext{};  // [1] take control, [2] guard
  std::uint16_t areaKind = 0;         // on the wire: 0 none, 1 rectangle, 2 monitor, 3 "kind 0"
  std::array<std::uint32_t, 4> area{};  // rectangle: left, top, right, bottom; monitor: [0]
  std::uint8_t jpegRequested = 0, jpegLevel = 0;
  bool operator==(const ControlRecord&) const = default;
};
Bytes WriteControl(const ControlRecord& record, int format);
// Takes 0x08 (22 bytes) or 0x15 whose size field says 34, 42 or 66; the four bytes after
// the area kind must be zero.
bool ReadControl(const std::uint8_t* p, std::size_t left, ControlRecord* record, int* format, std::string* why);

// The option bits a Guest may ask for (1 alone means "full": no option).
inline constexpr std::uint32_t kOptFull = 1;
inline constexpr std::uint32_t kOptAnimations = 0xD7DE8;  // a mask of several bits, all or none
inline constexpr std::uint32_t kOptSingles = 0x2 | 0x4 | 0x10 | 0x200 | 0x8000 | 0x100000;

// The JPEG level a picture quality asks for: 20 up to 20, the quality up to 90, 0 from 100.
std::uint8_t JpegLevelForQuality(unsigned quality);

// Everything wrong with a control record that a Guest may send, given whether the Host
// claims the size field (feature list bit 26). Empty when the record is good.
std::vector<std::string> ControlFaults(const ControlRecord& record, int format, bool hostSizeField);

}  // namespace pgr_testhost::rc
