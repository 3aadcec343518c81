/*
 * Turns script text into the editor's step tree and back. Loading passes each non-empty piece of a
 * line to one Loader, which parses it, checks that it stands where it may, and either keeps the
 * grammar's own form of it or adds a message; the Loader's End then reports blocks left open and
 * adds the closing count. The options of SET lines are merged into a settings record by reading
 * them a second time as a GLOBAL line. Saving builds and checks the whole text in memory before
 * the disk is touched, then replaces the old file by renaming a finished temporary one.
 */
#include "lib/qfm/qfm_script_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/qfm/qfm_cmd.h"
#include "lib/qfm/qfm_fs.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

namespace {

// Option slots for the records created here, the same number that the header asks of a caller's
// settings record.
constexpr std::size_t kSlots = 63;

struct CmdFree {
  void operator()(QfmCmd* c) const { QfmCmdFree(c); }
};
struct ParserFree {
  void operator()(QfmCmdParser* p) const { QfmCmdParserFree(p); }
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Longer texts are cut to 2047 characters. A shown line has at most 1654 bytes, so an error
  // message still fits with its prefix.
  char buffer[2048];
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

// A line as the message list shows it: everything after a LoginPassword name masked (a
// line in error says nothing certain about where the value ends), cut at a whole character
// where the editor's buffer ends.
std::string Shown(const std::string& line) {
  static const char kName[] = "loginpassword";
  std::string shown = line;
  // The name matches in any case. The first hit ends the search, since all that follows it is
  // replaced: "call LoginPassword=abc x" is shown as "call LoginPassword***".
  for (std::size_t i = 0; i + sizeof kName - 1 <= shown.size(); ++i)
    if (strncasecmp(shown.c_str() + i, kName, sizeof kName - 1) == 0) {
      shown.replace(i + sizeof kName - 1, std::string::npos, "***");
      break;
    }
  if (shown.size() > kQfmScriptLineMax) {
    // Continuation bytes of UTF-8 have the form 10xxxxxx. If a two-byte character starts at index
    // 1653, index 1654 holds its second byte, so the cut steps back to 1653 and drops the
    // character whole.
    std::size_t cut = kQfmScriptLineMax;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown.resize(cut);
  }
  return shown;
}

// The kind of a transfer-step line in a group, by its command; 0xFF for none.
std::uint8_t GroupLineKind(std::uint8_t command, const std::string& line) {
  switch (command) {
    case kQfmVerbClone: return kQfmItemClone;
    case kQfmVerbCopy: return kQfmItemCopy;
    case kQfmVerbSync: return kQfmItemSync;
    case kQfmVerbMove: return kQfmItemMove;
    case kQfmVerbDel: return kQfmItemDelete;
    case kQfmVerbLogoff: return kQfmItemLogoff;
    case kQfmVerbRestart: return kQfmItemRestart;
    case kQfmVerbPowerOff: return kQfmItemPowerOff;
    case kQfmVerbLockWorkstation: return kQfmItemLock;
    // The text decides the picture, in capitals only and with INVENTORY tested first, so a line
    // that holds both words counts as an inventory.
    case kQfmVerbUserCmd:
      if (line.find("INVENTORY") != std::string::npos) return kQfmItemInventory;
      if (line.find("SHOWMSG") != std::string::npos) return kQfmItemMessage;
      return kQfmItemUserCmd;
    default: return 0xFF;
  }
}

class Loader {
 public:
  Loader(QfmCmdParser* parser, QfmCmd* record, QfmScriptSteps* steps, QfmCmd* settings,
         QfmScriptLoadResult* result, QfmScriptSetPlacer placer, void* context)
      : parser_(parser), record_(record), steps_(steps), settings_(settings), result_(result),
        placer_(placer), context_(context) {}

  void Line(std::string line) {
    // Counted before any check, so that refused lines keep their number and the first line is 1.
    ++number_;
    last_ = line;
    if (line.size() > kQfmScriptLineMax) {
      Error(kQfmParseTooLong, line);
      return;
    }
    if (const std::uint32_t rc = QfmCmdParse(parser_, line.c_str(), record_)) {
      const QfmCmdError error = QfmCmdGetError(parser_);
      // The parser's detailed code is reported when it has one, otherwise the return code of the
      // parse.
      Error(error.code ? error.code : rc, line);
      return;
    }
    const std::uint8_t command = QfmCmdGetCommandId(*record_);
    switch (command) {
      case kQfmVerbCall:
        // Canonical comes before CloseGroup: a CALL that cannot be written back is reported and
        // leaves the current group as it was.
        if (!Canonical(&line)) return;
        CloseGroup();
        steps_->items.push_back({kQfmItemConnect, line, {}});
        inGroup_ = true;
        // While inGroup_ is set the Loader appends to the children and not to the list itself, so
        // the pointer holds until CloseGroup; a new CALL closes the old group before it appends.
        group_ = &steps_->items.back();
        return;
      case kQfmVerbCallEnd:
        CloseGroup();
        return;
      case kQfmVerbScript: inScript_ = true; return;
      case kQfmVerbScriptEnd: inScript_ = false; return;
      case kQfmVerbRun:
      case kQfmVerbWait: {
        // RUN and WAIT need an open script but no group: inside a group they become its children,
        // otherwise top-level items.
        if (!inScript_) return Error(kQfmScriptNotInScript, line);
        if (!Canonical(&line)) return;
        QfmScriptItem item{command == kQfmVerbRun ? kQfmItemRun : kQfmItemWait, line, {}};
        (inGroup_ ? group_->children : steps_->items).push_back(std::move(item));
        return;
      }
      case kQfmVerbSet:
        if (!inScript_) return Error(kQfmScriptNotInScript, line);
        if (!Canonical(&line)) return;
        if (placer_)
          placer_(context_, steps_, line);
        else
          steps_->settings.push_back(line);
        // The helper drops the first four characters of what it gets, so it is given the canonical
        // line and not the spelling of the file.
        if (settings_) QfmApplyGlobalLine(parser_, line, settings_);
        return;
      case kQfmVerbXConnect:
      case kQfmVerbXConnectEnd:
      case 25:
        // These lines are accepted without an error and leave no trace in the steps.
        return;
      default:
        break;
    }
    const std::uint8_t kind = GroupLineKind(command, line);
    if (kind != 0xFF) {
      if (!inGroup_) return Error(kQfmScriptNotInGroup, line);
      if (!Canonical(&line)) return;
      group_->children.push_back({kind, line, {}});
      return;
    }
    // No command, GLOBAL, BROWSE, INVENTORY: only a first line's comment is kept.
    if (number_ == 1) steps_->comment = record_->comment;
  }

  void End() {
    if (inScript_) Report(number_ + 1, kQfmScriptNoScriptEnd, last_);
    if (inGroup_) Report(number_ + 1, kQfmScriptNoGroupEnd, last_);
    CloseGroup();
    result_->lines = number_;
    result_->messages.push_back(Format("%s %d %s", "Completed with", static_cast<int>(result_->errors), "errors"));
  }

 private:
  // The tree holds the grammar's own form of each line it keeps.
  bool Canonical(std::string* line) {
    char buffer[kQfmScriptLineMax + 1];
    // The record still holds the line just parsed, so this must run before the next parse into it.
    const std::uint32_t rc = QfmCmdWriteLine(*record_, buffer, sizeof buffer);
    if (rc != 0) {
      // A form that does not fit the buffer is reported like a line that was too long in the file.
      Error(rc == kQfmWriteBufferSmall ? kQfmParseTooLong : rc, *line);
      return false;
    }
    *line = buffer;
    return true;
  }

  // A group without lines shows its placeholder, also one that the file never closed.
  void CloseGroup() {
    if (inGroup_ && group_->children.empty()) group_->children.push_back({kQfmItemEmpty, "", {}});
    inGroup_ = false;
  }

  void Error(std::uint32_t code, const std::string& line) { Report(number_, code, line); }

  void Report(std::uint32_t number, std::uint32_t code, const std::string& line) {
    result_->messages.push_back(Format("%s %d %s#: %" PRIX32 "h - %s", "Syntax error: line",
                                       static_cast<int>(number), "Error", code, Shown(line).c_str()));
    ++result_->errors;
  }

  QfmCmdParser* parser_;
  QfmCmd* record_;
  QfmScriptSteps* steps_;
  QfmCmd* settings_;
  QfmScriptLoadResult* result_;
  QfmScriptSetPlacer placer_;
  void* context_;
  std::uint32_t number_ = 0;
  std::string last_;
  bool inScript_ = false;
  bool inGroup_ = false;
  QfmScriptItem* group_ = nullptr;
};

bool HoldsLineBreak(const std::string& text) {
  // The length 3 is given because the set contains a zero byte, which would otherwise end the
  // literal early.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// A text that is not UTF-8 would have the whole file read back in the ANSI code page.
bool IsUtf8(const std::string& text) {
  // The empty text is accepted first, as MultiByteToWideChar returns 0 for a length of zero just
  // as it does for bytes that are not UTF-8.
  return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0) > 0;
}

std::uint32_t WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from what was done; an
    // interrupted call is repeated.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WinErrorFromErrno(errno);
    }
    // No progress without an error would repeat for ever, so it is reported as a full disk.
    if (n == 0) return ERROR_DISK_FULL;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

void QfmScriptLoadLines(QfmCmdParser* parser, const std::vector<std::string>& lines,
                        QfmScriptSteps* steps, QfmCmd* settings, QfmScriptLoadResult* result,
                        QfmScriptSetPlacer placer, void* placerContext) {
  *steps = QfmScriptSteps{};
  *result = QfmScriptLoadResult{};
  QfmCmd* created = nullptr;
  if (QfmCmdCreate(&created, kSlots) != 0) {
    result->messages.push_back("Completed with 0 errors");
    return;
  }
  std::unique_ptr<QfmCmd, CmdFree> record(created);
  // Groups are filled in place: the list must not move while one is open.
  steps->items.reserve(lines.size());
  Loader loader(parser, record.get(), steps, settings, result, placer, placerContext);
  // A CR alone ends a line too.
  for (const std::string& read : lines) {
    std::size_t from = 0;
    while (from <= read.size()) {
      // "a\r\rb" gives the two lines "a" and "b": empty pieces are skipped and not counted. When
      // no CR is left, from ends one past the size and stops the loop.
      std::size_t end = read.find('\r', from);
      if (end == std::string::npos) end = read.size();
      if (end > from) loader.Line(read.substr(from, end - from));
      from = end + 1;
    }
  }
  loader.End();
}

std::uint32_t QfmScriptLoadFile(const char* path, QfmScriptSteps* steps, QfmCmd* settings,
                                QfmScriptLoadResult* result, QfmScriptSetPlacer placer,
                                void* placerContext) {
  struct stat st {};
  // Other failures of stat are left to the reader below, which returns its own code for them.
  if (!path || (::stat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)))
    return kQfmScriptMissing;
  std::vector<std::string> lines;
  // Both steps that can fail come before QfmScriptLoadLines, the first to clear the caller's
  // steps.
  if (const std::uint32_t rc = QfmCmdReadScriptFile(path, &lines)) return rc;
  QfmCmdParser* created = nullptr;
  if (const std::uint32_t rc = QfmCmdParserCreate(&created)) return rc;
  std::unique_ptr<QfmCmdParser, ParserFree> parser(created);
  QfmScriptLoadLines(parser.get(), lines, steps, settings, result, placer, placerContext);
  return 0;
}

std::uint32_t QfmScriptText(const QfmScriptSteps& steps, std::string* text) {
  text->clear();
  std::size_t count = steps.settings.size();
  // A group counts as one item plus its children, placeholder included.
  for (const QfmScriptItem& item : steps.items) count += 1 + item.children.size();
  if (count > kQfmScriptItemMax) return kQfmScriptTooLarge;
  std::string out;
  bool broken = false;
  auto line = [&](const std::string& t) {
    // One bad text marks the whole result; the loop still runs to its end, but nothing reaches the
    // caller.
    broken = broken || HoldsLineBreak(t) || !IsUtf8(t);
    out += t;
    out += "\r\n";
  };
  broken = HoldsLineBreak(steps.comment);
  line(";" + steps.comment);
  line(";*************************");
  line("Script");
  for (const std::string& set : steps.settings) line(set);
  if (!steps.settings.empty()) line("");
  for (const QfmScriptItem& item : steps.items) {
    if (item.kind == kQfmItemConnect) {
      line("");
      line(item.text);
      // The placeholder of an empty group is written as an empty line. Loading skips that line and
      // CloseGroup puts the placeholder back.
      for (const QfmScriptItem& child : item.children) line(child.text);
      line("ConnectEnd");
    } else if (item.kind != kQfmItemGlobalSettings) {
      line(item.text);
    }
  }
  line("ScriptEnd");
  if (broken) return ERROR_INVALID_DATA;
  *text = std::move(out);
  return 0;
}

std::uint32_t QfmScriptSaveFile(const char* path, const QfmScriptSteps& steps) {
  std::string text;
  // The text is complete before a file is created, so a refused script leaves the disk alone.
  if (const std::uint32_t rc = QfmScriptText(steps, &text)) return rc;
  if (!path || !*path) return ERROR_INVALID_NAME;
  // The new file goes beside the old one, so that the rename stays on one file system.
  std::string temporary = std::string(path) + ".XXXXXX";
  // mkstemp writes the chosen name into the string, which the rename and the unlink below then
  // use.
  const int fd = ::mkstemp(temporary.data());  // mode 0600
  if (fd < 0) return WinErrorFromErrno(errno);
  std::uint32_t rc = WriteAll(fd, text);
  // The data must be on the disk before the rename, or a crash could leave the old name on an
  // incomplete file.
  if (rc == 0 && ::fsync(fd) != 0) rc = WinErrorFromErrno(errno);
  // The descriptor is closed in any case, but an earlier error keeps its code.
  if (::close(fd) != 0 && rc == 0) rc = WinErrorFromErrno(errno);
  if (rc == 0 && ::rename(temporary.c_str(), path) != 0) rc = WinErrorFromErrno(errno);
  if (rc != 0) ::unlink(temporary.c_str());
  return rc;
}

std::uint32_t QfmScriptFilePath(const std::string& name, const std::string& scriptFolder,
                                std::string* path) {
  path->clear();
  std::string expanded;
  if (const DWORD rc = QfmExpandPath(name, &expanded, 0)) return rc;
  // With the folder "/s", "night" becomes "/s/night.kxs", while "/t/night" and "C:night" get no
  // folder in front.
  if (!expanded.empty() && expanded[0] != '/' && !(expanded.size() > 1 && expanded[1] == ':') &&
      !scriptFolder.empty())
    expanded = scriptFolder + (scriptFolder.back() == '/' ? "" : "/") + expanded;
  if (expanded.size() < 4 || strcasecmp(expanded.c_str() + expanded.size() - 4, ".kxs") != 0)
    expanded += ".kxs";
  *path = std::move(expanded);
  return 0;
}

std::uint32_t QfmApplyGlobalLine(QfmCmdParser* parser, const std::string& setLine,
                                 QfmCmd* settings) {
  // The options follow the command word and its blank.
  const std::string line = "global " + (setLine.size() > 4 ? setLine.substr(4) : std::string());
  QfmCmd* created = nullptr;
  if (const std::uint32_t rc = QfmCmdCreate(&created, kSlots)) return rc;
  std::unique_ptr<QfmCmd, CmdFree> record(created);
  if (const std::uint32_t rc = QfmCmdParse(parser, line.c_str(), record.get())) {
    QfmCmdGetError(parser);
    return rc;
  }
  // Reached only after a successful parse, so a refused line leaves the settings as they were.
  return QfmCmdMerge(settings, *record);
}
