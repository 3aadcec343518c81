#pragma once
// The Guest's side of an NTLM logon for the test Host's own tests: the system's GSSAPI with
// the gss-ntlmssp mechanism, given a user, domain and password. It lets the scripted Guest
// answer the test Host's acceptor without the Guest engine's own NTLM code.

#include <cstdint>
#include <string>
#include <vector>

namespace pgr_testhost {

class NtlmInitiator {
 public:
  NtlmInitiator(const std::string& domain, const std::string& user, const std::string& password);
  ~NtlmInitiator();
  NtlmInitiator(const NtlmInitiator&) = delete;
  NtlmInitiator& operator=(const NtlmInitiator&) = delete;

  // One step: no input gives the negotiate token, the challenge gives the answer. `done`
  // says the exchange is complete on this side. False with `error` on a failure.
  bool Step(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>* output, bool* done,
            std::string* error);

 private:
  void* name_ = nullptr;    // gss_name_t
  void* target_ = nullptr;  // gss_name_t
  void* cred_ = nullptr;    // gss_cred_id_t
  void* context_ = nullptr; // gss_ctx_id_t
  std::string error_;
};

}  // namespace pgr_testhost
