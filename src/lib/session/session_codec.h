#pragma once
// The bounded command codec of session records: a writing and a reading cursor over a
// caller's buffer, the logger every writer and reader reports to, and the error handler
// that a cursor calls when it finds too little room.
//
// Session commands are records that begin with a one-byte code; integers travel lowest
// byte first. A cursor never touches a byte outside [start, start + capacity). A strict
// put or read that finds too little room formats its message, hands it to the error
// handler and marks the cursor failed; every later strict operation on a failed cursor
// does nothing, so a command that saw a failure ends with length 0 (the sticky flag is how
// an abandoned operation unwinds: nothing here throws). Soft reads (`Try...`) report
// nothing: when the room is short they answer false and leave the cursor where it was.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where the codec's refusals go. Every entry forwards to `LogV`, so an implementation
// overrides that one; the application's trace sink writes the line into the trace log.
class CodecLog {
 public:
  virtual ~CodecLog() = default;
  virtual void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same with a leading value (a level or a tag of the caller's choice), which the
  // base entry drops.
  virtual void LogAt(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  virtual void LogV(const char* format, va_list args) __attribute__((format(printf, 2, 0))) = 0;
};

// The process-wide logger that drops everything; what a caller that passes none gets.
CodecLog& NullCodecLog();

// Called with the text of a cursor's room error. Without a function the text goes to the
// caller's CodecLog.
struct CodecErrorHandler {
  void (*function)(void* context, const char* message) = nullptr;
  void* context = nullptr;
};

// What every writer returns: the bytes written (0: the command was not written), the
// destination and its capacity.
struct CmdWriteResult {
  std::uint16_t length = 0;
  std::uint8_t* dest = nullptr;
  std::uint16_t capacity = 0;
};

// The writing cursor. The capacity is a 16-bit count, and so is the room left.
class BinaryWriter {
 public:
  BinaryWriter(std::uint8_t* start, std::uint16_t capacity, CodecLog* log = nullptr,
               CodecErrorHandler handler = {});

  std::uint16_t Position() const { return position_; }
  std::uint16_t Room() const { return static_cast<std::uint16_t>(capacity_ - position_); }
  bool Failed() const { return failed_; }
  std::uint8_t* Current() const { return start_ + position_; }
  CodecLog& Logger() const { return *log_; }

  bool Put8(std::uint8_t value);
  bool Put16(std::uint16_t value);
  bool Put32(std::uint32_t value);
  bool Put64(std::uint64_t value);
  bool PutBytes(const void* bytes, std::size_t count);
  bool PutZeros(std::size_t count);
  bool Put16Bytes(const std::uint8_t (&bytes)[16]) { return PutBytes(bytes, 16); }
  // Moves past bytes that someone else wrote at Current().
  bool Advance(std::size_t count);

  // A 16-bit field written now and filled in later through PatchLength.
  struct Placeholder {
    std::uint16_t at = 0;
    bool valid = false;
  };
  Placeholder PutLengthPlaceholder();
  void PatchLength(Placeholder placeholder, std::uint16_t value);

 private:
  bool Reserve(std::size_t count);

  std::uint8_t* start_;
  std::uint16_t capacity_;
  std::uint16_t position_ = 0;
  bool failed_ = false;
  CodecLog* log_;
  CodecErrorHandler handler_;
};

// The reading cursor over received bytes. Its end can be pulled in to read a block that
// must not run past its own length (and restored afterwards).
class BinaryReader {
 public:
  BinaryReader(const std::uint8_t* data, std::size_t length, CodecLog* log = nullptr,
               CodecErrorHandler handler = {});

  // Lengths above 65535 are read as 65535: nothing past that is ever looked at.
  std::uint16_t Length() const { return length_; }
  std::uint16_t Position() const { return position_; }
  std::uint16_t End() const { return end_; }
  std::uint16_t Left() const { return static_cast<std::uint16_t>(position_ < end_ ? end_ - position_ : 0); }
  bool Failed() const { return failed_; }
  const std::uint8_t* Data() const { return data_; }
  const std::uint8_t* Current() const { return data_ + position_; }
  CodecLog& Logger() const { return *log_; }
  // The byte at the cursor; only when Left() > 0.
  std::uint8_t Peek() const { return data_[position_]; }

  // Moves the end, never past the received length.
  void SetEnd(std::size_t end);
  void RestoreEnd() { end_ = length_; }
  // Back to an earlier position (a soft read of several fields that failed midway).
  void Rewind(std::uint16_t position) {
    if (position < position_) position_ = position;
  }

  // Strict reads: a short room calls the error handler and fails the cursor; the output
  // is then zero.
  bool Read8(std::uint8_t* value);
  bool Read16(std::uint16_t* value);
  bool Read32(std::uint32_t* value);
  bool ReadBytes(void* out, std::size_t count);
  bool Skip(std::size_t count);

  // Hands a parse error of the record to the error handler (formatted like the room errors)
  // and fails the cursor.
  void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Soft reads.
  bool TryRead8(std::uint8_t* value);
  bool TryRead16(std::uint16_t* value);
  bool TryRead32(std::uint32_t* value);
  bool TryRead64(std::uint64_t* value);
  bool TryReadBytes(void* out, std::size_t count);
  bool TryRead32Bytes(std::uint8_t* out) { return TryReadBytes(out, 32); }
  bool TryRead34Bytes(std::uint8_t* out) { return TryReadBytes(out, 34); }
  bool TrySkip(std::size_t count);
  bool TrySkip4() { return TrySkip(4); }
  // A 16-bit length n and n bytes, taken whole or not at all.
  bool TryReadText16(std::string* text);

 private:
  bool Check(std::size_t count);

  const std::uint8_t* data_;
  std::uint16_t length_;
  std::uint16_t end_;
  std::uint16_t position_ = 0;
  bool failed_ = false;
  CodecLog* log_;
  CodecErrorHandler handler_;
};

// A message for the user with its id and argument texts, as several Host records carry it.
// Wire form: 16-bit id, 16-bit count c, then c texts of TryReadText16's form; the first
// is the message text, the others are the arguments in order.
struct MessageWithArgs {
  std::uint16_t id = 0;
  std::string text;
  std::vector<std::string> args;

  void Clear() {
    id = 0;
    text.clear();
    args.clear();
  }
  bool operator==(const MessageWithArgs&) const = default;
};

// Soft: on a short read the block is cleared and false returned, with the cursor back
// where it was.
bool ReadMessageWithArgs(BinaryReader& reader, MessageWithArgs* message);

// The check before a reader that starts after the code byte: a non-empty record of at
// least `minimum` bytes (the code itself is compared by the dispatcher, not here). On
// success the reader stands after the code byte.
bool GenericUnwrap(BinaryReader& reader, std::uint8_t code, std::uint16_t minimum);

// Masking of login credentials with the Host's login mask: byte i of a stretch is XORed
// with mask[i mod maskLength]. The writers accept only kLoginMaskLength.
inline constexpr std::size_t kLoginMaskLength = 34;
void MaskInPlace(std::uint8_t* bytes, std::size_t count, const std::uint8_t* mask,
                 std::size_t maskLength);

// Fills a field that held a secret; the stores are not dropped by the optimiser.
void WipeSecret(void* field, std::size_t size);
