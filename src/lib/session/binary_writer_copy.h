#pragma once
// The copy service of the screen decoder's binary writer, shared with the login writers:
// puts a byte range at a destination of a given room.

#include <cstdint>

class CodecLog;

// What a routine that puts bytes at a cursor answers: how many it put and whether it could.
struct ByteWriteResult {
  std::uint16_t length = 0;
  bool ok = false;
};

// Copies `length` bytes when they fit in `room`; otherwise logs
// "BinaryWriterCopy: no room to write %u bytes into %u buffer" and copies nothing.
ByteWriteResult BinaryWriterCopy(std::uint8_t* dest, std::uint16_t room, const std::uint8_t* bytes,
                                 std::uint16_t length, CodecLog* log);
