#pragma once
// The display names of the key exchange's encryption choices, as sessions trace and report
// them. The status record itself is KxErrorStatus (status_record.h).

#include <cstdint>

#include "lib/session/status_record.h"

// 0 "Compatible" ... 7 "Very High"; "Unknown" for any other value.
const char* KxEncryptionTypeName(std::uint32_t type);
