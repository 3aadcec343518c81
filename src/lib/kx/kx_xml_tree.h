#pragma once
// The instance tree of a document and its text form, in both directions.
//
// The text is XML-like: a declaration, for value type 1 a document-type line, then one
// element per line indented by TABs, tags and attributes written as numbers, names or
// both (the document's name mode), values optionally protected (kx_xml_protected.h).
// Written with names (name mode 2), encoding mode 1 and value type 0 or 2 the text is
// well-formed XML; the numbered forms are only read back by this reader.
//
// Reading checks the text against the document's syntax and reports numbered warnings and
// errors through the tree's message handler, each followed by a "Line %d character %d"
// context line. Warnings and errors after which reading goes on do not change the result.
//
// Text values are written with their line feeds and carriage returns as character
// references, so a value keeps its line ends exactly and every element stays on its line;
// the reader turns character references back into their characters.

#include <cstddef>
#include <cstdint>

#include "lib/kx/kx_xml_model.h"
#include "platform/sys/types.h"

class KxXmlConfig;

// Result codes of writing (0 is success).
inline constexpr DWORD kKxXmlResultMemory = 0x10001;  // also: buffer too small, bad arguments
inline constexpr DWORD kKxXmlResultFile = 0x10002;
inline constexpr DWORD kKxXmlResultNoRoot = 0x10003;
inline constexpr DWORD kKxXmlResultValueMemory = 0x10004;
inline constexpr DWORD kKxXmlResultInvalidKind = 0x10005;
inline constexpr DWORD kKxXmlResultEncryption = 0x10006;

// Warning numbers.
inline constexpr DWORD kKxXmlWarnInvalidSubtag = 1;
inline constexpr DWORD kKxXmlWarnInvalidAttribute = 2;
inline constexpr DWORD kKxXmlWarnSkippingTag = 3;
inline constexpr DWORD kKxXmlWarnStrictNeedsNumbers = 4;
inline constexpr DWORD kKxXmlWarnSealedValue = 5;

// Error numbers; reading returns the number of the error that stopped it, 0 when it
// reached the root element's closing tag.
inline constexpr DWORD kKxXmlErrNotTerminated = 1;
inline constexpr DWORD kKxXmlErrUnexpectedEnd = 2;
inline constexpr DWORD kKxXmlErrNoSyntax = 3;
inline constexpr DWORD kKxXmlErrCannotRead = 4;
inline constexpr DWORD kKxXmlErrSyntax = 5;
inline constexpr DWORD kKxXmlErrNotANumber = 6;
inline constexpr DWORD kKxXmlErrMissingTag = 7;
inline constexpr DWORD kKxXmlErrSingleton = 8;
inline constexpr DWORD kKxXmlErrMissingAttribute = 9;
inline constexpr DWORD kKxXmlErrUnknownKind = 10;
inline constexpr DWORD kKxXmlErrDeclaration = 11;
inline constexpr DWORD kKxXmlErrDoctype = 12;
inline constexpr DWORD kKxXmlErrSelfClosedRequired = 13;
inline constexpr DWORD kKxXmlErrInvalidEnum = 14;

// Receives the texts of warnings, errors and their context lines.
class KxXmlMessageHandler {
 public:
  virtual ~KxXmlMessageHandler() = default;
  virtual void OnMessage(const char* text);
};

// The message of a number from the warning or error list, or null for a number beyond it.
const char* KxXmlWarningText(DWORD number);
const char* KxXmlErrorText(DWORD number);

class KxXmlTree : public KxXmlTagInstance {
 public:
  explicit KxXmlTree(KxXmlMessageHandler* handler = nullptr);
  ~KxXmlTree() override;

  // Both pass the message to the handler, then the context line of the position, and
  // return the number.
  virtual DWORD OnError(const char* position, DWORD number, const char* message);
  virtual DWORD OnWarning(const char* position, DWORD number, const char* message);
  // The readers of the parse, in the order the text takes them; each works on the tag
  // or text at the reading position.
  virtual DWORD ReadTag(KxXmlConfig* document);
  virtual DWORD ReadDeclaration();
  virtual DWORD ReadDoctype(bool strict);
  virtual DWORD ReadAttribute(KxXmlTagInstance* element, KxXmlConfig* document);

  // Reads a file (CR LF read as LF; a UTF-8 byte-order mark skipped) against the syntax.
  // 4 when the path is null or the file cannot be read.
  DWORD ParseFile(const char* path, KxXmlTreeSyntax* rootSyntax, KxXmlConfig* document);
  // Reads a text against the syntax: 0, the number of the error that stopped reading, or
  // 0x10001 when memory ran out.
  DWORD ParseText(const char* text, KxXmlTreeSyntax* rootSyntax, KxXmlConfig* document);

  // Writes the elements into [buffer, buffer + size), counting every byte even when the
  // buffer is full: *length goes in as the position to write at and comes out as the
  // text's length. 0; 0x10001 when the text did not fit (the buffer then holds what fitted,
  // terminated); 0x10003 without root element; else the first value error anywhere in the
  // tree (its marker is in the text).
  DWORD Write(char* buffer, std::size_t size, std::size_t* length, std::int32_t valueType,
              KxXmlConfig* document);

  // The next serial of this tree's elements.
  std::int32_t NextSerial() { return ++lastSerial_; }
  KxXmlTagInstance* GetRootElement() const { return GetChildAt(0); }

  KxXmlMessageHandler* GetMessageHandler() const { return handler_; }
  void SetMessageHandler(KxXmlMessageHandler* handler) { handler_ = handler; }
  // Strict reading requires a document-type line of value type 1 whose checksum matches.
  void SetStrictReading(bool strict) { strict_ = strict; }

  // What the last reading found and used.
  std::int32_t GetValueType() const { return valueType_; }
  const char* GetDocumentKey() const { return documentKey_; }
  std::int32_t GetEncodingMode() const { return encodingMode_; }
  std::uint32_t GetErrorCount() const { return errorCount_; }
  std::uint32_t GetWarningCount() const { return warningCount_; }

  // The document key for writing value type 1 (made by Write); also what encoding uses.
  void SetDocumentKey(const char* key);

 private:
  struct PendingReference;

  DWORD Report(bool error, const char* position, DWORD number, ...);
  void ReportContext(const char* position);
  DWORD ReadOneTag(KxXmlConfig* document);
  DWORD CheckRequiredChildren(const KxXmlTagInstance* element, const char* position);
  DWORD AddMissingAttributes(KxXmlTagInstance* element, const char* position);
  bool DecodeValue(const char* text, char** decoded, std::uint32_t* version);
  bool IsReadEncoded(const KxXmlAttributeSyntax* syntax) const;
  bool RememberReference(KxXmlAttributeNumber* attribute, const char* text);
  void ResolvePendingReferences(KxXmlConfig* document);
  void ResetReading();

  KxXmlMessageHandler* handler_;
  std::int32_t lastSerial_ = 0;
  bool strict_ = false;

  // Reading state.
  const char* text_ = nullptr;     // start of the text (after a byte-order mark)
  const char* cursor_ = nullptr;   // reading position
  const char* tagStart_ = nullptr; // the '<' of the tag being read
  const char* tagEnd_ = nullptr;   // its '>'
  bool tagHasBody_ = false;
  KxXmlTagInstance* current_ = nullptr;
  KxXmlTagSyntax* currentSyntax_ = nullptr;
  char* skipWord_ = nullptr;  // the word whose tag ends the skipping, null when not skipping
  bool ended_ = false;
  std::int32_t valueType_ = 0;
  std::int32_t encodingMode_ = 1;
  char documentKey_[9] = {};
  std::uint32_t errorCount_ = 0;
  std::uint32_t warningCount_ = 0;
  PendingReference* pending_ = nullptr;
};
