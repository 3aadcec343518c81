// What the program is told to connect to comes from anyone: a web page's link, a second
// start's hand-over block, a command line. The readers on any input; what must hold:
// - a check-only pass queues nothing, shows nothing and asks for no profile;
// - a list queues at most one request, and a link's command line one more, so no input
//   makes more requests than its links allow;
// - no request names an entry file or a script unless the program's own arguments hold
//   the switch: a link never does;
// - a link's command line splits into at most ten arguments of at most 254 characters;
// - the hand-over reader gives at most ten arguments, each within its 255-unit slot and
//   without a terminator inside, and refuses only a block too short for its count.
//
// Input: byte 0 bit 0 reads the rest as a hand-over block (its arguments then parsed as the
// program's); otherwise the rest, with bytes below the fragment table's size standing for
// the grammar's words, is split at newlines into arguments; bit 1 parses them as a link's
// command line, bit 2 check-only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_fragments.h"
#include "platform/sys/codepage.h"
#include "products/winnt/guest/shell/start_arguments.h"

namespace {

const char* const kStartFragments[] = {
    "zovodudozud://", "direct/", "%20", "quickconnect/", "invitation/", "/A:", "/C:", "/P:",
    "/RS:", "/ED", "/SR", "/SM", "/?", "\"", " ", "/", "%25", "%22", "+", "%C3%BC", "\n",
    "-p:", "%2F", "dom", "/RestartByRestartManager:", "*.rzp", "ZOVODUDOZUD://DIRECT/%20",
};

class FuzzStartSink final : public StartArgumentSink {
 public:
  int queued = 0;
  int shown = 0;
  int asked = 0;
  bool fileNamed = false;
  void QueueStartRequest(const TStartRec& record) override {
    ++queued;
    if (!record.entryFile.IsEmpty() || !record.scriptFile.IsEmpty()) fileNamed = true;
    const DWORD k = record.kinds;
    FUZZ_CHECK(k == 0 || k == 1 || k == 2 || k == 4 || k == 0x8000 || k == 16 || k == 0x80000);
  }
  void ShowUnknownArgument(const std::u16string&) override { ++shown; }
  void ArgumentsParsed(bool, bool, bool, bool) override {}
  bool ChooseQuickConnectProfile(const KxString& domain, KxString& profile) override {
    ++asked;
    if (domain.IsEmpty()) return false;
    profile = domain;
    return true;
  }
  void ShowUnconfiguredDomain(const KxString&) override { ++shown; }
};

bool NamesFileSwitch(const std::u16string& argument) {
  if (argument.size() < 3 || (argument[0] != u'/' && argument[0] != u'-')) return false;
  const char16_t c = argument[1] | 0x20;
  return (c == u'p' && argument[2] == u':') ||
         (c == u'r' && argument.size() >= 4 && (argument[2] | 0x20) == u's' && argument[3] == u':');
}

void CheckParse(const std::vector<std::u16string>& arguments, bool checkOnly, StartArgumentOrigin origin) {
  FuzzStartSink sink;
  const bool target = ParseStartArguments(arguments, checkOnly, origin, sink);
  int links = 0;
  bool fileSwitch = false;
  for (const std::u16string& a : arguments) {
    if (BeginsNoCase(a, kStartLinkScheme)) ++links;
    if (NamesFileSwitch(a)) fileSwitch = true;
  }
  if (checkOnly) {
    FUZZ_CHECK(sink.queued == 0 && sink.shown == 0 && sink.asked == 0);
    return;
  }
  FUZZ_CHECK(sink.queued <= 1 + (origin == StartArgumentOrigin::kProgram ? links : 0));
  if (target) FUZZ_CHECK(sink.queued >= 1);
  if (sink.fileNamed) FUZZ_CHECK(origin == StartArgumentOrigin::kProgram && fileSwitch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  if (mode & 1) {
    std::vector<std::u16string> arguments;
    const bool read = ReadHandOverBlock(data + 1, size - 1, arguments);
    FUZZ_CHECK(read == (size - 1 >= 8));
    FUZZ_CHECK(arguments.size() <= 10);
    for (const std::u16string& a : arguments) {
      FUZZ_CHECK(a.size() <= 255);
      FUZZ_CHECK(a.find(u'\0') == std::u16string::npos);
    }
    CheckParse(arguments, (mode & 4) != 0, StartArgumentOrigin::kProgram);
    return 0;
  }
  const std::string text = ExpandFragments(kStartFragments, data + 1, size - 1);
  std::vector<std::u16string> arguments;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find('\n', from);
    arguments.push_back(pgr::sys::Utf8ToUtf16String(text.substr(from, end - from)));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  for (const std::u16string& a : arguments) {
    const std::vector<std::u16string> split = SplitLinkCommandLine(a);
    FUZZ_CHECK(!split.empty() && split.size() <= 10);
    for (const std::u16string& s : split) FUZZ_CHECK(s.size() <= 254);
    DecodeLinkText(a);
  }
  CheckParse(arguments, (mode & 4) != 0,
             (mode & 2) ? StartArgumentOrigin::kLink : StartArgumentOrigin::kProgram);
  return 0;
}
