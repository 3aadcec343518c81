// The start grammar: switches, links, the hand-over block's reader and the entry-file
// patterns.
#include "products/winnt/guest/shell/start_arguments.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/sys/codepage.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"

namespace {

char16_t StartFold(char16_t c) { return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c; }

bool StartBeginsNoCase(std::u16string_view text, std::u16string_view prefix) {
  return BeginsNoCase(text, prefix);
}

bool StartEqualsNoCase(std::u16string_view text, std::u16string_view other) {
  return text.size() == other.size() && BeginsNoCase(text, other);
}

KxString StartText(std::u16string_view text) {
  const std::u16string copy(text);
  return KxString(copy.c_str());
}

int StartHexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The segment from `from` to the next "/" (or the end), and where that "/" is.
std::u16string_view StartSegment(std::u16string_view text, std::size_t from, std::size_t* slash) {
  if (from > text.size()) from = text.size();
  const std::size_t end = text.find(u'/', from);
  *slash = end;
  return text.substr(from, end == std::u16string_view::npos ? std::u16string_view::npos : end - from);
}

// The session switches: the kinds a whole switch name gives, 0 for none.
DWORD SessionSwitchKinds(std::u16string_view name) {
  static constexpr struct {
    const char16_t* name;
    DWORD kinds;
  } kSwitches[] = {{u"SR", 1}, {u"SF", 2}, {u"SC", 4}, {u"SM", 0x8000}};
  for (const auto& s : kSwitches) {
    if (StartEqualsNoCase(name, s.name)) return s.kinds;
  }
  return 0;
}

// One switch (the text after its "/" or "-") into the record: false for an unknown one.
bool ApplySwitch(std::u16string_view name, StartArgumentOrigin origin, TStartRec& record,
                 bool& hasTarget, bool& help) {
  if (StartBeginsNoCase(name, u"A:")) {
    record.address = StartText(name.substr(2));
    hasTarget = true;
    return true;
  }
  if (StartBeginsNoCase(name, u"C:")) {
    record.profileName = StartText(name.substr(2));
    return true;
  }
  if (const DWORD kinds = SessionSwitchKinds(name); kinds != 0) {
    record.kinds = kinds;
    return true;
  }
  if (origin != StartArgumentOrigin::kProgram) return false;
  if (StartBeginsNoCase(name, u"P:")) {
    record.entryFile = StartText(name.substr(2));
    hasTarget = true;
    return true;
  }
  if (StartBeginsNoCase(name, u"RS:")) {
    record.scriptFile = StartText(name.substr(3));
    record.kinds = 16;
    return true;
  }
  if (StartEqualsNoCase(name, u"ED")) {
    record.kinds = 0x80000;
    return true;
  }
  // The session manager's restart names its own key; nothing to do with it.
  if (StartBeginsNoCase(name, u"RestartByRestartManager:")) return true;
  if (name == u"?") {
    help = true;
    return true;
  }
  return false;
}

void ParseQuickConnectLink(std::u16string_view rest, TStartRec& record, StartArgumentSink& sink) {
  constexpr std::size_t kPrefix = 13;  // "quickconnect/"
  record.profileName = KxString();
  std::size_t slash = 0;
  const std::u16string_view domainSegment = StartSegment(rest, kPrefix, &slash);
  if (slash == std::u16string_view::npos) return;
  const KxString domain = StartText(DecodeLinkText(domainSegment));
  KxString profile;
  if (!sink.ChooseQuickConnectProfile(domain, profile)) profile = KxString();
  record.profileName = profile;
  if (record.profileName.IsEmpty()) sink.ShowUnconfiguredDomain(domain);
  const std::u16string_view host = StartSegment(rest, slash + 1, &slash);
  if (slash == std::u16string_view::npos) return;
  record.address = StartText(DecodeLinkText(host));
  const std::u16string_view code = StartSegment(rest, slash + 1, &slash);
  record.kinds = SessionKindFromCode(code);
  if (slash == std::u16string_view::npos) return;
  record.displayName = StartText(DecodeLinkText(StartSegment(rest, slash + 1, &slash)));
}

}  // namespace

bool BeginsNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (StartFold(text[i]) != StartFold(prefix[i])) return false;
  }
  return true;
}

DWORD SessionKindFromCode(std::u16string_view code) {
  const DWORD kinds = SessionSwitchKinds(code.substr(0, 2));
  return kinds != 0 ? kinds : 1;
}

std::u16string DecodeLinkText(std::u16string_view text) {
  // Escapes are bytes of UTF-8, and so is whatever else the link holds: the whole text is
  // made bytes first and read as UTF-8 once.
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'%' && i + 2 < text.size() && StartHexDigit(text[i + 1]) >= 0 &&
        StartHexDigit(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(StartHexDigit(text[i + 1]) * 16 + StartHexDigit(text[i + 2])));
      i += 2;
    } else if (c == u'+') {
      bytes.push_back(' ');
    } else if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
    } else {
      std::size_t length = 1;
      // A surrogate pair travels as one character.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
        length = 2;
      }
      bytes += pgr::sys::Utf16ToUtf8String(text.substr(i, length));
      i += length - 1;
    }
  }
  return pgr::sys::Utf8ToUtf16String(bytes);
}

std::vector<std::u16string> SplitLinkCommandLine(std::u16string_view text) {
  std::vector<std::u16string> arguments;
  std::u16string current;
  bool quoted = false;
  const auto keep = [&] {
    if (arguments.size() < static_cast<std::size_t>(kGuestArgumentSlots)) {
      arguments.push_back(current.substr(0, kGuestArgumentSlotUnits - 1));
    }
    current.clear();
  };
  for (const char16_t c : text) {
    if (c == u'"') {
      quoted = !quoted;
    } else if (c == u' ' && !quoted) {
      keep();
    } else {
      current.push_back(c);
    }
  }
  keep();
  return arguments;
}

bool ParseStartLink(std::u16string_view rest, TStartRec& record, StartArgumentSink& sink) {
  if (rest.find(u'/') != std::u16string_view::npos) {
    std::size_t slash = 0;
    if (StartBeginsNoCase(rest, u"invitation/")) {
      const std::u16string_view link = StartSegment(rest, 11, &slash);
      if (slash != std::u16string_view::npos) {
        record.kinds = SessionKindFromCode(StartSegment(rest, slash + 1, &slash));
      }
      record.profileName = KxString(u"Nimbara");
      record.address = StartText(DecodeLinkText(link));
    } else if (StartBeginsNoCase(rest, u"direct/%20")) {
      std::u16string line = DecodeLinkText(rest.substr(10));
      if (line.size() > kLinkCommandLineChars) line.resize(kLinkCommandLineChars);
      ParseStartArguments(SplitLinkCommandLine(line), false, StartArgumentOrigin::kLink, sink);
      return false;
    } else if (StartBeginsNoCase(rest, u"quickconnect/")) {
      ParseQuickConnectLink(rest, record, sink);
    } else if (StartBeginsNoCase(rest, u"direct/")) {
      std::u16string_view one = rest.substr(7);
      if (!one.empty() && one.front() == u'/') one.remove_prefix(1);
      if (!one.empty() && one.front() == u'/') one.remove_prefix(1);
      if (StartBeginsNoCase(one, u"A:")) {
        record.address = StartText(DecodeLinkText(one.substr(2)));
      } else if (StartBeginsNoCase(one, u"C:")) {
        record.profileName = StartText(DecodeLinkText(one.substr(2)));
      }
    }
  }
  return !record.address.IsEmpty() && !record.profileName.IsEmpty();
}

bool ParseStartArguments(const std::vector<std::u16string>& arguments, bool checkOnly,
                         StartArgumentOrigin origin, StartArgumentSink& sink,
                         const std::vector<std::u16string>& refused) {
  TStartRec record;
  record.profileName = KxString(kStartDefaultProfile);
  bool hasTarget = false;
  bool help = false;
  bool error = false;
  const std::u16string_view scheme(kStartLinkScheme);
  for (const std::u16string& argument : arguments) {
    std::u16string unknown;
    bool known = true;
    if (!argument.empty() && (argument[0] == u'/' || argument[0] == u'-')) {
      const std::u16string_view name = std::u16string_view(argument).substr(1);
      known = ApplySwitch(name, origin, record, hasTarget, help);
      if (!known) unknown = std::u16string(name);
    } else {
      const bool fromProgram = origin == StartArgumentOrigin::kProgram;
      if (fromProgram && !argument.empty() && argument[0] == u'?') help = true;
      if (fromProgram && StartBeginsNoCase(argument, scheme)) {
        hasTarget = checkOnly || ParseStartLink(std::u16string_view(argument).substr(scheme.size()),
                                                record, sink);
      } else {
        known = false;
        unknown = argument;
      }
    }
    if (!known) {
      error = true;
      if (!checkOnly) sink.ShowUnknownArgument(unknown);
    }
  }
  for (const std::u16string& argument : refused) {
    error = true;
    if (!checkOnly) sink.ShowUnknownArgument(argument);
  }
  if (hasTarget && !checkOnly) sink.QueueStartRequest(record);
  sink.ArgumentsParsed(checkOnly, hasTarget, help, error);
  return hasTarget;
}

std::vector<std::u16string> ArgumentsOfBlock(const GuestArgumentBlock& block) {
  std::vector<std::u16string> arguments;
  const int count = std::clamp<int>(block.count, 0, kGuestArgumentSlots);
  for (int i = 0; i < count; ++i) {
    const char16_t* slot = block.slots[i];
    const char16_t* end = std::find(slot, slot + kGuestArgumentSlotUnits, u'\0');
    arguments.emplace_back(slot, end);
  }
  return arguments;
}

bool ReadHandOverBlock(const void* data, std::size_t size, std::vector<std::u16string>& arguments) {
  arguments.clear();
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::int32_t count = 0;
  // The leading 32 bits are the sender's (a zero); the count follows them.
  if (bytes == nullptr || size < 8) return false;
  std::memcpy(&count, bytes + 4, 4);
  count = std::clamp<std::int32_t>(count, 0, kGuestArgumentSlots);
  constexpr std::size_t kSlotBytes = kGuestArgumentSlotUnits * sizeof(char16_t);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t start = 8 + static_cast<std::size_t>(i) * kSlotBytes;
    if (start >= size) break;
    const std::size_t units = std::min(kSlotBytes, size - start) / sizeof(char16_t);
    std::u16string argument;
    for (std::size_t u = 0; u < units; ++u) {
      char16_t unit = 0;
      // The block may sit anywhere in the sender's message: read unit by unit.
      std::memcpy(&unit, bytes + start + u * sizeof(char16_t), sizeof unit);
      if (unit == 0) break;
      argument.push_back(unit);
    }
    arguments.push_back(std::move(argument));
  }
  return true;
}

std::vector<std::string> ExpandStartEntryFile(const std::string& entryFile) {
  const std::size_t slash = entryFile.rfind('/');
  if (slash == std::string::npos || entryFile.find_first_of("*?", slash + 1) == std::string::npos) {
    return {entryFile};
  }
  const std::string folder = entryFile.substr(0, slash + 1);
  const std::string pattern = entryFile.substr(slash + 1);
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    const std::string name = entry.path().filename().string();
    // Hidden files only for a pattern that asks for them, as a shell's search gives them.
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> files;
  files.reserve(names.size());
  for (const std::string& name : names) files.push_back(folder + name);
  return files;
}
