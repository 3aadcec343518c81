#pragma once
// The codec of the Host's commands in a running remote-control session. Each reader takes
// the bytes of one command, from its code on (`length` the bytes the record holds from
// there), turns them into a record and changes nothing; the handler applies the records.
// A reader answers the bytes the command uses, or 0 when the record does not hold it whole
// or it is malformed; it reads nothing past `length` and no further than 65535 bytes (a
// receive buffer's size is 16-bit). Records that point into the command (spans) are valid
// as long as its bytes are. Integers are little-endian.
//
// The screen rectangles (the screen reader's), the clipboard packets (the clipboard
// transfer's), the remote-management records (the bridge's) and the Host's init info (the
// client handler's) have readers of their own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/sys/types.h"

class CodecLog;

// The codes of the Host's commands the walk switches on.
namespace rc_host_cmd {
enum : std::uint8_t {
  // Commands the Guest does not act on: 1, 2 and 7 of fixed size, 6 with a length behind two
  // bytes, 8, 9 and 11 with a length right behind the code.
  kIgnored1 = 1,
  kIgnored2 = 2,
  kHostValue = 3,
  kTextMode = 4,
  kTextAttributes = 5,
  kIgnored6 = 6,
  kIgnored7 = 7,
  kSkipped8 = 8,
  kSkipped9 = 9,
  kSkipped11 = 11,
  kTextCharacters = 13,
  kHostInitInfo = 14,
  kHostCommand15 = 15,
  kSessionFlags = 16,
  kResetUnpacker = 19,
  kCompressLevel = 20,
  kScreenHeader = 21,
  kPalette = 22,
  kPointerShape = 24,
  kGraphicsMode = 25,
  kPointerPosition = 29,
  kDrawingCommands = 60,
  kDeflatedDrawingCommands = 61,
  kClipboard = 63,
  kRemoteManagement = 72,
  kHostStatus = 74,
  kChatMessage = 75,
  // A screen rectangle when the Host's third extended feature list has bit 25, else a value.
  kHostValue83 = 83,
  kHostValue84 = 84,
  // A value that, when not 0, ends the Host's screen blanking.
  kHostValue85 = 85,
  kSmartCard = 91,
  kFileBoxAction = 97,
  // The screen rectangles, which the screen reader decodes.
  kRectangleFull = 23,
  kRectangleCached = 33,
  kRectangleXorFamily = 65,
  kRectangleXor = 66,
  kRectangleSub = 67,
  kRectangleXorSub = 68,
  kRectangleCachedSub = 69,
  kRectanglePlaced = 90,
  kRectangleDifference = 100,
  // Codes above this one are no command of a running session.
  kLastCode = 100,
};
}  // namespace rc_host_cmd

// ---- the application's records ----

// A file-box action the Host sent (its command 97), as event 11115 carries it to the
// application (the event owns it; the session is the event's object). The first of the six
// values is the action; for action 3 the Host names a second file, else it is empty. The
// names are the Host's wide texts, cut to 255 characters and always terminated.
struct KxFileBoxActionRecord {
  DWORD length;  // the command's own length field
  DWORD values[6];
  WCHAR fileName[256];
  WCHAR toFileName[256];
};
static_assert(sizeof(KxFileBoxActionRecord) == 1052);

// A chat message the Host sent (its command 75), as event 11108 carries it to the
// application (the event owns it; the session is the event's object): the command's bytes
// after its code, the text zero-padded to its 255 bytes.
#pragma pack(push, 1)
struct KxChatMessageRecord {
  BYTE textLength;
  BYTE style[4];
  WORD values[2];
  BYTE colours[4];  // the first is 0xFE when the Host says so (its feature list ex2 bit 11)
  DWORD sizes[2];
  char faceName[32];
  char text[255];
};
#pragma pack(pop)
static_assert(sizeof(KxChatMessageRecord) == 308);

// The screen header of the Host's command 21, as the Host sent it.
struct KxHostScreenHeader {
  WORD width = 0;
  WORD height = 0;
  DWORD imageValue = 0;
  WORD colourBits = 0;
  BYTE pixelFormat = 0;
  BYTE further = 0;
  BYTE blockWidth = 0;
  BYTE blockHeight = 0;
  WORD blockBytes = 0;
  WORD value = 0;
};

// ---- commands of one or two fields ----

// 1, 2, 6, 7, 8, 9, 11: only their size is read.
std::uint32_t ReadIgnoredCmd(const std::uint8_t* data, std::size_t length);

// 3 (the Host value), 16 (the session flags), 20 (the compress level), 25 (the graphics
// mode): the code and one byte.
std::uint32_t ReadByteCmd(const std::uint8_t* data, std::size_t length, std::uint8_t* value);

// 83, 84, 85: the code and a 32-bit value.
std::uint32_t ReadValueCmd(const std::uint8_t* data, std::size_t length, std::uint32_t* value);

// 29: the Host's pointer position.
struct PointerPositionCmd {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};
std::uint32_t ReadPointerPositionCmd(const std::uint8_t* data, std::size_t length,
                                     PointerPositionCmd* out);

// 15: a count N and N bytes.
std::uint32_t ReadHostCommand15(const std::uint8_t* data, std::size_t length,
                                std::span<const std::uint8_t>* bytes);

// 60 and 61 (drawing commands, plain or deflated), 91 (a smart-card packet): a 16-bit
// length L and L bytes.
std::uint32_t ReadSizedCmd(const std::uint8_t* data, std::size_t length,
                           std::span<const std::uint8_t>* bytes);

// The inflated stream of command 61: records of a 16-bit length n and n bytes. A length of
// 0 is the Host's reset: whatever output waits is dropped. The bytes the next record takes
// from `pending` (2 + n, or 2 for a reset), 0 when it is not whole yet.
struct DrawingRecord {
  bool reset = false;
  std::span<const std::uint8_t> bytes;
};
std::uint32_t ReadDrawingRecord(std::span<const std::uint8_t> pending, DrawingRecord* out);

// ---- the screen ----

// 21: the colour bits as the Host sent them (the handler decides what a 16-bit screen is).
std::uint32_t ReadScreenHeaderCmd(const std::uint8_t* data, std::size_t length,
                                  KxHostScreenHeader* out);

// 22: the packed colours (L, 16-bit, and L bytes). A refusal of a record shorter than the
// command's fixed part goes to `log`.
std::uint32_t ReadPaletteCmd(const std::uint8_t* data, std::size_t length,
                             std::span<const std::uint8_t>* packed, CodecLog* log = nullptr);

// 24: four bytes of the shape's own, then the packed shape (L, 16-bit, and L bytes).
struct PointerShapeCmd {
  std::array<std::uint8_t, 4> header{};
  std::span<const std::uint8_t> packed;
};
std::uint32_t ReadPointerShapeCmd(const std::uint8_t* data, std::size_t length,
                                  PointerShapeCmd* out);

// The head of a screen rectangle of code 100: its flags (0x80: a difference to the block on
// the screen), the packed length and the block's column and row. False when the record does
// not hold it; the rest of the command is the screen reader's.
struct ScreenDifferenceHead {
  std::uint8_t flags = 0;
  std::uint16_t packedLength = 0;
  std::uint8_t column = 0;
  std::uint8_t row = 0;
};
inline constexpr std::uint8_t kScreenDifferenceOnScreen = 0x80;
bool ReadScreenDifferenceHead(const std::uint8_t* data, std::size_t length,
                              ScreenDifferenceHead* out);

// ---- the text screen ----

// 4: the video mode and one byte more.
struct TextModeCmd {
  std::uint8_t mode = 0;
  std::uint8_t further = 0;
};
std::uint32_t ReadTextModeCmd(const std::uint8_t* data, std::size_t length, TextModeCmd* out);

// 5 (attributes) and 13 (characters): the grid's byte offset (two bytes a cell), then the
// runs (L, 16-bit, and L bytes).
struct TextRunsCmd {
  std::uint16_t byteOffset = 0;
  std::span<const std::uint8_t> runs;
};
std::uint32_t ReadTextRunsCmd(const std::uint8_t* data, std::size_t length, TextRunsCmd* out);

// Expands runs (a literal count n, a repeat count r, the repeat byte, n literal bytes: r
// copies of the byte, then the literals) into `out`, at most `limit` bytes. False when a
// run is cut or the expansion would pass the limit.
bool ExpandTextRuns(std::span<const std::uint8_t> runs, std::size_t limit,
                    std::vector<std::uint8_t>* out);

// Expanded characters come in groups: a count c, c characters for consecutive cells, then a
// count of cells passed over. Places them from `startCell` on in a grid of `cells` cells:
// false, and nothing placed, when a group is cut or would pass the grid's end.
struct TextCellWrite {
  std::uint32_t cell = 0;
  std::uint8_t character = 0;
  bool operator==(const TextCellWrite&) const = default;
};
bool PlaceTextCharacters(std::span<const std::uint8_t> groups, std::uint32_t startCell,
                         std::uint32_t cells, std::vector<TextCellWrite>* writes);

// ---- the Host's status, chat and file-box actions ----

// One monitor of the Host's status: four values of its place, and its id.
struct HostMonitor {
  std::array<std::uint32_t, 4> values{};
  std::uint32_t id = 0;
  bool operator==(const HostMonitor&) const = default;
};

// 74: a 32-bit length L that counts itself (the command is the code and L bytes), then the
// fixed part (flags, two values, a field not read, the Host value, an entry count, a
// request value), the entries of 40 bytes, then the optional parts in the order of their
// flags. A part is taken only when the entries are whole and the part is whole; a monitor
// list whose monitors are not whole leaves its own head read, and the next part follows it.
struct HostStatusCmd {
  std::uint32_t length = 0;
  // Shorter than the fixed part: passed over, nothing else read.
  bool fixedPart = false;
  std::uint32_t flags = 0;
  std::uint32_t valueA = 0;
  std::uint32_t valueB = 0;
  std::uint16_t hostValue = 0;
  std::uint16_t entryCount = 0;
  std::uint16_t requestValue = 0;
  // Flag 0x800.
  bool hasMonitors = false;
  std::uint32_t currentMonitorId = 0;
  std::vector<HostMonitor> monitors;
  // Flag 0x1000: a state and two texts of 128 bytes, each up to its first zero.
  bool hasUser = false;
  std::uint32_t userState = 0;
  std::string userText1;
  std::string userText2;
  // Flag 0x2000: the UAC state, and its error code when the Host sent one.
  bool hasElevation = false;
  std::uint32_t elevationState = 0;
  std::optional<std::uint32_t> elevationError;
};
namespace rc_status_flag {
enum : std::uint32_t {
  kControlOn = 0x1,
  kControlOff = 0x2,
  kControlOffered = 0x4,
  kHostValue = 0x8,
  kStateOn = 0x10,
  kStateOff = 0x20,
  kStateNotice = 0x40,
  kRequest = 0x80,
  kFeatures = 0x103,
  kMonitors = 0x800,
  kUser = 0x1000,
  kElevation = 0x2000,
};
}  // namespace rc_status_flag
std::uint32_t ReadHostStatusCmd(const std::uint8_t* data, std::size_t length, HostStatusCmd* out);

// The 1-based place of the current monitor's id in the list, 0 when it is not listed.
std::uint16_t CurrentMonitorIndex(const HostStatusCmd& status);

// 75: the text length N, the fixed fields and N text bytes; the command is 54 + N bytes. An
// empty message needs a byte behind it in the record.
inline constexpr std::uint32_t kChatMessageFixedBytes = 54;
std::uint32_t ReadChatMessageCmd(const std::uint8_t* data, std::size_t length,
                                 KxChatMessageRecord* out);

// 97: a 32-bit length L (the command is the code and L bytes), six values, the file's name
// (256 wide characters) and, for action 3, the second file's. Refusals go to `log`.
inline constexpr std::uint32_t kFileBoxActionFixedBytes = 1 + 4 + 4 + 20 + 512;
inline constexpr std::uint32_t kFileBoxActionRequestFile = 3;
std::uint32_t ReadFileBoxActionCmd(const std::uint8_t* data, std::size_t length,
                                   KxFileBoxActionRecord* out, CodecLog* log = nullptr);

// 72 without a bridge to read it: the record's size from its header (the code, 12 bytes of
// header with the data length last, the data).
std::uint32_t ReadRemoteManagementSize(const std::uint8_t* data, std::size_t length);
