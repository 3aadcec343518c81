#pragma once
// Reads a remote-management list to its end by its next-page rule, for the tests that run
// lists against the test Host's management role.
//
//   'A', 'C', 'D': the next page starts at UpTo, the list ends when UpTo reaches Total;
//   'B': UpTo is the last index given, the next page starts at UpTo + 1, the list ends with
//        an empty page.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <json/value.h>

namespace pgr::test {

// `run` sends the parameter text and gives the result; `members` follow StartAt in it. The
// entries of `array`, as their `key` member (or themselves, when `key` is null), each as
// text; `pages` gets the number of pages read.
inline std::vector<std::string> RmReadWholeList(const std::function<Json::Value(const std::string&)>& run,
                                                const std::string& members, char rule, const char* array,
                                                const char* key, int* pages = nullptr) {
  std::vector<std::string> keys;
  long long startAt = -1;
  int read = 0;
  for (; read < 100000; ++read) {
    const Json::Value page = run("{\"StartAt\":" + std::to_string(startAt) + members + "}");
    const Json::Value& entries = page[array];
    if (!entries.isArray()) break;
    for (const Json::Value& entry : entries) {
      const Json::Value& k = key != nullptr ? entry[key] : entry;
      keys.push_back(k.isString() ? k.asString() : std::to_string(k.asUInt64()));
    }
    const long long upTo = page["UpTo"].asInt64(), total = page["Total"].asInt64();
    if (rule == 'B') {
      if (entries.empty()) {
        ++read;
        break;
      }
      startAt = upTo + 1;
    } else {
      if (upTo >= total || upTo <= startAt) {
        ++read;
        break;
      }
      startAt = upTo;
    }
  }
  if (pages != nullptr) *pages = read;
  return keys;
}

// The lists of the test Host's management role with their paging rules and the number of
// entries its fixtures hold.
struct RmManagedList {
  int snapin;
  int operation;
  const char* members;  // parameter members after StartAt
  char rule;
  const char* array;
  const char* key;  // null: the entries themselves
  std::size_t count;
};
inline const std::vector<RmManagedList>& RmManagedLists() {
  static const std::vector<RmManagedList> lists = {
      {15001, 201, "", 'A', "Drives", "DriveName", 6},
      {15003, 401, "", 'B', "Applications", "HWND", 40},
      {15003, 402, "", 'B', "Processes", "ProcessID", 500},
      {15003, 403, "", 'B', "Threads", "ThreadID", 2000},
      {15005, 601, "", 'C', "Services", "ServiceName", 250},
      {15006, 701, "", 'C', "Shares", "Name", 25},
      {15006, 702, "", 'C', "Sessions", "UserName", 12},
      {15006, 703, "", 'C', "Files", "FileID", 60},
      {15010, 1101, "", 'B', "Users", "Name", 10000},
      {15010, 1102, "", 'B', "Groups", "Name", 200},
      {15004, 501, ",\"Key\":2147483650,\"Subkey\":\"SOFTWARE\\\\PgrTest\\\\Wide\"", 'B', "Values", "Name", 10000},
      {15002, 309, ",\"EventType\":1,\"FileName\":\"\"", 'D', "Indexes", nullptr, 100000},
  };
  return lists;
}

}  // namespace pgr::test
