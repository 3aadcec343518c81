#pragma once
// The records of the ticket operations of ServiceClient (hosted_client.h): collecting a
// ticket by its id, having one provided for a Host (short and full form), the
// access-control ticket with its secret for the Host of a running connection, and giving a
// ticket back. The operations themselves are members of ServiceClient.
//
// Every query or form value is percent-encoded on its own in the strict set (its UTF-8
// bytes; letters, digits and "-_.~" kept), so that a ticket id, token or text holding "&",
// "=", "+", "%" or a blank reaches the service as the value it is and cannot add or change
// parameters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/lines/hosted_client.h"

// The caller's text fields of CollectTicket and ProvideTicketStored, terminator included.
// A longer text from the service is not taken (the field keeps what it held): a ticket id
// or an address cut short would name something else.
inline constexpr std::size_t kTicketFieldChars = 256;
// The caller's secret buffer of ProvideTicketStored.
inline constexpr std::size_t kTicketSecretBytes = 64;

struct ProvideTicketRequest {
  std::u16string hostName;            // sent when not empty, as Base64 of its UTF-16LE bytes
  std::u16string hostQualifier;       // sent when not empty
  std::int32_t connectionHostId = 0;  // sent when greater than 0
  std::u16string token;  // sent when not empty, with "format" and "callback" both empty
};

// Prepared by the caller; the call changes only what the reply names.
struct ProvideTicketResult {
  std::int32_t errorcode = -1;
  std::u16string ticketId;
  std::u16string connectionAddress;
  std::optional<std::int32_t> httpPort;
  std::optional<std::int32_t> tcpPort;
  std::u16string protocol;
  std::int32_t wait = -1;
  std::string nacSecret;  // bytes
  std::u16string hostId;
  std::u16string hostDisplayName;
};

struct NacTicketRequest {
  std::int64_t connectionHostId = 0;  // the Host's id in the service
  std::array<std::uint8_t, 64> connectionHash{};
};

// Reset by ProvideNacTicket itself before anything else. The ticket id and the secret are
// good only when result is 200 and errorcode 0.
struct NacTicketResult {
  std::int32_t result = static_cast<std::int32_t>(kServiceTicketNotAsked);
  std::int32_t errorcode = 0;
  std::string ticketId;
  std::string secret;  // bytes
};
