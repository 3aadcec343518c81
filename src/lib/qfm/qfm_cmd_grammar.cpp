// The fixed grammar of the transfer script language: the option table in id order and the
// commands with their option lists.

#include "lib/qfm/qfm_cmd.h"

namespace {

static_assert(kQfmOptCount == 63);

const char* const kModeWords[] = {"Phonebook", "CommProfile", "Guest"};
const char* const kRunModeWords[] = {"None", "Normal", "Minimized", "Maximized", "Hidden"};
const char* const kAtEndWords[] = {"None", "Restart"};
const char* const kCompressionWords[] = {"None", "Low", "Medium", "High"};
// The first word begins with a blank, so no line can name it; a line never selects index 0.
const char* const kCopyWords[] = {" none", "H_H", "G_G", "G_H", "H_G"};
const char* const kErrorRuleWords[] = {"None", "Exit", "NextHost", "NextFile", "1", "2", "3",
                                       "4",    "5",    "6",        "7",        "8", "9"};
const char* const kWaitModeWords[] = {"Delay",   "Until",    "Repeate",  "Repeat",
                                      "WeekDay", "MonthDay", "MonthDate"};

constexpr QfmCmdOption Text(std::uint8_t id, const char* name) {
  return {id, name, kQfmOptKindText, nullptr, 0, false, 0, 0};
}
constexpr QfmCmdOption YesNo(std::uint8_t id, const char* name) {
  return {id, name, kQfmOptKindYesNo, nullptr, 0, false, 0, 0};
}
constexpr QfmCmdOption Number(std::uint8_t id, const char* name) {
  return {id, name, kQfmOptKindNumber, nullptr, 0, false, 0, 0};
}
constexpr QfmCmdOption Ranged(std::uint8_t id, const char* name, std::uint32_t low,
                              std::uint32_t high) {
  return {id, name, kQfmOptKindNumber, nullptr, 0, true, low, high};
}
template <std::size_t N>
constexpr QfmCmdOption Word(std::uint8_t id, const char* name, const char* const (&words)[N]) {
  return {id, name, kQfmOptKindWord, words, static_cast<std::uint8_t>(N), false, 0, 0};
}

const QfmCmdOption kOptions[kQfmOptCount] = {
    Text(kQfmOptHost1, "Host1"),
    Text(kQfmOptHost2, "Host2"),
    Text(kQfmOptHost3, "Host3"),
    Word(kQfmOptMode, "Mode", kModeWords),
    Text(kQfmOptProfile, "Profile"),
    Text(kQfmOptName, "Name"),
    Text(kQfmOptGwName, "GWName"),
    Text(kQfmOptLoginName, "LoginName"),
    Text(kQfmOptLoginPassword, "LoginPassword"),
    Text(kQfmOptLoginDomain, "LoginDomain"),
    YesNo(kQfmOptLoginCredentials, "LoginCredentials"),
    YesNo(kQfmOptNoWait, "NoWait"),
    Ranged(kQfmOptRunTimeout, "Timeout", 0, 1000),
    YesNo(kQfmOptRunGuest, "Guest"),
    Text(kQfmOptProgName, "ProgName"),
    Word(kQfmOptRunMode, "RunMode", kRunModeWords),
    Word(kQfmOptAtEnd, "AtEnd", kAtEndWords),
    YesNo(kQfmOptUnloadGuest, "UnloadGuest"),
    Word(kQfmOptCompression, "Compression", kCompressionWords),
    Word(kQfmOptCopy, "Copy", kCopyWords),
    Number(kQfmOptEncryption1, "Encryption1"),
    Number(kQfmOptEncryption2, "Encryption2"),
    YesNo(kQfmOptDelta, "Delta"),
    YesNo(kQfmOptCrashRecovery, "CrashRecovery"),
    Text(kQfmOptLog, "Log"),
    YesNo(kQfmOptLogAppend, "LogAppend"),
    Text(kQfmOptLogDescription, "LogDescription"),
    Word(kQfmOptOnComError, "OnComError", kErrorRuleWords),
    Word(kQfmOptOnError, "OnError", kErrorRuleWords),
    YesNo(kQfmOptOverwriteExisting, "OverwriteExisting"),
    YesNo(kQfmOptOverwriteHidden, "OverwriteHidden"),
    YesNo(kQfmOptOverwriteReadOnly, "OverwriteReadOnly"),
    YesNo(kQfmOptOverwriteSystem, "OverwriteSystem"),
    YesNo(kQfmOptSkipExisting, "SkipExisting"),
    YesNo(kQfmOptSkipHidden, "SkipHidden"),
    YesNo(kQfmOptSkipReadOnly, "SkipReadOnly"),
    YesNo(kQfmOptSkipSystem, "SkipSystem"),
    YesNo(kQfmOptSkipReadError, "SkipReadError"),
    YesNo(kQfmOptSkipWriteError, "SkipWriteError"),
    Ranged(kQfmOptTimeout, "Timeout", 0, 1000),
    Text(kQfmOptD, "D"),
    YesNo(kQfmOptI, "I"),
    YesNo(kQfmOptE, "E"),
    YesNo(kQfmOptH, "H"),
    YesNo(kQfmOptOneWay, "OneWay"),
    Text(kQfmOptSource, "Source"),
    YesNo(kQfmOptS, "S"),
    Text(kQfmOptTarget, "Target"),
    YesNo(kQfmOptT, "T"),
    YesNo(kQfmOptU, "U"),
    YesNo(kQfmOptV, "V"),
    YesNo(kQfmOptDelay, "Delay"),
    Text(kQfmOptDate, "Date"),
    Text(kQfmOptTime, "Time"),
    Word(kQfmOptWaitMode, "Mode", kWaitModeWords),
    Text(kQfmOptDays, "Days"),
    Text(kQfmOptDir, "Dir"),
    YesNo(kQfmOptFirst, "First"),
    YesNo(kQfmOptNext, "Next"),
    YesNo(kQfmOptEnd, "End"),
    YesNo(kQfmOptDrives, "Drives"),
    YesNo(kQfmOptGuest, "Guest"),
    YesNo(kQfmOptF, "F"),
};

// Plain, positional and required entries of a command's list.
constexpr QfmCmdOptionUse O(std::uint8_t id) { return {id, 0, false}; }
constexpr QfmCmdOptionUse P(std::uint8_t id, std::uint8_t place) { return {id, place, false}; }
constexpr QfmCmdOptionUse R(std::uint8_t id, std::uint8_t place) { return {id, place, true}; }

#define QFM_COMMON_TRANSFER_OPTIONS                                                         \
  O(kQfmOptAtEnd), O(kQfmOptUnloadGuest), O(kQfmOptCopy), O(kQfmOptCompression),            \
      O(kQfmOptEncryption1), O(kQfmOptEncryption2), O(kQfmOptDelta), O(kQfmOptCrashRecovery), \
      O(kQfmOptLog), O(kQfmOptLogAppend), O(kQfmOptLogDescription), O(kQfmOptOnComError),   \
      O(kQfmOptOnError), O(kQfmOptOverwriteExisting), O(kQfmOptOverwriteHidden),            \
      O(kQfmOptOverwriteReadOnly), O(kQfmOptOverwriteSystem), O(kQfmOptSkipExisting),       \
      O(kQfmOptSkipHidden), O(kQfmOptSkipReadOnly), O(kQfmOptSkipSystem),                   \
      O(kQfmOptSkipReadError), O(kQfmOptSkipWriteError), O(kQfmOptTimeout)

const QfmCmdOptionUse kCall[] = {
    P(kQfmOptHost1, 1),       P(kQfmOptHost2, 2),         P(kQfmOptHost3, 3),
    O(kQfmOptMode),           O(kQfmOptProfile),          O(kQfmOptName),
    O(kQfmOptGwName),         O(kQfmOptLoginName),        O(kQfmOptLoginPassword),
    O(kQfmOptLoginDomain),    O(kQfmOptLoginCredentials), QFM_COMMON_TRANSFER_OPTIONS};
const QfmCmdOptionUse kClone[] = {R(kQfmOptSource, 1), R(kQfmOptTarget, 2), O(kQfmOptE),
                                  O(kQfmOptS), O(kQfmOptV), QFM_COMMON_TRANSFER_OPTIONS};
const QfmCmdOptionUse kXConnect[] = {R(kQfmOptHost1, 1)};
const QfmCmdOptionUse kCopy[] = {R(kQfmOptSource, 1), R(kQfmOptTarget, 2), O(kQfmOptD),
                                 O(kQfmOptI), O(kQfmOptE), O(kQfmOptH), O(kQfmOptS),
                                 O(kQfmOptT), O(kQfmOptU), O(kQfmOptV),
                                 QFM_COMMON_TRANSFER_OPTIONS};
const QfmCmdOptionUse kSync[] = {R(kQfmOptSource, 1), R(kQfmOptTarget, 2), O(kQfmOptD),
                                 O(kQfmOptI), O(kQfmOptE), O(kQfmOptH), O(kQfmOptOneWay),
                                 O(kQfmOptS), O(kQfmOptU), O(kQfmOptV),
                                 QFM_COMMON_TRANSFER_OPTIONS};
const QfmCmdOptionUse kGlobal[] = {
    O(kQfmOptHost1), O(kQfmOptHost2), O(kQfmOptHost3), O(kQfmOptNoWait), O(kQfmOptRunTimeout),
    O(kQfmOptRunGuest), O(kQfmOptProgName), O(kQfmOptRunMode), O(kQfmOptAtEnd),
    O(kQfmOptUnloadGuest), O(kQfmOptCompression), O(kQfmOptCopy), O(kQfmOptEncryption1),
    O(kQfmOptEncryption2), O(kQfmOptDelta), O(kQfmOptCrashRecovery), O(kQfmOptLog),
    O(kQfmOptLogAppend), O(kQfmOptLogDescription), O(kQfmOptOnComError), O(kQfmOptOnError),
    O(kQfmOptOverwriteExisting), O(kQfmOptOverwriteHidden), O(kQfmOptOverwriteReadOnly),
    O(kQfmOptOverwriteSystem), O(kQfmOptSkipExisting), O(kQfmOptSkipHidden),
    O(kQfmOptSkipReadOnly), O(kQfmOptSkipSystem), O(kQfmOptSkipReadError),
    O(kQfmOptSkipWriteError), O(kQfmOptTimeout), O(kQfmOptD), O(kQfmOptI), O(kQfmOptE),
    O(kQfmOptH), O(kQfmOptOneWay), O(kQfmOptSource), O(kQfmOptS), O(kQfmOptTarget),
    O(kQfmOptT), O(kQfmOptU), O(kQfmOptV), O(kQfmOptDelay), O(kQfmOptWaitMode),
    O(kQfmOptDate), O(kQfmOptTime), O(kQfmOptDays), O(kQfmOptDir), O(kQfmOptFirst),
    O(kQfmOptNext), O(kQfmOptEnd), O(kQfmOptDrives), O(kQfmOptGuest), O(kQfmOptF)};
static_assert(sizeof kGlobal / sizeof kGlobal[0] == 55);
const QfmCmdOptionUse kRun[] = {R(kQfmOptProgName, 1), O(kQfmOptNoWait), O(kQfmOptRunTimeout),
                                O(kQfmOptRunGuest), O(kQfmOptRunMode),
                                QFM_COMMON_TRANSFER_OPTIONS};
const QfmCmdOptionUse kSet[] = {QFM_COMMON_TRANSFER_OPTIONS};
const QfmCmdOptionUse kWait[] = {R(kQfmOptTime, 1), P(kQfmOptDate, 2), O(kQfmOptDelay),
                                 O(kQfmOptWaitMode), O(kQfmOptDays)};
const QfmCmdOptionUse kBrowse[] = {P(kQfmOptDir, 1), O(kQfmOptFirst), O(kQfmOptNext),
                                   O(kQfmOptEnd),    O(kQfmOptDrives), O(kQfmOptGuest)};
const QfmCmdOptionUse kDel[] = {R(kQfmOptSource, 1), O(kQfmOptS), O(kQfmOptH), O(kQfmOptF),
                                O(kQfmOptGuest)};
const QfmCmdOptionUse kSourceOnly[] = {R(kQfmOptSource, 1)};

#undef QFM_COMMON_TRANSFER_OPTIONS

template <std::size_t N>
constexpr QfmCmdDefinition Def(std::uint8_t id, const char* name,
                               const QfmCmdOptionUse (&options)[N]) {
  return {id, name, options, static_cast<std::uint8_t>(N)};
}
constexpr QfmCmdDefinition Bare(std::uint8_t id, const char* name) {
  return {id, name, nullptr, 0};
}

const QfmCmdDefinition kCommands[] = {
    Def(kQfmVerbCall, "CALL", kCall),
    Def(kQfmVerbCall, "CONNECT", kCall),
    Bare(kQfmVerbCallEnd, "CALLEND"),
    Bare(kQfmVerbCallEnd, "CONNECTEND"),
    Def(kQfmVerbClone, "CLONE", kClone),
    Def(kQfmVerbXConnect, "xCONNECT", kXConnect),
    Bare(kQfmVerbXConnectEnd, "xCONNECTEND"),
    Def(kQfmVerbCopy, "COPY", kCopy),
    Def(kQfmVerbMove, "MOVE", kCopy),
    Def(kQfmVerbSync, "SYNC", kSync),
    Def(kQfmVerbGlobal, "GLOBAL", kGlobal),
    Def(kQfmVerbRun, "RUN", kRun),
    Bare(kQfmVerbScript, "SCRIPT"),
    Bare(kQfmVerbScriptEnd, "SCRIPTEND"),
    Def(kQfmVerbSet, "SET", kSet),
    Def(kQfmVerbWait, "WAIT", kWait),
    Def(kQfmVerbBrowse, "BROWSE", kBrowse),
    Def(kQfmVerbDel, "DEL", kDel),
    Bare(kQfmVerbLogoff, "LOGOFF"),
    Bare(kQfmVerbRestart, "RESTART"),
    Bare(kQfmVerbPowerOff, "POWEROFF"),
    Bare(kQfmVerbLockWorkstation, "LOCKWORKSTATION"),
    Def(kQfmVerbUserCmd, "USERCMD", kSourceOnly),
    Def(kQfmVerbInventory, "INVENTORY", kSourceOnly),
};
static_assert(sizeof kCommands / sizeof kCommands[0] == 24);

bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

}  // namespace

const QfmCmdOption& QfmCmdOptionById(std::uint8_t id) { return kOptions[id]; }

const QfmCmdDefinition* QfmCmdDefinitions(std::size_t* count) {
  *count = sizeof kCommands / sizeof kCommands[0];
  return kCommands;
}

const QfmCmdDefinition* QfmCmdFindCommand(const char* name) {
  for (const QfmCmdDefinition& command : kCommands)
    if (SameName(command.name, name)) return &command;
  return nullptr;
}

const QfmCmdOption* QfmCmdFindOption(const QfmCmdDefinition& command, const char* name) {
  for (std::uint8_t i = 0; i < command.count; ++i) {
    const QfmCmdOption& option = kOptions[command.options[i].option];
    if (SameName(option.name, name)) return &option;
  }
  return nullptr;
}

const QfmCmdOptionUse* QfmCmdFindUse(const QfmCmdDefinition& command, std::uint8_t optionId) {
  for (std::uint8_t i = 0; i < command.count; ++i)
    if (command.options[i].option == optionId) return &command.options[i];
  return nullptr;
}

bool QfmCmdSameName(const char* a, const char* b) { return SameName(a, b); }
