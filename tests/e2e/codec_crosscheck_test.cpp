// The engine's command codec against the test Host's own readers and writers, written apart
// from it: what one side writes, the other reads with every field equal, over generated
// records and the known cases. A disagreement here means one of the two departs from the
// record layouts both were written from.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host_login_records.h"
#include "host_records.h"
#include "lib/session/control_commands.h"
#include "lib/session/host_init_info.h"
#include "lib/session/login_commands.h"

namespace {

namespace th = pgr_testhost;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRounds = 400;

class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}
  std::uint32_t U32() { return static_cast<std::uint32_t>(rng_()); }
  std::uint64_t U64() { return static_cast<std::uint64_t>(U32()) << 32 | U32(); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(U32()); }
  std::uint8_t U8() { return static_cast<std::uint8_t>(U32()); }
  bool Coin() { return (U32() & 1) != 0; }
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : U32() % n; }
  // A text of printable bytes and high bytes, no zero.
  std::string Text(std::size_t maxLength) {
    std::string t(Below(maxLength + 1), ' ');
    for (char& c : t) c = static_cast<char>(Coin() ? 0x20 + Below(0x5F) : 0x80 + Below(0x80));
    return t;
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> Array() {
    std::array<std::uint8_t, N> a{};
    for (auto& b : a) b = U8();
    return a;
  }
  // A zero-terminated text in a fixed field, the rest zero.
  template <std::size_t N>
  std::array<std::uint8_t, N> TextField() {
    std::array<std::uint8_t, N> a{};
    const std::string t = Text(N - 1);
    std::memcpy(a.data(), t.data(), t.size());
    return a;
  }

 private:
  std::mt19937 rng_;
};

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// ---- Guest commands: the engine writes, the test Host reads and writes the same bytes ---

struct PasswordCase {
  std::string password;
  bool has2fa;
  std::string code;
  bool longForm;
};

std::vector<PasswordCase> PasswordCases() {
  std::vector<PasswordCase> cases = {
      {"", false, "", true},
      {"", false, "", false},
      {"hunter2", false, "", true},
      {"hunter2", true, "123456", true},
      {"exactly16bytes!!", false, "", false},
      {"longer than sixteen bytes", false, "", false},
      {"longer than sixteen bytes", true, "0123456789ABCDEF", false},
      {std::string(64, 'p'), true, "9", true},
  };
  Gen g(21);
  for (int i = 0; i < kRounds; ++i) {
    const bool twoFa = g.Coin();
    cases.push_back({g.Text(64), twoFa, twoFa ? g.Text(16) : "", g.Coin()});
  }
  return cases;
}

// The engine's record with the zero every Guest command travels with.
Bytes WithZero(const std::uint8_t* data, std::size_t length) {
  Bytes b(data, data + length);
  b.push_back(0);
  return b;
}

TEST(CodecCrossCheck, CheckPwRecordsAgreeWithTheHostsReaderAndWriter) {
  Gen g(7);
  for (const PasswordCase& c : PasswordCases()) {
    SCOPED_TRACE("password of " + std::to_string(c.password.size()) + " bytes, 2fa " + std::to_string(c.has2fa) +
                 ", long " + std::to_string(c.longForm));
    const th::Mask mask = g.Array<34>();
    CheckPwCmd cmd;
    cmd.SetPassword(c.password.c_str());
    if (c.has2fa) cmd.SetCode2fa(c.code.c_str());
    std::uint8_t dest[256];
    const CmdWriteResult w = WriteCheckPwCmd(dest, sizeof dest, cmd, mask.data(), mask.size(), c.longForm);
    ASSERT_GT(w.length, 0);
    const Bytes engine = WithZero(dest, w.length);

    th::PasswordLogin read;
    std::string why;
    ASSERT_TRUE(th::ReadCheckPw(engine, mask, c.longForm, &read, &why)) << why;
    const std::string expected = c.longForm ? c.password : c.password.substr(0, 16);
    // The short form's padding blanks cannot be told from the password's own.
    const std::string trimmed = expected.substr(0, expected.find_last_not_of(' ') + 1);
    EXPECT_EQ(read.password, c.longForm ? expected : trimmed);
    EXPECT_EQ(read.has2fa, c.has2fa);
    if (c.has2fa) {
      EXPECT_EQ(read.code2fa, c.code);
    }

    th::PasswordLogin login{c.password, c.has2fa, c.code};
    EXPECT_EQ(th::WriteCheckPw(login, mask, c.longForm), engine);
  }
}

TEST(CodecCrossCheck, LoginRecordsAgreeWithTheHostsReaderAndWriter) {
  Gen g(8);
  std::vector<std::string> ids = {"", "guest7", "MiXeD-Case_id", std::string(32, 'z')};
  for (int i = 0; i < kRounds; ++i) ids.push_back(g.Text(32));
  const std::vector<PasswordCase> passwords = PasswordCases();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const PasswordCase& c = passwords[i % passwords.size()];
    SCOPED_TRACE("case " + std::to_string(i));
    const th::Mask mask = g.Array<34>();
    LoginCmd cmd;
    cmd.SetName(ids[i].c_str());
    cmd.SetPassword(c.password.c_str());
    if (c.has2fa) cmd.SetCode2fa(c.code.c_str());
    std::uint8_t dest[256];
    const CmdWriteResult w = WriteLoginCmd(dest, sizeof dest, cmd, mask.data(), mask.size(), c.longForm);
    ASSERT_GT(w.length, 0);
    const Bytes engine = WithZero(dest, w.length);

    th::IdLogin read;
    std::string why;
    ASSERT_TRUE(th::ReadIdLogin(engine, mask, c.longForm, &read, &why)) << why;
    EXPECT_EQ(read.id, Upper(ids[i]));
    EXPECT_EQ(read.password.has2fa, c.has2fa);

    th::IdLogin login{ids[i], {c.password, c.has2fa, c.code}};
    EXPECT_EQ(th::WriteIdLogin(login, mask, c.longForm), engine);
  }
}

// ---- Host answers: the test Host writes, the engine reads ----------------------------------

th::AnswerExtension RandomExtension(Gen& g) {
  th::AnswerExtension ext;
  ext.present = g.Coin();
  if (!ext.present) return ext;
  ext.hostTime = g.U64();
  ext.message.id = g.U16();
  const std::size_t texts = g.Below(5);
  for (std::size_t i = 0; i < texts; ++i) ext.message.texts.push_back(g.Text(40));
  return ext;
}

void ExpectMessage(const MessageWithArgs& engine, const th::MessageArgs& host) {
  EXPECT_EQ(engine.id, host.id);
  if (host.texts.empty()) {
    EXPECT_TRUE(engine.text.empty());
    EXPECT_TRUE(engine.args.empty());
    return;
  }
  EXPECT_EQ(engine.text, host.texts[0]);
  EXPECT_EQ(engine.args, std::vector<std::string>(host.texts.begin() + 1, host.texts.end()));
}

TEST(CodecCrossCheck, PasswordAnswersOfTheHostReadTheSameInTheEngine) {
  Gen g(9);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const std::uint8_t result = i < 3 ? static_cast<std::uint8_t>(i) : g.U8();
    const th::AnswerExtension ext = i < 3 ? th::AnswerExtension{} : RandomExtension(g);
    const Bytes record = th::WritePasswordAnswer(result, ext);
    PasswordAnswerCmd answer;
    ASSERT_GT(ReadPasswordAnswerCmd(record.data(), record.size(), &answer), 0);
    EXPECT_EQ(answer.result, result);
    EXPECT_EQ(answer.hostTime, ext.present ? ext.hostTime : 0);
    ExpectMessage(answer.message, ext.message);
  }
}

TEST(CodecCrossCheck, LoginAnswersOfTheHostReadTheSameInTheEngine) {
  Gen g(10);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    th::LoginAnswer a;
    a.result = i == 0 ? 0 : g.U8();
    a.features = g.U32();
    a.featuresEx = g.U32();
    if (i > 0) a.ext = RandomExtension(g);
    const Bytes record = th::WriteLoginAnswer(a);
    LoginAnswerCmd answer;
    ASSERT_GT(ReadLoginAnswerCmd(record.data(), record.size(), &answer), 0);
    EXPECT_EQ(answer.result, a.result);
    EXPECT_EQ(answer.features, a.features);
    EXPECT_EQ(answer.featuresEx, a.featuresEx);
    EXPECT_EQ(answer.hostTime, a.ext.present ? a.ext.hostTime : 0);
    ExpectMessage(answer.message, a.ext.message);
  }
}

// ---- init info ---------------------------------------------------------------------------

// What the engine should hold after reading the Host's record: the fields of the groups the
// feature words say travel, its defaults for the rest.
HostInitInfo Expected(const th::InitInfo& in) {
  HostInitInfo e;
  e.hostVersion = in.hostVersion;
  e.interfaceVersion = in.interfaceVersion;
  e.hostType = in.hostType;
  e.hostMark = in.hostMark;
  e.maxPacket = in.maxPacket;
  e.featureList = in.features;
  e.hostBlock = in.hostBlock;
  e.loginMask = in.mask;
  e.hostError = in.hostError;
  e.buildNumber = in.build;
  if (!(in.features & FL_EXTENDED_FEATURE_LIST)) return e;
  e.featureListEx = in.featuresEx;
  // A variable part announced without the second extended list is skipped whole, and both
  // bits are cleared.
  if ((in.featuresEx & FLMX_VAR_INIT_INFO) && !(in.featuresEx & FLMX_EXT2_FEATURE_LIST))
    e.featureListEx &= ~(FLMX_VAR_INIT_INFO | FLMX_EXT2_FEATURE_LIST);
  if (!(e.featureListEx & FLMX_VAR_INIT_INFO)) return e;
  e.hostOsVersion = in.osVersion;
  e.hostOsVersionMask = in.osVersionMask;
  e.errorMessage = in.errorMessage;
  e.featureListEx2 = in.featuresEx2;
  e.cacheBlocks = in.cacheBlocks;
  e.featureListEx3 = in.featuresEx3;
  e.screenWidth = in.screenWidth;
  e.screenHeight = in.screenHeight;
  e.screenFlags = in.screenFlags;
  e.modelId = in.modelId;
  e.computerName = in.computerName;
  e.hostName = in.hostName;
  e.hostTime = in.hostTime;
  e.message.id = in.message.id;
  if (!in.message.texts.empty()) {
    e.message.text = in.message.texts[0];
    e.message.args.assign(in.message.texts.begin() + 1, in.message.texts.end());
  }
  e.flags2fa = in.flags2fa;
  e.codeLength2fa = in.codeLength2fa;
  e.monitorCount = in.monitorCount;
  e.monitorPrimary = in.monitorPrimary;
  e.nacDirectDomainName = in.nacDomainName;
  e.nacDirectDomainUrl = in.nacDomainUrl;
  e.nacDirectDomainHostName = in.nacDomainHostName;
  e.nacConnectionHostId = in.nacHostId;
  return e;
}

th::InitInfo RandomInitInfo(Gen& g) {
  th::InitInfo i;
  i.hostVersion = g.U16();
  i.interfaceVersion = g.Coin() ? 6 : g.U16();
  i.hostType = g.U8();
  i.hostMark = g.Array<4>();
  i.maxPacket = g.U16();
  i.features = g.U32();
  // Mostly the whole record: the later groups are where the two readers could part.
  if (g.Below(4) != 0) i.features |= FL_EXTENDED_FEATURE_LIST;
  i.hostBlock = g.Array<27>();
  i.mask = g.Array<34>();
  i.hostError = g.Below(3) == 0 ? g.U8() : 0;
  i.build = g.U32();
  i.featuresEx = g.U32();
  if (g.Below(4) != 0) i.featuresEx |= FLMX_VAR_INIT_INFO | FLMX_EXT2_FEATURE_LIST;
  i.osVersion = g.U32();
  i.osVersionMask = g.U32();
  i.errorMessage = g.Text(g.Coin() ? 30 : 900);
  i.featuresEx2 = g.U32();
  i.cacheBlocks = g.U16();
  i.featuresEx3 = g.U32();
  i.screenWidth = g.U16();
  i.screenHeight = g.U16();
  i.screenFlags = g.U16();
  i.modelId = g.Array<64>();
  i.computerName = g.Array<34>();
  i.hostName = g.Array<32>();
  i.hostTime = g.U64();
  i.message.id = g.U16();
  const std::size_t texts = g.Below(4);
  for (std::size_t t = 0; t < texts; ++t) i.message.texts.push_back(g.Text(60));
  i.flags2fa = g.U16();
  i.codeLength2fa = g.U16();
  i.monitorCount = g.U16();
  i.monitorPrimary = g.U16();
  i.nacDomainName = g.Text(50);
  i.nacDomainUrl = g.Text(80);
  i.nacDomainHostName = g.Text(50);
  i.nacHostId = g.U64();
  return i;
}

void ExpectSame(const HostInitInfo& got, const HostInitInfo& want) {
  EXPECT_EQ(got.hostVersion, want.hostVersion);
  EXPECT_EQ(got.interfaceVersion, want.interfaceVersion);
  EXPECT_EQ(got.hostType, want.hostType);
  EXPECT_EQ(got.hostMark, want.hostMark);
  EXPECT_EQ(got.maxPacket, want.maxPacket);
  EXPECT_EQ(got.featureList, want.featureList);
  EXPECT_EQ(got.hostBlock, want.hostBlock);
  EXPECT_EQ(got.loginMask, want.loginMask);
  EXPECT_EQ(got.hostError, want.hostError);
  EXPECT_EQ(got.buildNumber, want.buildNumber);
  EXPECT_EQ(got.featureListEx, want.featureListEx);
  EXPECT_EQ(got.hostOsVersion, want.hostOsVersion);
  EXPECT_EQ(got.hostOsVersionMask, want.hostOsVersionMask);
  EXPECT_EQ(got.errorMessage, want.errorMessage);
  EXPECT_EQ(got.featureListEx2, want.featureListEx2);
  EXPECT_EQ(got.cacheBlocks, want.cacheBlocks);
  EXPECT_EQ(got.featureListEx3, want.featureListEx3);
  EXPECT_EQ(got.screenWidth, want.screenWidth);
  EXPECT_EQ(got.screenHeight, want.screenHeight);
  EXPECT_EQ(got.screenFlags, want.screenFlags);
  EXPECT_EQ(got.modelId, want.modelId);
  EXPECT_EQ(got.computerName, want.computerName);
  EXPECT_EQ(got.hostName, want.hostName);
  EXPECT_EQ(got.hostTime, want.hostTime);
  EXPECT_EQ(got.message, want.message);
  EXPECT_EQ(got.flags2fa, want.flags2fa);
  EXPECT_EQ(got.codeLength2fa, want.codeLength2fa);
  EXPECT_EQ(got.monitorCount, want.monitorCount);
  EXPECT_EQ(got.monitorPrimary, want.monitorPrimary);
  EXPECT_EQ(got.nacDirectDomainName, want.nacDirectDomainName);
  EXPECT_EQ(got.nacDirectDomainUrl, want.nacDirectDomainUrl);
  EXPECT_EQ(got.nacDirectDomainHostName, want.nacDirectDomainHostName);
  EXPECT_EQ(got.nacConnectionHostId, want.nacConnectionHostId);
}

TEST(CodecCrossCheck, InitInfoOfTheHostReadsTheSameInTheEngine) {
  Gen g(11);
  std::vector<th::InitInfo> cases;
  cases.push_back(th::InitInfo{});  // the test Host's default record
  th::InitInfo fixedOnly;
  fixedOnly.features = 0x00004800;
  cases.push_back(fixedOnly);
  th::InitInfo noVar;
  noVar.featuresEx = 0x80000000;
  cases.push_back(noVar);
  for (int i = 0; i < kRounds; ++i) cases.push_back(RandomInitInfo(g));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Bytes record = th::WriteInitInfo(cases[i]);
    HostInitInfo got;
    // The length read is the record's, its appended zero aside.
    ASSERT_EQ(ReadRetInitInfoCmd(record.data(), record.size(), &got), record.size() - 1);
    ExpectSame(got, Expected(cases[i]));
  }
}

// ---- Windows, directory and access-control logins; display requests; Windows answers ----

namespace windows {

std::string Cut(const std::string& text, std::size_t max) { return text.substr(0, max); }

TEST(CodecCrossCheck, WindowsStartRecordsReadTheSameInTheHost) {
  Gen g(12);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const std::string user = i == 0 ? "" : g.Text(i % 7 == 0 ? 511 : 40);
    const std::string domain = i == 1 ? "" : g.Text(i % 5 == 0 ? 511 : 30);
    LoginNtCmd cmd;
    cmd.SetUser(user.c_str());
    cmd.SetDomain(domain.c_str());
    std::uint8_t dest[1100];
    const CmdWriteResult w = WriteLoginNtCmd(dest, sizeof dest, cmd);
    ASSERT_EQ(w.length, 15 + user.size() + domain.size());
    th::NtStartLogin read;
    std::string why;
    ASSERT_TRUE(th::ReadNtStartLogin(WithZero(dest, w.length), &read, &why)) << why;
    EXPECT_EQ(read.user, user);
    EXPECT_EQ(read.domain, domain);
  }
}

TEST(CodecCrossCheck, WindowsNextStepRecordsReadTheSameInTheHost) {
  Gen g(13);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const th::Mask mask = g.Array<34>();
    const bool tokenForm = g.Coin();
    const bool twoFa = g.Coin();
    LoginNtNextCmd cmd;
    cmd.context = g.U32();
    cmd.flags = g.U32() & ~kLoginNtFlag2fa;
    std::string password = g.Text(i % 9 == 0 ? 120 : 40);
    Bytes token(g.Below(300));
    for (auto& b : token) b = g.U8();
    std::string code;
    if (tokenForm) cmd.SetToken(token.data(), static_cast<std::uint16_t>(token.size()));
    else cmd.SetPassword(password.c_str());
    if (twoFa) {
      code = g.Text(16);
      cmd.SetCode2fa(code.c_str());
    }
    std::uint8_t dest[600];
    const CmdWriteResult w = WriteLoginNtNextCmd(dest, sizeof dest, cmd, mask.data(), mask.size());
    ASSERT_GT(w.length, 0);
    th::NtNextLogin read;
    std::string why;
    ASSERT_TRUE(th::ReadNtNextLogin(WithZero(dest, w.length), mask, !tokenForm, &read, &why)) << why;
    EXPECT_EQ(read.context, cmd.context);
    EXPECT_EQ(read.flags, cmd.flags);
    const std::string cut = Cut(password, 100);
    EXPECT_EQ(read.payload, tokenForm ? token : Bytes(cut.begin(), cut.end()));
    EXPECT_EQ(read.has2fa, twoFa);
    EXPECT_EQ(read.code2fa, code);
  }
}

TEST(CodecCrossCheck, WindowsOneStepRecordsReadTheSameInTheHost) {
  Gen g(14);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const th::Mask mask = g.Array<34>();
    LoginNtOneStepCmd cmd;
    const std::string user = g.Text(i % 11 == 0 ? 511 : 40);
    const std::string domain = g.Text(30);
    const std::string password = g.Text(i % 13 == 0 ? 511 : 64);
    const bool twoFa = g.Coin();
    const std::string code = twoFa ? g.Text(16) : "";
    cmd.SetUser(user.c_str());
    cmd.SetDomain(domain.c_str());
    cmd.SetPassword(password.c_str());
    if (twoFa) cmd.SetCode2fa(code.c_str());
    std::uint8_t dest[1700];
    const CmdWriteResult w = WriteLoginNtOneStepCmd(dest, sizeof dest, cmd, mask.data(), mask.size());
    const std::size_t t = user.size() + domain.size() + password.size() + 3 + (twoFa ? code.size() + 1 : 0);
    // The record's own table: 13 bytes before the texts, 15 with the code's offset.
    ASSERT_EQ(w.length, (twoFa ? 15 : 13) + t);
    th::NtOneStepLogin read;
    std::string why;
    ASSERT_TRUE(th::ReadNtOneStepLogin(WithZero(dest, w.length), mask, &read, &why)) << why;
    EXPECT_EQ(read.flags, cmd.flags);
    EXPECT_EQ(read.user, user);
    EXPECT_EQ(read.domain, domain);
    EXPECT_EQ(read.password, password);
    EXPECT_EQ(read.code2fa, code);
  }
}

TEST(CodecCrossCheck, DirectoryRecordsReadTheSameInTheHost) {
  Gen g(15);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const th::Mask mask = g.Array<34>();
    LoginLdapCmd cmd;
    const std::string user = g.Text(i % 11 == 0 ? 511 : 40);
    const std::string password = g.Text(64);
    const std::string server = g.Text(i % 7 == 0 ? 511 : 60);
    cmd.SetUser(user.c_str());
    cmd.SetPassword(password.c_str());
    cmd.SetServer(server.c_str());
    std::uint8_t dest[1700];
    const CmdWriteResult w = WriteLoginLdapCmd(dest, sizeof dest, cmd, mask.data(), mask.size());
    ASSERT_EQ(w.length, 23 + user.size() + password.size() + server.size() + 3);
    th::DirectoryLogin read;
    std::string why;
    ASSERT_TRUE(th::ReadDirectoryLogin(WithZero(dest, w.length), mask, &read, &why)) << why;
    EXPECT_EQ(read, (th::DirectoryLogin{user, password, server}));
  }
}

TEST(CodecCrossCheck, AccessSecretRecordsReadTheSameInTheHost) {
  Gen g(16);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    Bytes proof(g.Coin() ? 64 : 0), ticket(g.Below(500));
    for (auto& b : proof) b = g.U8();
    for (auto& b : ticket) b = g.U8();
    LoginNACAuthSecretCmd cmd{proof.data(), static_cast<std::uint16_t>(proof.size()), ticket.data(),
                              static_cast<std::uint16_t>(ticket.size())};
    std::uint8_t dest[700];
    const CmdWriteResult w = WriteLoginNACAuthSecretCmd(dest, sizeof dest, cmd);
    ASSERT_EQ(w.length, 5 + proof.size() + ticket.size());
    th::AccessSecretLogin read;
    std::string why;
    ASSERT_TRUE(th::ReadAccessSecretLogin(WithZero(dest, w.length), &read, &why)) << why;
    EXPECT_EQ(read.proof, proof);
    EXPECT_EQ(read.ticket, ticket);
  }
}

// What the Host should read of the engine's display request in each form.
th::DisplayRequest ExpectedRequest(const ControlCmd& c, int format) {
  th::DisplayRequest r;
  r.format = format;
  r.flags = {c.colors, c.initcompress, c.compresslevel, c.captureMode, c.refreshview,
             c.enableview, c.returnpalette, c.returncursorshape, c.setviewport};
  r.viewport = {c.viewportLeft, c.viewportRight, c.viewportTop, c.viewportBottom, c.maxentX, c.maxentY};
  if (format == 0) return r;
  r.validopt = c.validopt;
  r.opt = format == 2 ? (c.opt & 0xFFFF) : c.opt;
  r.mouseResetStretch = {c.returnmouse, c.resetview, c.stretch};
  r.stretchWidth = c.stretchWidth;
  r.stretchHeight = c.stretchHeight;
  r.dibChangeEx = c.dibChangeEx;
  if (format != 2) std::copy(std::begin(c.options), std::end(c.options), r.options.begin());
  if (format != 1) return r;
  if (c.hasSelection) {
    r.selectionKind = c.selectionKind == 0 ? 3 : c.selectionKind == 1 ? 1 : c.selectionKind == 2 ? 2 : 0;
    if (r.selectionKind == 1) r.selection = {c.value2, c.value1, c.value3, c.value4};
    if (r.selectionKind == 2) r.selection = {c.value5, 0, 0, 0};
  }
  r.jpegRequested = c.jpegRequested;
  r.jpegLevel = c.jpegLevel;
  return r;
}

TEST(CodecCrossCheck, DisplayRequestsReadTheSameInTheHost) {
  Gen g(17);
  for (int i = 0; i < kRounds; ++i) {
    const int format = i % 4;
    SCOPED_TRACE("round " + std::to_string(i) + ", format " + std::to_string(format));
    ControlCmd c;
    for (std::uint8_t* b : {&c.colors, &c.initcompress, &c.compresslevel, &c.captureMode, &c.refreshview,
                            &c.enableview, &c.returnpalette, &c.returncursorshape, &c.setviewport, &c.validopt,
                            &c.returnmouse, &c.resetview, &c.stretch, &c.dibChangeEx, &c.jpegRequested,
                            &c.jpegLevel})
      *b = g.U8();
    for (std::uint16_t* w : {&c.viewportLeft, &c.viewportRight, &c.viewportTop, &c.viewportBottom, &c.maxentX,
                             &c.maxentY, &c.stretchWidth, &c.stretchHeight})
      *w = g.U16();
    c.opt = g.U32();
    for (auto& o : c.options) o = g.U8();
    c.selectionKind = g.Below(5);
    for (std::uint32_t* v : {&c.value1, &c.value2, &c.value3, &c.value4, &c.value5}) *v = g.U32();
    c.hasSelection = g.Coin() ? 1 : 0;
    std::uint8_t dest[80];
    const CmdWriteResult w = WriteControlCmd(dest, sizeof dest, c, format);
    ASSERT_EQ(w.length, kControlCmdSizes[format]);
    th::DisplayRequest read;
    std::string why;
    ASSERT_TRUE(th::ReadDisplayRequest(WithZero(dest, w.length), &read, &why)) << why;
    EXPECT_EQ(read, ExpectedRequest(c, format));
  }
}

TEST(CodecCrossCheck, WindowsAnswersOfTheHostReadTheSameInTheEngine) {
  Gen g(18);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    th::NtAnswer a;
    a.context = g.U32();
    a.flags = g.U32();
    a.result = i < 3 ? static_cast<std::uint8_t>(i == 2 ? 255 : i) : g.U8();
    a.token.resize(g.Below(400));
    for (auto& b : a.token) b = g.U8();
    if (i > 0) a.ext = RandomExtension(g);
    const Bytes record = th::WriteNtAnswer(a);
    LoginNtAnswerCmd answer;
    ASSERT_EQ(ReadLoginNtAnswerCmd(record.data(), record.size(), &answer), record.size() - 1);
    EXPECT_EQ(answer.context, a.context);
    EXPECT_EQ(answer.flags, a.flags);
    EXPECT_EQ(answer.result, a.result);
    EXPECT_EQ(Bytes(answer.token, answer.token + answer.tokenLength), a.token);
    EXPECT_EQ(answer.hostTime, a.ext.present ? a.ext.hostTime : 0);
    ExpectMessage(answer.message, a.ext.message);
  }
}

}  // namespace windows

}  // namespace
