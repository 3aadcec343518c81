/*
 * Checks the whole range before copying, so a refusal leaves the destination untouched.
 */
#include "lib/session/binary_writer_copy.h"

#include <cstring>

#include "lib/session/session_codec.h"

ByteWriteResult BinaryWriterCopy(std::uint8_t* dest, std::uint16_t room, const std::uint8_t* bytes,
                                 std::uint16_t length, CodecLog* log) {
  // Null pointers pass only with length 0, which succeeds without a memcpy.
  if (length > room || (length && (!dest || !bytes))) {
    (log ? *log : NullCodecLog()).Log("BinaryWriterCopy: no room to write %u bytes into %u buffer", length, room);
    return {};
  }
  if (length) std::memcpy(dest, bytes, length);
  return {length, true};
}
