// The reading half of KxXmlTree: text form to instance tree, checked against the syntax.

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/base/kx_format.h"
#include "lib/base/kx_text.h"
#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_file.h"
#include "lib/kx/kx_xml_model.h"
#include "lib/kx/kx_xml_protected.h"
#include "lib/kx/kx_xml_tree.h"
#include "lib/kx/kx_xml_user_secrets.h"

namespace {

// Positions from 1; the lists end with an empty entry.
constexpr char kWarnings[] =
    "Tag %u is invalid as subtag of %u\0"
    "Attribute %u is invalid in tag %u\0"
    "Invalid tag %u. Skipping all until /%u\0"
    "Strict format files can only be written with number format\0"
    "Protected value of attribute %u in tag %u cannot be opened by this user; kept as stored\0"
    "Unregistered warning %u\0";
constexpr char kErrors[] =
    "Xml not terminated correctly, missing </%u>\0"
    "Xml terminates unexpectedly\0"
    "No syntax defined\0"
    "Could not read file %s\0"
    "Syntax error\0"
    "Value %s for attribute %u must be a number\0"
    "Missing tag %u is a required sub-tag for %u\0"
    "Singleton tag %u occurs more than once in %u\0"
    "Required attribute %u is missing in %u\0"
    "Attribute %u in tag %u has an unknown type\0"
    "First tag must be <?xml version=\"1.0\">\0"
    "Invalid <!doctype>. Probably checksum error.\0"
    "Tag %u is self-terminated, but has required attributes\0"
    "Value %u for attribute %u is an invalid enumerate\0"
    "Unregistered error %u\0";
constexpr DWORD kUnregisteredWarning = 6;
constexpr DWORD kUnregisteredError = 15;

// ReadAttribute's answer when the tag has no further attribute.
constexpr DWORD kNoMoreAttributes = 0xFFFFFFFFu;
constexpr std::size_t kMaxAttributeName = 127;

const char* MessageAt(const char* list, DWORD number) {
  if (number == 0) return nullptr;
  const char* text = list;
  for (DWORD k = 1; k < number; ++k) {
    if (!*text) return nullptr;
    text += std::strlen(text) + 1;
  }
  return *text ? text : nullptr;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsDigits(const char* word, std::size_t length) {
  if (length == 0) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
  }
  return true;
}

// "%u" over a word of digits, wrapping as the C reader does on 32 bits.
std::int32_t ReadUnsigned(const char* word, std::size_t length) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < length; ++i) value = value * 10 + static_cast<std::uint32_t>(word[i] - '0');
  return static_cast<std::int32_t>(value);
}

// "%d": blanks, an optional sign, at least one digit; what follows is ignored.
bool ReadDecimal(const char* text, std::int32_t* value) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  std::uint32_t magnitude = 0;
  while (*p >= '0' && *p <= '9') magnitude = magnitude * 10 + static_cast<std::uint32_t>(*p++ - '0');
  *value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
  return true;
}

// "%X": blanks, an optional 0x, at least one hexadecimal digit.
bool ReadHexNumber(const char* text, std::int32_t* value) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  std::uint32_t result = 0;
  bool any = false;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (*p >= 'A' && *p <= 'F') {
      digit = *p - 'A' + 10;
    } else if (*p >= 'a' && *p <= 'f') {
      digit = *p - 'a' + 10;
    } else {
      break;
    }
    result = result << 4 | static_cast<std::uint32_t>(digit);
    any = true;
  }
  if (any) *value = static_cast<std::int32_t>(result);
  return any;
}

// Whether the bytes are well-formed UTF-8 (so a value that failed to decode can still be
// kept as the UTF-8 its writer meant).
bool IsUtf8(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int more;
    if ((*p & 0xE0) == 0xC0 && *p >= 0xC2) {
      more = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      more = 2;
    } else if ((*p & 0xF8) == 0xF0 && *p <= 0xF4) {
      more = 3;
    } else {
      return false;
    }
    ++p;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
    }
  }
  return true;
}

void AppendUtf8(char*& out, std::uint32_t code) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | code >> 6);
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | code >> 12);
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | code >> 18);
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A character reference "&#N;" or "&#xH;" at p: its length and code point, or 0.
std::size_t ReadCharacterReference(const char* p, std::uint32_t* code) {
  if (p[0] != '&' || p[1] != '#') return 0;
  const bool hex = p[2] == 'x' || p[2] == 'X';
  std::size_t i = hex ? 3 : 2;
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (;; ++i, ++digits) {
    int digit;
    const char c = p[i];
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    if (digits >= 8) return 0;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (digits == 0 || p[i] != ';') return 0;
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return i + 1;
}

// Replaces the five entities and character references in place (the text only shrinks);
// anything else that starts with '&' stays as it is.
void Unescape(char* text) {
  static constexpr struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&lt;", '<'},
                   {"&gt;", '>'}};
  char* out = text;
  for (const char* p = text; *p;) {
    if (*p == '&') {
      bool replaced = false;
      for (const auto& e : kEntities) {
        const std::size_t n = std::strlen(e.entity);
        if (std::strncmp(p, e.entity, n) == 0) {
          *out++ = e.c;
          p += n;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
      std::uint32_t code = 0;
      if (const std::size_t n = ReadCharacterReference(p, &code)) {
        AppendUtf8(out, code);
        p += n;
        continue;
      }
    }
    *out++ = *p++;
  }
  *out = 0;
}


void FreeText(char* text) {
  if (!text) return;
  KxWipe(text, std::strlen(text));
  std::free(text);
}

}  // namespace

struct KxXmlTree::PendingReference {
  KxXmlAttributeNumber* attribute;
  char* text;
  PendingReference* next;
};

void KxXmlMessageHandler::OnMessage(const char*) {}

const char* KxXmlWarningText(DWORD number) { return MessageAt(kWarnings, number); }
const char* KxXmlErrorText(DWORD number) { return MessageAt(kErrors, number); }

KxXmlTree::KxXmlTree(KxXmlMessageHandler* handler)
    : KxXmlTagInstance(nullptr, 0), handler_(handler) {}

KxXmlTree::~KxXmlTree() {
  ResetReading();
  KxWipe(documentKey_, sizeof documentKey_);
}

void KxXmlTree::SetDocumentKey(const char* key) {
  KxWipe(documentKey_, sizeof documentKey_);
  if (key) StrCopyBounded(documentKey_, documentKey_ + sizeof documentKey_, key);
}

void KxXmlTree::ResetReading() {
  std::free(skipWord_);
  skipWord_ = nullptr;
  while (pending_) {
    PendingReference* next = pending_->next;
    FreeText(pending_->text);
    delete pending_;
    pending_ = next;
  }
  text_ = cursor_ = tagStart_ = tagEnd_ = nullptr;
  current_ = nullptr;
  currentSyntax_ = nullptr;
  ended_ = false;
}

// ---------------------------------------------------------------------------------------
// Reports

DWORD KxXmlTree::OnError(const char* position, DWORD number, const char* message) {
  ++errorCount_;
  if (handler_) handler_->OnMessage(message);
  ReportContext(position);
  return number;
}

DWORD KxXmlTree::OnWarning(const char* position, DWORD number, const char* message) {
  ++warningCount_;
  if (handler_) handler_->OnMessage(message);
  ReportContext(position);
  return number;
}

DWORD KxXmlTree::Report(bool error, const char* position, DWORD number, ...) {
  const char* format = error ? KxXmlErrorText(number) : KxXmlWarningText(number);
  char message[512];
  va_list arguments;
  va_start(arguments, number);
  if (format) {
    StrVPrintfBounded(message, message + sizeof message, format, arguments);
  } else {
    StrPrintfBounded(message, message + sizeof message,
                     error ? KxXmlErrorText(kUnregisteredError)
                           : KxXmlWarningText(kUnregisteredWarning),
                     static_cast<unsigned>(number));
  }
  va_end(arguments);
  if (error) {
    OnError(position, number, message);
  } else {
    OnWarning(position, number, message);
  }
  return number;
}

void KxXmlTree::ReportContext(const char* position) {
  if (!handler_ || !text_ || !position || position < text_) return;
  int line = 1;
  const char* lineStart = text_;
  for (const char* p = text_; p < position && *p; ++p) {
    if (*p == '\n') {
      ++line;
      lineStart = p + 1;
    }
  }
  const char* from = position - text_ > 15 ? position - 15 : text_;
  char excerpt[32];
  StrCopyN(excerpt, excerpt + sizeof excerpt, from, from + sizeof excerpt);
  char message[96];
  StrPrintfBounded(message, message + sizeof message, "Line %d character %d: %s", line,
                   static_cast<int>(position - lineStart), excerpt);
  handler_->OnMessage(message);
}

// ---------------------------------------------------------------------------------------
// Parse

DWORD KxXmlTree::ParseFile(const char* path, KxXmlTreeSyntax* rootSyntax,
                           KxXmlConfig* document) {
  std::size_t length = 0;
  char* text = path ? KxXmlReadTextFile(path, &length) : nullptr;
  if (!text) {
    ResetReading();
    return Report(true, nullptr, kKxXmlErrCannotRead, path ? path : "");
  }
  const DWORD result = ParseText(text, rootSyntax, document);
  ResetReading();
  KxWipe(text, length);
  std::free(text);
  return result;
}

DWORD KxXmlTree::ParseText(const char* text, KxXmlTreeSyntax* rootSyntax,
                           KxXmlConfig* document) {
  ResetReading();
  errorCount_ = 0;
  warningCount_ = 0;
  if (!text) text = "";
  // A byte-order mark says nothing the declaration does not; the text starts after it.
  if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
  text_ = cursor_ = text;
  if (!rootSyntax) return Report(true, text_, kKxXmlErrNoSyntax);

  if (DWORD result = ReadDeclaration()) return result;
  if (DWORD result = ReadDoctype(strict_)) return result;

  const bool ignore = document && document->GetIgnoreEncoding();
  if (document) {
    document->SetWriteEncodingMode(encodingMode_);
    document->SetReadEncodingMode(ignore ? kKxXmlEncodeNone : encodingMode_);
  }
  if (ignore) encodingMode_ = kKxXmlEncodeNone;

  syntax_ = rootSyntax;
  current_ = this;
  currentSyntax_ = rootSyntax;
  DWORD result = 0;
  bool first = true;
  while (!ended_) {
    const char* open = std::strchr(cursor_, '<');
    const char* close = open ? KxXmlTagEnd(open + 1) : nullptr;
    if (!close) {
      if (first && open) {
        result = Report(true, open, kKxXmlErrSyntax);
        break;
      }
      // The text ended before the root element was closed.
      const KxXmlTagInstance* root = GetRootElement();
      const KxXmlTagSyntax* rootTag = rootSyntax->GetRootTagSyntax();
      const std::int32_t number = root ? root->GetTagId() : (rootTag ? rootTag->GetId() : 0);
      result = Report(true, open ? open : cursor_ + std::strlen(cursor_),
                      kKxXmlErrNotTerminated, static_cast<unsigned>(number));
      break;
    }
    tagStart_ = open;
    tagEnd_ = close;
    tagHasBody_ = close[-1] != '/' || close - 1 == open;
    cursor_ = close + 1;
    const DWORD tagResult = ReadTag(document);
    if (tagResult == kKxXmlResultMemory) {
      result = tagResult;
      break;
    }
    if (tagResult && first) {
      result = kKxXmlErrSyntax;
      break;
    }
    if (ended_ && tagResult) result = tagResult;
    first = false;
  }
  if (result != kKxXmlResultMemory) ResolvePendingReferences(document);
  ResetReading();
  return result;
}

DWORD KxXmlTree::ReadDeclaration() {
  const char* open = std::strchr(cursor_, '<');
  const char* close = open ? KxXmlTagEnd(open + 1) : nullptr;
  if (!open || !close || std::strncmp(open, "<?xml", 5) != 0 || IsNameChar(open[5])) {
    return Report(true, open ? open : cursor_, kKxXmlErrDeclaration);
  }
  // The encoding mode is the suffix of the declared encoding ("UTF-8 (ENC)"), found by
  // reading the declaration's pseudo-attributes rather than at fixed offsets.
  encodingMode_ = kKxXmlEncodeSecret;
  const char* p = open + 5;
  while (p < close) {
    while (p < close && !IsNameChar(*p)) ++p;
    const char* name = p;
    while (p < close && IsNameChar(*p)) ++p;
    const std::size_t nameLength = static_cast<std::size_t>(p - name);
    while (p < close && IsBlank(*p)) ++p;
    if (p >= close || *p != '=') continue;
    ++p;
    while (p < close && IsBlank(*p)) ++p;
    if (p >= close || (*p != '"' && *p != '\'')) continue;
    const char quote = *p++;
    const char* value = p;
    while (p < close && *p != quote) ++p;
    const std::size_t valueLength = static_cast<std::size_t>(p - value);
    if (p < close) ++p;
    if (nameLength == 8 && std::strncmp(name, "encoding", 8) == 0) {
      auto has = [&](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        for (std::size_t i = 0; i + n <= valueLength; ++i) {
          if (std::strncmp(value + i, suffix, n) == 0) return true;
        }
        return false;
      };
      if (has("(ALL)")) {
        encodingMode_ = kKxXmlEncodeAll;
      } else if (has("(ENC)")) {
        encodingMode_ = kKxXmlEncodeMost;
      } else if (has("(RAW)")) {
        encodingMode_ = kKxXmlEncodeNone;
      }
    }
  }
  cursor_ = close + 1;
  return 0;
}

DWORD KxXmlTree::ReadDoctype(bool strict) {
  SetDocumentKey(nullptr);
  valueType_ = kKxXmlValuePlain;
  const char* open = std::strchr(cursor_, '<');
  if (!open || open[1] != '!') {
    if (strict) return Report(true, open ? open : cursor_, kKxXmlErrDoctype);
    return 0;
  }
  const char* close = KxXmlTagEnd(open + 2);
  if (!close || std::strncmp(open + 2, "doctype", 7) != 0 || IsNameChar(open[9])) {
    return Report(true, open, kKxXmlErrDoctype);
  }
  valueType_ = kKxXmlValueDocumentKey;
  // "<!doctype Class 1 [field] "version" !>": the key travels wrapped in the field. A
  // strict reader also insists on the value type and the checksum; a lenient one takes the
  // key whenever the field holds one, so the values it protects read back.
  const char* p = open + 9;
  while (p < close && IsBlank(*p)) ++p;
  while (p < close && !IsBlank(*p)) ++p;  // class name
  std::int32_t declaredType = -1;
  ReadDecimal(p, &declaredType);
  const char* bracket = static_cast<const char*>(std::memchr(p, '[', static_cast<std::size_t>(close - p)));
  char key[9] = {};
  bool haveKey = false;
  if (bracket && close - bracket > static_cast<std::ptrdiff_t>(kKxXmlDoctypeFieldChars) &&
      bracket[1 + kKxXmlDoctypeFieldChars] == ']') {
    char field[kKxXmlDoctypeFieldChars + 1];
    std::memcpy(field, bracket + 1, kKxXmlDoctypeFieldChars);
    field[kKxXmlDoctypeFieldChars] = 0;
    haveKey = KxXmlCheckDoctype(kKxXmlValueDocumentKey, field, strict ? text_ : nullptr, key);
  }
  if (strict && (declaredType != kKxXmlValueDocumentKey || !haveKey)) {
    KxWipe(key, sizeof key);
    return Report(true, open, kKxXmlErrDoctype);
  }
  if (haveKey) SetDocumentKey(key);
  KxWipe(key, sizeof key);
  cursor_ = close + 1;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Tags

DWORD KxXmlTree::ReadTag(KxXmlConfig* document) {
  const char* p = tagStart_ + 1;
  // Comments, document-type lines and processing instructions carry no data.
  if (*p == '!' || *p == '?') return 0;
  const bool closing = *p == '/';
  if (closing) ++p;
  const char* word = p;
  while (p < tagEnd_ && IsNameChar(*p)) ++p;
  const std::size_t wordLength = static_cast<std::size_t>(p - word);
  if (p < tagEnd_ && *p == '(') {
    while (p < tagEnd_ && *p != ')') ++p;
    if (p < tagEnd_) ++p;
  }
  cursor_ = p;

  if (skipWord_) {
    if (std::strlen(skipWord_) == wordLength && std::strncmp(skipWord_, word, wordLength) == 0) {
      std::free(skipWord_);
      skipWord_ = nullptr;
    }
    cursor_ = tagEnd_ + 1;
    return 0;
  }

  const std::int32_t currentNumber = current_->GetTagId();
  std::int32_t number = -1;
  if (IsDigits(word, wordLength)) {
    number = ReadUnsigned(word, wordLength);
  } else if (document && wordLength) {
    number = document->GetTagNameTable().Lookup(word, wordLength);
  }
  const bool known = number != -1;
  if (!known && !closing) {
    Report(false, tagStart_, kKxXmlWarnInvalidSubtag, static_cast<unsigned>(number),
           static_cast<unsigned>(currentNumber));
  }

  if (closing) {
    cursor_ = tagEnd_ + 1;
    if (current_ == this || number != currentNumber) {
      ended_ = true;
      return Report(true, tagStart_, kKxXmlErrNotTerminated, static_cast<unsigned>(currentNumber));
    }
    CheckRequiredChildren(current_, tagStart_);
    current_ = static_cast<KxXmlTagInstance*>(current_->GetParent());
    if (!current_) current_ = this;
    currentSyntax_ = current_ == this ? syntax_ : current_->GetSyntax();
    if (current_ == this) ended_ = true;
    return 0;
  }

  KxXmlTagSyntax* syntax =
      known && currentSyntax_ && currentSyntax_->IsContainer() ? currentSyntax_->FindChildSyntax(number) : nullptr;
  if (!syntax) {
    if (tagHasBody_) {
      Report(false, tagStart_, kKxXmlWarnSkippingTag, static_cast<unsigned>(number),
             static_cast<unsigned>(number));
      skipWord_ = static_cast<char*>(std::malloc(wordLength + 1));
      if (!skipWord_) return kKxXmlResultMemory;
      std::memcpy(skipWord_, word, wordLength);
      skipWord_[wordLength] = 0;
    } else if (known) {
      Report(false, tagStart_, kKxXmlWarnInvalidSubtag, static_cast<unsigned>(number),
             static_cast<unsigned>(currentNumber));
    }
    cursor_ = tagEnd_ + 1;
    return 0;
  }

  DWORD result = 0;
  if (!tagHasBody_ && syntax->IsContainer()) {
    for (std::uint32_t i = 0; i < syntax->ChildCount(); ++i) {
      const KxXmlTagSyntax* child = syntax->GetChildSyntaxAt(i);
      if (child != syntax && child->IsRequired()) {
        result = Report(true, tagStart_, kKxXmlErrSelfClosedRequired,
                        static_cast<unsigned>(currentNumber));
        break;
      }
    }
  }
  if (syntax->IsSingleton()) {
    for (std::uint32_t i = 0; i < current_->ChildCount(); ++i) {
      if (current_->GetChildAt(i)->GetSyntax() == syntax) {
        // Reported, and the element is still read: dropping it would lose its data and
        // leave its closing tag unmatched.
        result = Report(true, tagStart_, kKxXmlErrSingleton, static_cast<unsigned>(number),
                        static_cast<unsigned>(currentNumber));
        break;
      }
    }
  }

  auto* element = new (std::nothrow) KxXmlTagInstance(syntax, this);
  if (!element) return kKxXmlResultMemory;
  if (!current_->AddChild(element)) {
    delete element;
    return kKxXmlResultMemory;
  }
  for (;;) {
    const DWORD attributeResult = ReadAttribute(element, document);
    if (attributeResult == kNoMoreAttributes) break;
    if (attributeResult == kKxXmlResultMemory) return attributeResult;
    if (attributeResult == kKxXmlErrSyntax) {
      result = attributeResult;
      break;
    }
  }
  cursor_ = tagEnd_ + 1;
  if (AddMissingAttributes(element, tagStart_) == kKxXmlResultMemory) return kKxXmlResultMemory;
  if (tagHasBody_) {
    current_ = element;
    currentSyntax_ = syntax;
  } else if (current_ == this) {
    // A self-closed root element is the whole document.
    ended_ = true;
  }
  return result;
}

DWORD KxXmlTree::CheckRequiredChildren(const KxXmlTagInstance* element, const char* position) {
  const KxXmlTagSyntax* syntax = element->GetSyntax();
  if (!syntax) return 0;
  DWORD result = 0;
  for (std::uint32_t i = 0; i < syntax->ChildCount(); ++i) {
    const KxXmlTagSyntax* child = syntax->GetChildSyntaxAt(i);
    if (child == syntax || !child->IsRequired()) continue;
    bool present = false;
    for (std::uint32_t k = 0; k < element->ChildCount() && !present; ++k) {
      present = element->GetChildAt(k)->GetSyntax() == child;
    }
    if (!present) {
      result = Report(true, position, kKxXmlErrMissingTag, static_cast<unsigned>(child->GetId()),
                      static_cast<unsigned>(element->GetTagId()));
    }
  }
  return result;
}

DWORD KxXmlTree::AddMissingAttributes(KxXmlTagInstance* element, const char* position) {
  KxXmlTagSyntax* syntax = element->GetSyntax();
  const auto enclosing = static_cast<unsigned>(current_->GetTagId());
  // Attributes end up in syntax order, missing ones where the syntax has them, so that a
  // document read back from its own text has the very same tree.
  const std::uint32_t numberCount = element->NumberAttributeCount();
  const std::uint32_t stringCount = element->StringAttributeCount();
  auto** readNumbers =
      static_cast<KxXmlAttributeNumber**>(std::calloc(numberCount + 1, sizeof(void*)));
  auto** readStrings =
      static_cast<KxXmlAttributeString**>(std::calloc(stringCount + 1, sizeof(void*)));
  if (!readNumbers || !readStrings) {
    std::free(readNumbers);
    std::free(readStrings);
    return kKxXmlResultMemory;
  }
  for (std::uint32_t i = 0; i < numberCount; ++i) readNumbers[i] = element->RemoveNumberAttributeAt(0);
  for (std::uint32_t i = 0; i < stringCount; ++i) readStrings[i] = element->RemoveStringAttributeAt(0);

  DWORD result = 0;
  for (std::uint32_t s = 0; s < syntax->NumberAttributeCount(); ++s) {
    KxXmlAttributeSyntax* attributeSyntax = syntax->GetNumberAttributeSyntaxAt(s);
    bool present = false;
    for (std::uint32_t i = 0; i < numberCount; ++i) {
      if (readNumbers[i] && readNumbers[i]->GetSyntax() == attributeSyntax) {
        if (!element->AddNumberAttribute(readNumbers[i])) {
          delete readNumbers[i];
          result = kKxXmlResultMemory;
        }
        readNumbers[i] = nullptr;
        present = true;
      }
    }
    if (present) continue;
    if (attributeSyntax->IsRequired()) {
      Report(true, position, kKxXmlErrMissingAttribute,
             static_cast<unsigned>(attributeSyntax->GetId()), enclosing);
    }
    auto* attribute = new (std::nothrow) KxXmlAttributeNumber(attributeSyntax);
    if (!attribute || !element->AddNumberAttribute(attribute)) {
      delete attribute;
      result = kKxXmlResultMemory;
    }
  }
  for (std::uint32_t s = 0; s < syntax->StringAttributeCount(); ++s) {
    KxXmlAttributeSyntax* attributeSyntax = syntax->GetStringAttributeSyntaxAt(s);
    bool present = false;
    for (std::uint32_t i = 0; i < stringCount; ++i) {
      if (readStrings[i] && readStrings[i]->GetSyntax() == attributeSyntax) {
        if (!element->AddStringAttribute(readStrings[i])) {
          delete readStrings[i];
          result = kKxXmlResultMemory;
        }
        readStrings[i] = nullptr;
        present = true;
      }
    }
    if (present) continue;
    if (attributeSyntax->IsRequired()) {
      Report(true, position, kKxXmlErrMissingAttribute,
             static_cast<unsigned>(attributeSyntax->GetId()), enclosing);
    }
    auto* attribute = new (std::nothrow) KxXmlAttributeString(attributeSyntax);
    if (!attribute || !element->AddStringAttribute(attribute)) {
      delete attribute;
      result = kKxXmlResultMemory;
    }
  }
  // Attributes whose syntax the element no longer lists cannot occur (the reader only
  // makes attributes of its syntax); anything left is freed rather than leaked.
  for (std::uint32_t i = 0; i < numberCount; ++i) delete readNumbers[i];
  for (std::uint32_t i = 0; i < stringCount; ++i) delete readStrings[i];
  std::free(readNumbers);
  std::free(readStrings);
  return result;
}

// ---------------------------------------------------------------------------------------
// Attributes

bool KxXmlTree::IsReadEncoded(const KxXmlAttributeSyntax* syntax) const {
  switch (encodingMode_) {
    case kKxXmlEncodeSecret:
      return syntax->IsSecret();
    case kKxXmlEncodeMost:
      return !syntax->IsNeverEncoded();
    case kKxXmlEncodeAll:
      return true;
    default:
      return false;
  }
}

bool KxXmlTree::DecodeValue(const char* text, char** decoded, std::uint32_t* version) {
  *decoded = nullptr;
  const std::size_t capacity = std::strlen(text) / 2 + 1;
  auto* output = static_cast<char*>(std::malloc(capacity));
  if (!output) return false;
  char keyText[8];
  KxXmlMakeKeyText(keyText, documentKey_);
  const std::int32_t type =
      valueType_ == kKxXmlValueDocumentKey ? kKxXmlValueDocumentKey : kKxXmlValueRecord;
  const bool ok = KxXmlDecodeValue(output, capacity, text, type, keyText, version) != nullptr;
  KxWipe(keyText, sizeof keyText);
  if (!ok) {
    std::free(output);
    return false;
  }
  *decoded = output;
  return true;
}

bool KxXmlTree::RememberReference(KxXmlAttributeNumber* attribute, const char* text) {
  auto* entry = new (std::nothrow) PendingReference{attribute, nullptr, pending_};
  if (!entry) return false;
  const std::size_t length = std::strlen(text);
  entry->text = static_cast<char*>(std::malloc(length + 1));
  if (!entry->text) {
    delete entry;
    return false;
  }
  std::memcpy(entry->text, text, length + 1);
  pending_ = entry;
  return true;
}

void KxXmlTree::ResolvePendingReferences(KxXmlConfig* document) {
  // References to elements that come later in the text than the reference itself.
  for (PendingReference* entry = pending_; entry; entry = entry->next) {
    entry->attribute->ResolveReference(KxString(entry->text, true), document);
  }
}

DWORD KxXmlTree::ReadAttribute(KxXmlTagInstance* element, KxXmlConfig* document) {
  const char* end = tagEnd_;
  if (!tagHasBody_) --end;  // the '/' of a self-closed tag
  const char* p = cursor_;
  while (p < end && IsBlank(*p)) ++p;
  if (p >= end) return kNoMoreAttributes;

  const char* name = p;
  while (p < end && IsNameChar(*p)) ++p;
  const std::size_t nameLength = static_cast<std::size_t>(p - name);
  if (nameLength == 0 || nameLength > kMaxAttributeName) {
    cursor_ = tagEnd_;
    return Report(true, name, kKxXmlErrSyntax);
  }
  if (p < end && *p == '(') {
    while (p < end && *p != ')') ++p;
    if (p < end) ++p;
  }
  while (p < end && IsBlank(*p)) ++p;
  if (p >= end || *p != '=') {
    cursor_ = tagEnd_;
    return Report(true, p, kKxXmlErrSyntax);
  }
  ++p;
  const char* quote = p;
  while (quote < end && *quote != '"' && *quote != '\'') ++quote;

  // The value, doubled quotes taken as one: its length first, then a copy.
  const char* valueStart;
  std::size_t rawLength;
  char quoteChar = 0;
  if (quote < end) {
    for (const char* q = p; q < quote; ++q) {
      if (IsNameChar(*q)) {
        cursor_ = tagEnd_;
        return Report(true, q, kKxXmlErrSyntax);
      }
    }
    quoteChar = *quote;
    valueStart = quote + 1;
    const char* q = valueStart;
    for (;;) {
      if (q >= tagEnd_) {
        cursor_ = tagEnd_;
        return Report(true, quote, kKxXmlErrSyntax);
      }
      if (*q == quoteChar) {
        if (q + 1 < tagEnd_ && q[1] == quoteChar) {
          q += 2;
          continue;
        }
        break;
      }
      ++q;
    }
    rawLength = static_cast<std::size_t>(q - valueStart);
    p = q + 1;
  } else {
    while (p < end && IsBlank(*p)) ++p;
    valueStart = p;
    while (p < end && IsNameChar(*p)) ++p;
    rawLength = static_cast<std::size_t>(p - valueStart);
  }
  cursor_ = p;

  auto* value = static_cast<char*>(std::malloc(rawLength + 1));
  if (!value) return kKxXmlResultMemory;
  std::size_t valueLength = 0;
  for (std::size_t i = 0; i < rawLength; ++i) {
    value[valueLength++] = valueStart[i];
    if (quoteChar && valueStart[i] == quoteChar) ++i;
  }
  value[valueLength] = 0;

  std::int32_t number = -1;
  if (IsDigits(name, nameLength)) {
    number = ReadUnsigned(name, nameLength);
  } else if (document) {
    number = document->GetAttributeNameTable().LookupAttribute(name, nameLength,
                                                               element->GetSyntax());
  }
  KxXmlTagSyntax* tagSyntax = element->GetSyntax();
  KxXmlAttributeSyntax* syntax = tagSyntax->FindNumberAttributeSyntax(number);
  if (!syntax) syntax = tagSyntax->FindStringAttributeSyntax(number);
  if (!syntax) {
    FreeText(value);
    Report(false, name, kKxXmlWarnInvalidAttribute, static_cast<unsigned>(number),
           static_cast<unsigned>(element->GetTagId()));
    return 0;
  }
  const std::int32_t kind = syntax->GetKind();
  if (kind < kKxXmlKindNumber || kind > kKxXmlKindText2) {
    FreeText(value);
    return Report(true, name, kKxXmlErrUnknownKind, static_cast<unsigned>(number),
                  static_cast<unsigned>(element->GetTagId()));
  }

  const bool encoded = IsReadEncoded(syntax);
  char* decoded = nullptr;
  std::uint32_t version = 0;
  DWORD result = 0;

  if (kind == kKxXmlKindText || kind == kKxXmlKindText2) {
    Unescape(value);
    KxXmlDecodeSpelledCharacters(value);
    KxString text;
    std::int32_t encodingVersion = -1;
    if (encoded && DecodeValue(value, &decoded, &version)) {
      text.SetUtf8(decoded);
      encodingVersion = static_cast<std::int32_t>(version);
    } else if (!encoded || IsUtf8(value)) {
      // A value that was to be decoded and is not a protected value was written plain;
      // kept as its writer's UTF-8, or as code page when it cannot be UTF-8.
      text.SetUtf8(value);
    } else {
      text.SetAnsi(value);
    }
    KxXmlSecretRead secret = KxXmlSecretRead::kPlain;
    if (document && document->BindsToUser(syntax)) {
      KxString opened;
      secret = KxXmlOpenSecret(text, opened);
      document->NoteSecretRead(secret, text.IsEmpty());
      if (secret == KxXmlSecretRead::kOpened) text = opened;
    }
    auto* attribute = new (std::nothrow) KxXmlAttributeString(text, syntax);
    if (!attribute || !element->AddStringAttribute(attribute)) {
      delete attribute;
      result = kKxXmlResultMemory;
    } else {
      attribute->SetEncodingVersion(encodingVersion);
      if (secret == KxXmlSecretRead::kCannotOpen) {
        // Kept as stored, so a save gives it back unchanged and nothing is lost.
        attribute->MarkSealed();
        Report(false, name, kKxXmlWarnSealedValue, static_cast<unsigned>(number),
               static_cast<unsigned>(element->GetTagId()));
      }
    }
  } else if (kind == kKxXmlKindReference) {
    Unescape(value);
    KxXmlDecodeSpelledCharacters(value);
    const char* text = value;
    if (encoded && DecodeValue(value, &decoded, &version)) text = decoded;
    auto* attribute = new (std::nothrow) KxXmlAttributeNumber(syntax);
    if (!attribute || !element->AddNumberAttribute(attribute)) {
      delete attribute;
      result = kKxXmlResultMemory;
    } else if (*text) {
      // Resolved now, or, when the referenced element comes later in the text, at the end.
      if (attribute->ResolveReference(KxString(text, true), document) == 0 &&
          !RememberReference(attribute, text)) {
        result = kKxXmlResultMemory;
      }
    }
    // An empty text refers to nothing: the attribute stays as unset as it was written.
  } else {
    std::int32_t parsed = 0;
    bool isNumber = false;
    if (encoded && DecodeValue(value, &decoded, &version)) {
      isNumber = ReadHexNumber(decoded, &parsed);
    }
    if (!isNumber) isNumber = ReadDecimal(value, &parsed);
    if (!isNumber && kind == kKxXmlKindEnum && document) {
      parsed = KxXmlNameFirstPosition(document->GetValueNames(), value, valueLength);
      isNumber = parsed != 0;
    }
    if (!isNumber && encoded) {
      // A marker left by a failed write, or a value damaged on the way: -1, which an
      // enumeration does not allow, so that one keeps no value.
      parsed = -1;
      isNumber = true;
    }
    KxXmlAttributeNumber* attribute = nullptr;
    if (!isNumber) {
      result = Report(true, name, kKxXmlErrNotANumber, value, static_cast<unsigned>(number));
    } else if (kind == kKxXmlKindEnum) {
      if (syntax->FindEnumIndex(parsed) >= 0) {
        attribute = new (std::nothrow) KxXmlAttributeNumber(syntax);
        if (attribute) {
          attribute->SelectEnumValue(parsed);
        } else {
          result = kKxXmlResultMemory;
        }
      } else if (!encoded) {
        result = Report(true, name, kKxXmlErrInvalidEnum, static_cast<unsigned>(parsed),
                        static_cast<unsigned>(number));
      }
    } else {
      attribute = new (std::nothrow) KxXmlAttributeNumber(parsed, syntax);
      if (!attribute) result = kKxXmlResultMemory;
    }
    if (attribute && !element->AddNumberAttribute(attribute)) {
      delete attribute;
      result = kKxXmlResultMemory;
    }
  }
  FreeText(decoded);
  FreeText(value);
  return result;
}
