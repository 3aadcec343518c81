// The script line parser, the command record and the line writer.

#include "lib/qfm/qfm_cmd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_paths.h"
#include "platform/sys/codepage.h"

namespace {

// Token kinds.
constexpr std::uint8_t kTokInclude = 1;
constexpr std::uint8_t kTokList = 2;
constexpr std::uint8_t kTokComment = 3;
constexpr std::uint8_t kTokEnd = 4;
constexpr std::uint8_t kTokEquals = 5;
constexpr std::uint8_t kTokText = 6;
constexpr std::uint8_t kTokWord = 7;
constexpr std::uint8_t kTokNumber = 8;
constexpr std::uint8_t kTokSwitch = 9;
constexpr std::uint8_t kTokBlank = 10;
constexpr std::uint8_t kTokQuoted = 11;

constexpr std::size_t kTokenMax = 259;
constexpr std::size_t kJoinedMax = 260;
constexpr std::size_t kIncludeLineMax = 511;
constexpr std::size_t kQueueMax = 32;
// An include that includes itself, directly or through others, would never end.
constexpr std::uint8_t kIncludeDepthMax = 8;
// Every line of an include file queues at least one token, so the queue is full long before
// this much of a file is read; what lies beyond is never reached.
constexpr std::size_t kIncludeReadMax = 256 * 1024;
// A script file larger than this is no script.
constexpr std::size_t kScriptReadMax = 16 * 1024 * 1024;
// The longest value text the writer puts into a line.
constexpr std::size_t kWrittenValueMax = 255;
constexpr std::size_t kGrammarCapacity = 32;

struct Token {
  std::uint8_t kind = kTokEnd;
  std::uint8_t depth = 0;  // 0: the line itself; n: an include file n deep
  std::uint32_t column = 1;
  std::string text;
};

bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsPrintable(unsigned char c) { return c > 0x20 && c < 0x7F; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(unsigned char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool EndsRun(unsigned char c) {
  return IsBlank(c) || c == '"' || c == ',' || c == '/' || c == ';' || c == '=' || c == '@';
}
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Characters of a UTF-8 text (bytes that are not continuation bytes).
std::size_t Characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += IsContinuation(c) ? 0 : 1;
  return n;
}

// Splits one token off `text` from `at`, whose column is `column`; both move past it.
std::uint32_t Scan(std::string_view text, std::size_t* at, std::uint32_t* column, Token* out) {
  out->column = *column;
  out->text.clear();
  std::size_t i = *at;
  const std::size_t n = text.size();
  auto finish = [&](std::uint8_t kind, std::size_t end) {
    out->kind = kind;
    *column += static_cast<std::uint32_t>(Characters(text.substr(*at, end - *at)));
    *at = end;
    return 0u;
  };
  if (i >= n) return finish(kTokEnd, n);
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (IsBlank(c)) {
    while (i < n && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
    return finish(kTokBlank, i);
  }
  switch (c) {
    case '@': return finish(kTokInclude, i + 1);
    case ',': return finish(kTokList, i + 1);
    case '=': return finish(kTokEquals, i + 1);
    case '/':
    case '-':
      out->text.assign(1, static_cast<char>(c));
      return finish(kTokSwitch, i + 1);
    case ';':
      out->text.assign(text.substr(i + 1));
      if (Characters(out->text) > kTokenMax) return kQfmParseTooLong;
      return finish(kTokComment, n);
    case '"': {
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return kQfmParseOpenQuote;
      out->text.assign(text.substr(i + 1, close - i - 1));
      if (Characters(out->text) > kTokenMax) return kQfmParseTooLong;
      return finish(kTokQuoted, close + 1);
    }
    default: break;
  }
  if (!IsPrintable(c)) return kQfmParseBadChar;
  std::uint8_t kind = kTokWord;
  if (IsDigit(c)) {
    kind = kTokNumber;
    while (i < n && IsDigit(static_cast<unsigned char>(text[i]))) ++i;
  } else {
    while (i < n && !EndsRun(static_cast<unsigned char>(text[i]))) {
      if (!IsWordChar(static_cast<unsigned char>(text[i]))) kind = kTokText;
      ++i;
    }
  }
  out->text.assign(text.substr(*at, i - *at));
  if (Characters(out->text) > kTokenMax) return kQfmParseTooLong;
  return finish(kind, i);
}

// A value as read from the line: the text of its tokens and the kind of the first.
struct Value {
  std::uint8_t kind = 0;
  std::uint32_t column = 0;
  std::string text;
};

// A line for traces and error texts: everything after a LoginPassword name (and its "=")
// is masked, since a line that failed says nothing certain about where the value ends.
std::string MaskPasswords(std::string line) {
  static const char kName[] = "LoginPassword";
  const std::size_t nameLength = sizeof kName - 1;
  for (std::size_t i = 0; i + nameLength <= line.size(); ++i) {
    if (!QfmCmdSameName(line.substr(i, nameLength).c_str(), kName)) continue;
    std::size_t at = i + nameLength;
    while (at < line.size() && IsBlank(static_cast<unsigned char>(line[at]))) ++at;
    if (at < line.size() && line[at] == '=') ++at;
    if (at < line.size()) line.replace(at, std::string::npos, "***");
    break;
  }
  return line;
}

}  // namespace

struct QfmCmdParser {
  const QfmCmdDefinition* commands[kGrammarCapacity] = {};
  std::size_t commandCount = 0;

  // The scanner: the line and where its next token starts.
  std::string line;
  std::size_t at = 0;
  std::uint32_t column = 1;
  // Tokens of include files, taken before the scanner's; and one token looked at ahead.
  std::deque<Token> queue;
  Token ahead;
  bool hasAhead = false;

  QfmCmdError error;
};

namespace {

std::uint32_t ReadFileAt(QfmCmdParser* p, const char* fileName, std::uint8_t depth);

// The next token (queued ones first). A scanner error is returned with the column where the
// token would have started.
std::uint32_t Next(QfmCmdParser* p, Token* out, std::uint32_t* errorColumn) {
  if (p->hasAhead) {
    *out = std::move(p->ahead);
    p->hasAhead = false;
    return 0;
  }
  if (!p->queue.empty()) {
    *out = std::move(p->queue.front());
    p->queue.pop_front();
    return 0;
  }
  const std::uint32_t rc = Scan(p->line, &p->at, &p->column, out);
  out->depth = 0;
  if (rc != 0) *errorColumn = p->column;
  return rc;
}

std::uint32_t Peek(QfmCmdParser* p, const Token** out, std::uint32_t* errorColumn) {
  if (!p->hasAhead) {
    const std::uint32_t rc = Next(p, &p->ahead, errorColumn);
    if (rc != 0) return rc;
    p->hasAhead = true;
  }
  *out = &p->ahead;
  return 0;
}

std::uint32_t SkipBlanks(QfmCmdParser* p, std::uint32_t* errorColumn) {
  for (;;) {
    const Token* t = nullptr;
    if (std::uint32_t rc = Peek(p, &t, errorColumn)) return rc;
    if (t->kind != kTokBlank) return 0;
    p->hasAhead = false;
  }
}

bool Joins(std::uint8_t kind) {
  return kind == kTokText || kind == kTokWord || kind == kTokNumber || kind == kTokSwitch ||
         kind == kTokQuoted;
}

// Reads a value that starts with `first`: a quoted token as it stands, or a text, word or
// number token with the tokens that follow it directly.
std::uint32_t ReadValue(QfmCmdParser* p, const Token& first, Value* value,
                        std::uint32_t* errorColumn) {
  value->kind = first.kind;
  value->column = first.column;
  value->text = first.text;
  if (first.kind == kTokQuoted) return 0;
  if (first.kind != kTokText && first.kind != kTokWord && first.kind != kTokNumber) {
    *errorColumn = first.column;
    return kQfmParseSyntax;
  }
  for (;;) {
    const Token* t = nullptr;
    if (std::uint32_t rc = Peek(p, &t, errorColumn)) return rc;
    if (!Joins(t->kind)) break;
    value->text += t->text;
    p->hasAhead = false;
    if (Characters(value->text) > kJoinedMax) {
      *errorColumn = first.column;
      return kQfmParseTooLong;
    }
  }
  return 0;
}

// A number value: decimal; a value that is not all digits reads as 2147483647.
std::uint32_t ReadNumber(const std::string& text, std::uint32_t* out) {
  std::uint64_t n = 0;
  for (unsigned char c : text) {
    if (!IsDigit(c)) {
      *out = 2147483647u;
      return 0;
    }
    n = n * 10 + (c - '0');
    if (n > 0xFFFFFFFFu) return kQfmParseOutOfRange;
  }
  *out = static_cast<std::uint32_t>(n);
  return 0;
}

// Converts a value (none: a switch without one) by the option's kind and stores it.
std::uint32_t StoreValue(QfmCmd* record, const QfmCmdOption& option, const Value* value,
                         std::uint32_t nameColumn, std::uint32_t* errorColumn) {
  *errorColumn = value ? value->column : nameColumn;
  QfmCmdValue stored;
  switch (option.kind) {
    case kQfmOptKindText:
      stored = QfmCmdValue::Text(value ? value->text : std::string());
      break;
    case kQfmOptKindYesNo:
      if (!value) {
        stored = QfmCmdValue::YesNo(true);
        break;
      }
      if (value->kind != kTokWord && value->kind != kTokQuoted) return kQfmParseSyntax;
      if (QfmCmdSameName(value->text.c_str(), "Yes"))
        stored = QfmCmdValue::YesNo(true);
      else if (QfmCmdSameName(value->text.c_str(), "No"))
        stored = QfmCmdValue::YesNo(false);
      else
        return kQfmParseNotYesNo;
      break;
    case kQfmOptKindNumber: {
      if (!value || value->kind != kTokNumber) return kQfmParseSyntax;
      std::uint32_t n = 0;
      if (std::uint32_t rc = ReadNumber(value->text, &n)) return rc;
      if (option.ranged && (n < option.low || n > option.high)) return kQfmParseOutOfRange;
      stored = QfmCmdValue::Number(n);
      break;
    }
    case kQfmOptKindWord: {
      if (!value || (value->kind != kTokWord && value->kind != kTokNumber))
        return kQfmParseSyntax;
      std::uint32_t index = option.wordCount;
      for (std::uint32_t i = 0; i < option.wordCount; ++i)
        if (QfmCmdSameName(option.words[i], value->text.c_str())) {
          index = i;
          break;
        }
      if (index == option.wordCount) return kQfmParseNotInList;
      stored = QfmCmdValue::Word(index);
      break;
    }
    default:
      return kQfmParseInternal;
  }
  return QfmCmdSetOption(record, stored, option);
}

const QfmCmdDefinition* FindInGrammar(const QfmCmdParser* p, const std::string& name) {
  for (std::size_t i = 0; i < p->commandCount; ++i)
    if (QfmCmdSameName(p->commands[i]->name, name.c_str())) return p->commands[i];
  return nullptr;
}

std::uint32_t ParseTokens(QfmCmdParser* p, QfmCmd* record, std::uint32_t* errorColumn) {
  Token t;
  do {
    if (std::uint32_t rc = Next(p, &t, errorColumn)) return rc;
  } while (t.kind == kTokBlank);

  if (t.kind != kTokWord) {
    if (t.kind == kTokComment) {
      record->comment = t.text;
      record->commentColumn = 1;
      if (std::uint32_t rc = Next(p, &t, errorColumn)) return rc;
    }
    if (t.kind != kTokEnd) {
      *errorColumn = t.column;
      return kQfmParseNoCommand;
    }
    return 0;
  }
  const QfmCmdDefinition* command = FindInGrammar(p, t.text);
  if (!command) {
    *errorColumn = t.column;
    return kQfmParseUnknownCommand;
  }
  std::uint8_t nextPlace = 1;

  for (;;) {
    if (std::uint32_t rc = Next(p, &t, errorColumn)) return rc;
    switch (t.kind) {
      case kTokEnd: {
        for (std::uint8_t i = 0; i < command->count; ++i) {
          const QfmCmdOptionUse& use = command->options[i];
          if (use.required && !QfmCmdFindSlot(*record, use.option)) {
            *errorColumn = t.column;
            return kQfmParseSyntax;
          }
        }
        record->command = command;
        return 0;
      }
      case kTokBlank:
        continue;
      case kTokInclude: {
        Token first;
        if (std::uint32_t rc = Next(p, &first, errorColumn)) return rc;
        Value name;
        if (std::uint32_t rc = ReadValue(p, first, &name, errorColumn)) return rc;
        if (std::uint32_t rc = ReadFileAt(p, name.text.c_str(), static_cast<std::uint8_t>(t.depth + 1))) {
          *errorColumn = t.column;
          return rc;
        }
        continue;
      }
      case kTokComment:
        record->comment = t.text;
        record->commentColumn = t.column;
        continue;
      case kTokList:
      case kTokEquals:
        *errorColumn = t.column;
        return kQfmParseSyntax;
      default:
        break;
    }

    // A switch and its name, or a value.
    bool isSwitch = false;
    Value first;
    if (t.kind == kTokSwitch) {
      Token name;
      if (std::uint32_t rc = Next(p, &name, errorColumn)) return rc;
      if (name.kind != kTokWord) {
        *errorColumn = name.column;
        return kQfmParseSyntax;
      }
      isSwitch = true;
      first.kind = name.kind;
      first.column = name.column;
      first.text = std::move(name.text);
    } else if (std::uint32_t rc = ReadValue(p, t, &first, errorColumn)) {
      return rc;
    }

    const Token* after = nullptr;
    if (std::uint32_t rc = Peek(p, &after, errorColumn)) return rc;
    bool commaFollows = after->kind == kTokList;
    if (after->kind == kTokBlank) {
      if (std::uint32_t rc = SkipBlanks(p, errorColumn)) return rc;
      if (std::uint32_t rc = Peek(p, &after, errorColumn)) return rc;
    }
    if (after->kind == kTokEquals) {
      // Named: the name stood before "=" (with or without a switch), the value follows.
      p->hasAhead = false;
      if (std::uint32_t rc = SkipBlanks(p, errorColumn)) return rc;
      Token valueStart;
      if (std::uint32_t rc = Next(p, &valueStart, errorColumn)) return rc;
      Value value;
      if (std::uint32_t rc = ReadValue(p, valueStart, &value, errorColumn)) return rc;
      const QfmCmdOption* option = QfmCmdFindOption(*command, first.text.c_str());
      if (!option) {
        *errorColumn = first.column;
        return kQfmParseUnknownOption;
      }
      if (std::uint32_t rc = StoreValue(record, *option, &value, first.column, errorColumn))
        return rc;
      continue;
    }
    if (isSwitch) {
      const QfmCmdOption* option = QfmCmdFindOption(*command, first.text.c_str());
      if (!option) {
        *errorColumn = first.column;
        return kQfmParseUnknownOption;
      }
      if (std::uint32_t rc = StoreValue(record, *option, nullptr, first.column, errorColumn))
        return rc;
      continue;
    }
    // Positional: the option with the next place; a "," directly after it is skipped.
    const QfmCmdOption* option = nullptr;
    for (std::uint8_t i = 0; i < command->count; ++i)
      if (command->options[i].place == nextPlace) {
        option = &QfmCmdOptionById(command->options[i].option);
        break;
      }
    if (!option) {
      *errorColumn = first.column;
      return kQfmParseUnknownOption;
    }
    ++nextPlace;
    if (std::uint32_t rc = StoreValue(record, *option, &first, first.column, errorColumn))
      return rc;
    if (commaFollows) {
      p->hasAhead = false;
      if (std::uint32_t rc = SkipBlanks(p, errorColumn)) return rc;
    }
  }
}

// The local path of an include file's name: a name in the drive form ("C:\x.kxs", as
// scripts written on Windows Guests carry them) through the drive map, others as they stand.
std::string IncludePath(const char* fileName) {
  const std::string_view name(fileName);
  if (name.size() >= 2 && name[1] == ':') {
    std::string local;
    if (QfmPathToLocal(QfmLocalDrives(), name, &local) == 0) return local;
  }
  return std::string(name);
}

bool IsUtf8(std::string_view text) {
  if (text.empty()) return true;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                             static_cast<int>(text.size()), nullptr, 0) > 0;
}

// The byte length of the first `characters` characters of a UTF-8 text.
std::size_t PrefixBytes(std::string_view text, std::size_t characters) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!IsContinuation(static_cast<unsigned char>(text[i]))) {
      if (characters == 0) break;
      --characters;
    }
    ++i;
  }
  return i;
}

// The lines of a script file as UTF-8, their line ends removed; at most `maxBytes` are read
// (`cut` then says so, and the part of a line after the last line end read is dropped).
std::uint32_t ReadLines(const char* fileName, std::size_t maxBytes,
                        std::vector<std::string>* lines, bool* cut) {
  lines->clear();
  *cut = false;
  // Only a regular file: a pipe or a device would hold the parser, or never end.
  const int fd = open(IncludePath(fileName).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kQfmParseIncludeOpen;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kQfmParseIncludeOpen;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (!file) {
    close(fd);
    return kQfmParseIncludeOpen;
  }
  std::string content;
  {
    char chunk[4096];
    for (;;) {
      const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
      content.append(chunk, got);
      if (content.size() > maxBytes) {
        *cut = true;
        break;
      }
      if (got < sizeof chunk) break;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return kQfmParseIncludeRead;
  }
  if (*cut) {
    const std::size_t lastEnd = content.rfind('\n');
    if (lastEnd != std::string::npos) content.erase(lastEnd);
  }
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
  // Scripts written on Windows Guests are in their ANSI code page.
  const bool ansi = !IsUtf8(content);
  std::size_t from = 0;
  while (from < content.size()) {
    std::size_t end = content.find('\n', from);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A NUL ends the line's text, as it ends a C line.
    if (const std::size_t nul = line.find('\0'); nul != std::string::npos) line.erase(nul);
    if (ansi && !line.empty()) {
      std::string converted = QfmNameFromHost(line);
      if (converted.empty()) return kQfmParseIncludeLine;
      line = std::move(converted);
    }
    lines->push_back(std::move(line));
  }
  return 0;
}

std::uint32_t ReadFileAt(QfmCmdParser* p, const char* fileName, std::uint8_t depth) {
  if (depth > kIncludeDepthMax) return kQfmParseIncludeQueue;
  std::vector<std::string> physicalLines;
  bool cut = false;
  // What a cut leaves out is never reached (see kIncludeReadMax).
  if (std::uint32_t rc = ReadLines(fileName, kIncludeReadMax, &physicalLines, &cut)) return rc;

  std::vector<Token> tokens;
  auto add = [&](Token&& token) {
    token.depth = depth;
    tokens.push_back(std::move(token));
    return p->queue.size() + tokens.size() <= kQueueMax;
  };
  for (const std::string& physical : physicalLines) {
    // Lines of up to 511 characters: a longer one reads as several.
    std::string_view rest(physical);
    do {
      const std::size_t bytes = PrefixBytes(rest, kIncludeLineMax);
      const std::string_view line = rest.substr(0, bytes);
      rest.remove_prefix(bytes);
      std::size_t at = 0;
      std::uint32_t column = 1;
      for (;;) {
        Token token;
        if (std::uint32_t rc = Scan(line, &at, &column, &token)) return rc;
        if (token.kind == kTokEnd) break;
        if (!add(std::move(token))) return kQfmParseIncludeQueue;
      }
      Token blank;
      blank.kind = kTokBlank;
      blank.column = column;
      if (!add(std::move(blank))) return kQfmParseIncludeQueue;
    } while (!rest.empty());
  }
  // In place of the "@" and its name: before the token looked at ahead and the rest.
  if (p->hasAhead) {
    p->queue.push_front(std::move(p->ahead));
    p->hasAhead = false;
  }
  p->queue.insert(p->queue.begin(), std::make_move_iterator(tokens.begin()),
                  std::make_move_iterator(tokens.end()));
  return 0;
}

// Whether a text read without quotes would come back as one value, the text itself: its
// tokens must start with a text, word or number and join (a number run ends at a non-digit,
// and what follows must start a token of its own).
bool ReadsBackBare(const std::string& text) {
  std::size_t at = 0;
  std::uint32_t column = 1;
  bool first = true;
  for (;;) {
    Token t;
    if (Scan(text, &at, &column, &t) != 0) return false;
    if (t.kind == kTokEnd) return !first;
    if (first ? (t.kind != kTokText && t.kind != kTokWord && t.kind != kTokNumber)
              : (!Joins(t.kind) || t.kind == kTokQuoted))
      return false;
    first = false;
  }
}

bool Quotable(const std::string& text) {
  if (text.empty() || Characters(text) >= 256) return true;
  for (unsigned char c : text)
    if (IsBlank(c) || c == '/' || c == '@' || c == ',' || c == ';' || c == '=') return true;
  return !ReadsBackBare(text);
}

// Copies a text with its terminator into the caller's buffer, or empties it and says so.
std::uint32_t CopyOut(const std::string& text, std::size_t size, char* buffer,
                      std::uint32_t tooSmall) {
  if (!buffer || text.size() + 1 > size) {
    if (buffer && size) buffer[0] = 0;
    return tooSmall;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return 0;
}

class LineOut {
 public:
  LineOut(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}
  void Add(std::string_view text) { line_.append(text); }
  std::size_t Length() const { return Characters(line_); }
  std::uint32_t Finish() { return CopyOut(line_, size_, buffer_, kQfmWriteBufferSmall); }

 private:
  char* buffer_;
  std::size_t size_;
  std::string line_;
};

// The text of a value as a line carries it, or the reason it cannot carry it.
std::uint32_t ValueText(const QfmCmdOption& option, const QfmCmdValue& value, std::string* out) {
  switch (option.kind) {
    case kQfmOptKindText:
      if (value.kind != kQfmValueText) return kQfmParseInternal;
      // No escapes: a quote or a line end in it would make a line that reads back otherwise.
      if (value.text.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string::npos)
        return kQfmParseNoRoom;
      if (Characters(value.text) > kWrittenValueMax) return kQfmParseNoRoom;
      *out = Quotable(value.text) ? "\"" + value.text + "\"" : value.text;
      return 0;
    case kQfmOptKindYesNo:
      if (value.kind != kQfmValueYesNo) return kQfmParseInternal;
      *out = value.number ? "Yes" : "No";
      return 0;
    case kQfmOptKindNumber:
      if (value.kind != kQfmValueNumber) return kQfmParseInternal;
      if (option.ranged && (value.number < option.low || value.number > option.high))
        return kQfmParseOutOfRange;
      *out = std::to_string(value.number);
      return 0;
    case kQfmOptKindWord: {
      if (value.kind != kQfmValueWord || value.number >= option.wordCount)
        return kQfmParseInternal;
      const char* word = option.words[value.number];
      // The list's word with a leading blank cannot be named in a line.
      for (const char* c = word; *c; ++c)
        if (!IsWordChar(static_cast<unsigned char>(*c))) return kQfmParseNoRoom;
      *out = word;
      return 0;
    }
    default:
      return kQfmParseInternal;
  }
}

// Whether an earlier option of the command's list has the same name, so that a line naming
// it reaches that one instead.
bool Shadowed(const QfmCmdDefinition& command, const QfmCmdOption& option) {
  return QfmCmdFindOption(command, option.name) != &option;
}

}  // namespace

QfmCmdValue QfmCmdValue::Text(std::string text) {
  QfmCmdValue v;
  v.kind = kQfmValueText;
  v.text = std::move(text);
  return v;
}
QfmCmdValue QfmCmdValue::Number(std::uint32_t number) {
  QfmCmdValue v;
  v.kind = kQfmValueNumber;
  v.number = number;
  return v;
}
QfmCmdValue QfmCmdValue::Word(std::uint32_t index) {
  QfmCmdValue v;
  v.kind = kQfmValueWord;
  v.number = index;
  return v;
}
QfmCmdValue QfmCmdValue::YesNo(bool yes) {
  QfmCmdValue v;
  v.kind = kQfmValueYesNo;
  v.number = yes ? 1 : 0;
  return v;
}

std::uint32_t QfmCmdParserCreate(QfmCmdParser** parser) {
  *parser = nullptr;
  QfmCmdParser* p = new (std::nothrow) QfmCmdParser;
  if (!p) return kQfmParseNoMemory;
  std::size_t count = 0;
  const QfmCmdDefinition* definitions = QfmCmdDefinitions(&count);
  for (std::size_t i = 0; i < count; ++i) {
    if (p->commandCount == kGrammarCapacity) {
      delete p;
      return kQfmParseGrammarFull;
    }
    p->commands[p->commandCount++] = &definitions[i];
  }
  *parser = p;
  return 0;
}

void QfmCmdParserFree(QfmCmdParser* parser) { delete parser; }

std::uint32_t QfmCmdParse(QfmCmdParser* parser, const char* line, QfmCmd* record) {
  if (!parser || !record) return kQfmParseInternal;
  QfmCmdClear(record);
  std::uint32_t rc = 0;
  std::uint32_t column = 1;
  try {
    parser->line.assign(line ? line : "");
    parser->at = 0;
    parser->column = 1;
    parser->hasAhead = false;
    rc = ParseTokens(parser, record, &column);
  } catch (const std::bad_alloc&) {
    rc = kQfmParseNoMemory;
  }
  // Tokens a failed line left queued must not become part of the next one.
  parser->queue.clear();
  parser->hasAhead = false;
  if (rc != 0) {
    QfmCmdClear(record);
    parser->error.code = rc;
    parser->error.column = column;
    parser->error.line = MaskPasswords(parser->line);
    QtlLogPrintf("\r\nQFM script line error 0x%X at column %u: %s", static_cast<unsigned>(rc),
                 static_cast<unsigned>(column), parser->error.line.c_str());
  }
  return rc;
}

QfmCmdError QfmCmdGetError(QfmCmdParser* parser) {
  QfmCmdError error = std::move(parser->error);
  parser->error = QfmCmdError{};
  return error;
}

std::uint32_t QfmCmdReadFile(QfmCmdParser* parser, const char* fileName) {
  if (!parser || !fileName) return kQfmParseInternal;
  try {
    return ReadFileAt(parser, fileName, 1);
  } catch (const std::bad_alloc&) {
    return kQfmParseNoMemory;
  }
}

std::uint32_t QfmCmdReadScriptFile(const char* fileName, std::vector<std::string>* lines) {
  if (!fileName || !lines) return kQfmParseInternal;
  try {
    bool cut = false;
    const std::uint32_t rc = ReadLines(fileName, kScriptReadMax, lines, &cut);
    if (rc == 0 && cut) {
      lines->clear();
      return kQfmParseIncludeRead;
    }
    return rc;
  } catch (const std::bad_alloc&) {
    lines->clear();
    return kQfmParseNoMemory;
  }
}

std::uint32_t QfmCmdCreate(QfmCmd** record, std::size_t slotCount) {
  *record = nullptr;
  QfmCmd* r = new (std::nothrow) QfmCmd;
  if (!r) return kQfmParseNoMemory;
  try {
    r->slots.reserve(slotCount);
  } catch (const std::bad_alloc&) {
    delete r;
    return kQfmParseNoMemory;
  }
  r->capacity = slotCount;
  *record = r;
  return 0;
}

void QfmCmdFree(QfmCmd* record) { delete record; }

void QfmCmdClear(QfmCmd* record) {
  record->command = nullptr;
  record->slots.clear();
  record->comment.clear();
  record->commentColumn = 0;
}

void QfmCmdSetCommand(QfmCmd* record, const QfmCmdDefinition* command) {
  record->command = command;
}

void QfmCmdSetParent(QfmCmd* record, const QfmCmd* parent) { record->parent = parent; }

void QfmCmdSetComment(QfmCmd* record, const std::string& text, std::uint32_t column) {
  record->comment = text;
  record->commentColumn = column;
}

std::uint32_t QfmCmdSetOption(QfmCmd* record, const QfmCmdValue& value,
                              const QfmCmdOption& option) {
  static constexpr std::uint8_t kStoredKind[] = {0, kQfmValueText, kQfmValueYesNo,
                                                 kQfmValueNumber, kQfmValueWord};
  if (option.kind == 0 || option.kind > kQfmOptKindWord || value.kind != kStoredKind[option.kind])
    return kQfmParseInternal;
  if (option.kind == kQfmOptKindWord && value.number >= option.wordCount) return kQfmParseInternal;
  try {
    for (QfmCmdSlot& slot : record->slots)
      if (slot.option->id == option.id) {
        slot.option = &option;
        slot.value = value;
        if (option.kind == kQfmOptKindYesNo) slot.value.number = value.number ? 1 : 0;
        return 0;
      }
    if (record->slots.size() >= record->capacity) return kQfmParseNoSlot;
    record->slots.push_back(QfmCmdSlot{&option, value});
    if (option.kind == kQfmOptKindYesNo) record->slots.back().value.number = value.number ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return kQfmParseNoMemory;
  }
  return 0;
}

std::uint32_t QfmCmdMerge(QfmCmd* to, const QfmCmd& from) {
  for (const QfmCmdSlot& slot : from.slots)
    if (std::uint32_t rc = QfmCmdSetOption(to, slot.value, *slot.option)) return rc;
  return 0;
}

std::uint8_t QfmCmdGetCommandId(const QfmCmd& record) {
  return record.command ? record.command->id : 0;
}

const QfmCmdSlot* QfmCmdFindSlot(const QfmCmd& record, std::uint8_t optionId) {
  for (const QfmCmdSlot& slot : record.slots)
    if (slot.option->id == optionId) return &slot;
  return nullptr;
}

std::uint32_t QfmCmdGetBool(const QfmCmd& record, std::uint8_t optionId, std::uint8_t* out) {
  const QfmCmdSlot* slot = QfmCmdFindSlot(record, optionId);
  if (!slot) return kQfmParseMissing;
  if (slot->value.kind != kQfmValueYesNo) return kQfmParseWrongKind;
  *out = static_cast<std::uint8_t>(slot->value.number);
  return 0;
}

std::uint32_t QfmCmdGetNumber(const QfmCmd& record, std::uint8_t optionId, std::uint32_t* out) {
  const QfmCmdSlot* slot = QfmCmdFindSlot(record, optionId);
  if (!slot) return kQfmParseMissing;
  if (slot->value.kind != kQfmValueNumber && slot->value.kind != kQfmValueWord)
    return kQfmParseWrongKind;
  *out = slot->value.number;
  return 0;
}

std::uint32_t QfmCmdGetString(const QfmCmd& record, std::uint8_t optionId, std::size_t size,
                              char* buffer) {
  const QfmCmdSlot* slot = QfmCmdFindSlot(record, optionId);
  if (!slot) return kQfmParseMissing;
  if (slot->value.kind != kQfmValueText) return kQfmParseWrongKind;
  return CopyOut(slot->value.text, size, buffer, kQfmParseNoRoom);
}

std::uint32_t QfmCmdGetComment(const QfmCmd& record, std::size_t size, char* buffer) {
  return CopyOut(record.comment, size, buffer, kQfmParseInternal);
}

std::uint32_t QfmCmdWriteLine(const QfmCmd& record, bool fullForm, char* buffer,
                              std::size_t size) {
  LineOut out(buffer, size);
  if (record.command) {
    const QfmCmdDefinition& command = *record.command;
    out.Add(command.name);
    // The options to write, in order, with their values.
    std::vector<const QfmCmdSlot*> items;
    if (fullForm) {
      for (std::uint8_t i = 0; i < command.count; ++i) {
        const QfmCmdOption& option = QfmCmdOptionById(command.options[i].option);
        // A line naming it would set the earlier option of its name instead.
        if (Shadowed(command, option)) continue;
        const QfmCmdSlot* slot = QfmCmdFindSlot(record, option.id);
        if (!slot && record.parent) slot = QfmCmdFindSlot(*record.parent, option.id);
        if (!slot) return kQfmParseMissing;
        items.push_back(slot);
      }
    } else {
      for (const QfmCmdSlot& slot : record.slots) {
        const QfmCmdOptionUse* use = QfmCmdFindUse(command, slot.option->id);
        if (!use || Shadowed(command, *slot.option)) return kQfmParseUnknownOption;
        items.push_back(&slot);
      }
    }
    // A line without them would not parse.
    for (std::uint8_t i = 0; i < command.count; ++i) {
      const std::uint8_t id = command.options[i].option;
      if (!command.options[i].required) continue;
      bool given = false;
      for (const QfmCmdSlot* slot : items) given = given || slot->option->id == id;
      if (!given) return kQfmParseSyntax;
    }
    if (!items.empty()) out.Add(" ");
    std::uint8_t nextPlace = 1;
    bool firstItem = true;
    for (const QfmCmdSlot* slot : items) {
      const QfmCmdOption& option = *slot->option;
      std::string text;
      if (std::uint32_t rc = ValueText(option, slot->value, &text)) return rc;
      if (!firstItem) out.Add(" ");
      const QfmCmdOptionUse* use = QfmCmdFindUse(command, option.id);
      // Bare only where the reader puts it: at the next positional place.
      if (use->place != 0 && use->place == nextPlace) {
        ++nextPlace;
        out.Add(text);
      } else {
        if (!firstItem || option.id == kQfmOptMode) out.Add("/");
        out.Add(option.name);
        // A Yes as a bare switch; a No is written out, so that it still clears what a SET
        // or GLOBAL line before it set.
        if (fullForm || firstItem || option.kind != kQfmOptKindYesNo || !slot->value.number) {
          out.Add("=");
          out.Add(text);
        }
      }
      firstItem = false;
    }
  } else if (!record.slots.empty()) {
    return kQfmParseNoCommand;
  }
  if (!record.comment.empty() || record.commentColumn != 0) {
    if (record.comment.find_first_of("\r\n") != std::string::npos ||
        Characters(record.comment) > kTokenMax)
      return kQfmParseNoRoom;
    if (record.command) {
      const std::size_t length = out.Length();
      const std::size_t column = record.commentColumn ? record.commentColumn : 1;
      if (length + 1 <= column)
        out.Add(std::string(column - 1 - length, ' '));
      else
        out.Add(" ");
    }
    out.Add(";");
    out.Add(record.comment);
  }
  return out.Finish();
}

std::uint32_t QfmCmdWriteLine(const QfmCmd& record, char* buffer, std::size_t size) {
  return QfmCmdWriteLine(record, false, buffer, size);
}
