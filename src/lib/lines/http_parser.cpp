#include "lib/lines/http_parser.h"

#include <atomic>
#include <cstring>

#include "lib/base/ini_settings.h"
#include "lib/base/kx_number.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/lines_testing.h"
#include "platform/sys/error.h"

namespace {

// State numbers of the head machine.
enum : unsigned {
  kStart = 0,
  kFirstToken = 1,
  kAfterFirstToken = 2,
  kSecondToken = 3,
  kAuthority = 4,
  kAfterTarget = 5,
  kH = 6,  // 6..9: "h", "ht", "htt", "http" seen
  kHttp = 9,
  kHttpSlash = 10,
  kMajor = 11,
  kMinor = 12,
  kAfterVersion = 13,
  kFirstLineCr = 14,
  kLineStart = 15,
  kName = 16,
  kBeforeValue = 17,
  kNoValueCr = 18,
  kNoValueLf = 19,
  kValue = 20,
  kValueCr = 21,
  kValueLf = 22,
  kEndCr = 23,
};

constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;

bool IsBlank(unsigned char c) { return c <= 0x20; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The write position is only trusted while it lies inside the buffer being written, so
// that a stray position (a record copied mid-head) can never make us write elsewhere.
bool Inside(const char* position, const char* buffer, std::size_t size) {
  const auto p = reinterpret_cast<std::uintptr_t>(position);
  const auto b = reinterpret_cast<std::uintptr_t>(buffer);
  return p >= b && p < b + size;
}

// Appends and keeps the text terminated; bytes beyond the buffer's room are dropped.
void Append(char* buffer, std::size_t size, char** write, unsigned char c) {
  char* w = *write;
  if (!Inside(w, buffer, size - 1)) return;
  *w++ = static_cast<char>(c);
  *w = 0;
  *write = w;
}

void AppendText(HttpParser* p, unsigned char c) { Append(p->text, kHttpTextSize, &p->write, c); }
void AppendToken(HttpParser* p, unsigned char c) {
  Append(p->token, kHttpTokenSize, &p->write, c);
}

void EmptyText(HttpParser* p) {
  p->text[0] = 0;
  p->write = p->text;
}
void EmptyToken(HttpParser* p) {
  p->token[0] = 0;
  p->write = p->token;
}

// Strips trailing blanks from the text, terminates it and leaves the write position at
// its end.
void StripText(HttpParser* p) {
  std::size_t n = strnlen(p->text, kHttpTextSize - 1);
  while (n > 0 && IsBlank(static_cast<unsigned char>(p->text[n - 1]))) --n;
  p->text[n] = 0;
  p->write = p->text + n;
}

bool TokenEmpty(const HttpParser* p) { return p->write == p->token; }

unsigned Major(const HttpParser* p) { return p->version >> 8; }
unsigned Minor(const HttpParser* p) { return p->version & 0xFF; }

// The text a would-be version had shown when it stopped matching, by state.
std::size_t SeenText(const HttpParser* p, unsigned state, char* out) {
  static const char kHttpWord[] = "http/";
  if (state >= kH && state <= kHttpSlash) {
    const std::size_t n = state - kH + 1;
    std::memcpy(out, kHttpWord, n);
    return n;
  }
  std::size_t n = 5;
  std::memcpy(out, kHttpWord, n);
  auto number = [&](unsigned value) {
    char digits[3];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value && count < sizeof digits);
    while (count) out[n++] = digits[--count];
  };
  number(Major(p));
  if (state == kMinor) {
    out[n++] = '.';
    number(Minor(p));
  }
  return n;
}

class Machine {
 public:
  explicit Machine(HttpParser* parser) : p_(parser) {}

  char* Run(char* begin, char* end) {
    state_ = p_->state >> 1;
    lower_ = (p_->state & 1) == 0;
    if (state_ > kEndCr) {
      state_ = kStart;
      lower_ = true;
    }
    for (char* q = begin; q < end; ++q) {
      auto c = static_cast<unsigned char>(*q);
      if (c == 0 && state_ != kEndCr) c = ' ';
      if (lower_) c = Lower(c);
      *q = static_cast<char>(c);
      switch (Step(q, c)) {
        case Outcome::kNext:
          break;
        case Outcome::kCompleteAt:
          return Complete(q);
        case Outcome::kCompleteAfter:
          return Complete(q + 1);
        case Outcome::kFail:
          return Fail();
      }
    }
    // Runs never outlive a call: the bytes are the caller's and will be gone.
    if (run_ && !HandRun(run_, end)) return Fail();
    p_->state = static_cast<std::uint8_t>(state_ * 2 + (lower_ ? 0 : 1));
    return nullptr;
  }

 private:
  enum class Outcome { kNext, kCompleteAt, kCompleteAfter, kFail };

  Outcome Step(char* q, unsigned char c) {
    for (;;) {
      switch (state_) {
        case kStart:
          if (IsBlank(c)) return Outcome::kNext;
          p_->token[0] = 0;
          p_->text[0] = 0;
          if (p_->kind == kHttpParserResponse && c == 'h') {
            state_ = kH;
            return Outcome::kNext;
          }
          EmptyToken(p_);
          state_ = kFirstToken;
          continue;

        case kFirstToken:
          if (IsBlank(c)) {
            if (c == kCr || c == kLf) {
              p_->text[0] = 0;
              return EndFirstLine(c);
            }
            state_ = kAfterFirstToken;
            return Outcome::kNext;
          }
          if (p_->kind == kHttpParserResponse && Major(p_) == 0 && TokenEmpty(p_) &&
              !IsDigit(c)) {
            // No status line at all: everything from here is body.
            std::memcpy(p_->token, "200", 4);
            p_->write = p_->token + 3;
            p_->text[0] = 0;
            return FirstLineHandler() ? Outcome::kCompleteAt : Outcome::kFail;
          }
          {
            const bool first = TokenEmpty(p_);
            AppendToken(p_, c);
            if (first && (c & 0xF0) == 0xD0) {
              // A raw transport packet where a head was expected: left unconsumed.
              p_->text[0] = 0;
              return FirstLineHandler() ? Outcome::kCompleteAt : Outcome::kFail;
            }
          }
          return Outcome::kNext;

        case kAfterFirstToken:
          if (c == kCr || c == kLf) {
            p_->text[0] = 0;
            return EndFirstLine(c);
          }
          if (IsBlank(c)) return Outcome::kNext;
          EmptyText(p_);
          state_ = kSecondToken;
          continue;

        case kSecondToken:
          if (c == kCr || c == kLf) {
            StripText(p_);
            return EndFirstLine(c);
          }
          if (p_->kind == kHttpParserRequest) {
            if (IsBlank(c)) {
              state_ = kAfterTarget;
              return Outcome::kNext;
            }
            // The target is kept without its leading slash.
            if (!(c == '/' && p_->write == p_->text)) AppendText(p_, c);
            const std::size_t n = strnlen(p_->text, kHttpTextSize);
            if ((n == 7 && std::memcmp(p_->text, "http://", 7) == 0) ||
                (n == 8 && std::memcmp(p_->text, "https://", 8) == 0)) {
              EmptyText(p_);
              state_ = kAuthority;
            }
            return Outcome::kNext;
          }
          AppendText(p_, c);
          return Outcome::kNext;

        case kAuthority:
          if (c == kCr || c == kLf) {
            EmptyText(p_);
            return EndFirstLine(c);
          }
          if (c == '/') state_ = kSecondToken;
          return Outcome::kNext;

        case kAfterTarget:
          if (c == kCr || c == kLf) return EndFirstLine(c);
          if (IsBlank(c)) return Outcome::kNext;
          if (c == 'h') {
            state_ = kH;
            return Outcome::kNext;
          }
          AppendText(p_, ' ');
          state_ = kSecondToken;
          continue;

        case kH:
        case kH + 1:
        case kH + 2:
        case kHttp: {
          static const char kExpected[] = "ttp/";
          if (Lower(c) == kExpected[state_ - kH]) {
            ++state_;
            return Outcome::kNext;
          }
          Fallback();
          continue;
        }

        case kHttpSlash:
          if (IsDigit(c)) {
            p_->version = static_cast<std::uint16_t>((c - '0') << 8);
            state_ = kMajor;
            return Outcome::kNext;
          }
          Fallback();
          continue;

        case kMajor:
          if (IsDigit(c)) {
            unsigned major = Major(p_) * 10 + (c - '0');
            if (major > 255) major = 255;
            p_->version = static_cast<std::uint16_t>(major << 8 | Minor(p_));
            return Outcome::kNext;
          }
          if (c == '.') {
            state_ = kMinor;
            return Outcome::kNext;
          }
          Fallback();
          continue;

        case kMinor:
          if (IsDigit(c)) {
            unsigned minor = Minor(p_) * 10 + (c - '0');
            if (minor > 255) minor = 255;
            p_->version = static_cast<std::uint16_t>(Major(p_) << 8 | minor);
            return Outcome::kNext;
          }
          if (c == kCr || c == kLf) return EndFirstLine(c);
          if (IsBlank(c)) {
            state_ = kAfterVersion;
            return Outcome::kNext;
          }
          Fallback();
          continue;

        case kAfterVersion:
          if (c == kCr || c == kLf) return EndFirstLine(c);
          if (IsBlank(c) || p_->kind == kHttpParserRequest) return Outcome::kNext;
          EmptyToken(p_);
          state_ = kFirstToken;
          continue;

        case kFirstLineCr:
          if (c == kCr) return Outcome::kCompleteAfter;
          if (!IsBlank(c)) {
            c = StartHeader(q);
            continue;
          }
          state_ = kLineStart;
          return Outcome::kNext;

        case kLineStart:
          if (c == kCr) {
            EnterEndCr();
            return Outcome::kNext;
          }
          if (c == kLf) return Outcome::kCompleteAfter;
          if (IsBlank(c)) return Outcome::kNext;
          c = StartHeader(q);
          continue;

        case kName:
          if (!IsBlank(c) && c != ':') {
            AppendToken(p_, c);
            return Outcome::kNext;
          }
          if (!EndName()) return Outcome::kFail;
          state_ = kBeforeValue;
          continue;

        case kBeforeValue:
          if (IsBlank(c) || c == ':') {
            if (c == kCr) state_ = kNoValueCr;
            if (c == kLf) state_ = kNoValueLf;
            return Outcome::kNext;
          }
          StartValue(q);
          return Outcome::kNext;

        case kNoValueCr:
          if (!IsBlank(c) && c != ':') {
            StartValue(q);
            return Outcome::kNext;
          }
          if (c == kCr) return EndField(q) ? Outcome::kCompleteAfter : Outcome::kFail;
          state_ = c == kLf ? kNoValueLf : kBeforeValue;
          return Outcome::kNext;

        case kNoValueLf:
          if (!IsBlank(c) && c != ':') {
            // A line that does not begin with a blank becomes this field's value.
            StartValue(q);
            return Outcome::kNext;
          }
          if (c == kCr) {
            if (!EndField(q)) return Outcome::kFail;
            EnterEndCr();
            return Outcome::kNext;
          }
          if (c == kLf) return EndField(q) ? Outcome::kCompleteAfter : Outcome::kFail;
          state_ = kBeforeValue;
          return Outcome::kNext;

        case kValue:
          if (!run_) run_ = q;
          if (c == kCr) state_ = kValueCr;
          if (c == kLf) state_ = kValueLf;
          return Outcome::kNext;

        case kValueCr:
          if (!run_) run_ = q;
          if (c == kLf) {
            state_ = kValueLf;
            return Outcome::kNext;
          }
          if (c == kCr) return EndField(q) ? Outcome::kCompleteAfter : Outcome::kFail;
          if (!IsBlank(c)) {
            if (!EndField(q)) return Outcome::kFail;
            c = StartHeader(q);
            continue;
          }
          state_ = kValue;  // a continuation line
          return Outcome::kNext;

        case kValueLf:
          if (!run_) run_ = q;
          if (c == kLf) return EndField(q) ? Outcome::kCompleteAfter : Outcome::kFail;
          if (c == kCr) {
            if (!EndField(q)) return Outcome::kFail;
            EnterEndCr();
            return Outcome::kNext;
          }
          if (!IsBlank(c)) {
            if (!EndField(q)) return Outcome::kFail;
            c = StartHeader(q);
            continue;
          }
          // A continuation line: the line break and the blank stay in the value.
          state_ = kValue;
          return Outcome::kNext;

        case kEndCr:
        default:
          return c == kLf ? Outcome::kCompleteAfter : Outcome::kCompleteAt;
      }
    }
  }

  void EnterEndCr() {
    state_ = kEndCr;
    lower_ = false;
  }

  // A would-be version that did not match: what it showed so far is kept as ordinary text.
  void Fallback() {
    char seen[16];
    const std::size_t n = SeenText(p_, state_, seen);
    if (p_->kind == kHttpParserRequest) {
      AppendText(p_, ' ');
      for (std::size_t i = 0; i < n; ++i) AppendText(p_, static_cast<unsigned char>(seen[i]));
      state_ = kSecondToken;
    } else {
      EmptyToken(p_);
      for (std::size_t i = 0; i < n; ++i) AppendToken(p_, static_cast<unsigned char>(seen[i]));
      state_ = kFirstToken;
    }
  }

  bool FirstLineHandler() { return !p_->onFirstLine || p_->onFirstLine(p_); }

  Outcome EndFirstLine(unsigned char c) {
    if (!FirstLineHandler()) return Outcome::kFail;
    // Without a version there are no header fields.
    if (c == kCr) {
      if (Major(p_) == 0) {
        EnterEndCr();
      } else {
        state_ = kFirstLineCr;
      }
      return Outcome::kNext;
    }
    if (Major(p_) == 0) return Outcome::kCompleteAfter;
    state_ = kLineStart;
    return Outcome::kNext;
  }

  // Returns the byte as the name's first character (lower-cased in place).
  unsigned char StartHeader(char* q) {
    p_->text[0] = 0;
    p_->onValue = nullptr;
    lower_ = true;
    EmptyToken(p_);
    const unsigned char c = Lower(static_cast<unsigned char>(*q));
    *q = static_cast<char>(c);
    state_ = kName;
    return c;
  }

  bool EndName() {
    lower_ = false;
    if (p_->onHeaderName) {
      const std::uint8_t answer = p_->onHeaderName(p_);
      if (answer == 0) return false;
      if (answer == 2) lower_ = true;
    }
    return true;
  }

  void StartValue(char* q) {
    if (!p_->onValue) EmptyText(p_);
    state_ = kValue;
    run_ = q;
  }

  bool HandRun(char* begin, char* end) {
    run_ = nullptr;
    if (begin >= end) return true;
    if (p_->onValue) return p_->onValue(p_, begin, end);
    if (!Inside(p_->write, p_->text, kHttpTextSize)) p_->write = p_->text + strnlen(p_->text, kHttpTextSize - 1);
    for (char* b = begin; b < end; ++b) AppendText(p_, static_cast<unsigned char>(*b));
    return true;
  }

  bool EndField(char* q) {
    if (run_) {
      char* e = q;
      while (e > run_ && IsBlank(static_cast<unsigned char>(e[-1]))) --e;
      if (!HandRun(run_, e)) return false;
    }
    if (!p_->onValue) StripText(p_);
    if (p_->onValue && !p_->onValue(p_, nullptr, nullptr)) return false;
    return !p_->onHeader || p_->onHeader(p_);
  }

  char* Complete(char* position) {
    p_->state = 0;
    return position;
  }

  char* Fail() {
    HttpParserReset(p_);
    return HttpParseError();
  }

  HttpParser* p_;
  unsigned state_ = kStart;
  bool lower_ = true;
  char* run_ = nullptr;
};

// Leading decimal number of the text (no sign, no blanks); false when there is none or it
// does not fit the width.
bool LeadingNumber(const char* text, unsigned width, std::uint64_t* value) {
  if (!IsDigit(static_cast<unsigned char>(text[0]))) return false;
  const char* end = text;
  std::uint64_t v;
  if (width == 64) {
    v = StrToU64(text, &end, 10);
  } else {
    v = StrToU32(text, &end, static_cast<std::int32_t>(10 | width << 8));
  }
  if (end == text) return false;
  *value = v;
  return true;
}

std::uint8_t Classify(HttpParser* p, bool request) {
  const char* name = p->token;
  HttpLineHandler tokenHandler = nullptr;
  if (std::strcmp(name, "connection") == 0) {
    tokenHandler = request ? HttpOnConnectionRequest : HttpOnConnectionResponse;
  } else if (request && std::strcmp(name, "expect") == 0) {
    tokenHandler = HttpOnExpect;
  } else if (std::strcmp(name, "transfer-encoding") == 0) {
    tokenHandler = HttpOnTransferEncoding;
  } else if (std::strcmp(name, "upgrade") == 0) {
    tokenHandler = HttpOnUpgrade;
  }
  if (tokenHandler) {
    p->onHeader = tokenHandler;
    p->onValue = HttpValueTokenize;
    EmptyText(p);
    p->valueState = 0;
    return 2;
  }
  p->onHeader = request ? HttpOnContentLength : HttpOnResponseHeader;
  return 1;
}

bool OnLength(HttpParser* p) {
  if (!p) return false;
  std::uint64_t length;
  if (std::strcmp(p->token, "content-length") == 0 && LeadingNumber(p->text, 64, &length)) {
    p->contentLength = length;
    p->flags |= kHttpFlagLengthKnown;
  }
  return true;
}

}  // namespace

bool HttpParserInitRequest(HttpParser* parser) {
  if (!parser) return false;
  parser->kind = kHttpParserRequest;
  parser->onFirstLine = HttpOnRequestLine;
  parser->onHeader = HttpOnContentLength;
  parser->onHeaderName = HttpRequestHeaderClassify;
  parser->onValue = nullptr;
  parser->version = 0;
  parser->target[0] = 0;
  parser->contentLength = 0;
  parser->method = kHttpMethodOther;
  parser->flags = 0;
  parser->valueState = 0;
  parser->text[0] = 0;
  EmptyToken(parser);
  parser->state = 0;
  return true;
}

bool HttpParserInitResponse(HttpParser* parser) {
  if (!parser) return false;
  parser->kind = kHttpParserResponse;
  parser->onFirstLine = HttpOnStatusLine;
  parser->onHeader = HttpOnResponseHeader;
  parser->onHeaderName = HttpHeaderClassify;
  parser->onValue = nullptr;
  parser->contentLength = 0;
  parser->flags = 0;
  parser->status = 0;
  parser->valueState = 0;
  parser->text[0] = 0;
  EmptyToken(parser);
  parser->state = 0;
  return true;
}

bool HttpParserReset(HttpParser* parser) {
  if (!parser) return false;
  parser->state = 0;
  return true;
}

bool HttpParserInHead(const HttpParser* parser) { return parser && (parser->state >> 1) != 0; }

char* HttpParse(HttpParser* parser, char* begin, char* end) {
  if (!parser) return HttpParseError();
  if (!begin || !end) {
    HttpParserReset(parser);
    return HttpParseError();
  }
  if (begin >= end) return nullptr;
  return Machine(parser).Run(begin, end);
}

char* HttpParseRequest(HttpParser* parser, char* begin, char* end) {
  char* result = HttpParse(parser, begin, end);
  if (result == HttpParseError()) {
    HttpParserInitRequest(parser);
    return result;
  }
  if (!result) return result;
  HttpParser* p = parser;
  // Our own upgrade stands only when the Connection field named "upgrade" too.
  constexpr std::uint8_t both = kHttpFlagOwnUpgrade | kHttpFlagUpgradeOrSelf;
  if ((p->flags & both) == both) {
    p->flags &= ~kHttpFlagUpgradeOrSelf;
  } else {
    p->flags &= ~both;
  }
  if (p->method == kHttpMethodRawPacket || (p->flags & kHttpFlagRawPacket)) {
    p->method = kHttpMethodRawPacket;
    p->flags = kHttpFlagRawPacket;
    p->contentLength = 0;
    p->version = 0;
  } else if (!(p->flags & kHttpFlagLengthKnown)) {
    p->contentLength = 0;
    switch (p->method) {
      case kHttpMethodGet:
      case kHttpMethodHead:
      case kHttpMethodConnect:
      case kHttpMethodOptions:
        p->flags |= kHttpFlagLengthKnown;
        break;
      default:
        break;
    }
  }
  return result;
}

char* HttpParseResponse(HttpParser* parser, char* begin, char* end) {
  char* result = HttpParse(parser, begin, end);
  // Interim "100 Continue" heads are skipped; the next head follows at once or later.
  while (result && result != HttpParseError() && parser->status == 100) {
    char* next = HttpParse(parser, result, end);
    if (!next) return nullptr;
    result = next;
  }
  if (result == HttpParseError()) HttpParserInitResponse(parser);
  return result;
}

bool HttpWordIs(const char* text, const char* word) {
  if (!text || !word) return false;
  const std::size_t n = std::strlen(word);
  if (std::strncmp(text, word, n) != 0) return false;
  const auto next = static_cast<unsigned char>(text[n]);
  return next <= '/' || (next >= ':' && next <= '@');
}

bool HttpOnRequestLine(HttpParser* parser) {
  if (!parser) return false;
  HttpParser* p = parser;
  if ((static_cast<unsigned char>(p->token[0]) & 0xF0) == 0xD0) {
    p->method = kHttpMethodRawPacket;
    p->flags = kHttpFlagRawPacket;
    return true;
  }
  static const struct {
    const char* name;
    std::uint8_t method;
  } kMethods[] = {{"get", kHttpMethodGet},         {"head", kHttpMethodHead},
                  {"post", kHttpMethodPost},       {"put", kHttpMethodPut},
                  {"connect", kHttpMethodConnect}, {"options", kHttpMethodOptions}};
  p->method = kHttpMethodOther;
  for (const auto& m : kMethods) {
    if (std::strcmp(p->token, m.name) == 0) p->method = m.method;
  }
  p->flags = (p->method != kHttpMethodConnect && p->version < 0x0101) ? kHttpFlagClose : 0;
  const std::size_t n = strnlen(p->text, kHttpTextSize - 1);
  std::memcpy(p->target, p->text, n);
  p->target[n] = 0;
  return true;
}

bool HttpOnStatusLine(HttpParser* parser) {
  if (!parser) return false;
  HttpParser* p = parser;
  if ((static_cast<unsigned char>(p->token[0]) & 0xF0) == 0xD0) {
    p->flags = kHttpFlagRawPacket;
    p->status = 65535;
    return true;
  }
  std::uint64_t status;
  p->status = LeadingNumber(p->token, 16, &status) ? static_cast<std::uint16_t>(status) : 65535;
  static const char kSelf[] = "ok connecting to self";
  if (p->status == 101) {
    p->flags = 0;
  } else if (p->status == 200 && std::strncmp(p->text, kSelf, sizeof kSelf - 1) == 0) {
    p->flags = kHttpFlagUpgradeOrSelf;
  } else {
    p->flags = p->version < 0x0101 ? kHttpFlagClose : 0;
  }
  return true;
}

bool HttpOnConnectionRequest(HttpParser* parser) {
  if (!parser) return false;
  if (HttpWordIs(parser->text, "keep-alive")) parser->flags &= ~kHttpFlagClose;
  if (HttpWordIs(parser->text, "close")) parser->flags |= kHttpFlagClose;
  if (HttpWordIs(parser->text, "upgrade")) {
    parser->flags &= ~kHttpFlagClose;
    parser->flags |= kHttpFlagUpgradeOrSelf;
  }
  return true;
}

bool HttpOnConnectionResponse(HttpParser* parser) {
  if (!parser) return false;
  if (HttpWordIs(parser->text, "keep-alive")) parser->flags &= ~kHttpFlagClose;
  if (HttpWordIs(parser->text, "close")) parser->flags |= kHttpFlagClose;
  return true;
}

bool HttpOnExpect(HttpParser* parser) {
  if (!parser) return false;
  if (HttpWordIs(parser->text, "100-continue")) parser->flags |= kHttpFlagExpectContinue;
  return true;
}

bool HttpOnTransferEncoding(HttpParser* parser) {
  if (!parser) return false;
  if (HttpWordIs(parser->text, "chunked")) parser->flags |= kHttpFlagChunked;
  return true;
}

bool HttpOnUpgrade(HttpParser* parser) {
  if (!parser) return false;
  if (HttpWordIs(parser->text, kHttpOwnProtocolToken)) parser->flags |= kHttpFlagOwnUpgrade;
  return true;
}

bool HttpOnContentLength(HttpParser* parser) { return OnLength(parser); }
bool HttpOnResponseHeader(HttpParser* parser) { return OnLength(parser); }

std::uint8_t HttpRequestHeaderClassify(HttpParser* parser) {
  return parser ? Classify(parser, true) : 0;
}
std::uint8_t HttpHeaderClassify(HttpParser* parser) {
  return parser ? Classify(parser, false) : 0;
}

bool HttpValueTokenize(HttpParser* parser, char* begin, char* end) {
  if (!parser) return false;
  HttpParser* p = parser;
  if (!Inside(p->write, p->text, kHttpTextSize)) EmptyText(p);
  // The last token stays in the text after it ended: the parser hands it to the header
  // handler once more after the end mark.
  auto endToken = [p]() {
    const bool ok = !p->onHeader || p->onHeader(p);
    p->write = p->text;
    p->valueState = 0;
    return ok;
  };
  if (!begin || !end) return p->write == p->text || endToken();
  for (char* b = begin; b < end; ++b) {
    const auto c = static_cast<unsigned char>(*b);
    const bool empty = p->write == p->text;
    if (c == ',' || c == ';') {
      if (!empty && !endToken()) return false;
      continue;
    }
    if (c == '=' && !empty) {
      AppendText(p, c);
      p->valueState = 2;
      continue;
    }
    if (IsBlank(c)) {
      if (empty) continue;
      if (p->valueState == 0) {
        p->valueState = 1;
      } else if (p->valueState == 3 && !endToken()) {
        return false;
      }
      continue;
    }
    if (p->valueState == 1 && !endToken()) return false;
    if (p->valueState == 2) p->valueState = 3;
    AppendText(p, c);
  }
  return true;
}

// --- Services of the HTTP line ---

namespace {
// Written once by the first HttpGetOptions, read by every trace decision afterwards.
std::atomic<std::uint8_t> g_logRequests{0};
std::atomic<std::uint8_t> g_logResponses{0};
std::atomic<bool> g_optionsRead{false};
}  // namespace

void HttpGetOptions() {
  if (g_optionsRead.load(std::memory_order_acquire)) return;
  g_logRequests.store(GetIniFileBool("HTTP", "LogRequests", 0) ? 1 : 0,
                      std::memory_order_relaxed);
  g_logResponses.store(GetIniFileBool("HTTP", "LogResponses", 0) ? 1 : 0,
                       std::memory_order_relaxed);
  g_optionsRead.store(true, std::memory_order_release);
}

bool HttpLogRequests() { return g_logRequests.load(std::memory_order_relaxed) != 0; }
bool HttpLogResponses() { return g_logResponses.load(std::memory_order_relaxed) != 0; }

void HttpForgetOptionsForTest() {
  g_optionsRead.store(false);
  g_logRequests.store(0);
  g_logResponses.store(0);
}

namespace {

std::int32_t Connection32(std::intptr_t connection) { return static_cast<std::int32_t>(connection); }
std::uint32_t U32(std::size_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

std::int8_t HttpTracedSend(std::intptr_t connection, const HttpLinePort* line,
                           const void* buffer, std::size_t length, std::uint32_t flags) {
  if (!line || !line->sendAll) return -1;
  const std::int32_t id = Connection32(connection);
  const std::uint32_t start = Q3HlpGetTickTime();
  auto now = []() { return Q3HlpGetTickTime(); };

  bool looked = false;
  bool queryOk = false;
  std::uint32_t waits = 0;
  std::size_t pending = 0;
  std::size_t waiting = 0;
  if (line->queryBacklog && length != 0 && length < kHttpSendBacklogLimit &&
      line->queryBacklog(line->context, &pending, &waiting) && pending <= kHttpSendBacklogSane &&
      waiting <= kHttpSendBacklogSane) {
    looked = true;
    queryOk = true;
    const std::size_t limit = kHttpSendBacklogLimit - length;
    const std::size_t firstSum = pending + waiting;
    while (pending + waiting > limit) {
      const std::uint32_t t = now();
      QtlLogPrintf("\r\nHTTP(%Id): SW @%07lu.%03lu %Iu p%Iu,w%Iu", id, t / 1000, t % 1000,
                   U32(length), U32(pending), U32(waiting));
      if (static_cast<std::int32_t>(t - start) > static_cast<std::int32_t>(kHttpSendBacklogMaxWaitMs)) {
        break;
      }
      ++waits;
      // Spin first (the backlog often drains within microseconds), then back off.
      if (waits > 1000) {
        OsSleep(10);
      } else if (waits > 10) {
        OsSleep(1);
      }
      if (!line->queryBacklog(line->context, &pending, &waiting)) {
        queryOk = false;
        break;
      }
      if (pending + waiting > firstSum) break;
    }
  }

  const std::uint32_t t = now();
  if (!looked) {
    QtlLogPrintf("\r\nHTTP(%Id): S @%lu.%03lu %Iu", id, t / 1000, t % 1000, U32(length));
  } else if (queryOk && waits == 0) {
    QtlLogPrintf("\r\nHTTP(%Id): S @%07lu.%03lu %Iu p%Iu,w%Iu", id, t / 1000, t % 1000,
                 U32(length), U32(pending), U32(waiting));
  } else if (queryOk) {
    QtlLogPrintf("\r\nHTTP(%Id): S @%07lu.%03lu %Iu p%Iu,w%Iu w=%lu", id, t / 1000, t % 1000,
                 U32(length), U32(pending), U32(waiting), t - start);
  } else if (waits == 0) {
    QtlLogPrintf("\r\nHTTP(%Id): S @%07lu.%03lu %Iu p?,w?", id, t / 1000, t % 1000, U32(length));
  } else {
    QtlLogPrintf("\r\nHTTP(%Id): S @%07lu.%03lu %Iu p?,w? w=%lu", id, t / 1000, t % 1000,
                 U32(length), t - start);
  }

  const std::int8_t result = line->sendAll(line->context, buffer, length, flags);
  if (result <= 0) {
    const DWORD lastError = GetLastError();
    if (!line->queryBacklog || !line->queryBacklog(line->context, &pending, &waiting)) {
      pending = 0;
      waiting = 0;
    }
    const std::uint32_t t2 = now();
    QtlLogPrintf("\r\nHTTP(%Id): SW @%07lu.%03lu %Iu p%Iu,w%Iu res=%hhd lastErr=%d(0x%X)", id,
                 t2 / 1000, t2 % 1000, U32(length), U32(pending), U32(waiting),
                 static_cast<int>(result), lastError, lastError);
    SetLastError(lastError);
  }
  return result;
}

std::int32_t HttpReceive(const HttpLinePort* line, void* buffer, std::size_t size) {
  if (!line || !line->receive || !buffer) return -1;
  const std::int32_t result = line->receive(line->context, buffer, size);
  return result < 0 ? -1 : result;
}
