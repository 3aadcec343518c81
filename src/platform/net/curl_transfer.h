#pragma once
// Internal to the network layer: one HTTP transfer over libcurl, run the same way by the
// WinHTTP-shaped and the WinINet-shaped interfaces. Both do the whole transfer inside their
// send call and serve the response from memory afterwards, so what they share is the
// set-up of the transfer, the collection of the final response head and body, the
// reading of a certificate failure, and the handles and buffered response around them.
//
// Deliberate properties both interfaces rely on:
// - Certificate checks (chain, validity dates, host name) are always on.
// - The environment's proxy variables are never read: only `proxy` is used.
// - Redirects are followed only when asked for, only to http and https, and credentials
//   never go along to another host.
// - The caller's headers go out exactly as given; the library adds none of its own Accept,
//   Expect or form Content-Type.

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sys/types.h"

namespace pgr::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct CurlTransferSetup {
  bool secure = false;
  std::string host;
  WORD port = 0;
  std::string path;  // starts with "/"
  std::string verb;
  std::string upload;
  HeaderList headers;
  std::string userAgent;
  long connectMs = 0;  // 0: the library's own limit
  long stallMs = 0;    // no progress for this long ends the transfer; 0: no limit
  // The whole transfer, connect to last body byte, ends after this long; 0: no limit.
  // Without it a server that sends a byte now and then holds the request for ever.
  long deadlineMs = 0;
  // A body that would grow beyond this many bytes ends the transfer (the body is held in
  // memory); 0: no limit.
  size_t maxBodyBytes = 0;
  std::string proxy;   // "host:port"; empty: direct
  bool proxyCredentials = false;
  std::string proxyUser;
  std::string proxyPassword;
  long maxRedirects = 0;  // 0: a redirect is returned to the caller as it is
};

struct CurlTransferResult {
  CURLcode code = CURLE_OK;
  long httpStatus = 0;
  bool headComplete = false;        // a final response head arrived
  std::vector<std::string> rawLines;  // the final head, status line first
  std::string body;
  // The body was cut off at `maxBodyBytes`: what arrived up to it is kept.
  bool bodyTooLarge = false;
  // The system's secure-failure flag bits (the WinHTTP notification's) when the transfer
  // failed on the certificate or the secure channel; 0 otherwise.
  DWORD secureFailureFlags = 0;
  int osErrno = 0;  // the socket error behind a failed transfer, 0 when unknown

  // The response can be read (the head arrived, the body may have been cut short). A
  // redirect beyond the limit is a failure of the request, not a response.
  bool Answered() const {
    return code == CURLE_OK ||
           (code != CURLE_TOO_MANY_REDIRECTS && headComplete && httpStatus > 0);
  }
};

void CurlRunTransfer(const CurlTransferSetup& setup, CurlTransferResult* result);

// The body limit of a session that sets none: far above any answer the engine expects,
// low enough that a server that never ends its body cannot take the machine's memory.
inline constexpr size_t kCurlDefaultMaxBodyBytes = 64u * 1024 * 1024;

// Secure-failure flag bits of the system (WinHTTP's values; the WinINet interface maps
// them to its own error numbers).
inline constexpr DWORD kCertFlagRevocationFailed = 0x00000001;
inline constexpr DWORD kCertFlagInvalid = 0x00000002;
inline constexpr DWORD kCertFlagRevoked = 0x00000004;
inline constexpr DWORD kCertFlagInvalidCa = 0x00000008;
inline constexpr DWORD kCertFlagNameInvalid = 0x00000010;
inline constexpr DWORD kCertFlagDateInvalid = 0x00000020;
inline constexpr DWORD kCertFlagChannelError = 0x80000000;

bool CurlIsSecureFailure(CURLcode code);

// The chosen proxy out of a system proxy text: "host:port", a list separated by ';' or
// blanks (the first entry is used), or "scheme=host:port" entries (the one for the
// request's scheme, else an "http=" one).
std::string CurlPickProxy(const std::string& text, bool secure);

bool CurlSameNameNoCase(std::string_view a, std::string_view b);

// Adds "Name: value" lines (separated by LF or CR LF) to `headers`. With `replace`, an
// earlier header of the same name (without case) goes first.
void CurlAddHeaderLines(HeaderList* headers, std::string_view block, bool replace);

// The CA bundle trusted in place of the system's store; empty: the system's. For tests.
void CurlSetTrustedCaFile(const std::string& path);

// What both interfaces keep around the transfer: their handles, the response served from
// memory after the send, and the send failures a test asks for.

enum class HandleKind { Session, Connection, Request };

struct NetHandle {
  explicit NetHandle(HandleKind k) : kind(k) {}
  virtual ~NetHandle() = default;
  HandleKind kind;
};

// One interface's handles. Each interface keeps its own table, so a handle of one is not a
// handle of the other. Lookups fail with ERROR_INVALID_HANDLE for an unknown handle and
// with the interface's own number for a handle of another kind.
class HandleTable {
 public:
  explicit HandleTable(DWORD wrongKindError) : wrongKindError_(wrongKindError) {}

  void* Register(std::shared_ptr<NetHandle> h);
  std::shared_ptr<NetHandle> FindAny(void* handle);
  std::shared_ptr<NetHandle> FindKind(void* handle, HandleKind kind);
  template <typename T>
  std::shared_ptr<T> Find(void* handle, HandleKind kind) {
    return std::static_pointer_cast<T>(FindKind(handle, kind));
  }
  BOOL Close(void* handle);

 private:
  const DWORD wrongKindError_;
  std::mutex mutex_;
  std::map<void*, std::shared_ptr<NetHandle>> handles_;
};

// A response held in memory after the send. A failure that came after the head
// (`deferredError`, in the interface's own numbers) is reported by the data calls once
// the bytes received before it have been read, as the system does.
struct BufferedResponse {
  DWORD status = 0;
  std::vector<std::string> rawLines;  // the final head, status line first
  std::string body;
  size_t bodyRead = 0;
  DWORD deferredError = 0;

  void Clear() { *this = BufferedResponse(); }
  // Takes the head and body of an answered transfer.
  void Take(CurlTransferResult&& result, DWORD failureAfterHead);
  BOOL QueryDataAvailable(DWORD* numberOfBytesAvailable) const;
  BOOL ReadData(void* buffer, DWORD numberOfBytesToRead, DWORD* numberOfBytesRead);
  // The head as the raw-headers queries give it (UTF-8): each line ended by a zero, or by
  // CR LF, then the closing empty line, then a terminating zero.
  std::string RawHeaders(bool crlf) const;
};

// Copies a query's text, terminating zero included (`unitSize` bytes a character), into
// the caller's buffer. Too small a buffer fails with ERROR_INSUFFICIENT_BUFFER and
// *bufferLength set to the size needed; on success *bufferLength leaves out the final
// terminating zero, as the system does.
BOOL CopyQueryText(const void* text, DWORD bytes, DWORD unitSize, void* buffer,
                   DWORD* bufferLength);

// Send failures a test asks for, in place of a transfer (the library gives some failures
// only under conditions a loopback server cannot make).
class InjectedSendFailures {
 public:
  // 0 times or error 0 stops it.
  void Set(DWORD error, int times) {
    error_.store(error);
    count_.store(error == 0 ? 0 : times);
  }
  // The error this send is to fail with, or 0.
  DWORD Take() {
    for (int left = count_.load(); left > 0; left = count_.load()) {
      if (count_.compare_exchange_weak(left, left - 1)) return error_.load();
    }
    return 0;
  }

 private:
  std::atomic<DWORD> error_{0};
  std::atomic<int> count_{0};
};

}  // namespace pgr::net
