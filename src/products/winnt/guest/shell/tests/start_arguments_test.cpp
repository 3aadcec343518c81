// The start grammar without a window: every switch and link form, the link's command line,
// the refusals of a command line that came from a web page, the hand-over block read back
// from what its writer made, and the entry-file patterns.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/sys/codepage.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"
#include "products/winnt/guest/shell/start_arguments.h"

namespace {

namespace fs = std::filesystem;

std::string Narrow(const std::u16string& text) { return pgr::sys::Utf16ToUtf8String(text); }
std::string Narrow(const KxString& text) { return text.GetUtf8() != nullptr ? text.GetUtf8() : ""; }

// What a request looks like in a case table: address, display name, profile, entry file,
// script file, kinds.
struct Request {
  std::string address, display, profile, entry, script;
  DWORD kinds = 0;
  friend bool operator==(const Request&, const Request&) = default;
};

std::ostream& operator<<(std::ostream& out, const Request& r) {
  return out << "{" << r.address << "|" << r.display << "|" << r.profile << "|" << r.entry << "|"
             << r.script << "|0x" << std::hex << r.kinds << std::dec << "}";
}

// The grammar's user: what it was asked and told, in order.
class RecordingStartSink : public StartArgumentSink {
 public:
  std::map<std::string, std::string> profiles;  // domain -> profile the frame would choose
  std::vector<Request> queued;
  std::vector<std::string> unknown;
  std::vector<std::string> domainsAsked;
  std::vector<std::string> unconfigured;
  int helpShown = 0;

  void QueueStartRequest(const TStartRec& r) override {
    queued.push_back({Narrow(r.address), Narrow(r.displayName), Narrow(r.profileName),
                      Narrow(r.entryFile), Narrow(r.scriptFile), r.kinds});
  }
  void ShowUnknownArgument(const std::u16string& text) override { unknown.push_back(Narrow(text)); }
  void ArgumentsParsed(bool checkOnly, bool, bool help, bool error) override {
    if (!checkOnly && (help || error)) ++helpShown;
  }
  bool ChooseQuickConnectProfile(const KxString& domain, KxString& profile) override {
    domainsAsked.push_back(Narrow(domain));
    const auto it = profiles.find(Narrow(domain));
    if (it == profiles.end()) return false;
    profile.SetUtf8(it->second.c_str());
    return true;
  }
  void ShowUnconfiguredDomain(const KxString& domain) override {
    unconfigured.push_back(Narrow(domain));
  }
};

std::vector<std::u16string> Wide(const std::vector<std::string>& arguments) {
  std::vector<std::u16string> out;
  for (const std::string& a : arguments) out.push_back(pgr::sys::Utf8ToUtf16String(a));
  return out;
}

constexpr const char* kTcp = "TCP/IP (TCP)";

TEST(StartArguments, EverySwitchAndLinkGivesItsRequest) {
  const struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool target;
    std::vector<Request> queued;
    std::vector<std::string> unknown;
    int help;
  } cases[] = {
      {"address", {"/A:192.168.1.10"}, true, {{"192.168.1.10", "", kTcp, "", "", 0}}, {}, 0},
      {"address, quoted profile, remote desktop",
       {"/A:192.168.1.10", "/C:TCP/IP (TCP)", "/SR"}, true,
       {{"192.168.1.10", "", kTcp, "", "", 1}}, {}, 0},
      {"hosted service and remote management", {"/A:SERVER_1", "/C:Nimbara", "/SM"}, true,
       {{"SERVER_1", "", "Nimbara", "", "", 0x8000}}, {}, 0},
      {"the later session switch wins", {"/A:h", "/SR", "/SF"}, true, {{"h", "", kTcp, "", "", 2}}, {}, 0},
      {"switches in any case, with a dash", {"-a:h", "/sc"}, true, {{"h", "", kTcp, "", "", 4}}, {}, 0},
      {"an empty address is a target", {"/A:"}, true, {{"", "", kTcp, "", "", 0}}, {}, 0},
      {"a profile alone is no target", {"/C:Other"}, false, {}, {}, 0},
      {"entry file", {"/P:/home/u/pb/Server.rzp"}, true, {{"", "", kTcp, "/home/u/pb/Server.rzp", "", 0}}, {}, 0},
      {"script", {"/A:h", "/RS:/s/run.rzs"}, true, {{"h", "", kTcp, "", "/s/run.rzs", 16}}, {}, 0},
      {"edit the properties", {"/P:/pb/a.rzp", "/ED"}, true, {{"", "", kTcp, "/pb/a.rzp", "", 0x80000}}, {}, 0},
      {"the session manager's restart key", {"/RestartByRestartManager:ABC", "/A:h"}, true,
       {{"h", "", kTcp, "", "", 0}}, {}, 0},
      {"help", {"/?"}, false, {}, {}, 1},
      {"a question mark argument is help and unknown", {"?x"}, false, {}, {"?x"}, 1},
      {"unknown switch shows its name", {"/A:h", "-XY"}, true, {{"h", "", kTcp, "", "", 0}}, {"XY"}, 1},
      {"plain word", {"word"}, false, {}, {"word"}, 1},
      {"session switch names are whole", {"/A:h", "/SRX"}, true, {{"h", "", kTcp, "", "", 0}}, {"SRX"}, 1},
      // Links.
      {"quick connect", {"zovodudozud://quickconnect/MyDomain/SERVER_1/SR"}, true,
       {{"SERVER_1", "", "Nimbara", "", "", 1}}, {}, 0},
      {"quick connect with display name", {"zovodudozud://quickconnect/dom/host/SM/Name"}, true,
       {{"host", "Name", "DomProfile", "", "", 0x8000}}, {}, 0},
      {"quick connect without session code gives no request", {"zovodudozud://quickconnect/dom/host"},
       false, {}, {}, 0},
      {"quick connect with an empty code is remote desktop", {"zovodudozud://quickconnect/dom/host/"},
       true, {{"host", "", "DomProfile", "", "", 1}}, {}, 0},
      {"quick connect decodes its segments",
       {"zovodudozud://quickconnect/dom/h%C3%BCst/SF/Name+One%2F2"}, true,
       {{"h\u00fcst", "Name One/2", "DomProfile", "", "", 2}}, {}, 0},
      {"invitation", {"zovodudozud://invitation/abc"}, true, {{"abc", "", "Nimbara", "", "", 0}}, {}, 0},
      {"invitation with file transfer", {"zovodudozud://invitation/abc/SF"}, true,
       {{"abc", "", "Nimbara", "", "", 2}}, {}, 0},
      {"invitation with an unknown code", {"zovodudozud://invitation/abc/XX"}, true,
       {{"abc", "", "Nimbara", "", "", 1}}, {}, 0},
      {"invitation carrying a web link", {"zovodudozud://invitation/https%3A%2F%2Fs.example%2Fi%2F7/SC/more"},
       true, {{"https://s.example/i/7", "", "Nimbara", "", "", 4}}, {}, 0},
      {"direct address", {"zovodudozud://direct/A:10.0.0.1"}, true, {{"10.0.0.1", "", kTcp, "", "", 0}}, {}, 0},
      {"direct address as a switch", {"ZOVODUDOZUD://Direct//a:10.0.0.2"}, true,
       {{"10.0.0.2", "", kTcp, "", "", 0}}, {}, 0},
      {"direct profile alone", {"zovodudozud://direct/C:Other"}, false, {}, {}, 0},
      {"unknown link kind", {"zovodudozud://x/A:10.0.0.1"}, false, {}, {}, 0},
      {"link without a slash", {"zovodudozud://direct"}, false, {}, {}, 0},
      {"direct command line", {"zovodudozud://direct/%20/A:host%20/SR"}, false,
       {{"host", "", kTcp, "", "", 1}}, {}, 0},
      {"direct command line with quotes",
       {"zovodudozud://direct/%20%22/C:TCP/IP%20(TCP)%22%20/A:h%20/SM"}, false,
       {{"h", "", kTcp, "", "", 0x8000}}, {}, 0},
      {"two blanks make an empty unknown argument", {"zovodudozud://direct/%20/A:host%20%20/SR"}, false,
       {{"host", "", kTcp, "", "", 1}}, {""}, 1},
      {"a direct command line keeps ten arguments",
       {"zovodudozud://direct/%20/A:h%20/SF%20/SF%20/SF%20/SF%20/SF%20/SF%20/SF%20/SF%20/SF%20/SC"},
       false, {{"h", "", kTcp, "", "", 2}}, {}, 0},
      // A command line from a web page opens no file, runs no script and starts no editor.
      {"a link's command line refuses the rest",
       {"zovodudozud://direct/%20/P:/etc/x.rzp%20/RS:/tmp/s.rzs%20/ED%20/?%20/A:h%20/SC"}, false,
       {{"h", "", kTcp, "", "", 4}}, {"P:/etc/x.rzp", "RS:/tmp/s.rzs", "ED", "?"}, 1},
      {"a link's command line holds no link",
       {"zovodudozud://direct/%20zovodudozud://direct/%2520/A:x%20/A:h"}, false,
       {{"h", "", kTcp, "", "", 0}}, {"zovodudozud://direct/%20/A:x"}, 1},
      {"a link's command line ignores no restart key",
       {"zovodudozud://direct/%20/RestartByRestartManager:K%20/A:h"}, false,
       {{"h", "", kTcp, "", "", 0}}, {"RestartByRestartManager:K"}, 1},
      {"a wildcard entry file only from the program",
       {"/A:h", "zovodudozud://direct/%20/P:/home/u/*.rzp"}, false, {}, {"P:/home/u/*.rzp"}, 1},
  };
  for (const Case& c : cases) {
    RecordingStartSink sink;
    sink.profiles = {{"MyDomain", "Nimbara"}, {"dom", "DomProfile"}};
    const bool target =
        ParseStartArguments(Wide(c.arguments), false, StartArgumentOrigin::kProgram, sink);
    EXPECT_EQ(target, c.target) << c.name;
    EXPECT_EQ(sink.queued, c.queued) << c.name;
    EXPECT_EQ(sink.unknown, c.unknown) << c.name;
    EXPECT_EQ(sink.helpShown, c.help) << c.name;
    EXPECT_TRUE(sink.unconfigured.empty()) << c.name;
  }
}

TEST(StartArguments, ACheckOnlyPassOnlyTellsWhetherThereIsATarget) {
  const struct {
    std::vector<std::string> arguments;
    bool target;
  } cases[] = {
      {{"/A:h"}, true},
      {{"/P:/x.rzp"}, true},
      {{"/C:x", "/SR"}, false},
      {{"zovodudozud://anything"}, true},  // a link is not read yet
      {{"bad", "/?"}, false},
  };
  for (const auto& c : cases) {
    RecordingStartSink sink;
    EXPECT_EQ(ParseStartArguments(Wide(c.arguments), true, StartArgumentOrigin::kProgram, sink), c.target)
        << c.arguments[0];
    EXPECT_TRUE(sink.queued.empty());
    EXPECT_TRUE(sink.unknown.empty());
    EXPECT_TRUE(sink.domainsAsked.empty());
    EXPECT_EQ(sink.helpShown, 0);
  }
}

TEST(StartArguments, AQuickConnectDomainWithoutAProfileIsToldAndQueuesNothing) {
  const struct {
    const char* link;
    std::vector<std::string> asked;
    std::vector<std::string> unconfigured;
  } cases[] = {
      {"zovodudozud://quickconnect/Other%20Co/host/SR", {"Other Co"}, {"Other Co"}},
      // No host segment: the domain is still looked at, as it would be configured.
      {"zovodudozud://quickconnect/nodom/host", {"nodom"}, {"nodom"}},
      // No "/" after the domain: nothing is looked at.
      {"zovodudozud://quickconnect/alone", {}, {}},
  };
  for (const auto& c : cases) {
    RecordingStartSink sink;
    EXPECT_FALSE(ParseStartArguments(Wide({c.link}), false, StartArgumentOrigin::kProgram, sink)) << c.link;
    EXPECT_TRUE(sink.queued.empty()) << c.link;
    EXPECT_EQ(sink.domainsAsked, c.asked) << c.link;
    EXPECT_EQ(sink.unconfigured, c.unconfigured) << c.link;
  }
}

TEST(StartArguments, SessionCodesCompareTheirFirstTwoCharacters) {
  const struct {
    const char16_t* code;
    DWORD kinds;
  } cases[] = {{u"SR", 1},      {u"sf", 2}, {u"Sc", 4}, {u"SM", 0x8000}, {u"SMx", 0x8000},
               {u"S", 1},       {u"", 1},   {u"XX", 1}, {u"ED", 1}};
  for (const auto& c : cases) EXPECT_EQ(SessionKindFromCode(c.code), c.kinds) << Narrow(std::u16string(c.code));
}

TEST(StartArguments, LinkTextIsDecodedAsUtf8Bytes) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"a%20b+c", u"a b c"},
      {u"%41%62", u"Ab"},
      {u"%C3%BC", u"\u00fc"},
      {u"\u00fc%21", u"\u00fc!"},                 // raw characters stay
      {u"%zz%4", u"%zz%4"},                        // broken escapes stay text
      {u"100%", u"100%"},
      {u"%F0%9F%98%80", u"\U0001F600"},            // four bytes, one character
      {u"\U0001F600%2F", u"\U0001F600/"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeLinkText(c.in), std::u16string(c.out)) << Narrow(std::u16string(c.in));
}

TEST(StartArguments, ALinksCommandLineSplitsAtBlanksOutsideQuotes) {
  const struct {
    const char16_t* line;
    std::vector<std::u16string> arguments;
  } cases[] = {
      {u"/A:h /SR", {u"/A:h", u"/SR"}},
      {u"/A:h  /SR", {u"/A:h", u"", u"/SR"}},
      {u"/A:h ", {u"/A:h", u""}},
      {u"", {u""}},
      {u"\"/C:a b\" x\"y z\"", {u"/C:a b", u"xy z"}},
      {u"\"open", {u"open"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitLinkCommandLine(c.line), c.arguments) << Narrow(std::u16string(c.line));
  // Ten arguments of at most 254 characters.
  const std::u16string longOne(400, u'x');
  std::u16string line = longOne;
  for (int i = 0; i < 12; ++i) line += u" a";
  const std::vector<std::u16string> split = SplitLinkCommandLine(line);
  ASSERT_EQ(split.size(), 10u);
  EXPECT_EQ(split[0], std::u16string(254, u'x'));
}

TEST(StartArguments, GeneratedCommandLinesSplitBackIntoTheirArguments) {
  std::mt19937 random(5108);
  const std::u16string alphabet = u"abcXYZ/:-?%\u00fc\u4e2d";
  for (int round = 0; round < 500; ++round) {
    std::vector<std::u16string> arguments(1 + random() % 12);
    std::u16string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const bool quoted = random() % 3 == 0;
      arguments[i].resize(random() % 260);
      for (char16_t& unit : arguments[i]) {
        unit = alphabet[random() % alphabet.size()];
        if (quoted && random() % 5 == 0) unit = u' ';
      }
      if (i > 0) line += u' ';
      line += quoted ? u"\"" + arguments[i] + u"\"" : arguments[i];
    }
    std::vector<std::u16string> expected;
    for (const std::u16string& a : arguments) {
      if (expected.size() == 10) break;
      expected.push_back(a.substr(0, 254));
    }
    ASSERT_EQ(SplitLinkCommandLine(line), expected) << round;
  }
}

// ---- the hand-over block ----------------------------------------------------------------------

std::vector<unsigned char> HandOverBytes(const std::vector<std::u16string>& arguments) {
  GuestHandOverBlock block;
  CopyArgumentsToBlock(arguments, block.arguments, nullptr);
  std::vector<unsigned char> bytes(sizeof block);
  std::memcpy(bytes.data(), &block, sizeof block);
  return bytes;
}

TEST(StartArguments, GeneratedHandOversReadBackAsTheirArguments) {
  std::mt19937 random(20261229);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::u16string> arguments(random() % 14);
    for (std::u16string& argument : arguments) {
      argument.resize(random() % 300);
      for (char16_t& unit : argument) unit = static_cast<char16_t>(1 + random() % 0xFFFF);
    }
    std::vector<std::u16string> expected;
    for (const std::u16string& a : arguments) {
      if (expected.size() == 10) break;
      if (a.size() <= 254) expected.push_back(a);
    }
    // Read from an odd address: the message may put the block anywhere.
    const std::vector<unsigned char> bytes = HandOverBytes(arguments);
    std::vector<unsigned char> shifted(bytes.size() + 1);
    std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    std::vector<std::u16string> read;
    ASSERT_TRUE(ReadHandOverBlock(shifted.data() + 1, bytes.size(), read));
    ASSERT_EQ(read, expected) << round;
    // The same arguments through the program's own block.
    GuestArgumentBlock block;
    CopyArgumentsToBlock(arguments, block, nullptr);
    ASSERT_EQ(ArgumentsOfBlock(block), expected) << round;
  }
}

TEST(StartArguments, AHandOverIsReadNoFurtherThanItsSizeAndItsSlots) {
  std::vector<unsigned char> full = HandOverBytes({u"first", u"second", std::u16string(254, u'z')});
  const auto read = [](const std::vector<unsigned char>& bytes, std::size_t size) {
    // A copy of exactly `size` bytes, so that a read past it is a read past the buffer.
    std::vector<unsigned char> exact(bytes.begin(), bytes.begin() + static_cast<long>(size));
    std::vector<std::u16string> arguments;
    const bool ok = ReadHandOverBlock(exact.data(), exact.size(), arguments);
    return std::make_pair(ok, arguments);
  };
  const std::size_t slot = 255 * 2;
  EXPECT_EQ(read(full, 0), std::make_pair(false, std::vector<std::u16string>{}));
  EXPECT_EQ(read(full, 7), std::make_pair(false, std::vector<std::u16string>{}));
  EXPECT_EQ(read(full, 8), std::make_pair(true, std::vector<std::u16string>{}));
  EXPECT_EQ(read(full, 8 + 6), std::make_pair(true, std::vector<std::u16string>{u"fir"}));
  EXPECT_EQ(read(full, 8 + slot + 4), std::make_pair(true, std::vector<std::u16string>{u"first", u"se"}));
  EXPECT_EQ(read(full, full.size()).second.size(), 3u);

  // The count is kept within 0 to 10; a slot without its terminator ends with the slot.
  const auto withCount = [&](std::int32_t count) {
    std::vector<unsigned char> bytes = full;
    std::memcpy(bytes.data() + 4, &count, 4);
    return read(bytes, bytes.size()).second;
  };
  EXPECT_TRUE(withCount(-1).empty());
  EXPECT_EQ(withCount(2), (std::vector<std::u16string>{u"first", u"second"}));
  EXPECT_EQ(withCount(11).size(), 10u);
  EXPECT_EQ(withCount(0x7FFFFFFF).size(), 10u);
  std::vector<unsigned char> unterminated = full;
  for (std::size_t i = 8; i < 8 + slot; i += 2) unterminated[i] = 'q', unterminated[i + 1] = 0;
  EXPECT_EQ(read(unterminated, unterminated.size()).second[0], std::u16string(255, u'q'));
}

// ---- entry-file patterns ------------------------------------------------------------------------

TEST(StartArguments, AnEntryFilePatternNamesTheFolderFilesItMatches) {
  const fs::path folder = fs::path(testing::TempDir()) / ("start-entries-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "sub.rzp");
  for (const char* name : {"b.rzp", "a.rzp", "c.txt", ".hidden.rzp", "a?.rzp"}) {
    std::ofstream(folder / name) << "x";
  }
  const std::string f = folder.string() + "/";
  const struct {
    std::string given;
    std::vector<std::string> files;
  } cases[] = {
      {f + "*.rzp", {f + "a.rzp", f + "a?.rzp", f + "b.rzp"}},
      {f + "?.rzp", {f + "a.rzp", f + "b.rzp"}},
      {f + "*.none", {}},
      {f + "a.rzp", {f + "a.rzp"}},
      {"*.rzp", {"*.rzp"}},             // without a folder: the name itself
      {f + "missing/*.rzp", {}},
      {f + "*/x.rzp", {f + "*/x.rzp"}},  // only the file name is a pattern
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandStartEntryFile(c.given), c.files) << c.given;
  fs::remove_all(folder);
}

}  // namespace
