#pragma once
// The token texts of container-driven remote management, in their least form until the
// remote-management console comes: the command builder knows the Host-information request
// (snap-in 15000, operation 5) only; the response parser turns a reply token's header into
// a status and its body into a flat JSON object for OnRmOperationResult, and carries the
// follow-up operations that the reader of an operation asks for (the stand-in reader, which
// answers for every operation today, asks for none).
//
// Depends on the standard library only, so that the reader of the Host's replies can be
// fuzzed on its own.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// One more operation that a reply asks for; the driver runs it as an internal request of
// its own, under a new request id, once the reply is read.
struct RmFollowUp {
  long snapin = 0;
  long operation = 0;
  std::string parameters;  // JSON object
};

struct RmReply {
  long status = 0;      // 0 done, 3 the Host's error, 4 a reply that cannot be read
  std::string value;    // JSON
  bool report = true;   // false for the echo of a request
  std::vector<RmFollowUp> followUps;  // in the order they are to be run
};

// What the builder and the parser keep of one operation in flight, from its request's build
// to the read of its reply.
struct RmOperation {
  // Reads a reply that the Host answered without error, after the stand-in has put the
  // body's fields into `reply->value`: it may rewrite the value, the status or the report
  // flag and fill the follow-ups. Unset, the stand-in's reading stands and asks for none.
  std::function<void(const std::string& body, RmReply* reply)> readReply;
};
// By request id.
using RmOperationMap = std::map<std::uint32_t, RmOperation>;

// Reads a reply token (up to its NUL or `size` bytes) with what was kept of its operation
// (none: the stand-in alone). A follow-up that no request could be built from (snap-in
// outside 15000-15010, operation outside 0-9999, parameters not a JSON object) refuses the
// whole reply: status 4 with code 4 "Malformed follow-up operation", reported, and no
// follow-up runs, so the requester hears that its operation was not carried through.
RmReply ParseRmResponse(const std::uint8_t* data, std::size_t size,
                        const RmOperation* operation = nullptr);

}  // namespace QRavix::X
