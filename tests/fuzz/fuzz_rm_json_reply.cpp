// The JSON face's reader of the reply tokens a Host sends, on any bytes and for every
// operation key. What must hold whatever the bytes:
// - nothing is read past the data;
// - the status is 0, 3 or 4, and a failure's result holds Error with an integer code and a
//   string message;
// - the result text is valid UTF-8 and one JSON value (an object or null) with a line feed;
// - a Host's bytes alone ask for no request but the backup's delete (15002/2 with {});
// - without a request that named a Guest file, no file is written.
//
// Input: byte 0 bit 0 builds a well-formed token for the key byte 1 picks, its body made
// of fields cut from the rest (names from the face's own, type tags, texts as they are,
// as base64 or as list markup with entries); bit 2 takes the test Host's own reply for
// that key (its management role, first page of every list) and flips the bytes the rest
// names; otherwise the bytes are the reply as is.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>

#include "fuzz_check.h"
#include "lib/rm/json/rm_operation.h"
#include "rm_management.h"

namespace {

const std::int32_t kKeys[] = {
    150000005, 150010000, 150010201, 150010202, 150020000, 150020001, 150020002, 150020301,
    150020303, 150020304, 150020305, 150020306, 150020308, 150020309, 150020310, 150030000,
    150030401, 150030402, 150030403, 150030404, 150030405, 150030406, 150040000, 150040501,
    150040502, 150040503, 150040504, 150040505, 150040506, 150040507, 150040508, 150040509,
    150050000, 150050003, 150050004, 150050601, 150050602, 150050603, 150050604, 150050605,
    150050606, 150060000, 150060003, 150060701, 150060702, 150060703, 150060704, 150060705,
    150060706, 150060707, 150060708, 150070000, 150071001, 150080000, 150080801, 150080802,
    150080803, 150080804, 150080805, 150090000, 150090901, 150090902, 150090903, 150090904,
    150100000, 150101101, 150101102, 150101103, 150101110, 150101111, 150101113, 150159999};

const char* const kNames[] = {
    "RetValue", "ErrorStr", "Supported", "HostVer", "DiskDrives", "DiskDrive", "DriveName",
    "Categories", "Events", "Retention", "FileNameFrom", "Description", "Data", "Indicies",
    "FilePackageStartAt", "FilePackageUpTo", "FileSize", "FilePackage", "Applications",
    "Processes", "Threads", "Items", "Name", "Key", "_thispos", "_filename",
    "FilePackageStartAtLo", "FilePackageUpToLo", "FileSizeLo", "Services", "Service",
    "FileExist", "Shares", "Sessions", "Files", "ScrBuf", "ScrWidth", "ChildRunning",
    "ChildExitCode", "Users", "Groups", "User", "Group", "UserName"};

const char* const kEntries[] = {"Drive", "Category", "CategoryItem", "E", "Application", "Process",
                                "Thread", "RegVal", "RegKey", "Service", "Dependent", "Share",
                                "Users", "User", "Group", "Session", "File", "GroupMember", "17"};

const char* const kAttributes[] = {"StartAt", "UpTo", "Total", "Name", "Type", "Value", "Data",
                                   "SerialNo", "CPUUsage", "HomeDrive", "HasCh", "DriveName"};

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

std::string Base64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  for (char16_t c : RmBytesToBase64(data, size)) out += static_cast<char>(c);
  return out;
}

// A list element with entries and attributes made from the bytes.
std::string ListMarkup(const std::uint8_t* data, std::size_t size) {
  std::string out = "<";
  std::size_t at = 0;
  auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  for (int a = next() % 4; a > 0; --a)
    out += std::string(" ") + kAttributes[next() % std::size(kAttributes)] + "=\"" + std::to_string(static_cast<int>(next()) - 64) + "\"";
  out += ">";
  while (at < size) {
    const char* entry = kEntries[next() % std::size(kEntries)];
    out += std::string("<") + entry;
    for (int a = next() % 4; a > 0; --a) {
      const char* name = kAttributes[next() % std::size(kAttributes)];
      const std::size_t length = std::min<std::size_t>(next() % 12, size - std::min(at, size));
      out += std::string(" ") + name + "=\"" + Base64(data + at, length) + "\"";
      at += length;
    }
    out += (next() & 1) ? "/>" : "><Dependent Name=\"x\"/><Users/></" + std::string(entry) + ">";
  }
  return out + "</>";
}

std::string BuildToken(const std::uint8_t* data, std::size_t size, std::int32_t key) {
  std::string body;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const char* name = kNames[data[at] % std::size(kNames)];
    const int type = 1 + data[at + 1] % 5;
    const int form = (data[at + 1] >> 3) % 4;
    at += 2;
    const std::size_t length = std::min<std::size_t>(size - at, 1 + (data[at - 1] >> 5) * 9);
    const std::uint8_t* piece = data + at;
    at += length;
    std::string text;
    if (form == 0) text = std::to_string(static_cast<std::int8_t>(length ? piece[0] : 0));
    else if (form == 1) text = Base64(piece, length);
    else if (form == 2) text = ListMarkup(piece, length);
    else text.assign(reinterpret_cast<const char*>(piece), length);
    body += std::string("<") + name + " Type=\"" + std::to_string(type) + "\">" + Escape(text) + "</" + name + ">";
  }
  return "<Token><TokenHeader><Operation>" + std::to_string(key % 10000) + "</Operation><SnapinID>" +
         std::to_string(key / 10000) + "</SnapinID><Status>1</Status><ErrorCode>0</ErrorCode>"
         "<ResponseRequired>0</ResponseRequired></TokenHeader><TokenBody>" + body + "</TokenBody></Token>";
}

// The test Host's reply to a request of `key` without parameters.
std::string HostReply(std::int32_t key) {
  static testhost::RmManagementHost host(64);
  testhost::RmHostRequest request;
  request.snapin = key / 10000;
  request.operation = key % 10000;
  return "<Token><TokenHeader><Operation>" + std::to_string(request.operation) + "</Operation><SnapinID>" +
         std::to_string(request.snapin) + "</SnapinID><Status>1</Status><ErrorCode>0</ErrorCode>"
         "<ResponseRequired>0</ResponseRequired></TokenHeader><TokenBody>" + host.Body(request) +
         "</TokenBody></Token>";
}

bool ValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t more = 0;
    if (c < 0x80) more = 0;
    else if ((c >> 5) == 6) more = 1;
    else if ((c >> 4) == 14) more = 2;
    else if ((c >> 3) == 30) more = 3;
    else return false;
    if (s.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += more + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<char> input;
  RmRequestRecord record;
  const bool structured = (data[0] & 1) != 0 && size > 2;
  if ((data[0] & 4) != 0 && size > 2) {
    record.key = kKeys[data[1] % std::size(kKeys)];
    std::string token = HostReply(record.key);
    for (std::size_t at = 2; at + 1 < size; at += 2) token[(data[at] * 251u + at) % token.size()] ^= static_cast<char>(data[at + 1]);
    input.assign(token.begin(), token.end());
  } else if (structured) {
    record.key = kKeys[data[1] % std::size(kKeys)];
    const std::string token = BuildToken(data + 2, size - 2, record.key);
    input.assign(token.begin(), token.end());
  } else {
    input.assign(data + 1, data + size);
  }
  RmOperationImpl context(nullptr);
  // An exact-size copy: a read past it is a finding. The record, when given, names no file.
  context.ReadResponseToken(std::string_view(input.data(), input.size()),
                            (data[0] & 2) != 0 ? &record : nullptr);
  const std::int32_t status = context.Status();
  FUZZ_CHECK(status == 0 || status == 3 || status == 4);
  std::string text;
  for (char16_t c : context.ResultText()) FUZZ_CHECK(c != 0);
  text = RmWideToUtf8(context.ResultText());
  FUZZ_CHECK(ValidUtf8(text));
  FUZZ_CHECK(!text.empty() && text.back() == '\n');
  Json::Value value;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["strictRoot"] = false;  // null is a result too
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  FUZZ_CHECK(reader->parse(text.data(), text.data() + text.size(), &value, &errors));
  FUZZ_CHECK(value.isNull() || value.isObject());
  if (status != 0) {
    FUZZ_CHECK(value["Error"]["code"].isInt());
    FUZZ_CHECK(value["Error"]["message"].isString());
  }
  std::int32_t snapin = 0, op = 0;
  std::u16string parameters;
  if (context.TakeFollowUpRequest(&snapin, &op, &parameters)) {
    FUZZ_CHECK(snapin == 15002 && op == 2 && parameters == u"{}");
  }
  return 0;
}
