#pragma once
// The document object that every configuration and data file type derives from. It owns a
// syntax tree (built once by BuildSyntax), an instance tree (replaced by every Load and
// CreateDefault), the name lists that spell tags, attributes and enumeration values in
// text, and a cursor for walking paths of tag numbers.
//
// A derived document type builds its syntax in its own BuildSyntax and calls it from its
// constructor: C++ runs only the base's virtual operations while the base is being
// constructed, so the base constructor builds just the empty syntax root.
//
// Files are replaced whole: WriteFile writes a temporary file beside the target, syncs it
// and renames it over the target, so a failed save leaves the old file as it was. Any
// value that could not be written fails the save.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lib/kx/kx_xml_model.h"
#include "lib/kx/kx_xml_names.h"
#include "lib/kx/kx_xml_tree.h"
#include "lib/kx/kx_xml_user_secrets.h"
#include "platform/sys/types.h"

// Name modes of the text form.
inline constexpr std::int32_t kKxXmlNamesNumbers = 0;
inline constexpr std::int32_t kKxXmlNamesNames = 2;
inline constexpr std::int32_t kKxXmlNamesBoth = 3;

// Encoding modes: which values a document with a value type other than 0 encodes.
inline constexpr std::int32_t kKxXmlEncodeNone = 0;
inline constexpr std::int32_t kKxXmlEncodeSecret = 1;  // values flagged secret
inline constexpr std::int32_t kKxXmlEncodeMost = 2;    // all but those flagged never
inline constexpr std::int32_t kKxXmlEncodeAll = 3;

inline constexpr std::int32_t kKxXmlListSets = 5;

// The version text of the document-type line.
inline constexpr char kKxXmlVersionText[] = "Pelgar Guest for Linux";

// A view on a document; the base does nothing (slot 7 answers 0).
class KxXmlConfigView {
 public:
  virtual ~KxXmlConfigView() = default;
  virtual void OnLoaded() {}
  virtual void OnChanged() {}
  virtual void OnElementAdded(KxXmlTagInstance*) {}
  virtual void OnElementRemoved(KxXmlTagInstance*) {}
  virtual void OnSelect(KxXmlTagInstance*) {}
  virtual void OnSaved() {}
  virtual std::int32_t Query() { return 0; }
};

class KxXmlConfig : public KxXml {
 public:
  KxXmlConfig();
  ~KxXmlConfig() override;

  // Replaces the tree by the default document of the syntax: 0, 1 when memory ran out,
  // 0x10001 without syntax.
  virtual DWORD CreateDefault();
  // The class name of the document-type line.
  virtual const char* GetClassName() const;
  // Replaces the syntax tree by an empty root; derived types call it first and add their
  // tags under it. 0, or 0x10001 when memory is short.
  virtual DWORD BuildSyntax();

  // Reads a file into a new tree (a null path gives the default document). The reader's
  // result: 0, the error that stopped reading, 4 when the file cannot be read, 0x10001.
  DWORD Load(const char* path);
  // Reads a text into a new tree, as Load does with a file's text.
  DWORD LoadText(const char* text);

  // Writes the document into [buffer, buffer + size) with the value type (0, 1 or 2).
  // *length receives the text's length; when the result is 0x10001 because the text did
  // not fit, the size needed with its terminator. Other errors as KxXmlTree::Write.
  DWORD WriteText(char* buffer, std::size_t size, std::size_t* length, std::int32_t valueType);
  // Replaces the file at path (UTF-8) with the document, CR LF line ends. 0; 0x10002 for a
  // null path or a file error (the last error tells which); else the write's error, and
  // the old file is left as it was.
  DWORD WriteFile(const char* path, std::int32_t valueType);

  // The cursor starts at the root element and steps to the first child of each number;
  // null when a step fails. An empty path gives the root element.
  KxXmlTagInstance* SelectPath(const std::int32_t* tags, std::uint32_t count);
  KxXmlTagSyntax* SelectSyntaxPath(const std::int32_t* tags, std::uint32_t count);
  // The first child of the current node with that number becomes the current node; null
  // (cursor unchanged) when there is none.
  KxXmlTagInstance* StepChild(std::int32_t tagNumber);
  KxXmlTagSyntax* StepSyntaxChild(std::int32_t tagNumber);

  const char* GetTagName(std::int32_t number) const;
  const char* GetAttributeName(std::int32_t number) const;
  const char* GetValueName(std::int32_t number) const;
  // Sets the name mode to 2 (names).
  void UseNames() { nameMode_ = kKxXmlNamesNames; }

  // A new element of the syntax whose serial comes from this document's tree; not yet
  // appended. Null without tree or memory.
  KxXmlTagInstance* NewElement(KxXmlTagSyntax* syntax);

  KxXmlTree* GetTree() const { return tree_; }
  KxXmlTreeSyntax* GetSyntaxRoot() const { return syntaxRoot_; }
  KxXmlTagInstance* GetRootElement() const;
  KxXmlTagInstance* GetCurrentNode() const { return currentNode_; }
  KxXmlTagSyntax* GetCurrentSyntax() const { return currentSyntax_; }

  KxXmlMessageHandler* GetMessageHandler() const { return messageHandler_; }
  void SetMessageHandler(KxXmlMessageHandler* handler);

  std::int32_t GetNameMode() const { return nameMode_; }
  void SetNameMode(std::int32_t mode) { nameMode_ = mode; }
  std::int32_t GetWriteEncodingMode() const { return writeEncodingMode_; }
  void SetWriteEncodingMode(std::int32_t mode) { writeEncodingMode_ = mode; }
  std::int32_t GetReadEncodingMode() const { return readEncodingMode_; }
  void SetReadEncodingMode(std::int32_t mode) { readEncodingMode_ = mode; }
  bool GetIgnoreEncoding() const { return ignoreEncoding_; }
  void SetIgnoreEncoding(bool ignore) { ignoreEncoding_ = ignore; }
  // Write every attribute, set or not (by default only set and required ones).
  void SetWriteAllAttributes(bool all) { writeAllAttributes_ = all; }
  bool GetWriteAllAttributes() const { return writeAllAttributes_; }
  // Secret text values (attribute flag 0x02, unless also kKxXmlAttrObscuredOnly) go to
  // files in their user-bound form (kx_xml_user_secrets.h), whatever the value type and
  // encoding mode, and are opened again when read; a save whose secret cannot be bound
  // fails. Off by default.
  void SetUserBoundSecrets(bool on) { userBoundSecrets_ = on; }
  bool GetUserBoundSecrets() const { return userBoundSecrets_; }
  // Whether this document writes and reads the attribute's text in the user-bound form.
  bool BindsToUser(const KxXmlAttributeSyntax* syntax) const {
    return userBoundSecrets_ && syntax && syntax->IsSecret() && !syntax->IsObscuredOnly();
  }
  // What the last read (Load, LoadText; CreateDefault clears them) met among the values
  // BindsToUser covers: non-empty ones stored without the bound form, which the next save
  // binds, and bound ones this user cannot open, which are kept sealed.
  std::uint32_t GetUnboundSecretsRead() const { return unboundSecretsRead_; }
  std::uint32_t GetSealedSecretsRead() const { return sealedSecretsRead_; }
  // The reader's tally of one such value.
  void NoteSecretRead(KxXmlSecretRead read, bool empty) {
    if (read == KxXmlSecretRead::kCannotOpen) ++sealedSecretsRead_;
    if (read == KxXmlSecretRead::kPlain && !empty) ++unboundSecretsRead_;
  }
  // Strict reading (see KxXmlTree::SetStrictReading); the Guest program reads leniently.
  void SetStrictReading(bool strict) {
    strictReading_ = strict;
    if (tree_) tree_->SetStrictReading(strict);
  }

  // The name lists of one set (static data; null for none) and the set in use.
  bool SetNameLists(std::int32_t set, const char* tagNames, const char* attributeNames,
                    const char* valueNames);
  void SetListSet(std::int32_t set);
  std::int32_t GetListSet() const { return listSet_; }
  const char* GetTagNames() const { return tagNames_[listSet_]; }
  const char* GetAttributeNames() const { return attributeNames_[listSet_]; }
  const char* GetValueNames() const { return valueNames_[listSet_]; }
  const KxXmlNameTable& GetTagNameTable() const { return tagNameTable_; }
  const KxXmlNameTable& GetAttributeNameTable() const { return attributeNameTable_; }

 protected:
  // A new empty tree with the document's message handler; false when memory is short
  // (the document is then without tree).
  bool ReplaceTree();
  bool RebuildNameTables();
  void ReplaceSyntaxRoot(KxXmlTreeSyntax* root);
  DWORD BuildDefaultElement(KxXmlTagSyntax* syntax, KxXmlTagInstance* parent);
  DWORD FinishLoad(DWORD result);

  KxXmlMessageHandler* messageHandler_ = nullptr;
  KxXmlNameTable tagNameTable_;
  KxXmlNameTable attributeNameTable_;
  KxXmlTreeSyntax* syntaxRoot_ = nullptr;
  KxXmlTree* tree_ = nullptr;
  KxXmlTagInstance* currentNode_ = nullptr;
  KxXmlTagSyntax* currentSyntax_ = nullptr;
  std::int32_t listSet_ = 0;
  const char* tagNames_[kKxXmlListSets] = {};
  const char* attributeNames_[kKxXmlListSets] = {};
  const char* valueNames_[kKxXmlListSets] = {};
  std::int32_t nameMode_ = kKxXmlNamesNumbers;
  std::int32_t writeEncodingMode_ = kKxXmlEncodeSecret;
  std::int32_t readEncodingMode_ = kKxXmlEncodeSecret;
  bool ignoreEncoding_ = false;
  bool writeAllAttributes_ = false;
  bool strictReading_ = false;
  bool userBoundSecrets_ = false;
  std::uint32_t unboundSecretsRead_ = 0;
  std::uint32_t sealedSecretsRead_ = 0;
};

// Writes the document's text to an open file from its start (CR LF line ends), cuts the
// file there, flushes and syncs it, and always closes it. 0; 0x10002 for a null file or a
// failed write, sync or close; 0x10001 when memory is short; else the write's error (the
// file is then not written).
DWORD KxXmlWriteFile(KxXmlConfig* document, std::FILE* file, std::int32_t valueType);
