#pragma once
// Reads a remote-management list to its end by its next-page rule, for the tests that run
// lists against the test Host's management role.
//
//   'A', 'C', 'D': the next page starts at UpTo, the list ends when UpTo reaches Total;
//   'B': UpTo is the last index given, the next page starts at UpTo + 1, the list ends with
//        an empty page.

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

}  // namespace pgr::test
