/*
 * Answers remote-management requests with made-up, repeatable data. RmHostReadRequest turns a
 * token's markup into a snap-in, an operation and a map of fields; RmManagementHost::Body passes
 * that to Answer, which looks for a planned failure and then calls the method for the snap-in.
 * Those methods add fields to a TokenBody element, most long listings going through List, and Body
 * writes the fields out as one byte string. The data is built once from the seed, but some
 * operations change it, such as service states, the imported file and the console, so the order of
 * requests matters.
 */
#include "rm_management.h"

#include "lib/base/InteropConstants.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace testhost {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Widens char by char, so it is right for ASCII only; other text has to be a u16string already or
// go through RmHostFromUtf8.
std::u16string W(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string Num(long long n) { return W(std::to_string(n)); }

// Gives UTF-16 bytes, low byte first and without a terminator: the letter A becomes 41 00.
// RmHostWideOf is the way back.
std::vector<std::uint8_t> Units(const std::u16string& text) {
  std::vector<std::uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

// Encodes the UTF-16 bytes, not the characters, so the letter A (41 00) becomes QQA=.
// RmHostRequest::Wide undoes both steps for a request field.
std::u16string B64W(const std::u16string& text) { return W(RmHostBase64(Units(text))); }

// The caller picks the type because one field name can need several: RetValue goes out as 1, 2 or
// 5, depending on the snap-in and on success or failure.
KxMarkupElement* AddField(KxMarkupElement& body, const std::string& name, int type, const std::u16string& text) {
  KxMarkupElement* field = body.AddChild(W(name), text);
  field->AddAttribute(u"Type", Num(type));
  return field;
}

void Attr(KxMarkupElement& e, const std::string& name, const std::u16string& value) { e.AddAttribute(W(name), value); }
void Attr(KxMarkupElement& e, const std::string& name, long long value) { e.AddAttribute(W(name), Num(value)); }

// Escaped length of markup text inside a field.
std::size_t EscapedSize(const std::u16string& text) {
  // Counts a bracket as 4 characters, an ampersand as 5 and a quote as 6, so a five-character text
  // with two brackets counts 3 + 8 = 11. List needs this size because a page's markup travels as
  // the text of a field, where it is escaped once more.
  std::size_t n = 0;
  for (char16_t c : text) n += c == u'<' || c == u'>' ? 4 : c == u'&' ? 5 : c == u'"' || c == u'\'' ? 6 : 1;
  return n;
}

// Latin-1 bytes of the Host's ANSI page; the fixtures' plain texts stay inside it.
std::string Ansi(const std::u16string& text) {
  std::string out;
  // A unit above 255 is replaced, not encoded, so a name in a wider script has to travel in a
  // Base64 field.
  for (char16_t c : text) out += c < 256 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

// ---- reading requests ----

std::string RmHostBase64(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Takes three bytes at a time and pads a short last group: 1, 2, 3, 250 become AQID and then
  // +g==. Missing bytes count as zero in the shifts, and the two tests below put the padding in
  // their place. Empty input gives an empty string.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t b0 = bytes[i];
    const std::uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const std::uint32_t v = b0 << 16 | b1 << 8 | b2;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::vector<std::uint8_t> RmHostUnbase64(const std::u16string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char16_t c : text) {
    // The test for zero is needed because strchr would find the alphabet's own terminator. The
    // limit of 128 keeps the narrowing cast from turning a wide character into a letter, as U+0141
    // would become A. Padding, line breaks and other foreign characters are skipped, so decoding
    // has no failure result.
    const char* at = c < 128 && c != 0 ? std::strchr(kAlphabet, static_cast<char>(c)) : nullptr;
    if (at == nullptr) continue;
    // Old bits are not cleared: they shift out at the top or are cut off by the cast to a byte,
    // and only the lowest `count` bits are still waiting. After two characters 12 bits are in, one
    // byte goes out and 4 remain; bits left at the end are dropped.
    bits = bits << 6 | static_cast<std::uint32_t>(at - kAlphabet);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

std::u16string RmHostWideOf(const std::vector<std::uint8_t>& bytes) {
  std::u16string out;
  // Pairs are read low byte first, and an odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) out += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
  return out;
}

std::string RmHostUtf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    // A surrogate pair is joined into one code point, and the ++i steps over its second half: D83D
    // DE00 gives 10000 + F400 + 200 = 1F600 in hex. A half without its partner becomes U+FFFD, so
    // the output holds no encoded surrogates.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 63));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 63));
      out += static_cast<char>(0x80 | (c & 63));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 63));
      out += static_cast<char>(0x80 | (c >> 6 & 63));
      out += static_cast<char>(0x80 | (c & 63));
    }
  }
  return out;
}

std::u16string RmHostFromUtf8(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t c = b;
    std::size_t more = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    // Keeps only the payload bits of the lead byte, 5, 4 or 3 of them for one, two or three
    // following bytes. For C3 A9 that leaves 3, and 3 shifted by 6 with 29 added gives E9. The
    // input is expected to be well formed, as following bytes are not checked; a sequence cut off
    // by the end of the text yields the bits it has.
    if (more > 0) c = b & (0x3F >> more);
    for (std::size_t k = 1; k <= more && i + k < text.size(); ++k) c = c << 6 | (text[i + k] & 63);
    i += more + 1;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Reads an optional minus and the digits after it and stops at the first other character, so -12x
// gives -12. Empty or non-numeric text gives 0, which makes a missing field and a zero look the
// same to Number.
long long RmHostNumber(const std::u16string& text) {
  long long value = 0;
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == u'-';
  if (negative) ++i;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i] - u'0');
  return negative ? -value : value;
}

// A missing field reads as empty text. Number, Wide and Record build on this, so for such a field
// they give 0, an empty string and null.
std::u16string RmHostRequest::Text(const std::string& name) const {
  const auto found = fields.find(name);
  return found == fields.end() ? std::u16string() : found->second.text;
}

long long RmHostRequest::Number(const std::string& name) const { return RmHostNumber(Text(name)); }

std::u16string RmHostRequest::Wide(const std::string& name) const { return RmHostWideOf(RmHostUnbase64(Text(name))); }

// Null stands for a missing or empty field as well as for text that does not parse, so callers
// need a single test before they use the record.
std::unique_ptr<KxMarkupElement> RmHostRequest::Record(const std::string& name) const {
  const std::u16string text = Text(name);
  auto element = std::make_unique<KxMarkupElement>();
  KxMarkupReadOptions options;
  options.trim = false;  // a plain text keeps its blanks
  if (text.empty() || element->Parse(text.c_str(), options) == nullptr) return nullptr;
  return element;
}

// Expects a fresh request: the maps are not cleared, and a field name already present would keep
// its old value. The request is written only after the root, the header and the body have been
// found, so a false result leaves it as it was.
bool RmHostReadRequest(const std::string& token, RmHostRequest* request) {
  std::u16string wide;
  for (char c : token) {
    // The token ends at its first zero byte. Each byte before that becomes one UTF-16 unit, the
    // Latin-1 reading that Ansi reverses for the answers.
    if (c == 0) break;
    wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  KxMarkupElement root;
  KxMarkupReadOptions options;
  options.trim = false;  // texts are taken as sent, blanks included
  if (root.Parse(wide.c_str(), options) == nullptr || root.Name() != u"Token") return false;
  const KxMarkupElement* header = root.FindChild(u"TokenHeader");
  const KxMarkupElement* body = root.FindChild(u"TokenBody");
  if (header == nullptr || body == nullptr) return false;
  auto number = [&](const char16_t* name) {
    const std::u16string* text = header->GetChildText(name);
    // A header entry that is missing counts as 0, which Answer then treats like a 0 that was sent.
    return text != nullptr ? RmHostNumber(*text) : 0;
  };
  request->snapin = number(u"SnapinID");
  request->operation = number(u"Operation");
  request->responseRequired = number(u"ResponseRequired");
  for (const KxMarkupElement* field : body->GetChildren()) {
    const std::string name = RmHostUtf8(field->Name());
    // The first field of a name wins and repeats are dropped, so `order` holds each name once and
    // in step with the map. Registry operation 508 depends on this when it sends the fields back.
    if (request->fields.count(name) != 0) continue;
    RmHostRequest::Field f;
    f.type = field->GetAttributeInt(u"Type");
    f.text = field->Text();
    request->fields[name] = f;
    request->order.push_back(name);
  }
  return true;
}

// ---- fixtures ----

RmManagementHost::RmManagementHost(unsigned seed) : pageBudget(pgr::interop::kRmPageBudgetBytes), seed_(seed) {
  // All fixture values are drawn from this one generator in a fixed order, so adding, removing or
  // moving a draw changes the values that come after it. The draws are reduced with plain
  // remainders because the output of the standard distributions may differ between libraries.
  std::mt19937 random(seed);
  const std::u16string names[] = {u"svchost.exe", u"präsentation.exe", u"进程管理.exe", u"notepad.exe", u"cmd.exe"};
  for (std::uint32_t i = 0; i < 500; ++i) {
    Process p;
    // The number after the # makes each name unique although there are only five base names.
    p.name = names[random() % 5] + u"#" + Num(i);
    // The ids run 4, 8, 12 and so on; ProcessOps refuses operation 406 for the first of them, so
    // the sequence has to keep starting at 4.
    p.pid = 4 + i * 4;
    p.wksHi = random() % 7 == 0 ? 1 : 0;  // some over 4 GiB
    p.wksLo = random();
    p.session = random() % 5 != 0;
    processes.push_back(p);
  }
  for (int i = 0; i < 250; ++i) {
    Service s;
    s.name = u"PgrSvc" + Num(i);
    s.display = u"Dienst Nummer " + Num(i) + (i % 3 == 0 ? u" äöü" : u"");
    static const int kStates[] = {1, 2, 3, 4, 5, 6, 7, 9};
    s.state = kStates[random() % 8];
    // A chain, a diamond and ten dependants of one root, the rest on their own.
    if (i >= 1 && i <= 5) s.dependents.push_back("PgrSvc" + std::to_string(i - 1));
    // Services 1 to 5 each name the one before. For the diamond, 8 and 9 both name 7 while 10
    // names 8 and 9, so 7 is reached from 10 by two paths.
    if (i == 8 || i == 9) s.dependents.push_back("PgrSvc7");
    if (i == 10) s.dependents = {"PgrSvc8", "PgrSvc9"};
    if (i >= 20 && i < 30) s.dependents.push_back("PgrSvc19é");
    services.push_back(s);
  }
  eventCounts = {{1, 100000}, {2, 20000}, {3, 5000}};
  backup.resize(65536 + 123);
  for (auto& b : backup) b = static_cast<std::uint8_t>(random());
  // The byte order mark has to be the first unit: Units then puts FF FE at the front of the
  // exported bytes.
  std::u16string reg = u"\xFEFF" u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\PgrTest]\r\n";
  for (int i = 0; i < 300; ++i) reg += u"\"Wert" + Num(i) + u"\"=\"Zeichenkette äöü " + Num(random() % 100000) + u"\"\r\n";
  exportBytes = Units(reg);
  // The last line is the one being typed on. Key events append to it, and the cursor position is
  // worked out from its length.
  consoleLines = {u"Microsoft Windows [Version 10.0]", u"", u"C:\\>"};
}

// ---- the forms of success and failure ----

void RmManagementHost::Success(KxMarkupElement& body, long snapin, long operation) const {
  // What success looks like depends on the snap-in. 15003, 15004, 15008 and 15010 give 0 with type
  // 1, and the others give 1 with type 2, except that 15001/202 gives 0 with type 2.
  if (snapin == 15001 && operation == 202) AddField(body, "RetValue", 2, u"0");
  else if (snapin == 15003 || snapin == 15004 || snapin == 15008 || snapin == 15010) AddField(body, "RetValue", 1, u"0");
  else AddField(body, "RetValue", 2, u"1");
}

// The place of code and text changes with the snap-in. 15002, 15009 and 15001/201 carry the text
// in RetValue and the code in ErrorStr; other operations of 15001 send the code alone and lose the
// text. The rest have the code in RetValue and the text in ErrorStr. Success also writes RetValue,
// so a handler calls one or the other for a request.
void RmManagementHost::Failure(KxMarkupElement& body, long snapin, long operation, long code,
                               const std::u16string& text) const {
  if ((snapin == 15001 && operation == 201) || snapin == 15002 || snapin == 15009) {
    AddField(body, "RetValue", 5, B64W(text));
    AddField(body, "ErrorStr", 1, Num(code));
  } else if (snapin == 15001) {
    AddField(body, "RetValue", 2, Num(code));
  } else if (snapin == 15003 || snapin == 15004 || snapin == 15008) {
    AddField(body, "RetValue", 1, Num(code));
    AddField(body, "ErrorStr", 5, B64W(text));
  } else {
    AddField(body, "RetValue", 2, Num(code));
    AddField(body, "ErrorStr", 5, B64W(text));
  }
}

// ---- paging ----

void RmManagementHost::List(KxMarkupElement& body, const char* field, char rule, long long startAt,
                            std::size_t total, std::size_t perPage,
                            const std::function<void(KxMarkupElement&, std::size_t)>& entry,
                            const std::vector<std::pair<std::string, std::u16string>>& extra) {
  // A start of -1 and the same value read as unsigned 32 bits, 4294967295, both ask for the
  // beginning of the list.
  const bool first = startAt < 0 || startAt == 4294967295LL;
  const std::size_t start = first ? 0 : static_cast<std::size_t>(startAt);
  KxMarkupElement list;
  // A page count set by the test replaces the usual size and also switches off the byte budget
  // below, so pages get exactly that many entries while the list lasts.
  if (page.count > 0) perPage = static_cast<std::size_t>(page.count);
  std::size_t size = 0, n = 0;
  for (std::size_t i = start; i < total && n < perPage; ++i, ++n) {
    // An entry is written twice, first into a probe for its size and then into the list. Entry
    // writers must therefore give the same result both times and change no state.
    KxMarkupElement probe;
    entry(probe, i);
    const std::size_t more = EscapedSize(probe.Serialize());
    // The first entry goes in whatever its size, since an empty page would not move the reader on.
    // With a budget of 100 and entries of 60, a page holds one, because 60 + 60 is over.
    if (page.count == 0 && n > 0 && size + more > pageBudget) break;
    size += more;
    entry(*list.AddChild(u"", u""), i);
  }
  // The entries were added under an empty name; the entry writer names them.
  const auto from = static_cast<long long>(start), count = static_cast<long long>(n);
  // Rule B's UpTo is the last index given, so an empty page has StartAt - 1.
  long long upTo = rule == 'B' ? from + count - 1 : from + count;
  // Ten entries from index 10 normally have UpTo 19 under rule B and 20 under the others. With
  // `stuck` the start is left out, so the same page says 0 or 10 and a reader that goes by UpTo
  // gets no further.
  if (page.stuck) upTo = rule == 'B' ? 0 : std::min<long long>(count, static_cast<long long>(total));
  // Comes after `stuck` and so wins when both are set; it names an index past the end under any
  // rule.
  if (page.beyond) upTo = static_cast<long long>(total) + 5;
  if (!page.noAttributes) {
    // Rule C sends the start back as it was asked, so a request for -1 gets -1, while the other
    // rules say 0.
    Attr(list, "StartAt", rule == 'C' ? startAt : static_cast<long long>(start));
    Attr(list, "UpTo", upTo);
    Attr(list, "Total", static_cast<long long>(total));
    for (const auto& [name, value] : extra) Attr(list, name, value);
  }
  // With badMarkup the entries are built and then thrown away, so the field holds text that cannot
  // be parsed. Code that reads this field back, as UserOps does, has to test the flag first.
  AddField(body, field, 5, page.badMarkup ? u"<unclosed" : list.Serialize());
}

// ---- the snap-ins ----

std::string RmManagementHost::Body(const RmHostRequest& request) {
  KxMarkupElement body;
  body.SetName(u"TokenBody");
  const std::string answered = Answer(request, body);
  if (!answered.empty()) return answered;
  std::string out;
  // Only the children are written, without the TokenBody element around them, one byte for each
  // character.
  for (const KxMarkupElement* child : body.GetChildren()) out += Ansi(child->Serialize());
  return out;
}

// The order of the tests matters. A planned failure comes first, so it can hit any operation, even
// the version and support queries, and it is not cleared, so it repeats. Operation 0 is answered
// before the switch and for any snap-in number. After that an unknown snap-in gets an empty body.
std::string RmManagementHost::Answer(const RmHostRequest& r, KxMarkupElement& body) {
  if (failure && failure->snapin == r.snapin && failure->operation == r.operation) {
    Failure(body, r.snapin, r.operation, failure->code, failure->text);
    return {};
  }
  if (r.snapin == 15000 && r.operation == 5) {
    AddField(body, "HostVer", 2, Num(pgr::interop::kRmHostVersion));
    return {};
  }
  if (r.operation == 0) {
    AddField(body, "Supported", r.snapin == 15002 ? 2 : 3, r.snapin == 15002 ? u"2" : u"1");
    if (r.snapin == 15006) {
      AddField(body, "IsWinNt", 1, u"1");
      AddField(body, "IsUserLevel", 1, u"1");
      AddField(body, "UsersServer", 5, B64W(u"\\\\PGRHOST"));
    }
    if (r.snapin == 15008) AddField(body, "Impersonate", 1, u"1");
    return {};
  }
  switch (r.snapin) {
    case 15001: {
      static const char16_t* const kDrives[] = {u"A:", u"C:", u"D:", u"E:", u"F:", u"Z:"};
      auto drive = [](KxMarkupElement& e, std::size_t i) {
        e.SetName(u"Drive");
        Attr(e, "DriveName", B64W(kDrives[i]));
        Attr(e, "DisplayName", B64W(std::u16string(u"Laufwerk ") + kDrives[i]));
        Attr(e, "DriveType", B64W(i == 0 ? u"Removable" : u"Fixed"));
        Attr(e, "VolumeName", B64W(u"Daten"));
        Attr(e, "FSType", B64W(u"NTFS"));
        Attr(e, "SerialNo", B64W(Num(305419896 + static_cast<long long>(i))));
        // High and low half make 4294967296 + 1073741824 = 5368709120 bytes, which is also 1310720
        // clusters of 8 sectors of 512 bytes, so these values have to change together. The low
        // half of the free space is the largest unsigned 32-bit number, which a signed reader
        // would see as -1.
        Attr(e, "SizeInBytesHi", 1);
        Attr(e, "SizeInBytesLo", 1073741824);
        Attr(e, "FreeSpaceInBytesHi", 0);
        Attr(e, "FreeSpaceInBytesLo", 4294967295LL);
        Attr(e, "TotalClusters", 1310720);
        Attr(e, "FreeClusters", 1048575);
        Attr(e, "SectorsPerCluster", 8);
        Attr(e, "BytesSector", 512);
        Attr(e, "SysFlags", 65535);
        Attr(e, "DriveTypeDW", i == 0 ? 2 : 3);
        Attr(e, "InfoReq", 0);
      };
      if (r.operation == 201) {
        const auto record = r.Record("DiskDrives");
        Success(body, 15001, 201);
        // Six drives at four a page make two pages, with UpTo 4 and then 6, unless the byte budget
        // cuts them shorter. The 6 has to match the length of kDrives, which the writer indexes
        // without a check.
        List(body, "DiskDrives", 'A', record ? record->GetAttributeInt(u"StartAt") : 0, 6, 4, drive);
      } else if (r.operation == 202) {
        Success(body, 15001, 202);
        AddField(body, "DriveName", 5, r.Text("DriveName"));
        KxMarkupElement list;
        KxMarkupElement* one = list.AddChild(u"", u"");
        // The details are those of entry 1 whatever drive was asked for; only the DriveName field
        // above follows the request.
        drive(*one, 1);
        // The drive writer has already set InfoReq to 0, so the lookup finds it. Taking it out
        // first rules out two attributes of that name.
        one->RemoveAttribute(one->FindAttribute(u"InfoReq"));
        Attr(*one, "InfoReq", 1);
        AddField(body, "DiskDrive", 5, list.Serialize());
      }
      return {};
    }
    case 15002: EventLogOps(r, body); return {};
    case 15003: ProcessOps(r, body); return {};
    case 15004: RegistryOps(r, body); return {};
    case 15005: ServiceOps(r, body); return {};
    case 15006: ShareOps(r, body); return {};
    case 15007: Success(body, 15007, r.operation); return {};
    case 15008: ConsoleOps(r, body); return {};
    case 15009: {
      Success(body, 15009, r.operation);
      if (r.operation == 901) {
        for (const char* name : {"Lock", "LogOff", "Restart", "ShutDown", "BackLightOff", "BackLightOn", "Suspend", "HardReset"})
          AddField(body, name, 2, std::string(name) == "HardReset" ? u"0" : u"1");
      } else if (r.operation == 902) {
        AddField(body, "UserName", 5, u"tester");
        AddField(body, "State", 1, u"1");
      } else if (r.operation == 904) {
        KxMarkupElement list;
        const std::pair<const char16_t*, int> kSessions[] = {{u"tester", 1}, {u"admin", 2}, {u"svc", 1}};
        int id = 1;
        for (const auto& [name, state] : kSessions) {
          KxMarkupElement* s = list.AddChild(u"Session", u"");
          Attr(*s, "UserName", name);
          Attr(*s, "SessionId", id++);
          Attr(*s, "State", state);
        }
        AddField(body, "Sessions", 5, list.Serialize());
      }
      return {};
    }
    case 15010: UserOps(r, body); return {};
    default:
      return {};
  }
}

void RmManagementHost::ProcessOps(const RmHostRequest& r, KxMarkupElement& body) {
  // Gives a refusal without any setup by the test. It has to come before Success, or the body
  // would hold two RetValue fields. For other processes 406 reports success and leaves the fixture
  // list as it is.
  if (r.operation == 406 && r.Number("ProcessID") == 4) {
    Failure(body, 15003, 406, 5, u"Zugriff verweigert.");
    return;
  }
  Success(body, 15003, r.operation);
  auto start = [&](const char* field) {
    const auto record = r.Record(field);
    return record ? RmHostNumber(*record->GetAttributeValue(u"StartAt")) : 0;
  };
  if (r.operation == 401) {
    // Window i takes its process id from processes[i], so windowCount must not exceed the number
    // of processes.
    List(body, "Applications", 'B', start("Applications"), windowCount, 16, [this](KxMarkupElement& e, std::size_t i) {
      e.SetName(u"Application");
      Attr(e, "HWND", i == 0 ? 4294967295LL : static_cast<long long>(0x10000 + i));
      Attr(e, "Name", B64W(u"Fenster " + Num(static_cast<long long>(i)) + u" – Editor"));
      Attr(e, "AppState", static_cast<long long>(i % 3));
      Attr(e, "ProcessID", processes[i].pid);
      Attr(e, "ThreadID", static_cast<long long>(1000 + i));
    });
  } else if (r.operation == 402) {
    List(body, "Processes", 'B', start("Processes"), processes.size(), 1000, [this](KxMarkupElement& e, std::size_t i) {
      const Process& p = processes[i];
      e.SetName(u"Process");
      Attr(e, "ProcessID", p.pid);
      Attr(e, "Name", B64W(p.name));
      // A process without a session leaves the attribute out, which differs from session 0, a
      // value that other entries do send.
      if (p.session) Attr(e, "SessionID", static_cast<long long>(i % 3));
      Attr(e, "CPUUsage", i % 10 == 0 ? u"12.5" : u"0");
      Attr(e, "KeTimeHi", 0);
      Attr(e, "KeTimeLo", static_cast<long long>(i * 1000));
      Attr(e, "UsrTimeHi", 0);
      Attr(e, "UsrTimeLo", static_cast<long long>(i * 500));
      Attr(e, "WksSetHi", p.wksHi);
      Attr(e, "WksSetLo", p.wksLo);
    }, {{"CPUUsage", u"37.5"}});
  } else if (r.operation == 403) {
    List(body, "Threads", 'B', start("Threads"), threadCount, 1000, [this](KxMarkupElement& e, std::size_t i) {
      e.SetName(u"Thread");
      // The owner wraps around, so there can be more threads than processes: with 500 processes,
      // thread 500 belongs to process 0 again.
      Attr(e, "ProcessID", processes[i % processes.size()].pid);
      Attr(e, "ThreadID", static_cast<long long>(5000 + i));
      Attr(e, "KeTimeHi", 0);
      Attr(e, "KeTimeLo", static_cast<long long>(i));
      Attr(e, "UsrTimeHi", 0);
      Attr(e, "UsrTimeLo", static_cast<long long>(i * 2));
      Attr(e, "Priority", static_cast<long long>(8 + i % 8));
    });
  }
}

void RmManagementHost::EventLogOps(const RmHostRequest& r, KxMarkupElement& body) {
  const long type = static_cast<long>(r.Number("EventType"));
  // Looked up with count first, because indexing with an unknown type would add it to the map.
  // Such a type reads as an empty log.
  const std::size_t count = eventCounts.count(type) != 0 ? eventCounts[type] : 0;
  Success(body, 15002, r.operation);
  switch (r.operation) {
    case 303: {
      KxMarkupElement info;
      Attr(info, "DisplayName", B64W(type == 1 ? u"Anwendung" : u"System"));
      Attr(info, "LogFileName", B64W(u"C:\\Windows\\System32\\winevt\\Logs\\Application.evtx"));
      Attr(info, "FileSize", static_cast<long long>(count * 128));
      Attr(info, "DateCreated", 1700000000);
      Attr(info, "DateModified", 1700000500);
      Attr(info, "DateAccessed", 1700000900);
      Attr(info, "MaxLogSize", 20971520);
      Attr(info, "Retention", 0);
      AddField(body, "Events", 5, info.Serialize());
      break;
    }
    case 301: {
      const auto record = r.Record("Categories");
      const long long at = record ? record->GetAttributeInt(u"CatInd") : 0;
      KxMarkupElement list;
      Attr(list, "CatInd", at);
      Attr(list, "SubCatInd", 0);
      Attr(list, "Total", 30);
      // Paged by hand, as the position is called CatInd here and there is no UpTo. Thirty sources
      // go out five at a time: CatInd 25 gives 25 to 29, and 30 or more gives an empty list that
      // still carries its Total.
      for (long long s = at; s < std::min<long long>(at + 5, 30); ++s) {
        KxMarkupElement* source = list.AddChild(u"Category", u"");
        Attr(*source, "SourceName", B64W(u"Quelle" + Num(s)));
        for (int c = 1; c <= 3; ++c) {
          KxMarkupElement* item = source->AddChild(u"CategoryItem", u"");
          Attr(*item, "CategoryName", B64W(u"Kategorie " + Num(c)));
          Attr(*item, "CategoryIndex", c);
        }
      }
      AddField(body, "Categories", 5, list.Serialize());
      break;
    }
    case 305: {
      const bool toGuest = r.Number("Retention") != 0;
      AddField(body, "Retention", 2, toGuest ? u"1" : u"0");
      if (toGuest) {
        AddField(body, "FileNameFrom", 5, B64W(u"C:\\Windows\\Temp\\pgrbackup.evt"));
        // Cleared here and set by operation 2, so the flag tells whether a deletion has followed
        // the latest backup request.
        backupDeleted = false;
      }
      break;
    }
    case 1: {
      const std::size_t start = static_cast<std::size_t>(std::max<long long>(0, r.Number("FilePackageStartAt")));
      const std::size_t upTo = std::min(backup.size(), start + pgr::interop::kRmEventBackupPackageBytes);
      // A start past the end gives an empty package: the first iterator is held at the end and
      // upTo is the file size. UpTo is the index after the last byte, so a package of the first
      // 100 bytes says 100.
      const std::vector<std::uint8_t> part(backup.begin() + static_cast<long>(std::min(start, backup.size())),
                                           backup.begin() + static_cast<long>(upTo));
      AddField(body, "FilePackageStartAt", 1, Num(static_cast<long long>(start)));
      AddField(body, "FilePackageUpTo", 1, Num(static_cast<long long>(upTo)));
      AddField(body, "FileSize", 1, Num(static_cast<long long>(backup.size())));
      AddField(body, "FilePackage", 5, W(RmHostBase64(part)));
      break;
    }
    case 2:
      backupDeleted = true;
      break;
    case 308: {
      AddField(body, "Description", 5, u"Ereignis " + Num(r.Number("RecID")) + u" gemeldet.\r\r\nZeile zwei é");
      AddField(body, "DataLen", 1, u"4");
      AddField(body, "Data", 5, W(RmHostBase64({1, 2, 3, 250})));
      break;
    }
    case 309: {
      const auto record = r.Record("Indicies");
      List(body, "Indicies", 'D', record ? RmHostNumber(*record->GetAttributeValue(u"StartAt")) : 0, count, 1200,
           [](KxMarkupElement& e, std::size_t i) { e.SetName(Num(static_cast<long long>(i + 1))); });
      break;
    }
    case 310: {
      const auto ids = r.Record("RecIDs");
      KxMarkupElement list;
      if (ids) {
        std::size_t n = 0;
        for (const KxMarkupElement* id : ids->GetChildren()) {
          // Only the first 30 ids are answered; the Guest has to ask again for the rest.
          if (++n > 30) break;
          const long long number = RmHostNumber(*id->GetAttributeValue(u"RecID"));
          const std::u16string source = u"Quelle" + Num(number % 30), computer = u"PGRHOST", user = u"tester";
          // A record is a fixed head of 28 bytes, filled in by `put` with the low byte first,
          // followed by the three strings. The head must keep this size because `at` starts at 28
          // as the offset of the first string.
          std::vector<std::uint8_t> data(28, 0);
          auto put = [&data](std::size_t at, std::uint32_t v, int width) {
            for (int k = 0; k < width; ++k) data[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
          };
          put(0, static_cast<std::uint32_t>(1 << (number % 5)), 2);
          put(2, static_cast<std::uint32_t>(number % 7), 2);
          put(4, static_cast<std::uint32_t>(number), 4);
          put(8, static_cast<std::uint32_t>(1700000000 + number), 4);
          put(12, static_cast<std::uint32_t>(65536 + number % 10), 4);
          std::size_t at = 28;
          for (const std::u16string* name : {&source, &computer, &user}) {
            const std::size_t slot = name == &source ? 16 : name == &computer ? 20 : 24;
            // Each string has a two-byte offset and a two-byte length, both in bytes from Units
            // and without a terminator. For record 7 the source Quelle7 lies at 28 with 14 bytes,
            // the computer at 42 with 14 and the user at 56 with 12, which makes 68 bytes in all.
            put(slot, static_cast<std::uint32_t>(at), 2);
            put(slot + 2, static_cast<std::uint32_t>(name->size() * 2), 2);
            for (std::uint8_t b : Units(*name)) data.push_back(b);
            at += name->size() * 2;
          }
          Attr(*list.AddChild(u"Event", u""), "Data", W(RmHostBase64(data)));
        }
      }
      AddField(body, "Events", 5, list.Serialize());
      break;
    }
    default:
      break;
  }
}

void RmManagementHost::RegistryOps(const RmHostRequest& r, KxMarkupElement& body) {
  Success(body, 15004, r.operation);
  switch (r.operation) {
    case 501: {
      const auto record = r.Record("Items");
      const std::u16string subkey = record ? RmHostWideOf(RmHostUnbase64(*record->GetAttributeValue(u"SubKey"))) : u"";
      const long long startAt = record ? RmHostNumber(*record->GetAttributeValue(u"StartAt")) : 0;
      // Only this path leads to the long list, whose length the test sets. Any other path, or a
      // request without the record, gets the same six entries: two keys and then four values of
      // different types.
      if (subkey == u"SOFTWARE\\PgrTest\\Wide") {
        List(body, "Items", 'B', startAt, wideValues, 1000, [](KxMarkupElement& e, std::size_t i) {
          e.SetName(u"RegVal");
          Attr(e, "Name", B64W(u"Wert" + Num(static_cast<long long>(i))));
          Attr(e, "Type", 4);
          Attr(e, "ValSize", 4);
          // The value is the index as four bytes, low byte first, so entry 300 holds 2C 01 00 00.
          // Only 16 bits are kept, and the values repeat after 65536 entries.
          Attr(e, "Value", W(RmHostBase64({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0})));
        });
      } else {
        List(body, "Items", 'B', startAt, 6, 1000, [](KxMarkupElement& e, std::size_t i) {
          if (i < 2) {
            e.SetName(u"RegKey");
            Attr(e, "Name", B64W(i == 0 ? u"Deep" : u"Wide"));
            Attr(e, "HasCh", i == 0 ? 1 : 0);
            return;
          }
          e.SetName(u"RegVal");
          static const int kTypes[] = {1, 4, 7, 3};
          const int type = kTypes[i - 2];
          // One value has an empty name, and the others carry all the characters that markup has
          // to escape. Base64 hides these from the markup, so a reader meets them only after
          // decoding.
          Attr(e, "Name", B64W(i == 2 ? u"" : u"Name &<>\"'" + Num(static_cast<long long>(i))));
          Attr(e, "Type", type);
          std::vector<std::uint8_t> value;
          if (type == 1) value = Units(u"Zeichenkette ä");
          if (type == 4) value = {0xFF, 0xFF, 0xFF, 0xFF};
          // The length of 5 has to be given, since the text would otherwise end at its first zero.
          // It covers both strings with their terminators and the closing zero, 10 bytes in all.
          if (type == 7) value = Units(std::u16string(u"a\0b\0\0", 5));
          if (type == 3) value = std::vector<std::uint8_t>(65, 0xAB);
          Attr(e, "ValSize", static_cast<long long>(value.size()));
          Attr(e, "Value", W(RmHostBase64(value)));
        });
      }
      break;
    }
    case 504:
      AddField(body, "Name", 5, B64W(u"New Key #1"));
      break;
    case 505:
      AddField(body, "Name", 5, B64W(u"New Value #1"));
      break;
    case 507:
      AddField(body, "Key", 1, r.Text("Key"));
      // The found subkey is the requested one with a part added, so it is decoded, extended and
      // encoded again. The fields next to it go back as they came, the request's Value under the
      // name of Name.
      AddField(body, "Subkey", 5, B64W(r.Wide("Subkey") + u"\\Gefunden"));
      AddField(body, "Name", 5, r.Text("Value"));
      AddField(body, "IsValue", 3, u"1");
      AddField(body, "FindType", 1, r.Text("FindType"));
      break;
    case 508: {
      // Every request field comes back.
      for (const std::string& name : r.order) AddField(body, name, r.fields.at(name).type, r.fields.at(name).text);
      const std::vector<std::uint8_t> part = RmHostUnbase64(r.Text("FilePackage"));
      const std::size_t at = static_cast<std::size_t>(r.Number("FilePackageStartAtLo"));
      // The buffer only grows, so packages may come in any order or twice: 100 bytes at offset 200
      // make it 300 long, and a gap stays zero until it is filled. It is not emptied between
      // imports.
      if (imported.size() < at + part.size()) imported.resize(at + part.size());
      std::copy(part.begin(), part.end(), imported.begin() + static_cast<long>(at));
      // This is the size the Guest announces, kept apart from the bytes that came, so a test can
      // compare the two.
      importTotal = r.Number("FileSizeLo");
      break;
    }
    case 509: {
      const std::size_t start = static_cast<std::size_t>(r.Number("FilePackageStartAtLo"));
      const std::size_t end = std::min(exportBytes.size(), start + pgr::interop::kRmRegistryExportPackageBytes);
      const std::vector<std::uint8_t> part(exportBytes.begin() + static_cast<long>(std::min(start, exportBytes.size())),
                                           exportBytes.begin() + static_cast<long>(end));
      if (r.Has("_filename")) AddField(body, "_filename", 5, r.Text("_filename"));
      AddField(body, "FilePackageStartAtHi", 1, u"0");
      AddField(body, "FilePackageStartAtLo", 1, Num(static_cast<long long>(start)));
      AddField(body, "FilePackageUpToHi", 1, u"0");
      // UpTo is the last byte sent, one less than the end: a first package of 1000 bytes covers 0
      // to 999. The event backup above gives the index after the last byte instead.
      AddField(body, "FilePackageUpToLo", 1, Num(static_cast<long long>(end) - 1));
      AddField(body, "FileSizeHi", 1, u"0");
      AddField(body, "FileSizeLo", 1, Num(static_cast<long long>(exportBytes.size())));
      AddField(body, "FilePackage", 5, W(RmHostBase64(part)));
      break;
    }
    default:
      break;
  }
}

void RmManagementHost::ServiceOps(const RmHostRequest& r, KxMarkupElement& body) {
  // Used for the list and for a single service; `listed` adds the Prefix attribute, which only the
  // list carries.
  auto entry = [this](KxMarkupElement& e, std::size_t i, bool listed) {
    const Service& s = services[i];
    e.SetName(u"Service");
    Attr(e, "Name", B64W(s.name));
    Attr(e, "DisplayName", B64W(s.display));
    Attr(e, "Description", B64W(u"Beschreibung " + s.name));
    Attr(e, "StartName", B64W(u"LocalSystem"));
    Attr(e, "ServicePath", B64W(u"C:\\Programme\\" + s.name + u".exe"));
    if (listed) Attr(e, "Prefix", B64W(u""));
    Attr(e, "State", s.state);
    Attr(e, "StartupType", static_cast<long long>(2 + i % 3));
    Attr(e, "ServiceType", 16);
    Attr(e, "AcceptedControls", 5);
    Attr(e, "SysAccount", 1);
    Attr(e, "AllowInteract", 0);
    for (const std::string& d : s.dependents) {
      std::u16string name;
      for (std::size_t k = 0; k < d.size();) {
        // The fixtures' dependants are Latin-1 in UTF-8 source text.
        const auto b = static_cast<unsigned char>(d[k]);
        // Joins a two-byte sequence into one unit, C3 A9 into E9; longer sequences are not
        // handled. Dependent names go out as plain text, unlike the service's own Name in Base64,
        // so they must stay within Latin-1.
        if (b >= 0xC0 && k + 1 < d.size()) {
          name += static_cast<char16_t>((b & 0x1F) << 6 | (d[k + 1] & 0x3F));
          k += 2;
        } else {
          name += static_cast<char16_t>(b);
          ++k;
        }
      }
      Attr(*e.AddChild(u"Dependent", u""), "Name", name);
    }
  };
  // Gives the end iterator for an unknown name, and both callers test for that before they touch
  // the service. The match is exact, including case.
  auto find = [this](const std::u16string& name) {
    return std::find_if(services.begin(), services.end(), [&](const Service& s) { return s.name == name; });
  };
  switch (r.operation) {
    case 4:
      AddField(body, "FileName", 5, r.Text("FileName"));
      // No fixture file list stands behind this: a path counts as existing when it contains
      // notepad in lower case. There is no RetValue in this answer.
      AddField(body, "FileExist", 1, r.Wide("FileName").find(u"notepad") != std::u16string::npos ? u"1" : u"0");
      return;
    case 3:
      Success(body, 15005, 3);
      AddField(body, "Accounts", 5, u"<Accounts><Account Name=\"LocalSystem\"/></Accounts>");
      return;
    case 601: {
      Success(body, 15005, 601);
      const auto record = r.Record("Services");
      // The 250 services make three pages of 100, 100 and 50, or more when the byte budget fills
      // up first.
      List(body, "Services", 'C', record ? RmHostNumber(*record->GetAttributeValue(u"StartAt")) : 0, services.size(), 100,
           [&](KxMarkupElement& e, std::size_t i) { entry(e, i, true); });
      return;
    }
    case 603: {
      auto s = find(r.Wide("ServiceName"));
      if (s == services.end()) {
        Failure(body, 15005, 603, 1060, u"Der angegebene Dienst ist kein installierter Dienst.");
        return;
      }
      const long long action = RmHostNumber(r.Text("Action"));
      // Actions 1 and 1001 lead to state 4, action 2 to state 1 and action 3 to state 7; any other
      // number keeps the state but still reports success. The change is made at once and stays, so
      // later answers to 601 and 606 show it.
      s->state = action == 1 ? 4 : action == 2 ? 1 : action == 3 ? 7 : action == 1001 ? 4 : s->state;
      Success(body, 15005, 603);
      return;
    }
    case 606: {
      auto s = find(r.Wide("ServiceName"));
      if (s == services.end()) {
        Failure(body, 15005, 606, 1060, u"Der angegebene Dienst ist kein installierter Dienst.");
        return;
      }
      Success(body, 15005, 606);
      KxMarkupElement one;
      entry(one, static_cast<std::size_t>(s - services.begin()), false);
      AddField(body, "Service", 5, one.Serialize());
      return;
    }
    default:
      // Any other operation reports success and changes nothing in the fixture.
      Success(body, 15005, r.operation);
  }
}

void RmManagementHost::ShareOps(const RmHostRequest& r, KxMarkupElement& body) {
  Success(body, 15006, r.operation);
  auto start = [&](const char* field) {
    const auto record = r.Record(field);
    return record ? RmHostNumber(*record->GetAttributeValue(u"StartAt")) : 0;
  };
  // Goes to List as an extra attribute, so it stands on the page itself next to StartAt and UpTo,
  // and noAttributes drops it with them.
  const std::vector<std::pair<std::string, std::u16string>> pc = {{"PCName", u"PGRHÖST"}};
  if (r.operation == 3) {
    AddField(body, "Domains", 5, u"<Domains><Domain Name=\"WORKGROUP\"/></Domains>");
  } else if (r.operation == 701) {
    List(body, "Shares", 'C', start("Shares"), shareCount, 10, [](KxMarkupElement& e, std::size_t i) {
      e.SetName(u"Share");
      // Share texts are sent plain and not in Base64, so they have to stay within Latin-1, or Ansi
      // turns their characters into question marks.
      Attr(e, "Name", i == 0 ? u"C$" : i == 1 ? u"ADMIN$" : i == 2 ? u"IPC$" : u"Freigabe" + Num(static_cast<long long>(i)) + u"é");
      Attr(e, "FolderPath", u"C:\\Freigaben\\" + Num(static_cast<long long>(i)));
      Attr(e, "Description", u"Beschreibung ä");
      // The first two shares have a Type above 2147483647, and the fifth has the largest 32-bit
      // MaxUsers, so a reader that uses signed 32-bit numbers gets these wrong.
      Attr(e, "Type", i < 2 ? 2147483648LL : i == 2 ? 3 : i == 3 ? 1 : 0);
      Attr(e, "ClientConnections", static_cast<long long>(i % 4));
      Attr(e, "MaxUsers", i == 4 ? 4294967295LL : 10);
      KxMarkupElement* users = e.AddChild(u"Users", u"");
      KxMarkupElement* u = users->AddChild(u"User", u"");
      Attr(*u, "UserName", u"tester");
      Attr(*u, "UserRights", 2032127);
      Attr(*u, "AceType", 0);
      KxMarkupElement* g = users->AddChild(u"Group", u"");
      Attr(*g, "GroupName", u"Jeder");
      Attr(*g, "GroupRights", 1179817);
      Attr(*g, "AceType", 0);
    }, pc);
  } else if (r.operation == 702) {
    List(body, "Sessions", 'C', start("Sessions"), sessionCount, 10, [](KxMarkupElement& e, std::size_t i) {
      e.SetName(u"Session");
      Attr(e, "UserName", u"benützer" + Num(static_cast<long long>(i)));
      Attr(e, "Computer", u"\\\\PC" + Num(static_cast<long long>(i)));
      Attr(e, "Type", u"Windows 10");
      Attr(e, "Ttransport", u"\\Device\\NetbiosSmb");
      Attr(e, "FileOpens", static_cast<long long>(i));
      Attr(e, "ConnTime", static_cast<long long>(i * 60));
      Attr(e, "IdleTime", static_cast<long long>(i * 6));
      Attr(e, "Guest", i == 3 ? 1 : 0);
    }, pc);
  } else if (r.operation == 703) {
    List(body, "Files", 'C', start("Files"), fileCount, 10, [](KxMarkupElement& e, std::size_t i) {
      e.SetName(u"File");
      Attr(e, "Name", u"C:\\Daten\\Datei" + Num(static_cast<long long>(i)) + u".txt");
      Attr(e, "AccesssedBy", u"tester");
      Attr(e, "Type", 0);
      Attr(e, "Locks", static_cast<long long>(i % 2));
      Attr(e, "OpenMode", 3);
      Attr(e, "FileID", static_cast<long long>(100 + i));
    }, pc);
  }
}

void RmManagementHost::ConsoleOps(const RmHostRequest& r, KxMarkupElement& body) {
  Success(body, 15008, r.operation);
  switch (r.operation) {
    case 801:
      // Starting does not clear the lines, so a second start goes on with the screen as it was
      // left. The exit code set here stays until an exit line is entered.
      consoleRunning = true;
      consoleExitCode = 259;
      break;
    case 803: {
      const auto keys = r.Record("KeyEvents");
      if (!keys) break;
      for (const KxMarkupElement* key : keys->GetChildren()) {
        if (RmHostNumber(*key->GetAttributeValue(u"Msg")) != 256) continue;
        // The low 16 bits are the key and the top 8 bits the character: hex 61000041 is key 41
        // with the character a. Key 13 is handled before the character is looked at, so Enter adds
        // nothing to the line.
        const auto wParam = static_cast<std::uint32_t>(RmHostNumber(*key->GetAttributeValue(u"WPARAM")));
        const std::uint32_t vk = wParam & 0xFFFF;
        const auto ch = static_cast<char16_t>(wParam >> 24);
        if (consoleLines.empty()) consoleLines.emplace_back();
        if (vk == 13) {
          const std::u16string line = consoleLines.back();
          // The command is what follows the first > of the line, or the whole line without one.
          // Any line that begins with exit stops the console: exit 3 is longer than five
          // characters and gives code 3, and a bare exit gives 0. Other commands only get a new
          // prompt.
          const std::size_t prompt = line.find(u'>');
          const std::u16string command = prompt == std::u16string::npos ? line : line.substr(prompt + 1);
          if (command.rfind(u"exit", 0) == 0) {
            consoleRunning = false;
            consoleExitCode = command.size() > 5 ? RmHostNumber(command.substr(5)) : 0;
          }
          consoleLines.push_back(u"C:\\>");
        } else if (ch != 0) {
          consoleLines.back() += ch;
        }
      }
      break;
    }
    case 804: {
      const int width = consoleWidth, height = consoleHeight;
      // 80x25 goes in one chunk, larger screens in chunks of 20 rows.
      const int rows = width * height <= 2000 ? height : 20;
      // Rounds up so that a short last chunk counts: a screen of 100 by 50 has 5000 cells and goes
      // in rows of 20, and (50 + 19) / 20 gives 3 chunks, the last with 10 rows.
      const int chunks = (height + rows - 1) / rows;
      // The counter runs on from request to request, so each one gets the next chunk and the first
      // comes round again after the last. A reader has to ask as often as there are chunks to see
      // the whole screen.
      const int chunk = static_cast<int>(consoleChunk++ % static_cast<std::size_t>(chunks));
      const int firstRow = chunk * rows;
      const int lastRow = std::min(height, firstRow + rows);
      std::vector<std::uint8_t> cells;
      const std::size_t shown = consoleLines.size() > static_cast<std::size_t>(height) ? consoleLines.size() - static_cast<std::size_t>(height) : 0;
      for (int y = firstRow; y < lastRow; ++y) {
        const std::size_t index = shown + static_cast<std::size_t>(y);
        const std::u16string line = index < consoleLines.size() ? consoleLines[index] : u"";
        for (int x = 0; x < width; ++x) {
          // Short lines and missing rows are filled with blanks and long lines are cut at the
          // width, so a chunk has exactly width times rows cells of four bytes.
          const char16_t c = static_cast<std::size_t>(x) < line.size() ? line[static_cast<std::size_t>(x)] : u' ';
          cells.insert(cells.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), 7, 0});
        }
      }
      AddField(body, "ScrWidth", 1, Num(width));
      AddField(body, "ScrHeight", 1, Num(height));
      // The offset counts cells, not bytes: the second chunk of a screen 100 wide starts at 20 *
      // 100 = 2000.
      AddField(body, "Offest", 1, Num(firstRow * width));
      AddField(body, "SizeRestricted", 1, u"0");
      AddField(body, "ScrBuf", 5, W(RmHostBase64(cells)));
      const long long rowsUsed = static_cast<long long>(std::min(consoleLines.size(), static_cast<std::size_t>(height)));
      // The cursor stands behind the last line, in the last row in use. The three lines of a new
      // fixture, ending in a four-character prompt, give X 4 and Y 2.
      AddField(body, "CursorX", 1, Num(static_cast<long long>(consoleLines.empty() ? 0 : consoleLines.back().size())));
      AddField(body, "CursorY", 1, Num(rowsUsed - 1));
      AddField(body, "CursorSize", 1, u"25");
      AddField(body, "CursorVisible", 1, u"1");
      break;
    }
    case 805:
      AddField(body, "ChildRunning", 1, consoleRunning ? u"1" : u"0");
      AddField(body, "ChildExitCode", 1, Num(consoleExitCode));
      break;
    default:
      break;
  }
}

void RmManagementHost::UserOps(const RmHostRequest& r, KxMarkupElement& body) {
  Success(body, 15010, r.operation);
  auto start = [&](const char* field) {
    const auto record = r.Record(field);
    // A missing record and a record without the attribute both start the list at 0.
    const std::u16string* value = record ? record->GetAttributeValue(u"StartAt") : nullptr;
    return value ? RmHostNumber(*value) : 0;
  };
  if (r.operation == 1101) {
    List(body, "Users", 'B', start("Users"), userCount, 1000, [](KxMarkupElement& e, std::size_t i) {
      e.SetName(u"User");
      Attr(e, "Name", B64W(u"user" + Num(static_cast<long long>(i))));
      Attr(e, "FullName", B64W(i % 7 == 0 ? u"Jürgen Ærøskøbing" : u"User " + Num(static_cast<long long>(i))));
      Attr(e, "Description", B64W(u""));
      static const int kFlags[] = {2, 16, 64, 65536};
      Attr(e, "Flags", kFlags[i % 4]);
    });
  } else if (r.operation == 1102) {
    List(body, "Groups", 'B', start("Groups"), groupCount, 1000, [](KxMarkupElement& e, std::size_t i) {
      e.SetName(u"Group");
      Attr(e, "Name", B64W(u"Gruppe" + Num(static_cast<long long>(i))));
      Attr(e, "Description", B64W(u"Beschreibung"));
    });
  } else if (r.operation == 1110) {
    const std::size_t groups = 12;
    KxMarkupElement props;
    // Twelve groups at five a page give UpTo 4, 9 and 11 under rule B, if the byte budget allows
    // full pages.
    List(body, "User", 'B', start("User"), groups, 5, [](KxMarkupElement& e, std::size_t i) {
      e.SetName(u"Group");
      Attr(e, "Name", B64W(u"Gruppe" + Num(static_cast<long long>(i))));
    });
    // The user's own element goes first in the list element.
    KxMarkupElement* field = body.GetChildAt(static_cast<INT>(body.ChildCount()) - 1);
    KxMarkupElement list;
    if (!page.badMarkup && list.Parse(field->Text().c_str()) != nullptr) {
      auto user = std::make_unique<KxMarkupElement>();
      user->SetName(u"User");
      Attr(*user, "FullName", B64W(u"Jürgen"));
      Attr(*user, "Description", B64W(u""));
      Attr(*user, "Flags", 512);
      Attr(*user, "PasswordExpired", 0);
      Attr(*user, "ProfilePath", B64W(u""));
      Attr(*user, "LogonScript", B64W(u""));
      Attr(*user, "HomeDrive", B64W(u"H:"));
      Attr(*user, "HomePath", B64W(u""));
      Attr(*user, "HomeDriveUNC", B64W(u"\\\\server\\home"));
      // release() gives the pointer up, so the list has to own the element from here on.
      list.AppendChild(user.release());
      field->SetText(list.Serialize());
    }
  } else if (r.operation == 1111) {
    List(body, "Group", 'B', start("Group"), 300, 1000, [](KxMarkupElement& e, std::size_t i) {
      e.SetName(u"GroupMember");
      Attr(e, "Name", B64W(u"user" + Num(static_cast<long long>(i))));
      Attr(e, "SidName", B64W(u"S-1-5-21-1-" + Num(static_cast<long long>(1000 + i))));
      Attr(e, "SidUseName", 1);
    });
    KxMarkupElement* field = body.GetChildAt(static_cast<INT>(body.ChildCount()) - 1);
    KxMarkupElement list;
    // Deliberately broken markup is left alone, so the damage reaches the Guest. Otherwise the
    // group's own element joins the members of each page, after the last of them.
    if (!page.badMarkup && list.Parse(field->Text().c_str()) != nullptr) {
      KxMarkupElement* group = list.AddChild(u"Group", u"");
      Attr(*group, "Description", B64W(u"Alle Benutzer"));
      Attr(*group, "CompName", B64W(u"PGRHOST"));
      field->SetText(list.Serialize());
    }
  }
}

}  // namespace testhost
