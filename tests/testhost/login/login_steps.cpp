// The test Host's steps of the opening and the logins: the dispatch record and the streams
// above it, the init info, the login answers and the Guest's login records checked against
// the script, the access-control proof, the two-factor code and confirm access.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "host.h"
#include "lib/base/InteropConstants.h"
#include "lib/qtl/qtl3_crypt.h"
#include "lib/qtl/qtl3_stream.h"
#include "platform/sys/codepage.h"

namespace ix = pgr::interop;

namespace pgr_testhost {
namespace {

// A Guest init's two-factor and long-password rules need the build the Host announces.
constexpr std::uint32_t kLongPasswordAbove = 2016110;
constexpr std::uint32_t kEx2ShortPasswords = 1u << 25;
// The Host's two-factor extension (second extended list) and confirm access (feature list).
constexpr std::uint32_t kEx2TwoFactor = 1u << 30;
constexpr std::uint32_t kFeatureConfirmAccess = 1u << 10;

Bytes SecretBytes(const std::string& text) {
  Bytes out;
  if (text.size() == 128 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
    for (std::size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
  }
  return Bytes(text.begin(), text.end());
}

}  // namespace

bool Host::IsLoginRecord(const std::string& object) {
  static const std::set<std::string> kRecords = {"initinfo",  "pwanswer",       "loginanswer", "ntanswer",
                                                 "kssanswer", "kssloginanswer", "rsaanswer",   "ldapanswer",
                                                 "then",      "newpassword",    "csanswer",    "unsolicited"};
  return kRecords.count(object) != 0;
}

int Host::SendLoginRecord(const Step& s) {
  Bytes record;
  std::string detail;
  // A login answer: its result follows the login's checks (wrong=, the two-factor code).
  static const std::set<std::string> kAnswers = {"pwanswer",       "loginanswer", "ntanswer",  "kssanswer",
                                                 "kssloginanswer", "rsaanswer",   "ldapanswer"};
  bool answer = kAnswers.count(s.object) != 0;
  std::uint8_t result = static_cast<std::uint8_t>(Num(s, "result", 0));
  if (answer) result = AnswerResult(s, &detail);
  if (s.object == "initinfo") {
    if (!BuildInitInfo(s, &record, &detail)) return Mismatch(s, detail);
  } else if (s.object == "pwanswer") {
    record = pgr_testhost::WritePasswordAnswer(result, Extension(s));
    answer = true;
  } else if (s.object == "loginanswer") {
    pgr_testhost::LoginAnswer login;
    login.result = result;
    login.features = static_cast<std::uint32_t>(Num(s, "features", features_));
    login.featuresEx = static_cast<std::uint32_t>(Num(s, "ex", featuresEx_));
    login.ext = Extension(s);
    record = pgr_testhost::WriteLoginAnswer(login);
    answer = true;
  } else if (s.object == "ntanswer") {
    pgr_testhost::NtAnswer nt;
    nt.context = static_cast<std::uint32_t>(Num(s, "context", ntContext_));
    nt.result = result;
    nt.ext = Extension(s);
    record = pgr_testhost::WriteNtAnswer(nt);
    answer = true;
  } else if (s.object == "kssanswer") {
    record = pgr_testhost::WriteKssAnswer(result);
    answer = true;
  } else if (s.object == "kssloginanswer") {
    record = pgr_testhost::WriteKssLoginAnswer(result);
    answer = true;
  } else if (s.object == "rsaanswer") {
    pgr_testhost::RsaAnswer rsa;
    rsa.result = result;
    rsa.mode = static_cast<std::uint32_t>(Num(s, "mode", 0));
    rsa.minLength = static_cast<std::uint8_t>(Num(s, "min", 0));
    rsa.maxLength = static_cast<std::uint8_t>(Num(s, "max", 0));
    rsa.nonNumeric = static_cast<std::uint8_t>(Num(s, "nonnumeric", 0));
    rsa.pin = Value(s.Get("pin")).substr(0, 8);
    record = pgr_testhost::WriteRsaAnswer(rsa);
    answer = true;
  } else if (s.object == "ldapanswer") {
    record = pgr_testhost::WriteLdapAnswer({result, static_cast<std::uint32_t>(Num(s, "status", 0))});
    detail += (detail.empty() ? "" : ", ") + std::string("status ") + std::to_string(Num(s, "status", 0));
    answer = true;
  } else if (s.object == "then") {
    // The next step of the login: the security server's, the RSA or the directory login.
    result = 0xFF;
    record = s.Has("rsa")    ? pgr_testhost::WriteRsaAnswer({0xFF, 0, 0, 0, 0, ""})
             : s.Has("ldap") ? pgr_testhost::WriteKssLoginAnswer(0xFF)
                             : pgr_testhost::WriteKssAnswer(0xFF);
    detail = std::string(s.Has("rsa") ? "1F" : s.Has("ldap") ? "49" : "1C") + " FF";
  } else if (s.object == "newpassword") {
    // The security server asks for a new password, or refuses the one given.
    record = s.Has("rejected") ? pgr_testhost::WriteKssAnswer(0x5F) : pgr_testhost::WriteKssLoginAnswer(100);
    detail = s.Has("rejected") ? "1C 5F" : "49 64";
  } else if (s.object == "csanswer") {
    const auto cs = static_cast<std::uint32_t>(Num(s, "result", 0));
    record = pgr_testhost::WriteCsAnswer(cs);
    detail = "2085 bytes, result " + std::to_string(cs);
  } else if (s.object == "unsolicited") {
    // A password answer that no login asked for.
    record = pgr_testhost::WritePasswordAnswer(result);
    detail = "0A " + std::to_string(result) + ", no login asked for it";
  }
  if (const int rc = SendRecord(s, record, detail); rc != kExitDone) return rc;
  if (result == 0xFF && (s.object == "then" || s.object == "kssanswer" || s.object == "kssloginanswer" ||
                         s.object == "rsaanswer"))
    nextStepPending_ = true;
  if (answer && result == 0 && confirm_) {
    // The first success after a next step only authenticates; the Guest confirms after
    // the one that follows it.
    if (nextStepPending_) {
      nextStepPending_ = false;
    } else if (SendConfirm(confirmAnswer_, confirmDelayMs_) != 0) {
      return kExitTransport;
    }
  }
  return kExitDone;
}

// The result an answer sends: its result=, or wrong= after a login that did not match, or
// 1 after a wrong two-factor code. The checks are used up by the answer.
std::uint8_t Host::AnswerResult(const Step& s, std::string* detail) {
  std::uint8_t result = static_cast<std::uint8_t>(Num(s, "result", 0));
  if (checkFailed_ && s.Has("wrong")) {
    result = static_cast<std::uint8_t>(Num(s, "wrong", 1));
    *detail = "result " + std::to_string(result) + " (the login did not match)";
  } else if (codeFailed_) {
    result = 1;
    *detail = "result 1 (the two-factor code did not match)";
  } else {
    *detail = "result " + std::to_string(result);
  }
  checkFailed_ = codeFailed_ = false;
  return result;
}

// Confirm access 0x11 after `delayMs`.
BYTE Host::SendConfirm(std::uint8_t answer, DWORD delayMs) {
  if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  const BYTE rc = path_->Send(pgr_testhost::WriteConfirmAccess(answer), timeoutMs_);
  Line("confirm", rc == 0 ? "sent 11 " + std::to_string(answer) + " after " + std::to_string(delayMs) + " ms"
                          : "failed (code " + std::to_string(rc) + ")");
  return rc;
}

pgr_testhost::AnswerExtension Host::Extension(const Step& s) {
  pgr_testhost::AnswerExtension ext;
  if (!s.Has("msg")) return ext;
  ext.present = true;
  // msg=ID,TEXT,ARG,... (the "b" extension with the Host's time 0)
  std::stringstream parts(s.Get("msg"));
  std::string part;
  std::getline(parts, part, ',');
  unsigned long long id = 0;
  pgr_testhost::ParseNumber(part, 65535, &id);
  ext.message.id = static_cast<std::uint16_t>(id);
  // Words hold no blanks: '_' stands for one in the message texts.
  while (std::getline(parts, part, ',')) {
    std::replace(part.begin(), part.end(), '_', ' ');
    ext.message.texts.push_back(part);
  }
  return ext;
}

int Host::SendDispatch(const Step& s) {
  pgr_testhost::DispatchRecord answer;
  answer.code = static_cast<std::uint8_t>(Num(s, "answer", ix::kHostDispatchAnswer));
  answer.word = static_cast<std::uint16_t>(Num(s, "version", ix::kHostInterfaceVersion));
  answer.name = pgr_testhost::DispatchName(s.Get("name", name_));
  Bytes record = pgr_testhost::WriteDispatch(answer);
  if (s.Has("short")) record.resize(3);
  if (const BYTE rc = pgr_testhost::SendRecord(call_, record, timeoutMs_); rc != 0) {
    Line("send dispatch", "failed (code " + std::to_string(rc) + ")");
    return kExitTransport;
  }
  // The mode is the smaller of the Guest's session type and the version answered.
  const unsigned mode = answer.code == 0 ? 0u : std::min<unsigned>(guestType_, answer.word);
  std::string detail = "answer " + std::to_string(answer.code) + " version " + std::to_string(answer.word) +
                       " mode " + std::to_string(mode);
  if (mode == ix::kSessionTypeStreams) {
    // Both directions possibly encrypting, each under a compressing stream: the receive
    // side learns from the Guest's first bytes whether it encrypts, and the send side
    // follows it.
    const BYTE rc = path_->StackStreams(kQtl3TypeMayCrypt, kQtl3TypeMayCrypt, 0, kCryptLevel, compressLevel_,
                                        timeoutMs_, true);
    if (rc == kQtlRcNoSession || rc == kQtlRcHungUp) {
      // The Guest ended the call before its first keyed bytes came (a key exchange it
      // could not complete, say): a later `expect hangup` takes this as its answer.
      callEnded_ = rc;
      Line("send dispatch", "sent " + detail + ", the Guest ended the call before the streams were up (code " +
                                std::to_string(rc) + ")");
      return kExitDone;
    }
    if (rc != 0) {
      Line("send dispatch", detail + ", streams failed (code " + std::to_string(rc) + ")");
      return kExitTransport;
    }
    detail += ", streams stacked";
  }
  Line("send dispatch", "sent " + detail);
  return kExitDone;
}

bool Host::Mask(const std::string& kind, std::string* detail) {
  if (!pgr_testhost::MakeMask(kind, &mask_)) {
    *detail = "no mask of kind " + kind;
    return false;
  }
  return true;
}

void ReadInitInfoFeatures(const Step& s, InitInfo* info) {
  info->features = static_cast<std::uint32_t>(Num(s, "features", info->features));
  info->featuresEx = static_cast<std::uint32_t>(Num(s, "ex", info->featuresEx));
  info->featuresEx2 = static_cast<std::uint32_t>(Num(s, "ex2", info->featuresEx2));
  info->featuresEx3 = static_cast<std::uint32_t>(Num(s, "ex3", info->featuresEx3));
  info->build = static_cast<std::uint32_t>(Num(s, "build", info->build));
}

bool Host::BuildInitInfo(const Step& s, Bytes* record, std::string* detail) {
  pgr_testhost::InitInfo info;
  ReadInitInfoFeatures(s, &info);
  info.hostVersion = static_cast<std::uint16_t>(Num(s, "version", info.hostVersion));
  info.interfaceVersion = static_cast<std::uint16_t>(Num(s, "iface", info.interfaceVersion));
  info.hostType = static_cast<std::uint8_t>(Num(s, "hosttype", 0));
  info.hostError = static_cast<std::uint8_t>(Num(s, "hosterror", 0));
  info.maxPacket = static_cast<std::uint16_t>(Num(s, "maxpacket", info.maxPacket));
  info.monitorCount = static_cast<std::uint16_t>(Num(s, "monitors", info.monitorCount));
  info.monitorPrimary = static_cast<std::uint16_t>(Num(s, "primary", info.monitorPrimary));
  info.flags2fa = static_cast<std::uint16_t>(Num(s, "flags2fa", twofactor_ ? twofactorFlags_ : 0));
  info.codeLength2fa = static_cast<std::uint16_t>(Num(s, "len2fa", twofactor_ ? twofactorLength_ : 0));
  if (twofactor_) info.featuresEx2 |= kEx2TwoFactor;
  if (confirm_) info.features |= kFeatureConfirmAccess;
  info.errorMessage = s.Get("error");
  // The hosted service's domain and this Host's id in it, for access-control logins.
  info.nacDomainName = s.Get("nacdomain");
  info.nacDomainUrl = s.Get("nacurl");
  info.nacHostId = static_cast<std::uint64_t>(Num(s, "nachostid", 0));
  const std::string computer = s.Get("computer", name_);
  std::memcpy(info.computerName.data(), computer.data(), std::min(computer.size(), info.computerName.size() - 1));
  info.hostName = pgr_testhost::DispatchName(s.Get("hostname", name_));
  if (!Mask(s.Get("mask", "random"), detail)) return false;
  info.mask = mask_;
  pgr_testhost::InitInfoShape shape;
  shape.cut = Num(s, "cut", 0);
  if (s.Has("varlen")) shape.varLength = static_cast<int>(Num(s, "varlen", 0));
  shape.bitsDisagree = s.Get("bits") == "disagree";
  *record = pgr_testhost::WriteInitInfo(info, shape);
  features_ = info.features;
  screenWidth_ = info.screenWidth;
  screenHeight_ = info.screenHeight;
  featuresEx_ = info.featuresEx;
  featuresEx2_ = info.featuresEx2;
  featuresEx3_ = info.featuresEx3;
  cacheBlocks_ = info.cacheBlocks;
  hostBuild_ = info.build;
  longPasswords_ = !(info.featuresEx2 & kEx2ShortPasswords) && info.build > kLongPasswordAbove;
  *detail = std::to_string(record->size()) + " bytes, features " + HexWord(info.features) + " ex " +
            HexWord(info.featuresEx) + " ex2 " + HexWord(info.featuresEx2) + " mask " + s.Get("mask", "random");
  return true;
}

// The Guest's records of the opening and the logins, each checked against the step's fields.
int Host::ExpectRecord(const Step& s, const Bytes& record) {
  std::string why, detail;
  bool ok = true;
  bool loginCheck = false;
  if (s.object == "dispatch") {
    pgr_testhost::DispatchRecord d;
    if (!pgr_testhost::ReadDispatch(record, &d, &why)) return Mismatch(s, why);
    guestType_ = d.word;
    ok = CheckNum(s, "code", d.code, &detail) & CheckNum(s, "type", d.word, &detail);
    bool zeroName = std::all_of(d.name.begin(), d.name.end(), [](std::uint8_t b) { return b == 0; });
    if (!zeroName) {
      ok = false;
      detail += ", name bytes not zero";
    }
  } else if (s.object == "guestinit") {
    pgr_testhost::GuestInit g;
    if (!pgr_testhost::ReadGuestInit(record, &g, &why)) return Mismatch(s, why);
    guestInit_ = g;
    ok = Check(s, "name", g.name, &detail) & CheckNum(s, "recvsize", g.recvSize, &detail) &
         CheckNum(s, "type", g.sessionType, &detail) & CheckNum(s, "build", g.build, &detail) &
         CheckNum(s, "flags", g.flags, &detail) & CheckNum(s, "flagsex", g.flagsEx, &detail) &
         CheckNum(s, "flagsex2", g.flagsEx2, &detail);
    if (detail.empty()) detail = "202 bytes, name " + g.name;
  } else if (s.object == "checkpw") {
    pgr_testhost::PasswordLogin login;
    if (!pgr_testhost::ReadCheckPw(record, mask_, longPasswords_, &login, &why)) return Mismatch(s, why);
    ok = Check(s, "password", login.password, &detail) & Check(s, "code", login.code2fa, &detail);
    detail += std::string(longPasswords_ ? ", long form" : ", short form") + (login.has2fa ? ", two-factor" : "");
    CheckTwoFactor(login.has2fa, login.code2fa, &detail);
    loginCheck = true;
  } else if (s.object == "login") {
    pgr_testhost::IdLogin login;
    if (!pgr_testhost::ReadIdLogin(record, mask_, longPasswords_, &login, &why)) return Mismatch(s, why);
    ok = Check(s, "id", login.id, &detail) & Check(s, "password", login.password.password, &detail) &
         Check(s, "code", login.password.code2fa, &detail);
    CheckTwoFactor(login.password.has2fa, login.password.code2fa, &detail);
    loginCheck = true;
  } else if (s.object == "packedlogin" || s.object == "packedldap" || s.object == "rsa" || s.object == "rsapin") {
    pgr_testhost::PackedLogin login;
    if (!pgr_testhost::ReadPackedLogin(record, &login, &why)) return Mismatch(s, why);
    using pgr_testhost::PackedKind;
    const PackedKind want = s.object == "packedlogin"  ? PackedKind::kGuestId
                            : s.object == "packedldap" ? PackedKind::kDirectory
                            : s.object == "rsa"        ? PackedKind::kRsa
                                                       : PackedKind::kRsaPin;
    if (login.kind != want) return Mismatch(s, "a packed login of another kind came");
    if (want == PackedKind::kGuestId) {
      // The Guest upper-cases all three texts; the script names them as they were typed.
      ok = Check(s, "id", login.user, &detail, true) & Check(s, "password", login.password, &detail, true) &
           Check(s, "newpassword", login.newPassword, &detail, true);
    } else {
      ok = Check(s, "user", login.user, &detail) & Check(s, "password", login.password, &detail) &
           Check(s, "server", login.server, &detail) & Check(s, "passcode", login.passcode, &detail) &
           Check(s, "newpassword", login.newPassword, &detail) & Check(s, "pin", login.pin, &detail);
    }
    if (login.hasNew) detail += ", new password given";
    loginCheck = true;
  } else if (s.object == "ntonestep") {
    pgr_testhost::NtOneStepLogin login;
    if (!pgr_testhost::ReadNtOneStepLogin(record, mask_, &login, &why)) return Mismatch(s, why);
    ok = Check(s, "user", login.user, &detail) & Check(s, "domain", login.domain, &detail) &
         Check(s, "password", login.password, &detail) & Check(s, "code", login.code2fa, &detail);
    CheckTwoFactor((login.flags >> 28) & 1, login.code2fa, &detail);
    loginCheck = true;
  } else if (s.object == "ldap") {
    pgr_testhost::DirectoryLogin login;
    if (!pgr_testhost::ReadDirectoryLogin(record, mask_, &login, &why)) return Mismatch(s, why);
    ok = Check(s, "user", login.user, &detail) & Check(s, "password", login.password, &detail) &
         Check(s, "server", login.server, &detail);
    loginCheck = true;
  } else if (s.object == "nac") {
    pgr_testhost::AccessSecretLogin login;
    if (!pgr_testhost::ReadAccessSecretLogin(record, &login, &why)) return Mismatch(s, why);
    ok = CheckProof(s, login.proof, &detail) &
         Check(s, "ticket", std::string(login.ticket.begin(), login.ticket.end()), &detail);
    loginCheck = true;
  } else if (s.object == "ticket") {
    pgr_testhost::CsTicket ticket;
    if (!pgr_testhost::ReadCsTicket(record, &ticket, &why)) return Mismatch(s, why);
    ok = Check(s, "ticket", pgr::sys::Utf16ToUtf8String(ticket.ticket), &detail) & CheckNum(s, "mode", ticket.mode, &detail);
    if (detail.empty()) detail = std::to_string(ticket.ticket.size()) + " units";
  } else if (s.object == "disconnect") {
    if (!pgr_testhost::ReadDisconnect(record, &why)) return Mismatch(s, why);
    detail = "0C 00";
  } else if (s.object == "sessionflag") {
    std::uint8_t flag = 0;
    if (!pgr_testhost::ReadSessionFlag(record, &flag, &why)) return Mismatch(s, why);
    ok = CheckNum(s, "flag", flag, &detail);
  }
  if (loginCheck) return SettleLogin(s, ok, detail);
  if (!ok) return Mismatch(s, detail);
  Line("expect " + s.object, "matched" + (detail.empty() ? "" : " " + detail));
  return kExitDone;
}

// A login check's end: matched; or mismatched, which the next answer settles when it has
// wrong= (the script then goes on), else the script ends with the mismatch.
int Host::SettleLogin(const Step& s, bool ok, const std::string& detail) {
  if (ok) {
    Line("expect " + s.object, "matched" + (detail.empty() ? "" : " " + detail));
    return kExitDone;
  }
  if (NextAnswerHasWrong()) {
    checkFailed_ = true;
    Line("expect " + s.object, "mismatched " + detail + ", the answer says so");
    return kExitDone;
  }
  return Mismatch(s, detail);
}

bool Host::NextAnswerHasWrong() const {
  for (std::size_t i = index_ + 1; i < script_.steps.size(); ++i) {
    const Step& next = script_.steps[i];
    if (next.verb == "set") continue;
    return next.verb == "send" && next.Has("wrong");
  }
  return false;
}

// `set twofactor`: the code every login carries; a wrong or missing one makes the next
// answer 1.
void Host::CheckTwoFactor(bool carried, const std::string& code, std::string* detail) {
  if (!twofactor_) return;
  codeFailed_ = !carried || code != twofactorCode_;
  *detail += std::string(", two-factor code ") + (!carried ? "missing" : codeFailed_ ? "mismatched" : "matched");
}

// The access-control proof: the HMAC of this end's crypto status under the script's secret
// (64 bytes, or 128 hexadecimal digits); `noproof` wants none.
bool Host::CheckProof(const Step& s, const Bytes& proof, std::string* detail) {
  if (!detail->empty()) *detail += ", ";
  if (s.Has("noproof")) {
    *detail += proof.empty() ? "no proof" : "a proof came";
    return proof.empty();
  }
  if (!s.Has("secret")) {
    *detail += std::to_string(proof.size()) + "-byte proof";
    return true;
  }
  Bytes status;
  const BYTE rc = pgr_testhost::CryptStatus(call_, &status, timeoutMs_);
  const Bytes want = rc == 0 ? pgr_testhost::AccessProof(SecretBytes(Value(s.Get("secret"))), status) : Bytes{};
  const bool ok = !want.empty() && proof == want;
  *detail += std::string("proof ") + (ok ? "matched" : want.empty() ? "not computable" : "mismatched");
  return ok;
}

// The call's key state: whether a key is bound to it, and the send level in force.
int Host::ExpectCrypt(const Step& s) {
  Bytes status;
  const BYTE rc = pgr_testhost::CryptStatus(call_, &status, timeoutMs_);
  if (rc != 0 && rc != kQtlRcNoSession) return Mismatch(s, "no crypto status (code " + std::to_string(rc) + ")");
  const unsigned keyed = status[kQelStatusHasSessHash] != 0 ? 1 : 0;
  const unsigned level = status[kQelStatusAlgCho] | status[kQelStatusAlgCho + 1] << 8;
  std::string detail;
  const bool ok = CheckNum(s, "keyed", keyed, &detail) & CheckNum(s, "level", level, &detail);
  if (!ok) return Mismatch(s, detail);
  Line("expect crypt", "matched " + detail);
  return kExitDone;
}

}  // namespace pgr_testhost
