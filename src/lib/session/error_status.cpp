#include "lib/session/error_status.h"

const char* KxEncryptionTypeName(std::uint32_t type) {
  static const char* const kNames[] = {"Compatible",     "Invalid",  "None",
                                       "Data integrity", "Keyboard", "Data integrity and Keyboard",
                                       "High",           "Very High"};
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "Unknown";
}
