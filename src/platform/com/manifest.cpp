/*
 * Reads, checks and writes activation manifests, XML that ties class ids and program ids to server
 * files, and answers lookups in the program's own one. ReadActivationManifest and
 * WriteActivationManifest share the rules in Check, so what one refuses for content the other
 * refuses too. The program's manifest lives in a single process-wide record that Load fills on
 * first need, under the record's mutex. ManifestServer and ManifestProgId search that record and
 * return false when nothing matches, which is also the outcome when the file is missing or was
 * rejected.
 */
#include "platform/com/manifest.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/com/apartment_internal.h"
#include "platform/sys/codepage.h"

namespace pgr::com {
namespace {

constexpr char kNamespace[] = "urn:schemas-microsoft-com:asm.v1";
// Far above any real manifest; a larger file is no manifest of ours.
constexpr std::size_t kManifestLimit = 1u << 20;
// Matched without regard to case, but stored and written in this spelling: "apartment" becomes
// "Apartment".
const char16_t* const kModels[] = {u"Apartment", u"Free", u"Both", u"Neutral"};

bool SameNoCase(const std::u16string& a, const std::u16string& b) {
  return pgr::sys::WinCompareNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

// The model's own spelling, or false for an unknown one.
bool CanonicalModel(const std::u16string& model, std::u16string* out) {
  for (const char16_t* known : kModels) {
    if (SameNoCase(model, known)) {
      *out = known;
      return true;
    }
  }
  return false;
}

// A text a manifest can hold: XML has no place for most control characters, and the
// names here have no use for any.
bool PlainText(const std::u16string& text) {
  for (char16_t c : text) {
    // Tabs and line breaks fall below 0x20 and are refused although XML allows them: a parser
    // turns them into blanks inside an attribute, so a written name would read back changed.
    if (c < 0x20 || c == 0x7F || c == 0xFFFE || c == 0xFFFF) return false;
  }
  std::string utf8;
  return pgr::sys::Utf16ToUtf8String(text, &utf8);  // no unpaired surrogate
}

// What the reader and the writer both ask of a manifest; empty when it holds.
std::string Check(const ActivationManifest& manifest) {
  // Both lists span all files of the manifest, so a class or program id repeated in a different
  // file is caught as well.
  std::vector<CLSID> classes;
  std::vector<std::u16string> progIds;
  for (const ManifestFile& file : manifest.files) {
    const std::string name = pgr::sys::Utf16ToUtf8String(file.name);
    if (file.name.empty()) return "a file without a name";
    if (!PlainText(file.name)) return "the file name \"" + name + "\" holds control characters";
    // ManifestServer joins the name to the manifest's folder, and joining an absolute path would
    // drop the folder altogether.
    if (file.name[0] == u'/') {
      return "the file name \"" + name +
             "\" is absolute; it must be relative to the manifest's folder";
    }
    for (const ManifestClass& c : file.classes) {
      if (IsEqualGUID(c.clsid, CLSID_NULL))
        return "a class of \"" + name + "\" has the null class id";
      for (const CLSID& seen : classes) {
        if (IsEqualGUID(seen, c.clsid))
          return "the class " + FormatGuidA(c.clsid) + " is named twice";
      }
      classes.push_back(c.clsid);
      if (!c.progId.empty()) {
        const std::string progId = pgr::sys::Utf16ToUtf8String(c.progId);
        if (!PlainText(c.progId) || c.progId.find(u' ') != std::u16string::npos) {
          return "the program id \"" + progId + "\" holds blanks or control characters";
        }
        for (const std::u16string& seen : progIds) {
          // Case is ignored here because ManifestProgId ignores it too; of two ids differing only
          // in case, the second could never be found.
          if (SameNoCase(seen, c.progId)) return "the program id \"" + progId + "\" is named twice";
        }
        progIds.push_back(c.progId);
      }
      std::u16string model;
      // An empty model is allowed and stands for a class without the attribute.
      if (!c.threadingModel.empty() && !CanonicalModel(c.threadingModel, &model)) {
        return "the threading model \"" + pgr::sys::Utf16ToUtf8String(c.threadingModel) + "\" of " +
               FormatGuidA(c.clsid) + " is none of Apartment, Free, Both and Neutral";
      }
    }
  }
  return {};
}

bool InOurNamespace(const xmlNode* node) {
  // Compares the namespace itself, not the prefix, so a manifest may bind any prefix to it.
  return node->ns != nullptr && node->ns->href != nullptr &&
         xmlStrEqual(node->ns->href, BAD_CAST kNamespace);
}

bool Named(const xmlNode* node, const char* name) {
  // Child lists also hold text nodes, such as the blanks between tags, and comments; the type test
  // sorts these out before the namespace and name are looked at.
  return node->type == XML_ELEMENT_NODE && InOurNamespace(node) &&
         xmlStrEqual(node->name, BAD_CAST name);
}

std::string At(const xmlNode* node) { return "line " + std::to_string(xmlGetLineNo(node)) + ": "; }

// An attribute without namespace; false when missing.
bool Attribute(const xmlNode* node, const char* name, std::u16string* out) {
  // libxml2 returns a copy that the caller must free with xmlFree. When the attribute is missing,
  // *out keeps its old value.
  xmlChar* value = xmlGetNoNsProp(node, BAD_CAST name);
  if (value == nullptr) return false;
  *out = pgr::sys::Utf8ToUtf16String(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return true;
}

// Makes a text fit for an attribute in double quotes, which is why an apostrophe needs no escape:
// a&b becomes a&amp;b. Going byte by byte is fine, since the bytes of a longer UTF-8 sequence
// never equal one of these four characters.
std::string Xml(const std::u16string& text) {
  const std::string utf8 = pgr::sys::Utf16ToUtf8String(text);
  std::string out;
  for (char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool ReadFileElement(const xmlNode* node, ManifestFile* file, std::string* error) {
  if (!Attribute(node, "name", &file->name) || file->name.empty()) {
    *error = At(node) + "a <file> without a name";
    return false;
  }
  for (const xmlNode* child = node->children; child; child = child->next) {
    // Other elements are skipped, not refused.
    if (!Named(child, "comClass")) continue;
    ManifestClass c;
    std::u16string clsid;
    if (!Attribute(child, "clsid", &clsid)) {
      *error = At(child) + "a <comClass> without a clsid";
      return false;
    }
    // The brace is tested separately, so an id without braces is refused whatever ParseGuid makes
    // of it.
    if (clsid.empty() || clsid[0] != u'{' || !ParseGuid(clsid, &c.clsid)) {
      *error = At(child) + "the clsid \"" + pgr::sys::Utf16ToUtf8String(clsid) +
               "\" is no class id in braces";
      return false;
    }
    // Attribute is true for a value that is present but empty, so progid="" is an error while a
    // missing progid just leaves the field empty.
    if (Attribute(child, "progid", &c.progId) && c.progId.empty()) {
      *error = At(child) + "an empty progid";
      return false;
    }
    if (Attribute(child, "threadingModel", &c.threadingModel)) {
      std::u16string model;
      if (!CanonicalModel(c.threadingModel, &model)) {
        *error = At(child) + "the threading model \"" +
                 pgr::sys::Utf16ToUtf8String(c.threadingModel) +
                 "\" is none of Apartment, Free, Both and Neutral";
        return false;
      }
      // Stored in the canonical spelling, so whoever asks ManifestServer need not fold case.
      c.threadingModel = model;
    }
    file->classes.push_back(std::move(c));
  }
  return true;
}

struct XmlDoc {
  xmlDocPtr doc = nullptr;
  ~XmlDoc() {
    if (doc) xmlFreeDoc(doc);
  }
};

}  // namespace

// *out is emptied first and filled only at the very end, so a failure at any step leaves an empty
// manifest and never a partial one.
bool ReadActivationManifest(const std::string& text, ActivationManifest* out, std::string* error) {
  *out = ActivationManifest{};
  error->clear();
  // A text of exactly 1048576 bytes still passes. The limit also keeps the size within the int
  // that xmlReadMemory takes.
  if (text.size() > kManifestLimit) {
    *error = "the manifest is larger than " + std::to_string(kManifestLimit) + " bytes";
    return false;
  }
  // No network, no entity substitution, no messages on standard error.
  XmlDoc parsed;
  parsed.doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (parsed.doc == nullptr) {
    const xmlError* e = xmlGetLastError();
    std::string message = e && e->message ? e->message : "not well-formed XML";
    // libxml2 ends its messages with a line break, which would split the error text.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    *error = "line " + std::to_string(e ? e->line : 0) + ": " + message;
    return false;
  }
  // Without a document type a manifest can't declare entities of its own; only the predefined ones
  // and character references remain.
  if (parsed.doc->intSubset != nullptr || parsed.doc->extSubset != nullptr) {
    *error = "line 1: a manifest has no document type declaration";
    return false;
  }
  const xmlNode* root = xmlDocGetRootElement(parsed.doc);
  if (root == nullptr || !Named(root, "assembly")) {
    *error = (root ? At(root) : std::string("line 1: ")) + "the root is no <assembly> of \"" +
             kNamespace + "\"";
    return false;
  }
  std::u16string version;
  if (!Attribute(root, "manifestVersion", &version) || version != u"1.0") {
    *error = At(root) + "the <assembly> has no manifestVersion \"1.0\"";
    return false;
  }
  ActivationManifest manifest;
  for (const xmlNode* node = root->children; node; node = node->next) {
    if (!Named(node, "file")) continue;
    ManifestFile file;
    if (!ReadFileElement(node, &file, error)) return false;
    manifest.files.push_back(std::move(file));
    const std::string why = Check(manifest);
    if (!why.empty()) {
      *error = At(node) + why;
      return false;
    }
  }
  *out = std::move(manifest);
  return true;
}

bool WriteActivationManifest(const ActivationManifest& manifest, std::string* text,
                             std::string* error) {
  text->clear();
  error->clear();
  *error = Check(manifest);
  if (!error->empty()) return false;
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<assembly xmlns=\"" +
      std::string(kNamespace) + "\" manifestVersion=\"1.0\">\n";
  for (const ManifestFile& file : manifest.files) {
    out += "  <file name=\"" + Xml(file.name) + "\"";
    if (file.classes.empty()) {
      out += "/>\n";
      continue;
    }
    out += ">\n";
    for (const ManifestClass& c : file.classes) {
      out += "    <comClass clsid=\"" + FormatGuidA(c.clsid) + "\"";
      if (!c.progId.empty()) out += " progid=\"" + Xml(c.progId) + "\"";
      std::u16string model;
      // False only for an empty model at this point, as Check has refused unknown ones; the
      // attribute is then left out, which the reader accepts.
      if (CanonicalModel(c.threadingModel, &model)) out += " threadingModel=\"" + Xml(model) + "\"";
      out += "/>\n";
    }
    out += "  </file>\n";
  }
  out += "</assembly>\n";
  *text = std::move(out);
  return true;
}

namespace {

// The mutex guards all the other fields. The folder is the one the manifest was found in, against
// which its file names are resolved.
struct ProgramManifest {
  std::mutex mutex;
  bool loaded = false;
  std::string overridePath;
  std::filesystem::path folder;
  ActivationManifest manifest;
  std::string error;
};

ProgramManifest& Program() {
  // Never deleted, so a lookup made while static objects are being destroyed still finds it.
  static auto* program = new ProgramManifest;
  return *program;
}

std::string OwnManifestPath() {
  std::error_code ec;
  // On Linux this link leads to the running executable: /opt/app/run gives /opt/app/run.manifest.
  // An unreadable link gives an empty path, which Load takes as no manifest.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string() + ".manifest";
}

// Under the lock.
void Load(ProgramManifest& p) {
  if (p.loaded) return;
  // Set before the work, so a missing or rejected manifest is not tried again on each lookup; the
  // outcome stands until SetProgramManifestForTest clears the flag.
  p.loaded = true;
  p.manifest = ActivationManifest{};
  p.error.clear();
  const std::string path = p.overridePath.empty() ? OwnManifestPath() : p.overridePath;
  if (path.empty()) return;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A program without a manifest is normal, so the error stays empty.
  if (status.type() == std::filesystem::file_type::not_found) return;  // the registry alone
  std::string why;
  std::ostringstream content;
  if (status.type() != std::filesystem::file_type::regular) {
    why = "it is no file";
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in || !(content << in.rdbuf())) why = "it cannot be read";
  }
  p.folder = std::filesystem::path(path).parent_path();
  // The parser runs only if reading went well; otherwise it would clear the reason already in why.
  if (!why.empty() || !ReadActivationManifest(content.str(), &p.manifest, &why)) {
    p.error = "the manifest \"" + path + "\" is not used, the registry is: " + why;
    Trace(p.error);
  }
}

}  // namespace

std::string ProgramManifestPath() {
  ProgramManifest& p = Program();
  std::lock_guard lock(p.mutex);
  return p.overridePath.empty() ? OwnManifestPath() : p.overridePath;
}

std::string ProgramManifestError() {
  ProgramManifest& p = Program();
  std::lock_guard lock(p.mutex);
  // Loads if need be, so the answer doesn't depend on whether a lookup came first.
  Load(p);
  return p.error;
}

void SetProgramManifestForTest(const std::string& path) {
  ProgramManifest& p = Program();
  std::lock_guard lock(p.mutex);
  p.overridePath = path;
  // Nothing is read here; the next call that needs the manifest loads it from the new path. An
  // empty path brings back the program's own.
  p.loaded = false;
}

namespace detail {

bool ManifestServer(REFCLSID clsid, std::u16string* path, std::u16string* threadingModel) {
  ProgramManifest& p = Program();
  std::lock_guard lock(p.mutex);
  Load(p);
  for (const ManifestFile& file : p.manifest.files) {
    for (const ManifestClass& c : file.classes) {
      // Check lets a class id appear once only, so the first match is the sole one. The outputs
      // are written only on a match.
      if (!IsEqualGUID(c.clsid, clsid)) continue;
      // With the folder /opt/app, the name "lib/../srv.so" gives /opt/app/srv.so. This works on
      // the text alone and doesn't ask whether the file exists.
      const std::filesystem::path full =
          (p.folder / pgr::sys::Utf16ToUtf8String(file.name)).lexically_normal();
      *path = pgr::sys::Utf8ToUtf16String(full.string());
      *threadingModel = c.threadingModel;
      return true;
    }
  }
  return false;
}

bool ManifestProgId(const std::u16string& progId, CLSID* clsid) {
  ProgramManifest& p = Program();
  std::lock_guard lock(p.mutex);
  Load(p);
  for (const ManifestFile& file : p.manifest.files) {
    for (const ManifestClass& c : file.classes) {
      // Classes without a program id are passed over, so an empty progId doesn't match them.
      if (!c.progId.empty() && SameNoCase(c.progId, progId)) {
        *clsid = c.clsid;
        return true;
      }
    }
  }
  return false;
}

}  // namespace detail
}  // namespace pgr::com
