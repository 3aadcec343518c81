#pragma once
// The transfer script language: its fixed grammar (24 commands over 63 options), the
// parser that turns one script line into a command record `QfmCmd`, the record's getters
// and setters, and the writer that turns a record back into a line.
//
// A line is a command word followed by options, positional ("COPY C:\a D:\b"), named
// ("Source=C:\a", "/Source=C:\a") or as switches ("/S"), an optional comment (";" to the end
// of the line), and "@name" to read more of the line from an include file. Texts are UTF-8
// (a script file that is not is read in the ANSI code page); lengths and columns count
// characters. Every operation returns 0 or one of the codes below; nothing throws.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Result codes.
inline constexpr std::uint32_t kQfmParseOpenQuote = 0x101;      // no closing double quote
inline constexpr std::uint32_t kQfmParseTooLong = 0x102;        // token > 259, value > 260
inline constexpr std::uint32_t kQfmParseBadChar = 0x103;        // cannot start a token
inline constexpr std::uint32_t kQfmParseNotYesNo = 0x201;
inline constexpr std::uint32_t kQfmParseNoCommand = 0x202;      // not a command, comment or nothing
inline constexpr std::uint32_t kQfmParseGrammarFull = 0x203;
inline constexpr std::uint32_t kQfmParseUnknownCommand = 0x204;
inline constexpr std::uint32_t kQfmParseNotInList = 0x205;      // word not in the option's list
inline constexpr std::uint32_t kQfmParseOutOfRange = 0x206;
inline constexpr std::uint32_t kQfmParseUnknownOption = 0x208;  // or no positional place left
inline constexpr std::uint32_t kQfmParseSyntax = 0x209;         // also: a required option missing
inline constexpr std::uint32_t kQfmParseIncludeOpen = 0x20A;
inline constexpr std::uint32_t kQfmParseIncludeRead = 0x20B;
inline constexpr std::uint32_t kQfmParseIncludeQueue = 0x20C;   // > 32 tokens, or nested > 8 deep
inline constexpr std::uint32_t kQfmParseWrongKind = 0x301;      // the option has another kind
inline constexpr std::uint32_t kQfmParseNoRoom = 0x302;         // does not fit, or a line cannot carry it
inline constexpr std::uint32_t kQfmParseNoSlot = 0x401;
inline constexpr std::uint32_t kQfmParseMissing = 0x402;        // the option is not in the record
inline constexpr std::uint32_t kQfmParseInternal = 0x10102;     // bad option kind, copy too long
inline constexpr std::uint32_t kQfmParseIncludeLine = 0x10105;
inline constexpr std::uint32_t kQfmParseNoMemory = 0x10201;
// QfmCmdWriteLine: the caller's buffer is too small for the line.
inline constexpr std::uint32_t kQfmWriteBufferSmall = 1;

// Command ids (CALL and CONNECT share one, CALLEND and CONNECTEND another).
inline constexpr std::uint8_t kQfmVerbCall = 1;
inline constexpr std::uint8_t kQfmVerbCallEnd = 3;
inline constexpr std::uint8_t kQfmVerbClone = 5;
inline constexpr std::uint8_t kQfmVerbXConnect = 6;
inline constexpr std::uint8_t kQfmVerbXConnectEnd = 7;
inline constexpr std::uint8_t kQfmVerbCopy = 8;
inline constexpr std::uint8_t kQfmVerbGlobal = 9;
inline constexpr std::uint8_t kQfmVerbRun = 10;
inline constexpr std::uint8_t kQfmVerbScript = 11;
inline constexpr std::uint8_t kQfmVerbScriptEnd = 12;
inline constexpr std::uint8_t kQfmVerbSet = 13;
inline constexpr std::uint8_t kQfmVerbSync = 14;
inline constexpr std::uint8_t kQfmVerbMove = 15;
inline constexpr std::uint8_t kQfmVerbWait = 16;
inline constexpr std::uint8_t kQfmVerbBrowse = 17;
inline constexpr std::uint8_t kQfmVerbDel = 18;
inline constexpr std::uint8_t kQfmVerbLogoff = 19;
inline constexpr std::uint8_t kQfmVerbRestart = 20;
inline constexpr std::uint8_t kQfmVerbPowerOff = 21;
inline constexpr std::uint8_t kQfmVerbLockWorkstation = 22;
inline constexpr std::uint8_t kQfmVerbUserCmd = 23;
inline constexpr std::uint8_t kQfmVerbInventory = 24;

// Option ids (the order of the grammar's option table).
enum QfmOptId : std::uint8_t {
  kQfmOptHost1 = 0, kQfmOptHost2, kQfmOptHost3, kQfmOptMode, kQfmOptProfile, kQfmOptName,
  kQfmOptGwName, kQfmOptLoginName, kQfmOptLoginPassword, kQfmOptLoginDomain,
  kQfmOptLoginCredentials, kQfmOptNoWait, kQfmOptRunTimeout, kQfmOptRunGuest, kQfmOptProgName,
  kQfmOptRunMode, kQfmOptAtEnd, kQfmOptUnloadGuest, kQfmOptCompression, kQfmOptCopy,
  kQfmOptEncryption1, kQfmOptEncryption2, kQfmOptDelta, kQfmOptCrashRecovery, kQfmOptLog,
  kQfmOptLogAppend, kQfmOptLogDescription, kQfmOptOnComError, kQfmOptOnError,
  kQfmOptOverwriteExisting, kQfmOptOverwriteHidden, kQfmOptOverwriteReadOnly,
  kQfmOptOverwriteSystem, kQfmOptSkipExisting, kQfmOptSkipHidden, kQfmOptSkipReadOnly,
  kQfmOptSkipSystem, kQfmOptSkipReadError, kQfmOptSkipWriteError, kQfmOptTimeout, kQfmOptD,
  kQfmOptI, kQfmOptE, kQfmOptH, kQfmOptOneWay, kQfmOptSource, kQfmOptS, kQfmOptTarget, kQfmOptT,
  kQfmOptU, kQfmOptV, kQfmOptDelay, kQfmOptDate, kQfmOptTime, kQfmOptWaitMode, kQfmOptDays,
  kQfmOptDir, kQfmOptFirst, kQfmOptNext, kQfmOptEnd, kQfmOptDrives, kQfmOptGuest, kQfmOptF,
  kQfmOptCount
};

// Option kinds, and the kinds of stored values.
inline constexpr std::uint8_t kQfmOptKindText = 1;
inline constexpr std::uint8_t kQfmOptKindYesNo = 2;
inline constexpr std::uint8_t kQfmOptKindNumber = 3;
inline constexpr std::uint8_t kQfmOptKindWord = 4;
inline constexpr std::uint8_t kQfmValueText = 1;
inline constexpr std::uint8_t kQfmValueNumber = 2;
inline constexpr std::uint8_t kQfmValueWord = 3;   // index into the option's word list
inline constexpr std::uint8_t kQfmValueYesNo = 4;

// One option of the grammar.
struct QfmCmdOption {
  std::uint8_t id;
  const char* name;
  std::uint8_t kind;
  const char* const* words;  // word options: the list, `wordCount` long
  std::uint8_t wordCount;
  bool ranged;  // number options: checked against [low, high]
  std::uint32_t low;
  std::uint32_t high;
};

// An option in a command's list: positional place (1 to 3, 0 for none) and whether the
// line must give it.
struct QfmCmdOptionUse {
  std::uint8_t option;
  std::uint8_t place;
  bool required;
};

struct QfmCmdDefinition {
  std::uint8_t id;
  const char* name;
  const QfmCmdOptionUse* options;
  std::uint8_t count;
};

// The fixed tables.
const QfmCmdOption& QfmCmdOptionById(std::uint8_t id);  // id < kQfmOptCount
const QfmCmdDefinition* QfmCmdDefinitions(std::size_t* count);
// Without regard to case; null when there is none. A name that a command lists twice (RUN's
// and GLOBAL's "Timeout", GLOBAL's "Guest") finds the first.
const QfmCmdDefinition* QfmCmdFindCommand(const char* name);
const QfmCmdOption* QfmCmdFindOption(const QfmCmdDefinition& command, const char* name);
// The entry of an option in a command's list (its place and whether it is required); null
// when the command does not list it.
const QfmCmdOptionUse* QfmCmdFindUse(const QfmCmdDefinition& command, std::uint8_t optionId);
// Names compared as the grammar compares them: ASCII letters without regard to case.
bool QfmCmdSameName(const char* a, const char* b);

struct QfmCmdValue {
  std::uint8_t kind = 0;
  std::uint32_t number = 0;  // a number, a word's index, or the Yes/No byte (1 Yes, 0 No)
  std::string text;          // text values

  static QfmCmdValue Text(std::string text);
  static QfmCmdValue Number(std::uint32_t number);
  static QfmCmdValue Word(std::uint32_t index);
  static QfmCmdValue YesNo(bool yes);
  bool operator==(const QfmCmdValue&) const = default;
};

struct QfmCmdSlot {
  const QfmCmdOption* option = nullptr;
  QfmCmdValue value;
};

// A parsed command. Use the functions below; the fields are open for reading.
struct QfmCmd {
  const QfmCmd* parent = nullptr;             // where the full writer looks for missing options
  const QfmCmdDefinition* command = nullptr;  // none for an empty or comment line
  std::vector<QfmCmdSlot> slots;              // the used slots, in the order they were set
  std::size_t capacity = 0;
  std::string comment;
  std::uint32_t commentColumn = 0;
};

struct QfmCmdParser;

// The parser of a script session, with its grammar (0x203 grammar table full, 0x10201 out
// of memory).
std::uint32_t QfmCmdParserCreate(QfmCmdParser** parser);
void QfmCmdParserFree(QfmCmdParser* parser);

// Parses one line into `record`, which is cleared first (its parent stays). On an error
// the parser keeps the code, the 1-based column of the token where it stopped and the
// line, masked after a LoginPassword name. Blanks may stand around the "=" of a named
// option.
std::uint32_t QfmCmdParse(QfmCmdParser* parser, const char* line, QfmCmd* record);
struct QfmCmdError {
  std::uint32_t code = 0;
  std::uint32_t column = 0;
  std::string line;
};
// The last error, which it clears.
QfmCmdError QfmCmdGetError(QfmCmdParser* parser);

// Queues the tokens of an include file, to be parsed before the rest of the line. The
// parser calls it for "@name"; at most 32 tokens wait at once.
std::uint32_t QfmCmdReadFile(QfmCmdParser* parser, const char* fileName);

// The lines of a "*.kxs" script file, for its loader: UTF-8, or converted from the ANSI
// code page when the file is not valid UTF-8 (scripts from Windows Guests); a byte-order
// mark and the line ends removed. 0x20A when it is no regular file that opens, 0x20B when
// reading fails or the file is over 16 MiB, 0x10105 when a line cannot be converted.
std::uint32_t QfmCmdReadScriptFile(const char* fileName, std::vector<std::string>* lines);

// A record with room for `slotCount` options (the script runner uses 63).
std::uint32_t QfmCmdCreate(QfmCmd** record, std::size_t slotCount);
void QfmCmdFree(QfmCmd* record);
void QfmCmdClear(QfmCmd* record);
void QfmCmdSetCommand(QfmCmd* record, const QfmCmdDefinition* command);
void QfmCmdSetParent(QfmCmd* record, const QfmCmd* parent);
void QfmCmdSetComment(QfmCmd* record, const std::string& text, std::uint32_t column);
// Replaces the value of the option with the same id, or takes the next free slot (0x401
// when none is free); 0x10102 when the value's kind is not the option's.
std::uint32_t QfmCmdSetOption(QfmCmd* record, const QfmCmdValue& value,
                              const QfmCmdOption& option);
// Sets every option of `from` into `to`.
std::uint32_t QfmCmdMerge(QfmCmd* to, const QfmCmd& from);

std::uint8_t QfmCmdGetCommandId(const QfmCmd& record);  // 0 when none
const QfmCmdSlot* QfmCmdFindSlot(const QfmCmd& record, std::uint8_t optionId);
// 0x402 when the option is not in the record, 0x301 when it has another kind, 0x302 when
// the text does not fit the buffer (size counts the terminator).
std::uint32_t QfmCmdGetBool(const QfmCmd& record, std::uint8_t optionId, std::uint8_t* out);
// A number option's number, or a word option's word index.
std::uint32_t QfmCmdGetNumber(const QfmCmd& record, std::uint8_t optionId, std::uint32_t* out);
std::uint32_t QfmCmdGetString(const QfmCmd& record, std::uint8_t optionId, std::size_t size,
                              char* buffer);
std::uint32_t QfmCmdGetComment(const QfmCmd& record, std::size_t size, char* buffer);

// Writes the record as a line, in the short form (the options the record holds, Yes/No as
// switches) or the full form (every option of the command, those missing taken from the
// parent; 0x402 when in neither). What no line could carry so that it reads back the same
// is refused: a double quote or a line end in a text (0x302), a text over 255 characters
// (0x302), a number outside its range (0x206), an option the command does not list or
// lists under an earlier option's name (0x208), a required option missing (0x209). 1 when
// the buffer is too small.
std::uint32_t QfmCmdWriteLine(const QfmCmd& record, bool fullForm, char* buffer,
                              std::size_t size);
std::uint32_t QfmCmdWriteLine(const QfmCmd& record, char* buffer, std::size_t size);
