#include "lib/session/session_codec.h"

#include <cstdio>
#include <cstring>

#include "lib/base/kx_wire_le.h"

void CodecLog::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(format, args);
  va_end(args);
}

void CodecLog::LogAt(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(format, args);
  va_end(args);
}

namespace {

class NullLog final : public CodecLog {
 public:
  void Log(const char*, ...) override {}
  void LogAt(int, const char*, ...) override {}
  void LogV(const char*, va_list) override {}
};

CodecLog* OrNull(CodecLog* log) { return log ? log : &NullCodecLog(); }

// A cursor's error: formatted into a line of at most 255 characters and handed to the
// handler, or written to the logger when there is none.
void Report(CodecErrorHandler handler, CodecLog& log, const char* message) {
  if (handler.function) {
    handler.function(handler.context, message);
  } else {
    log.Log("%s", message);
  }
}

void ReportRoom(CodecErrorHandler handler, CodecLog& log, const char* format, unsigned position,
                unsigned left, unsigned requested) {
  char message[256];
  std::snprintf(message, sizeof message, format, position, left, requested);
  Report(handler, log, message);
}

}  // namespace

CodecLog& NullCodecLog() {
  static NullLog log;
  return log;
}

// ---- writer ----

BinaryWriter::BinaryWriter(std::uint8_t* start, std::uint16_t capacity, CodecLog* log,
                           CodecErrorHandler handler)
    : start_(start), capacity_(start ? capacity : 0), log_(OrNull(log)), handler_(handler) {}

bool BinaryWriter::Reserve(std::size_t count) {
  if (failed_) return false;
  if (count > Room()) {
    ReportRoom(handler_, *log_, "At pos %u there is less bytes left %u then requested %u", position_, Room(),
               static_cast<unsigned>(count));
    failed_ = true;
    return false;
  }
  return true;
}

bool BinaryWriter::Put8(std::uint8_t value) {
  if (!Reserve(1)) return false;
  start_[position_++] = value;
  return true;
}

bool BinaryWriter::Put16(std::uint16_t value) {
  if (!Reserve(2)) return false;
  KxStoreLe16(start_ + position_, value);
  position_ = static_cast<std::uint16_t>(position_ + 2);
  return true;
}

bool BinaryWriter::Put32(std::uint32_t value) {
  if (!Reserve(4)) return false;
  KxStoreLe32(start_ + position_, value);
  position_ = static_cast<std::uint16_t>(position_ + 4);
  return true;
}

bool BinaryWriter::Put64(std::uint64_t value) {
  if (!Reserve(8)) return false;
  KxStoreLe64(start_ + position_, value);
  position_ = static_cast<std::uint16_t>(position_ + 8);
  return true;
}

bool BinaryWriter::PutBytes(const void* bytes, std::size_t count) {
  if (!Reserve(count)) return false;
  if (count) std::memcpy(start_ + position_, bytes, count);
  position_ = static_cast<std::uint16_t>(position_ + count);
  return true;
}

bool BinaryWriter::PutZeros(std::size_t count) {
  if (!Reserve(count)) return false;
  if (count) std::memset(start_ + position_, 0, count);
  position_ = static_cast<std::uint16_t>(position_ + count);
  return true;
}

bool BinaryWriter::Advance(std::size_t count) {
  if (!Reserve(count)) return false;
  position_ = static_cast<std::uint16_t>(position_ + count);
  return true;
}

BinaryWriter::Placeholder BinaryWriter::PutLengthPlaceholder() {
  Placeholder placeholder;
  placeholder.at = position_;
  placeholder.valid = Put16(0);
  return placeholder;
}

void BinaryWriter::PatchLength(Placeholder placeholder, std::uint16_t value) {
  if (placeholder.valid) KxStoreLe16(start_ + placeholder.at, value);
}

// ---- reader ----

BinaryReader::BinaryReader(const std::uint8_t* data, std::size_t length, CodecLog* log,
                           CodecErrorHandler handler)
    : data_(data),
      length_(data ? static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length) : 0),
      end_(length_),
      log_(OrNull(log)),
      handler_(handler) {}

void BinaryReader::SetEnd(std::size_t end) { end_ = static_cast<std::uint16_t>(end < length_ ? end : length_); }

bool BinaryReader::Check(std::size_t count) {
  if (failed_) return false;
  if (count > Left()) {
    ReportRoom(handler_, *log_, "At pos %u there is less bytes left %u than requested %u", position_, Left(),
               static_cast<unsigned>(count));
    failed_ = true;
    return false;
  }
  return true;
}

void BinaryReader::ReportError(const char* format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  Report(handler_, *log_, message);
  failed_ = true;
}

bool BinaryReader::Read8(std::uint8_t* value) {
  *value = 0;
  if (!Check(1)) return false;
  *value = data_[position_++];
  return true;
}

bool BinaryReader::Read16(std::uint16_t* value) {
  *value = 0;
  if (!Check(2)) return false;
  *value = KxLoadLe16(data_ + position_);
  position_ = static_cast<std::uint16_t>(position_ + 2);
  return true;
}

bool BinaryReader::Read32(std::uint32_t* value) {
  *value = 0;
  if (!Check(4)) return false;
  *value = KxLoadLe32(data_ + position_);
  position_ = static_cast<std::uint16_t>(position_ + 4);
  return true;
}

bool BinaryReader::ReadBytes(void* out, std::size_t count) {
  if (!Check(count)) {
    if (count) std::memset(out, 0, count);
    return false;
  }
  if (count) std::memcpy(out, data_ + position_, count);
  position_ = static_cast<std::uint16_t>(position_ + count);
  return true;
}

bool BinaryReader::Skip(std::size_t count) {
  if (!Check(count)) return false;
  position_ = static_cast<std::uint16_t>(position_ + count);
  return true;
}

bool BinaryReader::TryRead8(std::uint8_t* value) {
  if (Left() < 1) return false;
  *value = data_[position_++];
  return true;
}

bool BinaryReader::TryRead16(std::uint16_t* value) {
  if (Left() < 2) return false;
  *value = KxLoadLe16(data_ + position_);
  position_ = static_cast<std::uint16_t>(position_ + 2);
  return true;
}

bool BinaryReader::TryRead32(std::uint32_t* value) {
  if (Left() < 4) return false;
  *value = KxLoadLe32(data_ + position_);
  position_ = static_cast<std::uint16_t>(position_ + 4);
  return true;
}

bool BinaryReader::TryRead64(std::uint64_t* value) {
  if (Left() < 8) return false;
  *value = KxLoadLe64(data_ + position_);
  position_ = static_cast<std::uint16_t>(position_ + 8);
  return true;
}

bool BinaryReader::TryReadBytes(void* out, std::size_t count) {
  if (Left() < count) return false;
  if (count) std::memcpy(out, data_ + position_, count);
  position_ = static_cast<std::uint16_t>(position_ + count);
  return true;
}

bool BinaryReader::TrySkip(std::size_t count) {
  if (Left() < count) return false;
  position_ = static_cast<std::uint16_t>(position_ + count);
  return true;
}

bool BinaryReader::TryReadText16(std::string* text) {
  if (Left() < 2) return false;
  const std::uint16_t n = KxLoadLe16(data_ + position_);
  if (Left() - 2u < n) return false;
  text->assign(reinterpret_cast<const char*>(data_ + position_ + 2), n);
  position_ = static_cast<std::uint16_t>(position_ + 2 + n);
  return true;
}

// ---- shared blocks and helpers ----

bool ReadMessageWithArgs(BinaryReader& reader, MessageWithArgs* message) {
  message->Clear();
  const std::uint16_t mark = reader.Position();
  std::uint16_t id = 0;
  std::uint16_t count = 0;
  bool ok = reader.TryRead16(&id) && reader.TryRead16(&count);
  message->id = id;
  for (std::uint16_t i = 0; ok && i < count; ++i) {
    std::string text;
    ok = reader.TryReadText16(&text);
    if (!ok) break;
    if (i == 0) {
      message->text = std::move(text);
    } else {
      message->args.push_back(std::move(text));
    }
  }
  if (!ok) {
    message->Clear();
    reader.Rewind(mark);
    return false;
  }
  return true;
}

bool GenericUnwrap(BinaryReader& reader, std::uint8_t code, std::uint16_t minimum) {
  const std::uint16_t length = reader.Length();
  if (length == 0) {
    reader.Logger().Log("GenericUnwrap: empty buffer for 0x%02x", code);
    return false;
  }
  std::uint8_t ignored = 0;
  if (!reader.Read8(&ignored)) return false;
  if (length < minimum) {
    reader.Logger().Log("GenericUnwrap: size for 0x%02x is too small %d, expected %d", code, length, minimum);
    return false;
  }
  return true;
}

void MaskInPlace(std::uint8_t* bytes, std::size_t count, const std::uint8_t* mask, std::size_t maskLength) {
  if (!mask || maskLength == 0) return;
  for (std::size_t i = 0; i < count; ++i) bytes[i] ^= mask[i % maskLength];
}

void WipeSecret(void* field, std::size_t size) {
  volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(field);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0x5A;
}
