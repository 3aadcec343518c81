#pragma once
// The file manager's options: one record for the process, shared by the engine, the file
// manager window with its option pages and the control's options object. The engine's
// start sets it to its defaults (QfmSetOptionDefaults with page 0); until then it is zero.
//
// Flags are one byte each, 0 or 1. The record is packed: its byte order is the one the
// option pages and the window read.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct QfmOptions {
  // Page 4410 (transfer), by index: see kQfmTransfer*.
  std::uint8_t transfer[9];
  // Page 4425 (confirmation): non-empty folders, files, read-only files, hidden files,
  // system files, drag and drop.
  std::uint8_t confirmation[6];
  // Page 4440 (layout): show toolbar, show status bar, hotkey layout (1 the file
  // manager's own, 0 the system's), icons (1 local associated and Host "exe" icons,
  // 2 local associated icons, 3 default icons).
  std::uint8_t layout[4];
  // Page 4465 (logging): low byte "generate log file", high byte "append to log file".
  std::uint16_t logMode;
  char logFileName[260];  // terminated, local code page
  // The second layout group: how the panes sort and show their rows.
  std::uint8_t sortColumnLocal;
  std::uint8_t sortColumnRemote;
  std::int8_t sortDirectionLocal;  // 1 ascending, -1 descending
  std::int8_t sortDirectionRemote;
  std::uint8_t autoArrangeLocal;
  std::uint8_t autoArrangeRemote;
  std::uint8_t viewMode;
  // Set when the window is not to hand its last paths back at its end.
  std::uint8_t noSaveSessionPaths;
  // The window's placement: two pairs of 16-bit numbers.
  std::uint16_t placement[4];
};
#pragma pack(pop)
static_assert(sizeof(QfmOptions) == 297);
static_assert(offsetof(QfmOptions, logFileName) == 21);
static_assert(offsetof(QfmOptions, noSaveSessionPaths) == 288);

// Indices into QfmOptions::transfer.
enum : std::size_t {
  kQfmTransferOnlyIfExists = 0,
  kQfmTransferOneWay = 1,
  kQfmTransferIncludeSubfolders = 2,
  kQfmTransferFourth = 3,  // no control of its own; reading the page stores 0
  kQfmTransferFifth = 4,   // left alone by the pages and by the defaults
  kQfmTransferDelta = 5,
  kQfmTransferCrashRecovery = 6,
  kQfmTransferCloseWhenFinished = 7,
  kQfmTransferEndSessionWhenFinished = 8,
};
// Indices into QfmOptions::layout.
enum : std::size_t {
  kQfmLayoutToolbar = 0,
  kQfmLayoutStatusBar = 1,
  kQfmLayoutHotkeys = 2,
  kQfmLayoutIcons = 3,
};

// Option pages; 0 names all of them.
inline constexpr std::uint32_t kQfmOptionPageAll = 0;
inline constexpr std::uint32_t kQfmOptionPageTransfer = 4410;
inline constexpr std::uint32_t kQfmOptionPageConfirmation = 4425;
inline constexpr std::uint32_t kQfmOptionPageLayout = 4440;
inline constexpr std::uint32_t kQfmOptionPageLogging = 4465;

// Resets one page's options to their defaults, or with page 0 every page and the window
// placement. Other page numbers change nothing.
void QfmSetOptionDefaults(QfmOptions* options, std::uint32_t page);

// The process's record.
QfmOptions& QfmProcessOptions();
