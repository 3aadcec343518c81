#pragma once
// The token texts of container-driven remote management, in their least form until the
// remote-management console comes: the command builder knows the Host-information request
// (snap-in 15000, operation 5) only; the response parser turns a reply token's header into
// a status and its body into a flat JSON object for OnRmOperationResult.
//
// Depends on the standard library only, so that the reader of the Host's replies can be
// fuzzed on its own.

#include <cstdint>
#include <string>

namespace QRavix::X {

// ASCII text between the COM face's UTF-16 and the tokens' narrow text ('?' for others),
// and back.
std::string RmNarrow(const std::u16string& text);
std::u16string RmWiden(const std::string& text);

// The console's error JSON: {"code":<code>,"text":"<text>"}.
std::string RmErrorJson(long code, const std::string& text);

// The token of a request; false with an error JSON (code 1: an operation the builder does
// not know, code 2: parameters it cannot read).
bool BuildRmCommand(long snapin, long operation, const std::u16string& parameters,
                    std::string* command, std::string* error);

struct RmReply {
  long status = 0;      // 0 done, 3 the Host's error, 4 a reply that cannot be read
  std::string value;    // JSON
  bool report = true;   // false for the echo of a request
};
// Reads a reply token (up to its NUL or `size` bytes).
RmReply ParseRmResponse(const std::uint8_t* data, std::size_t size);

}  // namespace QRavix::X
