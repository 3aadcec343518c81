#pragma once
// Guest files of the JSON face (event-log backups, registry imports and exports): POSIX
// paths from the names the container gives, failures as Windows error numbers.

#include <cstdint>
#include <string>
#include <vector>

// Reads up to `most` bytes at `start` of an existing file; throws RmRequestFailed with
// "Error opening file %s for reading" or "Error reading file %s at position %i" (also
// when no byte could be read). `size` gets the file's size.
std::vector<std::uint8_t> RmReadGuestPackage(const std::u16string& name, std::int64_t start,
                                             std::size_t most, std::int64_t* size);
