/*
 * Parses JSON knob settings into FilesKnobs and prints them back as one JSON object.
 * FilesParseKnobs works on a copy of the caller's knobs: ReadKnob hands each member to the reader
 * for its name, and the copy replaces the original only once all members have passed. The readers
 * share a KnobReader, which checks types and ranges and names the offending value's path in the
 * error. Knobs missing from the text keep their earlier values; fs.fail and fs.fat, when given,
 * are replaced whole.
 */
#include "files_knobs.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "files_journal.h"
#include "host_script.h"

namespace pgr_testhost::files {
namespace {

// Reads one value at a path; every reader fills `error` with the path and returns false.
class KnobReader {
 public:
  // The string must outlive the reader, as Fail writes through this pointer.
  explicit KnobReader(std::string* error) : error_(error) {}

  // Returns false so that a check can end with "return Fail(...)"; the text reads like
  // "fs.fail[2].error: is out of range".
  bool Fail(const std::string& where, const std::string& what) {
    *error_ = where + ": " + what;
    return false;
  }

  // Takes a JSON number or a number in a string. A JSON number is read as a double, which is exact
  // for whole numbers only up to 2^53, so larger 64-bit values need the string form.
  bool Number(const QJsonValue& v, const std::string& where, long double min, long double max,
              long double* out) {
    if (v.isDouble()) {
      const double d = v.toDouble();
      if (std::floor(d) != d) return Fail(where, "is not a whole number");
      *out = d;
    } else if (v.isString()) {
      const std::string text = v.toString().toStdString();
      // The sign is taken off first because the parsed number is unsigned: "-60" is read as 60 and
      // then negated, and the range check below refuses it where min is 0.
      const bool negative = !text.empty() && text[0] == '-';
      unsigned long long n = 0;
      if (!ParseNumber(negative ? text.substr(1) : text, ~0ull, &n))
        return Fail(where, "\"" + text + "\" is not a number");
      *out = negative ? -static_cast<long double>(n) : static_cast<long double>(n);
    } else {
      return Fail(where, "is not a number");
    }
    // The result is already stored when the range is checked, so callers pass a local and copy it
    // only on success.
    if (*out < min || *out > max) return Fail(where, "is out of range");
    return true;
  }
  bool U32(const QJsonValue& v, const std::string& where, std::uint32_t* out) {
    long double n;
    // The range is checked before the cast, so 4294967296 is refused instead of turning into 0.
    if (!Number(v, where, 0, 0xFFFFFFFFu, &n)) return false;
    *out = static_cast<std::uint32_t>(n);
    return true;
  }
  bool U64(const QJsonValue& v, const std::string& where, std::uint64_t* out) {
    long double n;
    if (!Number(v, where, 0, 18446744073709551615.0L, &n)) return false;
    *out = static_cast<std::uint64_t>(n);
    return true;
  }
  bool Bool(const QJsonValue& v, const std::string& where, bool* out) {
    if (!v.isBool()) return Fail(where, "is not true or false");
    *out = v.toBool();
    return true;
  }
  // An unknown field is an error, so a misspelt one can't pass unnoticed: {"fil":1} under rights
  // gives 'rights: has no field "fil"'. Whether a field may be missing is left to the caller.
  bool Object(const QJsonValue& v, const std::string& where, const std::set<std::string>& fields,
              QJsonObject* out) {
    if (!v.isObject()) return Fail(where, "is not an object");
    *out = v.toObject();
    for (auto it = out->begin(); it != out->end(); ++it) {
      const std::string key = it.key().toStdString();
      if (!fields.count(key)) return Fail(where, "has no field \"" + key + "\"");
    }
    return true;
  }
  // Clearing bit 0x20 makes an ASCII letter a capital, 'c' (0x63) becoming 'C' (0x43), so both
  // cases name one drive. The letter check must come first, because the mask would also change
  // other characters.
  bool Letter(const std::string& text, const std::string& where, char* out) {
    if (text.size() != 1 || !((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
      return Fail(where, "\"" + text + "\" is not a drive letter");
    *out = static_cast<char>(text[0] & ~0x20);
    return true;
  }
  // A missing member reads as null and fails the text test, so a caller that does not ask
  // contains() first makes the field required. On a refused text, out already holds it.
  bool OneOf(const QJsonValue& v, const std::string& where, const std::vector<std::string>& values,
             std::string* out) {
    if (!v.isString()) return Fail(where, "is not a text");
    *out = v.toString().toStdString();
    for (const std::string& allowed : values)
      if (*out == allowed) return true;
    std::string list;
    for (const std::string& allowed : values) list += (list.empty() ? "" : ", ") + allowed;
    return Fail(where, "\"" + *out + "\" is none of " + list);
  }

 private:
  std::string* error_;
};

// Fields go into out as they pass, so a later failure leaves it partly changed; FilesParseKnobs
// hands in a copy and drops it then.
bool ReadRights(KnobReader& r, const QJsonValue& v, FilesRights* out) {
  QJsonObject o;
  if (!r.Object(v, "rights", {"file", "extended", "first_token", "second_token"}, &o)) return false;
  if (o.contains("file")) {
    if (!r.U32(o["file"], "rights.file", &out->file)) return false;
    // 0x100, 0x200 and 0x300 pass, as does 0; 0x301 fails for its lowest bit.
    if (out->file & ~0x300u) return r.Fail("rights.file", "has bits outside 0x300");
  }
  if (o.contains("extended")) {
    if (!r.U32(o["extended"], "rights.extended", &out->extended)) return false;
    // 0x801 passes, while 0x802 fails for bit 0x2.
    if (out->extended & ~0x70801u) return r.Fail("rights.extended", "has bits outside 0x70801");
  }
  if (o.contains("first_token") && !r.U32(o["first_token"], "rights.first_token", &out->firstToken)) return false;
  if (o.contains("second_token") && !r.U32(o["second_token"], "rights.second_token", &out->secondToken)) return false;
  return true;
}

bool ReadFailures(KnobReader& r, const QJsonValue& v, std::vector<FilesFsFailure>* out) {
  if (!v.isArray()) return r.Fail("fs.fail", "is not a list");
  // Gathered apart from out and moved in at the end: the new list replaces the old one, and an
  // empty list clears it.
  std::vector<FilesFsFailure> list;
  const QJsonArray a = v.toArray();
  for (qsizetype i = 0; i < a.size(); ++i) {
    const std::string at = "fs.fail[" + std::to_string(i) + "]";
    QJsonObject o;
    if (!r.Object(a[i], at, {"glob", "op", "error", "after"}, &o)) return false;
    FilesFsFailure f;
    // glob, op and error are required, since a missing one reads as null and fails its check;
    // after alone is optional.
    if (!o["glob"].isString() || o["glob"].toString().isEmpty()) return r.Fail(at + ".glob", "is not a pattern");
    f.glob = o["glob"].toString().toStdString();
    if (!r.OneOf(o["op"], at + ".op",
                 {"open", "create", "read", "write", "delete", "move", "list", "attributes", "folder"}, &f.op))
      return false;
    if (!r.U32(o["error"], at + ".error", &f.error)) return false;
    // 0 is the Windows code for success, so an entry with it would describe no failure.
    if (f.error == 0 || f.error > 0xFFFF) return r.Fail(at + ".error", "is not a Windows error number");
    if (o.contains("after") && !r.U64(o["after"], at + ".after", &f.after)) return false;
    // An explicit 0 passes with every op, which matters because FilesKnobsJson prints after for
    // each entry.
    if (f.after != 0 && f.op != "read" && f.op != "write") return r.Fail(at + ".after", "applies to read and write only");
    list.push_back(std::move(f));
  }
  *out = std::move(list);
  return true;
}

bool ReadStream(KnobReader& r, const QJsonValue& v, FilesStreamKnob* out) {
  QJsonObject o;
  if (!r.Object(v, "qfm.stream",
                {"delay_ms", "bytes_per_second", "hangup_after", "drop", "corrupt", "lying_length"}, &o))
    return false;
  // Each pair means "absent or valid": an absent field keeps its earlier value, and the chain
  // stops at the first bad one, whose path is then in the error.
  return (!o.contains("delay_ms") || r.U32(o["delay_ms"], "qfm.stream.delay_ms", &out->delayMs)) &&
         (!o.contains("bytes_per_second") ||
          r.U32(o["bytes_per_second"], "qfm.stream.bytes_per_second", &out->bytesPerSecond)) &&
         (!o.contains("hangup_after") || r.U64(o["hangup_after"], "qfm.stream.hangup_after", &out->hangupAfter)) &&
         (!o.contains("drop") || r.Bool(o["drop"], "qfm.stream.drop", &out->drop)) &&
         (!o.contains("corrupt") || r.Bool(o["corrupt"], "qfm.stream.corrupt", &out->corrupt)) &&
         (!o.contains("lying_length") || r.Bool(o["lying_length"], "qfm.stream.lying_length", &out->lyingLength));
}

bool ReadApp(KnobReader& r, const QJsonValue& v, FilesAppKnob* out) {
  QJsonObject o;
  if (!r.Object(v, "qfm.app", {"power", "user_command", "program", "file_box"}, &o)) return false;
  if (o.contains("power") && !r.U32(o["power"], "qfm.app.power", &out->power)) return false;
  if (o.contains("user_command") && !r.U32(o["user_command"], "qfm.app.user_command", &out->userCommand)) return false;
  if (o.contains("program") &&
      !r.OneOf(o["program"], "qfm.app.program", {"scripted", "fails", "never_ends"}, &out->program))
    return false;
  if (o.contains("file_box")) {
    std::string box;
    if (!r.OneOf(o["file_box"], "qfm.app.file_box", {"grant", "refuse"}, &box)) return false;
    // OneOf has let only the two words through, so anything but "grant" is "refuse" here.
    out->fileBoxGranted = box == "grant";
  }
  return true;
}

bool ReadKnob(KnobReader& r, const std::string& name, const QJsonValue& v, FilesKnobs* k) {
  if (name == "rights") return ReadRights(r, v, &k->rights);
  if (name == "fs.fail") return ReadFailures(r, v, &k->fsFail);
  if (name == "fs.free") {
    QJsonObject o;
    if (!v.isObject()) return r.Fail(name, "is not an object of drive letters");
    o = v.toObject();
    // Starts from the drives already set, so this knob merges: with C set, {"d": 5} adds D and
    // leaves C alone. A drive can be given a new value but not taken out.
    std::map<char, std::uint64_t> free = k->fsFree;
    for (auto it = o.begin(); it != o.end(); ++it) {
      char letter = 0;
      std::uint64_t bytes;
      const std::string at = name + "." + it.key().toStdString();
      if (!r.Letter(it.key().toStdString(), at, &letter) || !r.U64(it.value(), at, &bytes)) return false;
      free[letter] = bytes;
    }
    k->fsFree = std::move(free);
    return true;
  }
  if (name == "fs.fat") {
    if (!v.isArray()) return r.Fail(name, "is not a list of drive letters");
    // Unlike fs.free, the list starts empty and replaces the old one. Duplicates are kept:
    // ["c","C"] yields C twice.
    std::vector<char> fat;
    for (const QJsonValue& e : v.toArray()) {
      char letter = 0;
      if (!e.isString()) return r.Fail(name, "holds something other than a drive letter");
      if (!r.Letter(e.toString().toStdString(), name, &letter)) return false;
      fat.push_back(letter);
    }
    k->fsFat = std::move(fat);
    return true;
  }
  if (name == "clock.skew") {
    long double n;
    // The one knob that may be negative; its limits exceed 32 bits, hence the 64-bit field.
    if (!r.Number(v, name, -3153600000.0L, 3153600000.0L, &n)) return false;
    k->clockSkew = static_cast<std::int64_t>(n);
    return true;
  }
  if (name == "qfm.open") {
    QJsonObject o;
    if (!r.Object(v, name, {"silent", "third_listen"}, &o)) return false;
    // The two switches are independent, so setting one leaves the other as it was, and both can be
    // on together.
    return (!o.contains("silent") || r.Bool(o["silent"], "qfm.open.silent", &k->openSilent)) &&
           (!o.contains("third_listen") || r.Bool(o["third_listen"], "qfm.open.third_listen", &k->openThirdListen));
  }
  if (name == "qfm.stream") return ReadStream(r, v, &k->stream);
  if (name == "qfm.app") return ReadApp(r, v, &k->app);
  return r.Fail(name, "is no knob of the file-transfer role");
}

// Written as a string because a JSON number above 2^53 could lose digits in a reader that uses
// doubles; Number takes strings for the same reason.
std::string Hex(std::uint64_t v) {
  // The longest result is two quotes, "0x" and 16 digits, 20 characters and a closing zero, which
  // fits.
  char t[24];
  std::snprintf(t, sizeof t, "\"0x%llX\"", static_cast<unsigned long long>(v));
  return t;
}

std::string Bool(bool b) { return b ? "true" : "false"; }


}  // namespace

// These names repeat the ones ReadKnob compares and FilesKnobsJson prints; a new knob has to be
// added in all three places.
const std::vector<std::string>& FilesKnobNames() {
  static const std::vector<std::string> names = {"rights",   "fs.fail",  "fs.free",    "fs.fat",
                                                 "clock.skew", "qfm.open", "qfm.stream", "qfm.app"};
  return names;
}

const std::vector<std::string>& FilesKnobsNotActing() {
  static const std::vector<std::string> names = {};
  return names;
}

// On failure both knobs and named stay untouched and only error is written. named may be null;
// error may not.
bool FilesParseKnobs(const std::string& text, FilesKnobs* knobs, std::vector<std::string>* named,
                     std::string* error) {
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parse);
  if (parse.error != QJsonParseError::NoError) {
    *error = "not JSON at byte " + std::to_string(parse.offset) + ": " + parse.errorString().toStdString();
    return false;
  }
  if (!doc.isObject()) {
    *error = "not a JSON object of knobs";
    return false;
  }
  KnobReader reader(error);
  // A later bad member must not leave earlier ones applied: with a valid rights and a bad qfm.app,
  // neither takes effect.
  FilesKnobs next = *knobs;
  std::vector<std::string> names;
  const QJsonObject o = doc.object();
  for (auto it = o.begin(); it != o.end(); ++it) {
    const std::string name = it.key().toStdString();
    if (!ReadKnob(reader, name, it.value(), &next)) return false;
    names.push_back(name);
  }
  *knobs = std::move(next);
  if (named) *named = std::move(names);
  return true;
}

bool FilesReadKnobFile(const std::string& path, FilesKnobs* knobs, std::vector<std::string>* named,
                       std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "knob file " + path + ": cannot be read";
    return false;
  }
  std::stringstream text;
  // An empty file puts nothing into the stream, and the parser then refuses the empty text as not
  // JSON.
  text << in.rdbuf();
  // The parser's message is kept behind the file's path, so the error names both the file and the
  // knob.
  if (!FilesParseKnobs(text.str(), knobs, named, error)) {
    *error = "knob file " + path + ": " + *error;
    return false;
  }
  return true;
}

// Put together by hand with the names and nesting the readers expect. 64-bit amounts go out
// through Hex as strings, while tokens and other 32-bit counts are plain numbers, which a double
// holds exactly.
std::string FilesKnobsJson(const FilesKnobs& k) {
  std::string out = "{\"rights\":{\"file\":" + Hex(k.rights.file) + ",\"extended\":" + Hex(k.rights.extended) +
                    ",\"first_token\":" + std::to_string(k.rights.firstToken) +
                    ",\"second_token\":" + std::to_string(k.rights.secondToken) + "},\"fs.fail\":[";
  for (std::size_t i = 0; i < k.fsFail.size(); ++i) {
    const FilesFsFailure& f = k.fsFail[i];
    // The pattern is free text from the script, so it goes through FilesJsonText, which adds the
    // quotes and escapes.
    out += std::string(i ? "," : "") + "{\"glob\":" + FilesJsonText(f.glob) + ",\"op\":" + FilesJsonText(f.op) +
           ",\"error\":" + std::to_string(f.error) + ",\"after\":" + Hex(f.after) + "}";
  }
  out += "],\"fs.free\":{";
  bool first = true;
  for (const auto& [letter, bytes] : k.fsFree) {
    out += std::string(first ? "" : ",") + "\"" + letter + "\":" + Hex(bytes);
    first = false;
  }
  out += "},\"fs.fat\":[";
  // Letters accepted by KnobReader::Letter are plain A to Z, so they need no escaping.
  for (std::size_t i = 0; i < k.fsFat.size(); ++i) out += std::string(i ? "," : "") + "\"" + k.fsFat[i] + "\"";
  out += "],\"clock.skew\":" + std::to_string(k.clockSkew) + ",\"qfm.open\":{\"silent\":" + Bool(k.openSilent) +
         ",\"third_listen\":" + Bool(k.openThirdListen) + "},\"qfm.stream\":{\"delay_ms\":" +
         std::to_string(k.stream.delayMs) + ",\"bytes_per_second\":" + std::to_string(k.stream.bytesPerSecond) +
         ",\"hangup_after\":" + Hex(k.stream.hangupAfter) + ",\"drop\":" + Bool(k.stream.drop) +
         ",\"corrupt\":" + Bool(k.stream.corrupt) + ",\"lying_length\":" + Bool(k.stream.lyingLength) +
         "},\"qfm.app\":{\"power\":" + std::to_string(k.app.power) +
         ",\"user_command\":" + std::to_string(k.app.userCommand) + ",\"program\":" + FilesJsonText(k.app.program) +
         ",\"file_box\":" + (k.app.fileBoxGranted ? "\"grant\"" : "\"refuse\"") + "}}";
  return out;
}

}  // namespace pgr_testhost::files
