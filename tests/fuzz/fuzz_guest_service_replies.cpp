// The Guest's readers of the hosted service's replies on any bytes: the Host list ('@'
// records with Base64 UTF-16LE fields), the registration reply and the web-connect reply
// (JSON). What must hold whatever the bytes:
// - each reader ends with a result, never a crash or a hang;
// - a Host list that was read is written again and reads back the same (the qualifier, which
//   travels unencoded, only when it holds no separator);
// - a refused web-connect reply leaves the caller's record as it was.
//
// Input: byte 0 picks the reader; the rest is the text (for the Host list, UTF-16LE when
// byte 0 bit 7 is set, else UTF-8).

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "products/winnt/guest/web/guest_service.h"

namespace {

bool PlainQualifier(const std::u16string& q) {
  if (q.empty()) return true;
  if (q.front() == u' ' || q.back() == u' ') return false;
  return q.find_first_of(u",;@\r\n") == std::u16string::npos;
}

void CheckHostList(const std::u16string& body) {
  std::int32_t code = 0;
  const auto hosts = ParseHostList(body, &code);
  bool plain = true;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    FUZZ_CHECK(hosts.count(static_cast<int>(i)) == 1);
    plain = plain && PlainQualifier(hosts.at(static_cast<int>(i)).host_qualifier);
  }
  if (!plain) return;
  std::int32_t back = -1;
  // Texts decoded from Base64 hold whatever units came; a unit 0 ends a text on the way
  // back, which the writer cannot express: only lists without one must survive whole.
  for (const auto& [i, h] : hosts) {
    (void)i;
    for (const std::u16string* t : {&h.display_name, &h.host_name, &h.host_display_name,
                                    &h.info})
      if (t->find(u'\0') != std::u16string::npos) return;
  }
  const auto again = ParseHostList(WriteHostList(hosts, code), &back);
  FUZZ_CHECK(back == code);
  FUZZ_CHECK(again.size() == hosts.size());
  for (const auto& [i, h] : hosts) {
    const GuestServiceHost& g = again.at(i);
    FUZZ_CHECK(g.display_name == h.display_name && g.host_name == h.host_name);
    FUZZ_CHECK(g.host_display_name == h.host_display_name && g.age == h.age);
    FUZZ_CHECK(g.poll_frequency == h.poll_frequency && g.public_host == h.public_host);
    FUZZ_CHECK(g.connection_host_id == h.connection_host_id);
    FUZZ_CHECK(g.host_qualifier == h.host_qualifier);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::u16string body;
      if (data[0] & 0x80) {
        for (std::size_t i = 0; i + 1 < text.size(); i += 2)
          body += static_cast<char16_t>(static_cast<std::uint8_t>(text[i]) |
                                        (static_cast<std::uint8_t>(text[i + 1]) << 8));
      } else {
        for (char c : text) body += static_cast<char16_t>(static_cast<std::uint8_t>(c));
      }
      CheckHostList(body);
      break;
    }
    case 1: {
      RegisterGuestReply reply;
      reply.errorcode = 77;
      if (!ReadRegisterGuestReply(text, &reply)) FUZZ_CHECK(reply.errorcode == 77);
      break;
    }
    default: {
      WebConnectInfo info;
      info.SetCmUrl("kept");
      if (!ReadWebConnectReply(text, &info)) FUZZ_CHECK(info.CmUrl() == "kept");
      break;
    }
  }
  return 0;
}
