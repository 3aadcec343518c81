#include "lib/qfm/qfm_address_range.h"

#include <cstdio>
#include <memory>

#include "lib/qfm/qfm_cmd.h"

namespace {

// A number as %i reads it: an optional sign, then 0x and hexadecimal digits, 0 and octal
// digits, or decimal digits. Large values saturate; they are refused by the range checks.
bool ReadNumber(std::string_view text, std::size_t* at, std::int64_t* value) {
  std::size_t i = *at;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < text.size() && text[i] == '0') {
    base = 8;
  }
  const std::size_t digitsFrom = i;
  std::int64_t n = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || digit >= base) break;
    n = n > (1LL << 40) ? n : n * base + digit;
  }
  if (i == digitsFrom) return false;
  *value = negative ? -n : n;
  *at = i;
  return true;
}

bool Expect(std::string_view text, std::size_t* at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

// "a.b.c.d" and an optional ":port", each number in its range.
bool ReadAddress(std::string_view text, std::size_t* at, QfmRangeAddress* address, bool* shape) {
  std::int64_t n[4];
  for (int i = 0; i < 4; ++i)
    if ((i > 0 && !Expect(text, at, '.')) || !ReadNumber(text, at, &n[i])) return false;
  *shape = true;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    valid = valid && n[i] >= 0 && n[i] <= 255;
    address->octets[i] = static_cast<std::uint32_t>(valid ? n[i] : 0);
  }
  address->port = 0;
  if (*at < text.size() && text[*at] == ':') {
    ++*at;
    std::int64_t port = 0;
    if (!ReadNumber(text, at, &port) || port < 0 || port > 65535) return false;
    address->port = static_cast<std::uint32_t>(port);
  }
  return valid;
}

}  // namespace

std::string QfmAddressListText(std::string_view name) {
  std::string list;
  for (char c : name)
    if (c != ' ' && c != '\t') list += c;
  std::size_t at = 0;
  QfmRangeAddress address;
  bool shape = false;
  ReadAddress(list, &at, &address, &shape);
  return shape ? list : std::string();
}

bool QfmNextAddressElement(std::string_view list, std::size_t* pos, std::string* element) {
  if (*pos >= list.size()) return false;
  std::size_t end = list.find(',', *pos);
  if (end == std::string_view::npos) end = list.size();
  element->assign(list.substr(*pos, end - *pos));
  *pos = end < list.size() ? end + 1 : end;
  return true;
}

std::uint32_t QfmReadAddressElement(std::string_view element, QfmAddressRange* range) {
  *range = QfmAddressRange{};
  std::size_t at = 0;
  bool shape = false;
  QfmRangeAddress first;
  if (!ReadAddress(element, &at, &first, &shape)) return kQfmAddressSyntaxError;
  std::uint32_t remaining = 0;
  if (at < element.size() && element[at] == '-') {
    ++at;
    QfmRangeAddress last;
    if (!ReadAddress(element, &at, &last, &shape)) return kQfmAddressSyntaxError;
    const std::uint32_t from = first.octets[2] * 256 + first.octets[3];
    const std::uint32_t to = last.octets[2] * 256 + last.octets[3];
    if (first.octets[0] != last.octets[0] || first.octets[1] != last.octets[1] || to < from)
      return kQfmAddressSyntaxError;
    remaining = to - from;
  }
  if (at != element.size()) return kQfmAddressSyntaxError;
  range->first = first;
  range->remaining = remaining;
  return 0;
}

void QfmNextRangeAddress(QfmRangeAddress* address) {
  for (int i = 3; i >= 0; --i) {
    address->octets[i] = (address->octets[i] + 1) & 255;
    if (address->octets[i] != 0) break;
  }
}

std::string QfmRangeAddressText(const QfmRangeAddress& address) {
  char text[32];
  if (address.port)
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address.octets[0], address.octets[1],
                  address.octets[2], address.octets[3], address.port);
  else
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address.octets[0], address.octets[1],
                  address.octets[2], address.octets[3]);
  return text;
}

bool QfmRangeConnectFromLine(QfmCmdParser* parser, const std::string& line,
                             QfmRangeConnect* connect, std::string* list) {
  *connect = QfmRangeConnect{};
  list->clear();
  QfmCmd* created = nullptr;
  if (QfmCmdCreate(&created, 63) != 0) return false;
  const std::unique_ptr<QfmCmd, void (*)(QfmCmd*)> record(created, QfmCmdFree);
  if (QfmCmdParse(parser, line.c_str(), record.get()) != 0) {
    QfmCmdGetError(parser);
    return false;
  }
  std::uint32_t mode = 0;
  if (QfmCmdGetCommandId(*record) != kQfmVerbCall ||
      QfmCmdGetNumber(*record, kQfmOptMode, &mode) != 0 || mode != 1)
    return false;
  auto text = [&](std::uint8_t option) {
    const QfmCmdSlot* slot = QfmCmdFindSlot(*record, option);
    return slot ? slot->value.text : std::string();
  };
  *list = QfmAddressListText(text(kQfmOptName));
  if (list->empty()) return false;
  connect->profile = text(kQfmOptProfile);
  connect->gateway = text(kQfmOptGwName);
  connect->loginName = text(kQfmOptLoginName);
  connect->loginPassword = text(kQfmOptLoginPassword);
  connect->loginDomain = text(kQfmOptLoginDomain);
  std::uint8_t credentials = 0;
  connect->loginCredentials =
      QfmCmdGetBool(*record, kQfmOptLoginCredentials, &credentials) == 0 && credentials != 0;
  return true;
}

std::uint32_t QfmRangeConnectLine(const QfmRangeConnect& connect, std::string_view address,
                                  std::string* line) {
  std::string out = "Connect /Mode=CommProfile /Profile=\"" + connect.profile + "\" /Name=\"" +
                    std::string(address) + "\"";
  auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) out += std::string(" /") + name + "=\"" + value + "\"";
  };
  add("GWName", connect.gateway);
  add("LoginName", connect.loginName);
  add("LoginPassword", connect.loginPassword);
  add("LoginDomain", connect.loginDomain);
  out += connect.loginCredentials ? " /LoginCredentials=Yes" : " /LoginCredentials=No";
  line->clear();
  if (out.size() > kQfmConnectLineMax) return kQfmAddressSyntaxError;
  *line = std::move(out);
  return 0;
}
