// The writing half of KxXmlTree and the document's text and file writers.

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/kx_format.h"
#include "lib/base/qtl_trace.h"
#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_file.h"
#include "lib/kx/kx_xml_protected.h"
#include "lib/kx/kx_xml_tree.h"
#include "lib/kx/kx_xml_user_secrets.h"
#include "platform/sys/error.h"

namespace {

constexpr const char* kDeclarations[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8 (RAW)\" ?>\n",
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n",
    "<?xml version=\"1.0\" encoding=\"UTF-8 (ENC)\" ?>\n",
    "<?xml version=\"1.0\" encoding=\"UTF-8 (ALL)\" ?>\n",
};

constexpr std::size_t kFirstBuffer = 0x80000;

// A bounded buffer that counts every byte offered, so that a caller whose buffer was too
// small learns the size needed. TABs of the element depth are written lazily: after a
// chunk that ends a line they become pending and precede the next chunk (after that
// chunk's own leading line feeds).
struct Sink {
  char* buffer;
  std::size_t size;
  std::size_t length;
  int depth = 0;
  bool pending = true;

  void Raw(const char* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++length) {
      if (length + 1 < size) buffer[length] = text[i];
    }
  }
  void Chunk(const char* text, std::size_t count) {
    if (count == 0) return;
    if (pending) {
      std::size_t feeds = 0;
      while (feeds < count && text[feeds] == '\n') ++feeds;
      Raw(text, feeds);
      for (int i = 0; i < depth; ++i) Raw("\t", 1);
      text += feeds;
      count -= feeds;
      pending = false;
    }
    Raw(text, count);
    if (count) pending = text[count - 1] == '\n';
  }
  void Chunk(const char* text) { Chunk(text, std::strlen(text)); }
  void Printf(const char* format, ...) {
    char chunk[512];
    va_list arguments;
    va_start(arguments, format);
    StrVPrintfBounded(chunk, chunk + sizeof chunk, format, arguments);
    va_end(arguments);
    Chunk(chunk);
  }
  void Terminate() {
    if (size) buffer[length < size ? length : size - 1] = 0;
  }
  bool Fits() const { return length < size; }
};

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// XML allows '-' inside names ("conf_non-empty"); a number written in its place would not
// be a name at all.
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// A tag or attribute name is written only when the reader takes it back to the same
// number (and an outside XML reader takes it as a name); otherwise the number is written.
// Attribute names are read back within their element's tag.
const char* UsableName(const char* name, const KxXmlNameTable& table, std::int32_t number,
                       const KxXmlTagSyntax* tag = nullptr) {
  if (!name || number < 1 || !IsNameStart(name[0])) return nullptr;
  const std::size_t length = std::strlen(name);
  for (std::size_t i = 0; i < length; ++i) {
    if (!IsNameChar(name[i])) return nullptr;
  }
  const std::int32_t back =
      tag ? table.LookupAttribute(name, length, tag) : table.Lookup(name, length);
  return back == number ? name : nullptr;
}

// The same for enumeration value names: the name must not read as a number and must need
// no escaping.
const char* UsableValueName(const char* list, std::int32_t number) {
  const char* name = number >= 1 ? KxXmlNameAt(list, number) : nullptr;
  if (!name) return nullptr;
  if ((name[0] >= '0' && name[0] <= '9') || name[0] == '+' || name[0] == '-' ||
      name[0] == ' ' || name[0] == '\t') {
    return nullptr;
  }
  for (const char* p = name; *p; ++p) {
    if (std::strchr("\"&'<>\r\n", *p)) return nullptr;
  }
  return KxXmlNameFirstPosition(list, name, std::strlen(name)) == number ? name : nullptr;
}

struct WriteContext {
  KxXmlConfig* document;
  std::int32_t valueType;
  std::int32_t nameMode;
  std::int32_t encodingMode;
  bool allAttributes;
  char keyText[8];
  DWORD firstError = 0;

  void Note(DWORD error) {
    if (!firstError) firstError = error;
  }
  bool IsEncoded(const KxXmlAttributeSyntax* syntax) const {
    if (valueType == kKxXmlValuePlain) return false;
    switch (encodingMode) {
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
  const char* TagName(std::int32_t number) const {
    if (!document) return nullptr;
    return UsableName(document->GetTagName(number), document->GetTagNameTable(), number);
  }
  const char* AttributeName(std::int32_t number, const KxXmlTagSyntax* tag) const {
    if (!document) return nullptr;
    return UsableName(document->GetAttributeName(number), document->GetAttributeNameTable(),
                      number, tag);
  }
};

void WriteEncoded(Sink& sink, WriteContext& context, const char* text) {
  const std::size_t capacity = KxXmlEncodedCapacity(std::strlen(text), context.valueType);
  auto* encoded = static_cast<char*>(std::malloc(capacity ? capacity : 1));
  if (!encoded) {
    sink.Chunk("#*malloc error*#");
    context.Note(kKxXmlResultValueMemory);
    return;
  }
  if (KxXmlEncodeValue(encoded, capacity, text, context.valueType, context.keyText) == 0) {
    sink.Chunk("#*Encryption failed*#");
    context.Note(kKxXmlResultEncryption);
  } else {
    sink.Chunk(encoded);
  }
  std::free(encoded);
}

void WriteEscaped(Sink& sink, WriteContext& context, const char* text) {
  char* escaped = KxXmlEscape(text);
  if (!escaped) {
    sink.Chunk("#*Escape insert error*#");
    context.Note(kKxXmlResultValueMemory);
    return;
  }
  sink.Chunk(escaped);
  const std::size_t length = std::strlen(escaped);
  KxWipe(escaped, length);
  std::free(escaped);
}

void WriteTextValue(Sink& sink, WriteContext& context, const KxXmlAttributeSyntax* syntax,
                    const char* text) {
  if (context.IsEncoded(syntax)) {
    WriteEncoded(sink, context, text);
  } else {
    WriteEscaped(sink, context, text);
  }
}

// A secret text of a document that binds its secrets: the bound form (or, for a value this
// user could not open, the form it was read in) goes out, never the value.
void WriteSecretText(Sink& sink, WriteContext& context, const KxXmlAttributeString* attribute,
                     const KxString* text) {
  const KxXmlAttributeSyntax* syntax = attribute->GetSyntax();
  if (!text || text->IsEmpty() || attribute->IsSealed()) {
    WriteTextValue(sink, context, syntax, text ? text->GetUtf8() : "");
    return;
  }
  KxString bound;
  if (!KxXmlBindSecret(*text, bound)) {
    sink.Chunk("#*Encryption failed*#");
    context.Note(kKxXmlResultEncryption);
    return;
  }
  WriteTextValue(sink, context, syntax, bound.GetUtf8());
}

void WriteHexNumber(Sink& sink, WriteContext& context, std::int32_t value) {
  char number[16];
  StrPrintfBounded(number, number + sizeof number, "%X", static_cast<unsigned>(value));
  WriteEncoded(sink, context, number);
}

void WriteAttribute(Sink& sink, WriteContext& context, const KxXmlAttribute* attribute,
                    bool numeric, const KxXmlTagSyntax* tag) {
  const KxXmlAttributeSyntax* syntax = attribute->GetSyntax();
  if (!syntax) return;
  if (!attribute->IsSet() && !context.allAttributes && !syntax->IsRequired()) return;
  const std::int32_t id = syntax->GetId();
  const char* name =
      context.nameMode >= kKxXmlNamesNames ? context.AttributeName(id, tag) : nullptr;
  if (context.nameMode == kKxXmlNamesNames && name) {
    sink.Printf(" %s=\"", name);
  } else if (context.nameMode == kKxXmlNamesBoth && name) {
    sink.Printf(" %u(%s)=\"", static_cast<unsigned>(id), name);
  } else {
    sink.Printf(" %d=\"", id);
  }

  const std::int32_t kind = syntax->GetKind();
  if (numeric && (kind == kKxXmlKindNumber || kind == kKxXmlKindBool)) {
    const std::int32_t value = static_cast<const KxXmlAttributeNumber*>(attribute)->GetValue();
    if (context.IsEncoded(syntax)) {
      WriteHexNumber(sink, context, value);
    } else {
      sink.Printf("%d", value);
    }
  } else if (numeric && kind == kKxXmlKindEnum) {
    const std::int32_t value =
        static_cast<const KxXmlAttributeNumber*>(attribute)->GetEnumValueId();
    const char* valueName = context.document && context.nameMode >= kKxXmlNamesNames
                                ? UsableValueName(context.document->GetValueNames(), value)
                                : nullptr;
    if (context.IsEncoded(syntax)) {
      WriteHexNumber(sink, context, value);
    } else if (context.nameMode == kKxXmlNamesNames && valueName) {
      sink.Chunk(valueName);
    } else if (context.nameMode == kKxXmlNamesBoth && valueName) {
      sink.Printf("%u(%s)", static_cast<unsigned>(value), valueName);
    } else {
      sink.Printf("%d", value);
    }
  } else if (numeric && kind == kKxXmlKindReference) {
    const KxString* text =
        static_cast<const KxXmlAttributeNumber*>(attribute)->GetReferenceText(context.document);
    WriteTextValue(sink, context, syntax, text ? text->GetUtf8() : "");
  } else if (!numeric && (kind == kKxXmlKindText || kind == kKxXmlKindText2)) {
    const auto* textAttribute = static_cast<const KxXmlAttributeString*>(attribute);
    const KxString* text = textAttribute->GetText();
    if (context.document && context.document->BindsToUser(syntax)) {
      WriteSecretText(sink, context, textAttribute, text);
    } else {
      WriteTextValue(sink, context, syntax, text ? text->GetUtf8() : "");
    }
  } else {
    sink.Printf("#*Invalid type: %u *#", static_cast<unsigned>(kind));
    context.Note(kKxXmlResultInvalidKind);
  }
  sink.Chunk("\"");
}

void WriteElement(Sink& sink, WriteContext& context, const KxXmlTagInstance* element, int depth) {
  sink.depth = depth;
  const std::int32_t id = element->GetTagId();
  const char* name = context.nameMode >= kKxXmlNamesNames ? context.TagName(id) : nullptr;
  auto spell = [&](const char* numbersFormat, const char* namesFormat, const char* bothFormat) {
    if (context.nameMode == kKxXmlNamesNames && name) {
      sink.Printf(namesFormat, name);
    } else if (context.nameMode == kKxXmlNamesBoth && name) {
      sink.Printf(bothFormat, static_cast<unsigned>(id), name);
    } else {
      sink.Printf(numbersFormat, static_cast<unsigned>(id));
    }
  };
  spell("<%u", "<%s", "<%u(%s)");
  for (std::uint32_t i = 0; i < element->NumberAttributeCount(); ++i) {
    WriteAttribute(sink, context, element->GetNumberAttributeAt(i), true, element->GetSyntax());
  }
  for (std::uint32_t i = 0; i < element->StringAttributeCount(); ++i) {
    WriteAttribute(sink, context, element->GetStringAttributeAt(i), false, element->GetSyntax());
  }
  const KxXmlTagSyntax* syntax = element->GetSyntax();
  if (syntax && syntax->IsContainer()) {
    sink.Chunk(">\n");
    for (std::uint32_t i = 0; i < element->ChildCount(); ++i) {
      WriteElement(sink, context, element->GetChildAt(i), depth + 1);
    }
    sink.depth = depth;
    spell("</%u>\n", "</%s>\n", "</%u(%s)>\n");
  } else {
    sink.Chunk("/>\n");
  }
}

void TraceFailure(const char* routine, const char* path, DWORD result) {
  LastErrorKeeper keep;
  QtlLogPrintf("\r\n%s: %s not written, result %X, error %u", routine, path ? path : "(null)",
               static_cast<unsigned>(result), static_cast<unsigned>(GetLastError()));
}

}  // namespace

DWORD KxXmlTree::Write(char* buffer, std::size_t size, std::size_t* length,
                       std::int32_t valueType, KxXmlConfig* document) {
  const KxXmlTagInstance* root = GetRootElement();
  if (!root) return kKxXmlResultNoRoot;
  if (!buffer || size == 0 || !length) return kKxXmlResultMemory;
  Sink sink{buffer, size, *length};
  WriteContext context{document,
                       valueType,
                       document ? document->GetNameMode() : kKxXmlNamesNumbers,
                       document ? document->GetWriteEncodingMode() : kKxXmlEncodeSecret,
                       document && document->GetWriteAllAttributes(),
                       {}};
  KxXmlMakeKeyText(context.keyText, valueType == kKxXmlValueDocumentKey ? documentKey_ : "");
  WriteElement(sink, context, root, 0);
  KxWipe(context.keyText, sizeof context.keyText);
  sink.Terminate();
  *length = sink.length;
  // Every value error counts, however deep: a document with a value that could not be
  // written must not replace a good file.
  if (context.firstError) return context.firstError;
  return sink.Fits() ? 0 : kKxXmlResultMemory;
}

DWORD KxXmlConfig::WriteText(char* buffer, std::size_t size, std::size_t* length,
                             std::int32_t valueType) {
  if (length) *length = 0;
  if (!syntaxRoot_ || !tree_ || !buffer || size == 0 || !length || valueType < 0 ||
      valueType > kKxXmlValueRecord) {
    return kKxXmlResultMemory;
  }
  char key[9] = {};
  char field[kKxXmlDoctypeFieldChars + 1] = {};
  if (valueType == kKxXmlValueDocumentKey) {
    KxXmlMakeDocumentKey(key);
    if (!KxXmlMakeDoctypeField(field, key)) return kKxXmlResultEncryption;
  }
  tree_->SetDocumentKey(key);
  KxWipe(key, sizeof key);

  Sink sink{buffer, size, 0};
  const std::int32_t mode = writeEncodingMode_ >= kKxXmlEncodeNone && writeEncodingMode_ <= kKxXmlEncodeAll
                                ? writeEncodingMode_
                                : kKxXmlEncodeSecret;
  sink.Chunk(kDeclarations[mode]);
  if (valueType == kKxXmlValueDocumentKey) {
    sink.Printf("<!doctype %s %d [%s] \"%s\" !>\n", GetClassName(), valueType, field,
                kKxXmlVersionText);
  }
  std::size_t written = sink.length;
  sink.Terminate();
  const DWORD result = tree_->Write(buffer, size, &written, valueType, this);
  tree_->SetDocumentKey(nullptr);
  if (result) {
    *length = written + 1;
    return result;
  }
  *length = written;
  if (valueType == kKxXmlValueDocumentKey) return KxXmlSignDocument(buffer);
  return 0;
}

DWORD KxXmlWriteFile(KxXmlConfig* document, std::FILE* file, std::int32_t valueType) {
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kKxXmlResultFile;
  }
  DWORD result = kKxXmlResultMemory;
  std::size_t size = kFirstBuffer;
  auto* buffer = document ? static_cast<char*>(std::malloc(size)) : nullptr;
  std::size_t length = 0;
  if (buffer) {
    result = document->WriteText(buffer, size, &length, valueType);
    if (result == kKxXmlResultMemory && length > size) {
      KxWipe(buffer, size);
      std::free(buffer);
      size = length + 8;
      buffer = static_cast<char*>(std::malloc(size));
      result = buffer ? document->WriteText(buffer, size, &length, valueType) : kKxXmlResultMemory;
    }
  }
  if (result == 0 && !KxXmlWriteTextStream(file, buffer, length)) result = kKxXmlResultFile;
  if (buffer) {
    KxWipe(buffer, size);
    std::free(buffer);
  }
  if (std::fclose(file) != 0 && result == 0) {
    SetLastErrorFromErrno(errno);
    result = kKxXmlResultFile;
  }
  return result;
}

DWORD KxXmlConfig::WriteFile(const char* path, std::int32_t valueType) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kKxXmlResultFile;
  }
  std::string temporary;
  std::string target;
  std::FILE* file = KxXmlCreateReplacement(path, &temporary, &target);
  if (!file) {
    TraceFailure("KxXmlConfig::WriteFile", path, kKxXmlResultFile);
    return kKxXmlResultFile;
  }
  DWORD result = KxXmlWriteFile(this, file, valueType);
  if (result != 0) {
    LastErrorKeeper keep;
    std::remove(temporary.c_str());
  } else if (!KxXmlCommitReplacement(temporary, target)) {
    result = kKxXmlResultFile;
  }
  if (result) TraceFailure("KxXmlConfig::WriteFile", path, result);
  return result;
}
