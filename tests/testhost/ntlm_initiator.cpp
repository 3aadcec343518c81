/*
 * Runs the client half of an NTLM exchange through the system's GSSAPI. The constructor turns the
 * account into a credential and names the target; Step then feeds each incoming token to
 * gss_init_sec_context and hands back the reply. The handles stay on the object as untyped
 * pointers, so a context begun in one Step is continued by the next. A GSSAPI failure in the
 * constructor is not thrown but kept in error_, and Step reports it.
 */
#include "ntlm_initiator.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define PGR_INITIATOR_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PGR_INITIATOR_LSAN 1
#endif
#endif
#ifdef PGR_INITIATOR_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace pgr_testhost {

namespace {

// The NTLM mechanism keeps the OpenSSL digests it fetches for the life of the process; what
// the system's library allocates inside a call is left out of the leak check at exit.
struct MechanismCall {
#ifdef PGR_INITIATOR_LSAN
  // Disable and enable must be paired on one thread; tying them to an object's lifetime covers the
  // early returns below.
  MechanismCall() { __lsan_disable(); }
  ~MechanismCall() { __lsan_enable(); }
#endif
};
// 1.3.6.1.4.1.311.2.2.10, the NTLM security mechanism.
gss_OID_desc kNtlmOid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

std::string Status(const char* what, OM_uint32 major, OM_uint32 minor) {
  return std::string(what) + " failed: major 0x" + std::to_string(major) + ", minor " + std::to_string(minor);
}
}  // namespace

NtlmInitiator::NtlmInitiator(const std::string& domain, const std::string& user, const std::string& password) {
  [[maybe_unused]] MechanismCall call;
  OM_uint32 minor = 0;
  std::string principal = domain.empty() ? user : domain + "\\" + user;
  gss_buffer_desc nameBuffer = {principal.size(), principal.data()};
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 major = gss_import_name(&minor, &nameBuffer, GSS_C_NT_USER_NAME, &name);
  if (GSS_ERROR(major)) {
    error_ = Status("gss_import_name", major, minor);
    return;
  }
  // Stored as soon as it exists, so the destructor releases it even when the constructor returns
  // early further down.
  name_ = name;
  gss_OID_set_desc mechs = {1, &kNtlmOid};
  std::string secret = password;
  gss_buffer_desc passwordBuffer = {secret.size(), secret.data()};
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  major = gss_acquire_cred_with_password(&minor, name, &passwordBuffer, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE,
                                         &cred, nullptr, nullptr);
  // Comes before the error check so that both outcomes pass through it; the caller's own string is
  // not touched.
  std::memset(secret.data(), 0, secret.size());
  if (GSS_ERROR(major)) {
    error_ = Status("gss_acquire_cred_with_password", major, minor);
    return;
  }
  cred_ = cred;
  std::string service = "host@testhost";
  gss_buffer_desc targetBuffer = {service.size(), service.data()};
  gss_name_t target = GSS_C_NO_NAME;
  major = gss_import_name(&minor, &targetBuffer, GSS_C_NT_HOSTBASED_SERVICE, &target);
  if (GSS_ERROR(major)) {
    error_ = Status("gss_import_name (target)", major, minor);
    return;
  }
  target_ = target;
}

NtlmInitiator::~NtlmInitiator() {
  [[maybe_unused]] MechanismCall call;
  OM_uint32 minor = 0;
  // Any handle may still be null here: the constructor can stop halfway, and the context comes
  // into being only in Step.
  if (context_) {
    gss_ctx_id_t context = static_cast<gss_ctx_id_t>(context_);
    gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
  }
  if (cred_) {
    gss_cred_id_t cred = static_cast<gss_cred_id_t>(cred_);
    gss_release_cred(&minor, &cred);
  }
  for (void* n : {name_, target_}) {
    if (!n) continue;
    gss_name_t name = static_cast<gss_name_t>(n);
    gss_release_name(&minor, &name);
  }
}

bool NtlmInitiator::Step(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>* output, bool* done,
                         std::string* error) {
  if (!error_.empty()) {
    *error = error_;
    return false;
  }
  [[maybe_unused]] MechanismCall call;
  OM_uint32 minor = 0;
  gss_ctx_id_t context = static_cast<gss_ctx_id_t>(context_);
  gss_buffer_desc in = {input.size(), const_cast<std::uint8_t*>(input.data())};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  const OM_uint32 major =
      gss_init_sec_context(&minor, static_cast<gss_cred_id_t>(cred_), &context, static_cast<gss_name_t>(target_),
                           &kNtlmOid, GSS_C_INTEG_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS,
                           input.empty() ? GSS_C_NO_BUFFER : &in, nullptr, &out, nullptr, nullptr);
  // Stored before the error check, so that a context created by a failing call is still deleted by
  // the destructor.
  context_ = context;
  const auto* bytes = static_cast<const std::uint8_t*>(out.value);
  // Copied before the buffer is released and before the error check, so a token that comes with an
  // error still reaches the caller.
  output->assign(bytes, bytes + out.length);
  // The release gets its own minor status, which keeps the one from gss_init_sec_context for the
  // error text.
  OM_uint32 ignored = 0;
  gss_release_buffer(&ignored, &out);
  // GSS_S_CONTINUE_NEEDED is no error bit, so an unfinished exchange passes here and only leaves
  // `done` false.
  if (GSS_ERROR(major)) {
    *error = Status("gss_init_sec_context", major, minor);
    return false;
  }
  *done = !(major & GSS_S_CONTINUE_NEEDED);
  return true;
}

}  // namespace pgr_testhost
