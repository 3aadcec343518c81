/*
 * Runs one HTTP request over libcurl and keeps the response in memory for later reads.
 * CurlRunTransfer turns a setup into curl options, and OnHeader and OnBody gather head and body
 * into the result through a Collector while curl_easy_perform blocks. BufferedResponse::Take then
 * moves a result in, and its query and read calls serve it from there, with bodyRead marking how
 * far the caller has got. HandleTable maps raw pointers to shared objects under its own mutex. The
 * process-wide state is the one-time curl set-up and the CA path guarded by g_caMutex.
 */
#include "platform/net/curl_transfer.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/sys/error.h"

namespace pgr::net {
namespace {

std::once_flag g_curlInit;
std::mutex g_caMutex;
std::string g_caFile;

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Folds OpenSSL's verify codes into one flag. X509_V_OK would land in the default branch and read
// as a bad certificate, so callers must rule it out first.
DWORD CertFlagsFromVerifyResult(long verify) {
  switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return kCertFlagDateInvalid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_INVALID_CA:
      return kCertFlagInvalidCa;
    case X509_V_ERR_CERT_REVOKED:
      return kCertFlagRevoked;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
      return kCertFlagRevocationFailed;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return kCertFlagNameInvalid;
    default:
      return kCertFlagInvalid;
  }
}

struct Collector {
  CurlTransferResult* result;
  size_t maxBodyBytes = 0;
  // True from a status line up to the empty line that ends its head.
  bool inHead = false;
};

// libcurl hands over one whole header line per call, without a terminating zero, hence the
// explicit length. Returning anything but n would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Collector*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // Each response head (an interim 1xx one, a redirect followed, the final one) starts
    // afresh: the caller sees only the last.
    t->result->rawLines.clear();
    t->result->rawLines.emplace_back(line);
    t->inHead = true;
    t->result->headComplete = false;
  } else if (line.empty()) {
    if (t->inHead) t->result->headComplete = true;
    // Header lines that come after the head, such as the trailers of a chunked body, find this
    // false and are dropped.
    t->inHead = false;
  } else if (t->inHead) {
    t->result->rawLines.emplace_back(line);
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Collector*>(user);
  const size_t n = size * count;
  // The body never exceeds the limit, so the subtraction cannot wrap, while adding n to the size
  // could. With a limit of 100 and 90 bytes held, a chunk of 20 is refused whole and the 90 stay.
  if (t->maxBodyBytes != 0 && n > t->maxBodyBytes - t->result->body.size()) {
    // Taking less than offered ends the transfer (CURLE_WRITE_ERROR).
    t->result->bodyTooLarge = true;
    return 0;
  }
  t->result->body.append(data, n);
  return n;
}

// Rounds up, since curl's low-speed time counts whole seconds: 1500 gives 2, 2000 gives 2, 1 gives
// 1. The floor of 1 matters because 0 would switch the stall check off.
long SecondsFromMs(long ms) { return std::max<long>(1, (ms + 999) / 1000); }

std::string HostForUrl(const std::string& host) {
  // A numeric IPv6 address needs brackets inside a URL.
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

}  // namespace

// The size test must come first, as std::equal reads b for the length of a. The casts keep tolower
// defined for bytes above 127.
bool CurlSameNameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void CurlAddHeaderLines(HeaderList* headers, std::string_view block, bool replace) {
  while (!block.empty()) {
    size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    if (name.empty()) continue;
    // Header injection: a value never carries a line break of its own.
    if (name.find_first_of("\r\n") != std::string::npos) continue;
    if (replace) {
      // Runs for each line, so with replace a name repeated within the block keeps its last value:
      // "A: 1" then "A: 2" leaves only "2".
      std::erase_if(*headers, [&](const auto& h) { return CurlSameNameNoCase(h.first, name); });
    }
    headers->emplace_back(std::move(name), std::move(value));
  }
}

std::string CurlPickProxy(const std::string& text, bool secure) {
  std::vector<std::string> entries;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of("; \t", i);
    if (j == std::string::npos) j = text.size();
    // Neighbouring separators give an empty stretch, which is not an entry.
    if (j > i) entries.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  std::string plain, http, https;
  // The first entry of each sort wins, and a plain one beats the scheme entries wherever it
  // stands. From "http=a:80;https=b:81" a secure request gets "b:81" and a plain one "a:80". With
  // no match the result is empty, which CurlRunTransfer takes as a direct connection.
  for (const std::string& e : entries) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos) {
      if (plain.empty()) plain = e;
    } else {
      const std::string scheme = e.substr(0, eq);
      if (CurlSameNameNoCase(scheme, "https") && https.empty()) https = e.substr(eq + 1);
      if (CurlSameNameNoCase(scheme, "http") && http.empty()) http = e.substr(eq + 1);
    }
  }
  if (!plain.empty()) return plain;
  if (secure && !https.empty()) return https;
  return http;
}

// Decides whether CurlRunTransfer fills in secureFailureFlags; for other codes they stay 0.
bool CurlIsSecureFailure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
      return true;
    default:
      return false;
  }
}

// Affects transfers that start afterwards; a running one works from its own copy of the path.
void CurlSetTrustedCaFile(const std::string& path) {
  std::lock_guard lock(g_caMutex);
  g_caFile = path;
}

void CurlRunTransfer(const CurlTransferSetup& s, CurlTransferResult* result) {
  *result = CurlTransferResult{};
  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::string caFile;
  {
    // Copied under the lock and then released, so a long transfer never blocks the setter or other
    // transfers.
    std::lock_guard lock(g_caMutex);
    caFile = g_caFile;
  }

  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result->code = CURLE_OUT_OF_MEMORY;
    return;
  }
  const std::string url = std::string(s.secure ? "https://" : "http://") + HostForUrl(s.host) +
                          ":" + std::to_string(s.port) + s.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Keeps libcurl from using signals for its timeouts, which is needed when transfers run on
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (s.maxRedirects > 0) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, s.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Stated although it is the default: credentials stay with the host they were meant for.
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
  } else {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes curl require that the certificate names the host.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  if (!s.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, s.userAgent.c_str());
  if (s.connectMs > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, s.connectMs);
  if (s.deadlineMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, s.deadlineMs);
  if (s.maxBodyBytes > 0) {
    // An announced length above the limit fails before any of the body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.maxBodyBytes));
  }
  if (s.stallMs > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, SecondsFromMs(s.stallMs));
  }

  // An empty proxy text is "direct"; the "*" no-proxy list keeps the environment out too.
  curl_easy_setopt(curl, CURLOPT_PROXY, s.proxy.c_str());
  if (s.proxy.empty()) {
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  } else {
    // An empty list set explicitly overrides a no_proxy variable, so the chosen proxy serves every
    // host.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    // Without this the proxy's own reply to CONNECT would reach OnHeader and set headComplete as
    // if the server had answered.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (s.proxyCredentials) {
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, s.proxyUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, s.proxyPassword.c_str());
    }
  }

  // Method and body.
  const bool hasBody = !s.upload.empty() || s.verb == "POST" || s.verb == "PUT";
  if (s.verb == "HEAD") {
    // Tells curl that no body follows; a custom "HEAD" verb alone would leave it waiting for one.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    // The explicit size lets the upload contain zero bytes. curl keeps only the pointer given
    // next, so s.upload must stay unchanged until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.upload.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, s.upload.data());
    // POSTFIELDS makes the request a POST; this swaps the verb and still sends the body.
    if (s.verb != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, s.verb.c_str());
  } else if (s.verb != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, s.verb.c_str());
  }

  curl_slist* list = nullptr;
  bool hasAccept = false, hasContentType = false;
  for (const auto& [name, value] : s.headers) {
    if (CurlSameNameNoCase(name, "accept")) hasAccept = true;
    if (CurlSameNameNoCase(name, "content-type")) hasContentType = true;
    // curl reads "Name:" as an order to drop that header, while "Name;" sends it with an empty
    // value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // A name with a bare colon removes the header curl would add itself. Accept and Content-Type are
  // removed only if the caller gave none.
  if (!hasAccept) list = curl_slist_append(list, "Accept:");
  if (!hasContentType && hasBody) list = curl_slist_append(list, "Content-Type:");
  // Stops curl from announcing a large body with "Expect: 100-continue" and waiting for the reply.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

  // Lives on the stack, which is enough because the callbacks run only inside curl_easy_perform
  // below.
  Collector t{result, s.maxBodyBytes};
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  result->code = curl_easy_perform(curl);
  // The details must be read before the cleanup, which destroys the handle that holds them. The
  // header list is freed after that, since the handle refers to it.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result->httpStatus);
  long verify = 0;
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
  long osErrno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
  result->osErrno = static_cast<int>(osErrno);
  curl_easy_cleanup(curl);
  curl_slist_free_all(list);

  if (result->code == CURLE_FILESIZE_EXCEEDED) result->bodyTooLarge = true;
  // A transfer that failed after a complete head returns here with its partial body and its error
  // code. Past this point nothing is readable, so the collected parts are dropped.
  if (result->Answered()) return;
  result->rawLines.clear();
  result->body.clear();
  if (CurlIsSecureFailure(result->code)) {
    // Stays as it is when the failure is not about the certificate, for example a handshake that
    // breaks off with the verify result at 0.
    DWORD flags = kCertFlagChannelError;
    if (result->code == CURLE_PEER_FAILED_VERIFICATION &&
        (verify == X509_V_OK || verify == X509_V_ERR_UNSPECIFIED)) {
      // The chain was good; the library's own host-name check refused it (it leaves the
      // chain result at 0, or at "unspecified").
      flags = kCertFlagNameInvalid;
    } else if (verify != X509_V_OK) {
      flags = CertFlagsFromVerifyResult(verify);
    }
    result->secureFailureFlags = flags;
  }
}

namespace {
// Lets a BOOL function set the error and leave in one statement.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}
}  // namespace

// The object's address serves as the handle, and the table's reference keeps it alive until Close.
void* HandleTable::Register(std::shared_ptr<NetHandle> h) {
  std::lock_guard lock(mutex_);
  void* key = h.get();
  handles_[key] = std::move(h);
  return key;
}

// The returned reference keeps the object alive even if another thread closes the handle
// meanwhile.
std::shared_ptr<NetHandle> HandleTable::FindAny(void* handle) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

std::shared_ptr<NetHandle> HandleTable::FindKind(void* handle, HandleKind kind) {
  auto h = FindAny(handle);
  // FindAny has already set the error.
  if (!h) return nullptr;
  if (h->kind != kind) {
    SetLastError(wrongKindError_);
    return nullptr;
  }
  return h;
}

BOOL HandleTable::Close(void* handle) {
  // Declared before the lock, so it is destroyed after the unlock; a destructor that uses this
  // table would otherwise deadlock.
  std::shared_ptr<NetHandle> dying;  // freed outside the lock
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return Fail(ERROR_INVALID_HANDLE);
  dying = std::move(it->second);
  handles_.erase(it);
  return TRUE;
}

void BufferedResponse::Take(CurlTransferResult&& result, DWORD failureAfterHead) {
  status = static_cast<DWORD>(result.httpStatus);
  rawLines = std::move(result.rawLines);
  body = std::move(result.body);
  bodyRead = 0;
  deferredError = failureAfterHead;
}

BOOL BufferedResponse::QueryDataAvailable(DWORD* numberOfBytesAvailable) const {
  const size_t left = body.size() - bodyRead;
  // With nothing left and no deferred error the call succeeds and reports 0, which marks the end
  // of the body.
  if (left == 0 && deferredError != 0) return Fail(deferredError);
  if (numberOfBytesAvailable != nullptr)
    *numberOfBytesAvailable = static_cast<DWORD>(std::min<size_t>(left, 0x7FFFFFFF));
  return TRUE;
}

BOOL BufferedResponse::ReadData(void* buffer, DWORD numberOfBytesToRead,
                                DWORD* numberOfBytesRead) {
  if (numberOfBytesRead == nullptr || (buffer == nullptr && numberOfBytesToRead > 0))
    return Fail(ERROR_INVALID_PARAMETER);
  const size_t left = body.size() - bodyRead;
  if (left == 0 && deferredError != 0) {
    *numberOfBytesRead = 0;
    return Fail(deferredError);
  }
  // A 10-byte body read 4 at a time gives 4, 4 and 2; the next call gives 0 bytes or the deferred
  // error.
  const size_t n = std::min<size_t>(left, numberOfBytesToRead);
  if (n > 0) std::memcpy(buffer, body.data() + bodyRead, n);
  bodyRead += n;
  *numberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

// For lines "A" and "B" the result is A, zero, B, zero, zero, or with crlf "A\r\nB\r\n\r\n" and
// one zero.
std::string BufferedResponse::RawHeaders(bool crlf) const {
  std::string text;
  for (const std::string& line : rawLines) {
    text += line;
    if (crlf) {
      text += "\r\n";
    } else {
      text.push_back('\0');
    }
  }
  // The closing empty line: CR LF in that form, a second zero in the other.
  if (crlf) text += "\r\n";
  text.push_back('\0');
  return text;
}

BOOL CopyQueryText(const void* text, DWORD bytes, DWORD unitSize, void* buffer,
                   DWORD* bufferLength) {
  // A null buffer is thus a way to ask for the size. For "abc" in one-byte units, bytes is 4: that
  // is the size asked for, and a successful copy reports 3.
  if (buffer == nullptr || *bufferLength < bytes) {
    *bufferLength = bytes;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text, bytes);
  *bufferLength = bytes - unitSize;
  return TRUE;
}

}  // namespace pgr::net
