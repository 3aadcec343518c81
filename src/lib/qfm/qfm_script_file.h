#pragma once
// The script editor's "*.kxs" files: the step list that the editor's tree shows, read from
// a file and written to one. Lines are the script language's (qfm_cmd.h): a file is read as
// UTF-8, or in the ANSI code page when it is not valid UTF-8, and written as UTF-8 with
// CR LF line ends. Script files hold login passwords, so they are created readable by their
// owner alone.
//
// Layout written: ";" and the comment, a line of 25 asterisks after a ";", "Script", the
// SET lines, an empty line, then each connection group (an empty line, its CONNECT line,
// its lines, "ConnectEnd") or top-level RUN or WAIT line in order, and "ScriptEnd".

#include <cstdint>
#include <string>
#include <vector>

struct QfmCmd;
struct QfmCmdParser;

// The kinds of the editor's tree items (their picture numbers).
enum QfmScriptItemKind : std::uint8_t {
  kQfmItemCopy = 0, kQfmItemClone = 1, kQfmItemSync = 2, kQfmItemMove = 3,
  kQfmItemConnect = 8, kQfmItemGlobalSettings = 9, kQfmItemRoot = 10, kQfmItemSet = 11,
  kQfmItemWait = 12, kQfmItemRun = 13, kQfmItemEmpty = 14, kQfmItemDelete = 15,
  kQfmItemLogoff = 16, kQfmItemRestart = 17, kQfmItemPowerOff = 18, kQfmItemLock = 19,
  kQfmItemUserCmd = 20, kQfmItemInventory = 21, kQfmItemMessage = 22,
};

struct QfmScriptItem {
  std::uint8_t kind = kQfmItemEmpty;
  std::string text;                     // the line as the tree shows it
  std::vector<QfmScriptItem> children;  // a connection group's lines
  bool operator==(const QfmScriptItem&) const = default;
};

// The step list of one script, as the editor's tree holds it below its root.
struct QfmScriptSteps {
  std::string comment;                // the editor's comment field
  std::vector<std::string> settings;  // the SET lines below "Global Settings", in order
  std::vector<QfmScriptItem> items;   // the further children of the root, in order
  bool operator==(const QfmScriptSteps&) const = default;
};

// Longest line the editor holds (its line buffer is one byte more, for the terminator).
inline constexpr std::size_t kQfmScriptLineMax = 1654;
// Most items a script may have (SET lines, groups and their lines): a larger one is
// refused, never saved in part.
inline constexpr std::size_t kQfmScriptItemMax = 5000;

// Windows' ERROR_FILE_TOO_LARGE: a script of more items than the bound.
inline constexpr std::uint32_t kQfmScriptTooLarge = 223;

// The load errors of lines out of place.
inline constexpr std::uint32_t kQfmScriptNotInScript = 0x300;
inline constexpr std::uint32_t kQfmScriptNoScriptEnd = 0x301;
inline constexpr std::uint32_t kQfmScriptNotInGroup = 0x302;
inline constexpr std::uint32_t kQfmScriptNoGroupEnd = 0x303;

// Where a SET line goes among the settings: the editor keeps one line per setting kind and
// fills it in; without a placer, lines are appended in file order.
using QfmScriptSetPlacer = void (*)(void* context, QfmScriptSteps* steps, const std::string& line);

struct QfmScriptLoadResult {
  // Non-empty lines read (the number that the end-of-file errors report is one more).
  std::uint32_t lines = 0;
  std::uint32_t errors = 0;
  // The message list after the load: one line per error, then "Completed with N errors".
  std::vector<std::string> messages;
};

// The loaded file's results.
inline constexpr std::uint32_t kQfmScriptMissing = 1;  // no such file: a new script may start

// Reads `path` into `steps` (replaced), merging the options of its SET lines into
// `settings` (may be null; needs room for the options, 63 slots). Lines the grammar refuses,
// lines over kQfmScriptLineMax bytes and lines out of place are reported and left out.
// Returns 0 when the file was read (whatever errors it held), kQfmScriptMissing when there is
// no such file, or the reader's code (qfm_cmd.h: 0x20A not a regular file that opens, 0x20B
// unreadable or too large, 0x10105, 0x10201); on any of these `steps` is not changed.
std::uint32_t QfmScriptLoadFile(const char* path, QfmScriptSteps* steps, QfmCmd* settings,
                                QfmScriptLoadResult* result,
                                QfmScriptSetPlacer placer = nullptr, void* placerContext = nullptr);

// The same over lines already read (line ends removed), with the parser of the editor.
void QfmScriptLoadLines(QfmCmdParser* parser, const std::vector<std::string>& lines,
                        QfmScriptSteps* steps, QfmCmd* settings, QfmScriptLoadResult* result,
                        QfmScriptSetPlacer placer = nullptr, void* placerContext = nullptr);

// The file's text, as QfmScriptSaveFile writes it. Returns 0, ERROR_INVALID_DATA (13) when
// a text holds a line end or a zero byte (it would change the file's lines) or is not
// UTF-8 (the file would be read back in the ANSI code page), or
// kQfmScriptTooLarge for more than kQfmScriptItemMax items.
std::uint32_t QfmScriptText(const QfmScriptSteps& steps, std::string* text);

// Writes the script to `path`: a new file (mode 0600) beside it, each write checked and
// flushed to the disk, then renamed over the old one. Returns 0, the refusal of
// QfmScriptText, or the system's error code (Windows numbering); on any failure the old
// file stays as it was and no new file is left.
std::uint32_t QfmScriptSaveFile(const char* path, const QfmScriptSteps& steps);

// The file a name in the editor's file field stands for: "%NAME%" references expanded,
// the script folder put in front of a relative name (not of one that starts with "/" or a
// drive letter and ":"; with an empty folder a relative name stays relative to the current
// folder) and ".kxs" appended unless the name ends with it in any case. 0, or
// ERROR_INVALID_PARAMETER (87) when the expansion does not fit the engine's path buffer.
std::uint32_t QfmScriptFilePath(const std::string& name, const std::string& scriptFolder,
                                std::string* path);

// A SET line's options merged into the editor's settings: the line after its command word,
// read as a GLOBAL line. 0 or the grammar's code.
std::uint32_t QfmApplyGlobalLine(QfmCmdParser* parser, const std::string& setLine,
                                 QfmCmd* settings);
