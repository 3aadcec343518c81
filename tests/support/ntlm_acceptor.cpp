#include "support/ntlm_acceptor.h"

#include <gssapi/gssapi.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#define PGR_NTLM_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PGR_NTLM_LSAN 1
#endif
#endif
#ifdef PGR_NTLM_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace pgr::test {
namespace {

// The NTLM mechanism keeps the OpenSSL digests it fetches for the life of the process; the
// leak check at exit would count them against whichever test used the acceptor. What the
// system's library allocates inside a call is left out of the check.
struct MechanismCall {
#ifdef PGR_NTLM_LSAN
  MechanismCall() { __lsan_disable(); }
  ~MechanismCall() { __lsan_enable(); }
#endif
};

// 1.3.6.1.4.1.311.2.2.10, the NTLM security mechanism.
gss_OID_desc kNtlmOid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

std::string StatusText(OM_uint32 major, OM_uint32 minor) {
  std::string text;
  auto append = [&text](OM_uint32 code, int type, gss_OID mech) {
    OM_uint32 more = 0, ignored = 0;
    do {
      gss_buffer_desc buffer = GSS_C_EMPTY_BUFFER;
      if (gss_display_status(&ignored, code, type, mech, &more, &buffer) != GSS_S_COMPLETE) break;
      if (!text.empty()) text += "; ";
      text.append(static_cast<const char*>(buffer.value), buffer.length);
      gss_release_buffer(&ignored, &buffer);
    } while (more != 0);
  };
  append(major, GSS_C_GSS_CODE, GSS_C_NO_OID);
  // The mechanism's minor codes are errno values (EACCES for a wrong answer).
  text += "; minor " + std::to_string(minor) + " (" + std::strerror(static_cast<int>(minor)) + ")";
  return text;
}

void PutLe16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void PutLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void AppendPair(std::vector<std::uint8_t>& out, std::uint16_t id,
                const std::vector<std::uint8_t>& value) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  PutLe16(out, at, id);
  PutLe16(out, at + 2, static_cast<std::uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}
std::vector<std::uint8_t> Utf16(const char* ascii) {
  std::vector<std::uint8_t> out;
  for (; *ascii != 0; ++ascii) {
    out.push_back(static_cast<std::uint8_t>(*ascii));
    out.push_back(0);
  }
  return out;
}

// A challenge as a Windows server sends it: target name, the domain and computer names and
// a time stamp among the target information, and the version field.
std::vector<std::uint8_t> AnyChallenge() {
  const std::vector<std::uint8_t> name = Utf16("TESTHOST");
  std::vector<std::uint8_t> info;
  AppendPair(info, 2, Utf16("TEST"));
  AppendPair(info, 1, name);
  std::vector<std::uint8_t> stamp(8);
  const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const std::uint64_t now = static_cast<std::uint64_t>(since1970) * 10 + 116444736000000000ull;
  for (int i = 0; i < 8; ++i) stamp[i] = static_cast<std::uint8_t>(now >> (8 * i));
  AppendPair(info, 7, stamp);
  AppendPair(info, 0, {});

  std::vector<std::uint8_t> message(56, 0);
  std::memcpy(message.data(), "NTLMSSP", 8);
  PutLe32(message, 8, 2);
  PutLe16(message, 12, static_cast<std::uint16_t>(name.size()));
  PutLe16(message, 14, static_cast<std::uint16_t>(name.size()));
  PutLe32(message, 16, 56);
  PutLe32(message, 20, 0xE28A8235u);  // Unicode, NTLM, target info, version, sealing, ...
  std::random_device random;
  for (int i = 0; i < 8; ++i) message[24 + i] = static_cast<std::uint8_t>(random());
  PutLe16(message, 40, static_cast<std::uint16_t>(info.size()));
  PutLe16(message, 42, static_cast<std::uint16_t>(info.size()));
  PutLe32(message, 44, static_cast<std::uint32_t>(56 + name.size()));
  message[48] = 10;  // version 10.0, NTLM revision 15
  message[55] = 15;
  message.insert(message.end(), name.begin(), name.end());
  message.insert(message.end(), info.begin(), info.end());
  return message;
}

}  // namespace

ScopedNtlmUserFile::ScopedNtlmUserFile(const std::filesystem::path& path,
                                       const std::vector<NtlmUser>& users)
    : path_(path) {
  if (const char* old = std::getenv("NTLM_USER_FILE")) previous_ = old;
  {
    std::ofstream file(path_, std::ios::trunc);
    for (const NtlmUser& user : users) {
      file << user.domain << ':' << user.user << ':' << user.password << '\n';
    }
    if (!file) throw std::runtime_error("cannot write " + path_.string());
  }
  ::chmod(path_.c_str(), 0600);
  ::setenv("NTLM_USER_FILE", path_.c_str(), 1);
}

ScopedNtlmUserFile::~ScopedNtlmUserFile() {
  if (previous_) {
    ::setenv("NTLM_USER_FILE", previous_->c_str(), 1);
  } else {
    ::unsetenv("NTLM_USER_FILE");
  }
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

NtlmAcceptor::NtlmAcceptor(Mode mode) : mode_(mode) {}

NtlmAcceptor::~NtlmAcceptor() {
  if (context_ != nullptr) {
    OM_uint32 minor = 0;
    gss_ctx_id_t context = static_cast<gss_ctx_id_t>(context_);
    [[maybe_unused]] MechanismCall call;
    gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
  }
}

NtlmAcceptResult NtlmAcceptor::Accept(const std::uint8_t* token, std::size_t length) {
  NtlmAcceptResult result;
  if (over_) {
    result.error = "the exchange is over";
    return result;
  }
  ++steps_;
  if (mode_ == Mode::kAcceptAny) {
    if (steps_ == 1) {
      result.step = NtlmAcceptStep::kContinue;
      result.token = AnyChallenge();
    } else {
      result.step = NtlmAcceptStep::kDone;
      over_ = true;
    }
    return result;
  }

  OM_uint32 minor = 0;
  gss_ctx_id_t context = static_cast<gss_ctx_id_t>(context_);
  gss_buffer_desc input = {length, const_cast<std::uint8_t*>(token)};
  gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
  gss_name_t peer = GSS_C_NO_NAME;
  gss_OID mech = GSS_C_NO_OID;
  OM_uint32 major = 0;
  {
    [[maybe_unused]] MechanismCall call;
    major = gss_accept_sec_context(&minor, &context, GSS_C_NO_CREDENTIAL, &input,
                                   GSS_C_NO_CHANNEL_BINDINGS, &peer, &mech, &output, nullptr,
                                   nullptr, nullptr);
  }
  context_ = context;
  if (output.length != 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(output.value);
    result.token.assign(bytes, bytes + output.length);
  }
  OM_uint32 ignored = 0;
  gss_release_buffer(&ignored, &output);
  if (GSS_ERROR(major)) {
    result.error = StatusText(major, minor);
    over_ = true;
  } else if (major & GSS_S_CONTINUE_NEEDED) {
    result.step = NtlmAcceptStep::kContinue;
  } else if (mech == GSS_C_NO_OID || mech->length != kNtlmOid.length ||
             std::memcmp(mech->elements, kNtlmOid.elements, kNtlmOid.length) != 0) {
    result.error = "completed by a mechanism other than NTLM";
    over_ = true;
  } else {
    result.step = NtlmAcceptStep::kDone;
    over_ = true;
    gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
    if (peer != GSS_C_NO_NAME &&
        gss_display_name(&ignored, peer, &name, nullptr) == GSS_S_COMPLETE) {
      peerName_.assign(static_cast<const char*>(name.value), name.length);
      // The mechanism counts the name's terminating zero.
      while (!peerName_.empty() && peerName_.back() == '\0') peerName_.pop_back();
      gss_release_buffer(&ignored, &name);
    }
  }
  if (peer != GSS_C_NO_NAME) gss_release_name(&ignored, &peer);
  return result;
}

}  // namespace pgr::test
