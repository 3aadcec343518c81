#pragma once
// The Host's side of an NTLM logon for tests: an acceptor that really checks the Guest's
// answer against a user's password, independent of the Guest's own NTLM code. It is the
// system's GSSAPI with the gss-ntlmssp mechanism, which looks users up in the file that
// the process's NTLM_USER_FILE names (lines "DOMAIN:USER:PASSWORD"); ScopedNtlmUserFile
// writes one and points the environment at it, so a test or a test Host process chooses
// its own users.
//
// In the accept-any mode the acceptor checks nothing: it answers the first token, whatever
// it holds, with a well-formed challenge of its own and takes the second as done, for
// tests of what surrounds the logon rather than of the credentials.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pgr::test {

struct NtlmUser {
  std::string domain;
  std::string user;
  std::string password;
};

// Writes the users to `path` (mode 0600) and sets NTLM_USER_FILE to it; the previous
// value comes back when the object ends.
class ScopedNtlmUserFile {
 public:
  ScopedNtlmUserFile(const std::filesystem::path& path, const std::vector<NtlmUser>& users);
  ~ScopedNtlmUserFile();
  ScopedNtlmUserFile(const ScopedNtlmUserFile&) = delete;
  ScopedNtlmUserFile& operator=(const ScopedNtlmUserFile&) = delete;

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;
};

enum class NtlmAcceptStep {
  kContinue,  // send `token` to the peer and wait for its next one
  kDone,      // the peer is authenticated
  kFailed,    // refused; `error` says why
};

struct NtlmAcceptResult {
  NtlmAcceptStep step = NtlmAcceptStep::kFailed;
  std::vector<std::uint8_t> token;
  std::string error;
};

class NtlmAcceptor {
 public:
  enum class Mode { kCheck, kAcceptAny };
  explicit NtlmAcceptor(Mode mode = Mode::kCheck);
  ~NtlmAcceptor();
  NtlmAcceptor(const NtlmAcceptor&) = delete;
  NtlmAcceptor& operator=(const NtlmAcceptor&) = delete;

  // One step of the exchange. After kDone or kFailed every further step fails.
  NtlmAcceptResult Accept(const std::uint8_t* token, std::size_t length);

  // The authenticated peer as "DOMAIN\user" (checking mode, after kDone), else empty.
  const std::string& PeerName() const { return peerName_; }

 private:
  Mode mode_;
  int steps_ = 0;
  bool over_ = false;
  void* context_ = nullptr;  // gss_ctx_id_t
  std::string peerName_;
};

}  // namespace pgr::test
