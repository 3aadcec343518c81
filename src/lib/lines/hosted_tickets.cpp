#include "lib/lines/hosted_tickets.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "lib/lines/web_text.h"

namespace {

constexpr char16_t kTicketSeparators[] = u",;";
constexpr char16_t kLineBreaks[] = u"\r\n";

// The UTF-8 bytes of a text, percent-encoded in the strict set.
std::string StrictValue(const std::string& utf8) {
  std::string out;
  KxUrlEncode(utf8, out, true);
  return out;
}

std::string StrictValue(const std::u16string& text) {
  std::string utf8;
  WStringToUtf8(text, utf8);
  return StrictValue(utf8);
}

std::string HostNameValue(const std::u16string& hostName) {
  std::string base64;
  Base64EncodeWide(hostName, base64);
  return StrictValue(base64);
}

// Parameters of the provide page, collected by key so that the query lists them in
// ascending key order (the keys are ASCII: byte order is the order of their UTF-16 units).
using QueryParams = std::map<std::string, std::string>;

void AddToken(QueryParams& params, const std::u16string& token) {
  params["token"] = StrictValue(token);
  params["format"] = "";
  params["callback"] = "";
}

// Every value is already strictly encoded, so the text is not encoded again as a whole
// (a second pass would turn each "%" into "%25").
std::string JoinQuery(const QueryParams& params) {
  std::string query;
  for (const auto& [key, value] : params) {
    if (!query.empty()) query += '&';
    query += key;
    query += '=';
    query += value;
  }
  return query;
}

// The caller's fields of the pairwise forms; a null field is not wanted.
struct PairwiseFields {
  char16_t* ticketId = nullptr;
  char16_t* connectionAddress = nullptr;
  std::int32_t* httpPort = nullptr;
  std::int32_t* tcpPort = nullptr;
  char16_t* protocol = nullptr;
  char16_t* configurationData = nullptr;
  std::int32_t* wait = nullptr;       // full provide form only
  std::int32_t* errorcode = nullptr;
  std::uint8_t* secret = nullptr;     // full provide form only
  bool fullForm = false;
};

void CleanToken(std::u16string& token) {
  StdWStrTrimRight(token);
  WStrRemoveChars(token, kLineBreaks);
}

void CopyField(char16_t* field, const std::u16string& value) {
  if (!field || value.size() >= kTicketFieldChars) return;
  std::copy(value.begin(), value.end(), field);
  field[value.size()] = u'\0';
}

void SetInt(std::int32_t* field, const std::u16string& value) {
  std::int32_t number = 0;
  if (field && WStrToInt(value, number)) *field = number;
}

bool EqualsIgnoringAsciiCase(const char16_t* text, std::u16string_view upper) {
  std::size_t i = 0;
  for (; text[i] != u'\0'; ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (i >= upper.size() || c != upper[i]) return false;
  }
  return i == upper.size();
}

// Pairs in order, a later one overwriting an earlier one; a pair without a value changes
// nothing but "wait", whose empty value means "none" (-1).
void ReadPairwise(const std::string& body, const PairwiseFields& f) {
  std::u16string wide;
  Utf8ToWString(body, wide);
  const std::vector<std::u16string> tokens = SplitString(wide, kTicketSeparators);
  std::int32_t connectionPort = -1;
  bool gotConnectionPort = false;
  for (std::size_t i = 0; i < tokens.size(); i += 2) {
    std::u16string key = tokens[i];
    std::u16string value = i + 1 < tokens.size() ? tokens[i + 1] : std::u16string();
    CleanToken(key);
    CleanToken(value);
    if (f.fullForm && key == u"wait") {
      if (!f.wait) continue;
      if (value.empty()) {
        *f.wait = -1;
      } else {
        SetInt(f.wait, value);
      }
      continue;
    }
    if (value.empty()) continue;
    if (key == u"ticket_uuid") {
      CopyField(f.ticketId, value);
    } else if (key == u"connection_ip") {
      CopyField(f.connectionAddress, value);
    } else if (key == u"connection_port") {
      gotConnectionPort = WStrToInt(value, connectionPort) || gotConnectionPort;
    } else if (key == u"connection_HTTPport") {
      SetInt(f.httpPort, value);
    } else if (key == u"connection_TCPport") {
      SetInt(f.tcpPort, value);
    } else if (key == u"protocol") {
      CopyField(f.protocol, value);
    } else if (key == u"configuration_data") {
      CopyField(f.configurationData, value);
    } else if (key == u"errorcode") {
      SetInt(f.errorcode, value);
    } else if (f.fullForm && key == u"nac_secret" && f.secret) {
      std::string utf8;
      std::string bytes;
      WStringToUtf8(value, utf8);
      Base64Decode(utf8, bytes);
      std::memcpy(f.secret, bytes.data(), std::min(bytes.size(), kTicketSecretBytes));
    }
  }

  // The service may name one port for the protocol it chose; it goes where the caller
  // still has none.
  if (!gotConnectionPort || !f.protocol || f.protocol[0] == u'\0') return;
  if (EqualsIgnoringAsciiCase(f.protocol, u"TCP")) {
    if (f.tcpPort && *f.tcpPort == -1) *f.tcpPort = connectionPort;
  } else if (EqualsIgnoringAsciiCase(f.protocol, u"HTTP")) {
    if (f.httpPort && *f.httpPort == -1) *f.httpPort = connectionPort;
  }
}

// A value the reply holds as Base64 text, decoded to bytes.
bool FindBase64(const ServiceReply& reply, const std::u16string& key, std::string& bytes) {
  std::string text;
  if (!reply.GetText(key, &text)) return false;
  bytes.clear();
  Base64Decode(text, bytes);
  return true;
}

}  // namespace

DWORD ServiceClient::CollectTicket(char16_t* ticketId, char16_t* connectionAddress,
                                   std::int32_t* httpPort, std::int32_t* tcpPort,
                                   char16_t* protocol, char16_t* configurationData,
                                   std::int32_t* errorcode, const char16_t* ticketIdToCollect) {
  ServiceCall call;
  call.verb = "GET";
  call.target = "s_Collect_Ticket.srf?";
  if (ticketIdToCollect) call.target += "ticket_uuid=" + StrictValue(ticketIdToCollect);
  call.sendCookie = true;
  const ServiceAnswer answer = Call(call);
  if (answer.status != 200) return answer.status;

  PairwiseFields fields;
  fields.ticketId = ticketId;
  fields.connectionAddress = connectionAddress;
  fields.httpPort = httpPort;
  fields.tcpPort = tcpPort;
  fields.protocol = protocol;
  fields.configurationData = configurationData;
  fields.errorcode = errorcode;
  ReadPairwise(answer.body, fields);
  return answer.status;
}

DWORD ServiceClient::ProvideTicketStored(
    char16_t* ticketId, char16_t* connectionAddress, std::int32_t* httpPort,
    std::int32_t* tcpPort, char16_t* protocol, char16_t* configurationData, std::int32_t* wait,
    std::int32_t* errorcode, std::int32_t lifeTime, std::int32_t reissueTime,
    const char16_t* consumerMessageAddress, const char16_t* consumerMessageGreetName,
    const char16_t* consumerMessageSubject, std::int32_t configurationId,
    const char16_t* hostName, const char16_t* hostQualifier, std::int32_t connectionHostId,
    bool storeInVault, const char16_t* token, std::uint8_t* nacSecret) {
  QueryParams params;
  if (lifeTime >= 0) params["life_time"] = std::to_string(lifeTime);
  if (reissueTime >= 0) params["reissue_time"] = std::to_string(reissueTime);
  if (consumerMessageAddress)
    params["consumer_message_address"] = StrictValue(consumerMessageAddress);
  if (consumerMessageGreetName)
    params["consumer_message_greet_name"] = StrictValue(consumerMessageGreetName);
  if (consumerMessageSubject)
    params["consumer_message_subject"] = StrictValue(consumerMessageSubject);
  if (configurationId > 0) params["configuration_id"] = std::to_string(configurationId);
  if (hostName) params["host_name"] = HostNameValue(hostName);
  if (hostQualifier) params["host_qualifier"] = StrictValue(hostQualifier);
  if (connectionHostId > 0) params["connection_host_id"] = std::to_string(connectionHostId);
  if (storeInVault) params["store_in_vault"] = "1";
  if (token) AddToken(params, token);

  ServiceCall call;
  call.verb = "GET";
  call.target = "S_Provide_Ticket.srf?" + JoinQuery(params);
  call.sendCookie = true;
  const ServiceAnswer answer = Call(call);

  PairwiseFields fields;
  fields.ticketId = ticketId;
  fields.connectionAddress = connectionAddress;
  fields.httpPort = httpPort;
  fields.tcpPort = tcpPort;
  fields.protocol = protocol;
  fields.configurationData = configurationData;
  fields.wait = wait;
  fields.errorcode = errorcode;
  fields.secret = nacSecret;
  fields.fullForm = true;
  ReadPairwise(answer.body, fields);
  return answer.status;
}

DWORD ServiceClient::ProvideTicket(const ProvideTicketRequest& request,
                                   ProvideTicketResult* resultOut) {
  ProvideTicketResult unused;
  ProvideTicketResult& result = resultOut ? *resultOut : unused;
  QueryParams params;
  if (!request.hostName.empty()) params["host_name"] = HostNameValue(request.hostName);
  if (!request.hostQualifier.empty())
    params["host_qualifier"] = StrictValue(request.hostQualifier);
  if (request.connectionHostId > 0)
    params["connection_host_id"] = std::to_string(request.connectionHostId);
  if (!request.token.empty()) AddToken(params, request.token);

  ServiceCall call;
  call.verb = "GET";
  call.target = "S_Provide_Ticket.srf?" + JoinQuery(params);
  call.sendCookie = true;
  const ServiceAnswer answer = Call(call);
  const ServiceReply reply(answer.body, false);
  if (answer.status != 200) {
    reply.GetInt(u"errorcode", &result.errorcode, -1);
    return answer.status;
  }
  if (!reply.GetInt(u"errorcode", &result.errorcode,
                    static_cast<std::int32_t>(kServiceReplyIncomplete)))
    return kServiceReplyIncomplete;
  if (result.errorcode != 0) return 200;

  FindBase64(reply, u"nac_secret", result.nacSecret);
  reply.FindValue(u"ticket_uuid", &result.ticketId);
  reply.FindValue(u"connection_ip", &result.connectionAddress);
  reply.FindValue(u"protocol", &result.protocol);
  std::int32_t connectionPort = -1;
  reply.GetInt(u"connection_port", &connectionPort, -1);
  std::string text;
  if (reply.GetText(u"host_id", &text)) {
    result.hostId.clear();
    Base64DecodeWide(text, result.hostId);
  }
  if (reply.GetText(u"host_display_name", &text)) {
    result.hostDisplayName.clear();
    Base64DecodeWide(text, result.hostDisplayName);
  }
  std::int32_t number = 0;
  if (reply.GetInt(u"connection_HTTPport", &number, 0)) result.httpPort = number;
  if (reply.GetInt(u"connection_TCPport", &number, 0)) result.tcpPort = number;
  if (reply.GetInt(u"wait", &number, 0)) result.wait = number;

  // Exact protocol names here, and only a port that is set to -1 is filled: an unset port
  // tells the caller that the service offered no way in over it.
  if (result.protocol == u"TCP") {
    if (result.tcpPort && *result.tcpPort == -1) result.tcpPort = connectionPort;
  } else if (result.protocol == u"HTTP") {
    if (result.httpPort && *result.httpPort == -1) result.httpPort = connectionPort;
  }
  return 200;
}

DWORD ServiceClient::ProvideNacTicket(const NacTicketRequest& request,
                                      NacTicketResult* resultOut) {
  NacTicketResult unused;
  NacTicketResult& result = resultOut ? *resultOut : unused;
  result = NacTicketResult{};
  if (basePath.empty()) return kServiceNoAddress;

  std::string hashBase64;
  Base64Encode(std::string(reinterpret_cast<const char*>(request.connectionHash.data()),
                           request.connectionHash.size()),
               hashBase64);
  ServiceCall call;
  call.verb = "POST";
  call.target = "S_Provide_Nac_Ticket.srf";
  call.body = "connection_host_id=" + std::to_string(request.connectionHostId) +
              "&connhash=" + StrictValue(hashBase64);
  call.headers = {{"content-type", "application/x-www-form-urlencoded"},
                  {"Content-Length", std::to_string(call.body.size())}};
  call.sendCookie = true;
  const ServiceAnswer answer = Call(call);
  result.result = static_cast<std::int32_t>(answer.status);
  if (answer.status != 200) return answer.status;

  const ServiceReply reply(answer.body, false);
  if (!reply.GetInt(u"errorcode", &result.errorcode,
                    static_cast<std::int32_t>(kServiceReplyIncomplete)))
    return kServiceReplyIncomplete;
  if (result.errorcode != 0) return 200;
  if (!reply.GetText(u"ticket_uuid", &result.ticketId)) return kServiceReplyIncomplete;
  if (!FindBase64(reply, u"nac_secret", result.secret)) return kServiceReplyIncomplete;
  return 200;
}

DWORD ServiceClient::ReleaseSession(const char16_t* ticketId) {
  ServiceCall call;
  call.verb = "POST";
  call.target = "S_Release_Session.srf?ticket_uuid=" + StrictValue(ticketId ? ticketId : u"");
  call.sendCookie = false;
  return Call(call).status;
}
