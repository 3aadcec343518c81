#include "lib/qfm/qfm_record.h"

#include <array>
#include <iterator>
#include <cstring>

#include "lib/base/kx_wire_le.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_record_layouts.h"

// Most layouts are a plain run of fields, described once below and walked by one reader
// and one writer, so that a record's two directions cannot drift apart. The few records
// with rules of their own (the run requests, the browse answer's two forms, the icons) have
// their own coders.

namespace {

enum class Shape : std::uint8_t {
  kB,       // byte
  kH,       // 16-bit number
  kW,       // 32-bit number
  kQ,       // 64-bit number, low word first
  kT,       // date and time, 8 bytes
  kZ,       // zero-terminated text, buffer `size`
  kText,    // fixed field holding a text: terminated at its last byte by the receiver
  kBytes,   // fixed field of bytes
  kRest,    // rest of the record as text, buffer `size`
  kCount16, // 16-bit count of the entries of the tail
  kCount32, // 32-bit count of the entries of the tail
  kSkipW,   // a 32-bit word that is always 0 (the receiver does not keep what came)
  kSkipB,   // a reserved byte that the receiver skips (written 0)
};

struct Field {
  Shape shape;
  std::uint16_t offset;  // in the in-memory layout
  std::uint16_t size = 0;
};

struct Tail {
  const Field* fields = nullptr;
  std::uint8_t fieldCount = 0;
  std::uint16_t offset = 0;     // of the first entry in memory
  std::uint16_t memSize = 0;    // of one entry in memory
  std::uint16_t wireSize = 0;   // of one entry on the wire
  std::uint16_t capacity = 0;   // entries the in-memory layout holds
  std::uint16_t wireHeader = 0; // wire bytes before the first entry
};

struct Layout {
  const Field* fields;
  std::uint8_t fieldCount;
  std::uint16_t memSize;  // in-memory length of a decoded record (without its tail)
  std::uint16_t minimum;  // shortest payload accepted
  const Tail* tail = nullptr;
  bool emptyEnds = false;  // an empty payload is a valid record (end of a list)
  // Answer 19: the second name travels only when this many bytes of the stated length
  // remain after the first name.
  std::uint8_t secondNameRoom = 0;
};

#define QFM_F(type, shape, member) \
  Field { Shape::shape, static_cast<std::uint16_t>(offsetof(type, member)), 0 }
#define QFM_FS(type, shape, member) \
  Field { Shape::shape, static_cast<std::uint16_t>(offsetof(type, member)), \
          static_cast<std::uint16_t>(sizeof(type::member)) }
#define QFM_FN(type, shape, member, n) \
  Field { Shape::shape, static_cast<std::uint16_t>(offsetof(type, member)), n }
#define QFM_LAYOUT(fields, type, minimum) \
  Layout { fields, static_cast<std::uint8_t>(std::size(fields)), sizeof(type), minimum }

// ---- The field runs ----

constexpr Field kSessionStartFields[] = {
    QFM_F(QfmRecSessionStart, kH, version),        QFM_F(QfmRecSessionStart, kB, platform),
    QFM_F(QfmRecSessionStart, kB, role),           QFM_F(QfmRecSessionStart, kB, compression),
    QFM_F(QfmRecSessionStart, kB, flag),           QFM_F(QfmRecSessionStart, kW, capabilities),
    QFM_F(QfmRecSessionStart, kW, clock),          QFM_F(QfmRecSessionStart, kW, extendedRights),
    QFM_F(QfmRecSessionStart, kSkipW, reserved),   QFM_F(QfmRecSessionStart, kB, drive),
    QFM_F(QfmRecSessionStart, kW, three),          QFM_FS(QfmRecSessionStart, kBytes, spare),
};
constexpr Field kStatusFields[] = {
    QFM_F(QfmRecStatus, kW, code), QFM_F(QfmRecStatus, kW, extendedCode),
    QFM_F(QfmRecStatus, kW, command), QFM_F(QfmRecStatus, kW, jobId)};
constexpr Field kEpochFields[] = {QFM_F(QfmRecEpoch, kH, epoch)};
constexpr Field kWordFields[] = {QFM_F(QfmRecWord, kW, value)};
constexpr Field kTwoWordFields[] = {QFM_F(QfmRecTwoWords, kW, first),
                                    QFM_F(QfmRecTwoWords, kW, second)};
constexpr Field kEndFields[] = {QFM_F(QfmRecEnd, kW, jobId), QFM_F(QfmRecEnd, kW, code),
                                QFM_F(QfmRecEnd, kW, extendedCode)};
constexpr Field kReportFields[] = {
    QFM_F(QfmRecReport, kW, jobId), QFM_F(QfmRecReport, kW, action),
    QFM_F(QfmRecReport, kW, code), QFM_F(QfmRecReport, kW, extendedCode),
    QFM_FS(QfmRecReport, kZ, text)};
constexpr Field kCopyFields[] = {
    QFM_F(QfmRecCopy, kW, jobId), QFM_F(QfmRecCopy, kW, flags), QFM_F(QfmRecCopy, kW, word),
    QFM_F(QfmRecCopy, kT, time), QFM_FS(QfmRecCopy, kText, source),
    QFM_FS(QfmRecCopy, kText, destination)};
constexpr Field kReplyFields[] = {
    QFM_F(QfmRecReply, kW, first), QFM_F(QfmRecReply, kW, code),
    QFM_F(QfmRecReply, kW, extendedCode), QFM_F(QfmRecReply, kQ, value),
    QFM_F(QfmRecReply, kW, word), QFM_F(QfmRecReply, kB, flag)};
constexpr Field kBrowseRequestFields[] = {
    QFM_F(QfmRecPathRequest, kW, word1), QFM_F(QfmRecPathRequest, kW, word2),
    QFM_F(QfmRecPathRequest, kW, word3), QFM_FS(QfmRecPathRequest, kZ, path)};
constexpr Field kTwoWordsPathFields[] = {
    QFM_F(QfmRecTwoWordsPath, kW, word1), QFM_F(QfmRecTwoWordsPath, kW, word2),
    QFM_FS(QfmRecTwoWordsPath, kZ, text)};
constexpr Field kBrowseEntryFields[] = {
    QFM_F(QfmRecBrowseEntry, kW, words[0]),     QFM_F(QfmRecBrowseEntry, kW, words[1]),
    QFM_F(QfmRecBrowseEntry, kW, words[2]),     QFM_F(QfmRecBrowseEntry, kW, words[3]),
    QFM_F(QfmRecBrowseEntry, kT, written),      QFM_F(QfmRecBrowseEntry, kT, created),
    QFM_F(QfmRecBrowseEntry, kT, accessed),      QFM_F(QfmRecBrowseEntry, kB, attributes),
    QFM_F(QfmRecBrowseEntry, kQ, size),         QFM_F(QfmRecBrowseEntry, kQ, value),
    QFM_FS(QfmRecBrowseEntry, kText, folder),   QFM_FS(QfmRecBrowseEntry, kText, name),
    QFM_FS(QfmRecBrowseEntry, kText, shortName)};
constexpr Field kFileDescriptionFields[] = {
    QFM_F(QfmRecFileDescription, kW, word1),      QFM_F(QfmRecFileDescription, kW, word2),
    QFM_F(QfmRecFileDescription, kW, word3),      QFM_F(QfmRecFileDescription, kQ, size),
    QFM_F(QfmRecFileDescription, kW, word4),      QFM_F(QfmRecFileDescription, kB, flag),
    QFM_F(QfmRecFileDescription, kT, written),    QFM_F(QfmRecFileDescription, kT, created),
    QFM_F(QfmRecFileDescription, kT, accessed),    QFM_F(QfmRecFileDescription, kB, attributes),
    QFM_F(QfmRecFileDescription, kQ, value)};
// The reserved byte after the name has no place in memory; it is written as 0.
constexpr Field kFileHeaderFields[] = {
    QFM_F(QfmRecFileHeader, kW, flags),      QFM_F(QfmRecFileHeader, kQ, size),
    QFM_F(QfmRecFileHeader, kB, attributes), QFM_F(QfmRecFileHeader, kT, written),
    QFM_F(QfmRecFileHeader, kT, created),   QFM_F(QfmRecFileHeader, kT, accessed),
    QFM_FS(QfmRecFileHeader, kZ, name),      QFM_F(QfmRecFileHeader, kSkipB, flags)};
constexpr Field kSignatureEntry[] = {Field{Shape::kW, 0, 0}};
constexpr Tail kSignatureTail{kSignatureEntry, 1,
                              offsetof(QfmRecSignatures, signatures), 4, 4,
                              kQfmSignaturesMax, 8};
constexpr Field kSignatureFields[] = {QFM_F(QfmRecSignatures, kCount32, count),
                                      QFM_F(QfmRecSignatures, kW, word)};

constexpr Field kDriveEntry[] = {
    QFM_F(QfmDriveEntry, kH, drive), QFM_F(QfmDriveEntry, kH, type),
    QFM_F(QfmDriveEntry, kB, flag), QFM_FS(QfmDriveEntry, kText, text)};
constexpr Field kDriveListFields[] = {QFM_F(QfmDriveList, kH, word),
                                      QFM_F(QfmDriveList, kCount16, count)};
constexpr Tail kDriveListTail{kDriveEntry, 4, offsetof(QfmDriveList, entries),
                              sizeof(QfmDriveEntry), kQfmDriveEntryWireSize,
                              std::size(QfmDriveList{}.entries), 4};
constexpr Field kBrowseListFields[] = {
    QFM_F(QfmRecBrowseList, kW, words[0]), QFM_F(QfmRecBrowseList, kW, words[1]),
    QFM_F(QfmRecBrowseList, kW, words[2]), QFM_F(QfmRecBrowseList, kW, words[3]),
    QFM_F(QfmRecBrowseList, kH, drives.word), QFM_F(QfmRecBrowseList, kCount16, drives.count)};
constexpr Tail kBrowseListTail{kDriveEntry, 4, offsetof(QfmRecBrowseList, drives.entries),
                               sizeof(QfmDriveEntry), kQfmDriveEntryWireSize,
                               std::size(QfmDriveList{}.entries), 20};

constexpr Field kDriveInfoEntry[] = {
    QFM_F(QfmDriveInfoEntry, kH, drive),          QFM_F(QfmDriveInfoEntry, kH, type),
    QFM_F(QfmDriveInfoEntry, kQ, totalBytes),     QFM_F(QfmDriveInfoEntry, kQ, usedBytes),
    QFM_F(QfmDriveInfoEntry, kQ, freeBytes),      QFM_FS(QfmDriveInfoEntry, kText, fileSystem),
    QFM_FS(QfmDriveInfoEntry, kText, volume),     QFM_FS(QfmDriveInfoEntry, kText, text)};
constexpr Field kDriveInfoFields[] = {QFM_F(QfmAnsDriveInfo, kH, word),
                                      QFM_F(QfmAnsDriveInfo, kCount16, count)};
constexpr Tail kDriveInfoTail{kDriveInfoEntry, 8, offsetof(QfmAnsDriveInfo, entries),
                              sizeof(QfmDriveInfoEntry), kQfmDriveInfoWireSize,
                              kQfmDriveInfoMax, 4};

constexpr Field kDrivesAndFoldersFields[] = {
    QFM_FS(QfmAnsDrivesAndFolders, kText, folders[0]),
    QFM_FS(QfmAnsDrivesAndFolders, kText, folders[1]),
    QFM_FS(QfmAnsDrivesAndFolders, kText, folders[2]),
    QFM_FS(QfmAnsDrivesAndFolders, kText, folders[3]),
    QFM_FS(QfmAnsDrivesAndFolders, kText, folders[4]),
    QFM_FS(QfmAnsDrivesAndFolders, kText, folders[5]),
    QFM_FS(QfmAnsDrivesAndFolders, kText, folders[6]),
    QFM_FS(QfmAnsDrivesAndFolders, kText, folders[7]),
    QFM_FS(QfmAnsDrivesAndFolders, kText, folders[8]),
    QFM_FS(QfmAnsDrivesAndFolders, kText, folders[9]),
    QFM_F(QfmAnsDrivesAndFolders, kH, word),
    QFM_F(QfmAnsDrivesAndFolders, kCount16, count)};
constexpr Tail kDrivesAndFoldersTail{kDriveEntry, 4, offsetof(QfmAnsDrivesAndFolders, entries),
                                     sizeof(QfmDriveEntry), kQfmDriveEntryWireSize,
                                     kQfmDriveInfoMax,
                                     kQfmKnownFolderCount * kQfmFolderSize + 4};

// Requests 17 to 28.
constexpr Field kReqFolderPathFields[] = {QFM_FN(QfmReqPath, kRest, path, kQfmFolderSize)};
constexpr Field kReqIconPathFields[] = {QFM_FS(QfmReqPath, kRest, path)};
constexpr Field kReqFileInfoFields[] = {QFM_F(QfmReqFileInfo, kB, flag),
                                        QFM_FS(QfmReqFileInfo, kZ, path)};
constexpr Field kReqNewFolderFields[] = {QFM_FS(QfmReqNewFolder, kZ, path)};
constexpr Field kReqDeleteFields[] = {QFM_F(QfmReqDelete, kW, request),
                                      QFM_FS(QfmReqDelete, kZ, path)};
constexpr Field kReqRenameFields[] = {QFM_FS(QfmReqRename, kText, oldPath),
                                      QFM_FS(QfmReqRename, kText, newPath)};
constexpr Field kReqFolderSizeFields[] = {QFM_F(QfmReqFolderSize, kB, flag),
                                          QFM_FS(QfmReqFolderSize, kZ, path)};

// Answers 17 to 28.
constexpr Field kAnsFolderEntryFields[] = {
    QFM_F(QfmAnsFolderEntry, kT, written), QFM_F(QfmAnsFolderEntry, kB, attributes),
    QFM_FS(QfmAnsFolderEntry, kRest, names)};
constexpr Field kAnsFileEntryFields[] = {
    QFM_F(QfmAnsFileEntry, kT, written), QFM_F(QfmAnsFileEntry, kB, attributes),
    QFM_F(QfmAnsFileEntry, kQ, size), QFM_FS(QfmAnsFileEntry, kRest, names)};
constexpr Field kAnsFileInfoFields[] = {
    QFM_FS(QfmAnsFileInfo, kText, folder),    QFM_FS(QfmAnsFileInfo, kText, name),
    QFM_FS(QfmAnsFileInfo, kText, shortName), QFM_F(QfmAnsFileInfo, kQ, size),
    QFM_F(QfmAnsFileInfo, kQ, value),         QFM_F(QfmAnsFileInfo, kB, attributes),
    QFM_F(QfmAnsFileInfo, kT, written),       QFM_F(QfmAnsFileInfo, kT, created),
    QFM_F(QfmAnsFileInfo, kT, accessed)};
constexpr Field kAnsDeleteFields[] = {
    QFM_F(QfmAnsDelete, kW, kind), QFM_F(QfmAnsDelete, kW, code),
    QFM_F(QfmAnsDelete, kW, extendedCode), QFM_FS(QfmAnsDelete, kZ, path)};
constexpr Field kAnsFolderSizeFields[] = {QFM_F(QfmAnsFolderSize, kB, state),
                                          QFM_F(QfmAnsFolderSize, kW, files),
                                          QFM_F(QfmAnsFolderSize, kQ, bytes)};
constexpr Field kAnsDeleteQuestionFields[] = {
    QFM_F(QfmAnsDeleteQuestion, kW, kind),       QFM_F(QfmAnsDeleteQuestion, kW, code),
    QFM_F(QfmAnsDeleteQuestion, kW, extendedCode), QFM_F(QfmAnsDeleteQuestion, kT, written),
    QFM_F(QfmAnsDeleteQuestion, kT, created),   QFM_F(QfmAnsDeleteQuestion, kT, accessed),
    QFM_F(QfmAnsDeleteQuestion, kB, attributes), QFM_F(QfmAnsDeleteQuestion, kQ, size),
    QFM_FS(QfmAnsDeleteQuestion, kZ, path)};

constexpr Layout WithTail(Layout layout, const Tail* tail) {
  layout.tail = tail;
  return layout;
}

// ---- Wire cursors ----

// Reads fields of one record's payload. A read past the end marks the cursor bad and gives
// zeros, so a layout whose minimum is wrong cannot read outside the record.
struct WireReader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  bool bad = false;

  std::size_t Left() const { return static_cast<std::size_t>(end - p); }
  const std::uint8_t* Take(std::size_t n) {
    if (Left() < n) {
      bad = true;
      p = end;
      return nullptr;
    }
    const std::uint8_t* at = p;
    p += n;
    return at;
  }
};

// Writes fields into a record's wire payload (at most kQfmRecordPayloadMax bytes).
struct WireWriter {
  std::uint8_t* p;
  std::uint8_t* end;
  bool bad = false;

  std::uint8_t* Room(std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n) {
      bad = true;
      return nullptr;
    }
    std::uint8_t* at = p;
    p += n;
    return at;
  }
  void Put(const void* bytes, std::size_t n) {
    if (std::uint8_t* at = Room(n)) std::memcpy(at, bytes, n);
  }
  void Zeros(std::size_t n) {
    if (std::uint8_t* at = Room(n)) std::memset(at, 0, n);
  }
};

template <typename T>
T LoadMem(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}
template <typename T>
void StoreMem(std::uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof(T));
}

std::size_t TextLength(const std::uint8_t* text, std::size_t limit) {
  const void* zero = std::memchr(text, 0, limit);
  return zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - text) : limit;
}

void ReadDateTime(const std::uint8_t* in, std::uint8_t* mem) {
  QfmDateTime t;
  t.day = in[0];
  t.month = in[1];
  t.year = KxLoadLe16(in + 2);
  t.minute = in[4];
  t.hour = in[5];
  t.hundredths = in[6];
  t.second = in[7];
  StoreMem(mem, t);
}
void WriteDateTime(std::uint8_t* out, const std::uint8_t* mem) {
  const auto t = LoadMem<QfmDateTime>(mem);
  out[0] = t.day;
  out[1] = t.month;
  KxStoreLe16(out + 2, t.year);
  out[4] = t.minute;
  out[5] = t.hour;
  out[6] = t.hundredths;
  out[7] = t.second;
}

// A text of a Z(size) field: at most size-1 characters are kept, the rest up to the zero
// is skipped; a text without its zero ends with the record.
void ReadZ(WireReader& in, std::uint8_t* mem, std::size_t size) {
  const std::size_t length = TextLength(in.p, in.Left());
  const std::size_t kept = length < size - 1 ? length : size - 1;
  std::memcpy(mem, in.p, kept);
  std::memset(mem + kept, 0, size - kept);
  in.p += length < in.Left() ? length + 1 : length;
}

// The rest of the record as text: at most size-1 bytes, the buffer's remainder zeros.
void ReadRest(WireReader& in, std::uint8_t* mem, std::size_t size) {
  const std::size_t kept = in.Left() < size - 1 ? in.Left() : size - 1;
  std::memcpy(mem, in.p, kept);
  std::memset(mem + kept, 0, size - kept);
  in.p = in.end;
}

// Writes the rest-of-record text: the bytes of the buffer within the record's stated length
// (at most `size`), without trailing zeros, and one zero after them. `secondNameRoom`
// (answer 19) drops what follows the first name unless that much of the stated length is
// left after it.
void WriteRest(WireWriter& out, const std::uint8_t* mem, std::size_t size, std::size_t stated,
               std::size_t secondNameRoom) {
  std::size_t bytes = stated < size ? stated : size;
  if (secondNameRoom != 0) {
    const std::size_t first = TextLength(mem, bytes);
    if (first < bytes && stated - (first + 1) < secondNameRoom) bytes = first;
  }
  if (bytes > size - 1) bytes = size - 1;
  while (bytes > 0 && mem[bytes - 1] == 0) --bytes;
  out.Put(mem, bytes);
  out.Zeros(1);
}

// Returns false when a field did not fit the record.
bool ReadFields(WireReader& in, std::uint8_t* mem, const Field* fields, std::size_t count,
                std::uint32_t* tailCount) {
  for (std::size_t i = 0; i < count; ++i) {
    const Field& f = fields[i];
    std::uint8_t* at = mem + f.offset;
    const std::uint8_t* src = nullptr;
    switch (f.shape) {
      case Shape::kB:
        if ((src = in.Take(1))) *at = *src;
        break;
      case Shape::kH:
        if ((src = in.Take(2))) StoreMem(at, KxLoadLe16(src));
        break;
      case Shape::kCount16:
        if ((src = in.Take(2))) {
          StoreMem(at, KxLoadLe16(src));
          *tailCount = KxLoadLe16(src);
        }
        break;
      case Shape::kW:
        if ((src = in.Take(4))) StoreMem(at, KxLoadLe32(src));
        break;
      case Shape::kCount32:
        if ((src = in.Take(4))) {
          StoreMem(at, KxLoadLe32(src));
          *tailCount = KxLoadLe32(src);
        }
        break;
      case Shape::kSkipW:
        if ((src = in.Take(4))) StoreMem<std::uint32_t>(at, 0);
        break;
      case Shape::kQ:
        if ((src = in.Take(8))) StoreMem(at, QfmPair{KxLoadLe32(src), KxLoadLe32(src + 4)});
        break;
      case Shape::kT:
        if ((src = in.Take(8))) ReadDateTime(src, at);
        break;
      case Shape::kZ:
        ReadZ(in, at, f.size);
        break;
      case Shape::kRest:
        ReadRest(in, at, f.size);
        break;
      case Shape::kText:
      case Shape::kBytes:
        if ((src = in.Take(f.size))) {
          std::memcpy(at, src, f.size);
          if (f.shape == Shape::kText) at[f.size - 1] = 0;
        }
        break;
      case Shape::kSkipB:
        if (in.Left() > 0) ++in.p;
        break;
    }
    if (in.bad) return false;
  }
  return true;
}

void WriteFields(WireWriter& out, const std::uint8_t* mem, const Field* fields,
                 std::size_t count, std::uint32_t tailCount, std::size_t stated,
                 std::size_t secondNameRoom) {
  for (std::size_t i = 0; i < count; ++i) {
    const Field& f = fields[i];
    const std::uint8_t* at = mem + f.offset;
    std::uint8_t* dst = nullptr;
    switch (f.shape) {
      case Shape::kB:
        if ((dst = out.Room(1))) *dst = *at;
        break;
      case Shape::kH:
        if ((dst = out.Room(2))) KxStoreLe16(dst, LoadMem<std::uint16_t>(at));
        break;
      case Shape::kCount16:
        if ((dst = out.Room(2))) KxStoreLe16(dst, static_cast<std::uint16_t>(tailCount));
        break;
      case Shape::kW:
        if ((dst = out.Room(4))) KxStoreLe32(dst, LoadMem<std::uint32_t>(at));
        break;
      case Shape::kSkipW:
        if ((dst = out.Room(4))) KxStoreLe32(dst, 0);
        break;
      case Shape::kCount32:
        if ((dst = out.Room(4))) KxStoreLe32(dst, tailCount);
        break;
      case Shape::kQ:
        if ((dst = out.Room(8))) {
          const auto pair = LoadMem<QfmPair>(at);
          KxStoreLe32(dst, pair.low);
          KxStoreLe32(dst + 4, pair.high);
        }
        break;
      case Shape::kT:
        if ((dst = out.Room(8))) WriteDateTime(dst, at);
        break;
      case Shape::kZ:
        out.Put(at, TextLength(at, f.size - 1));
        out.Zeros(1);
        break;
      case Shape::kRest:
        WriteRest(out, at, f.size, stated > f.offset ? stated - f.offset : 0, secondNameRoom);
        break;
      case Shape::kText:
      case Shape::kBytes:
        out.Put(at, f.size);
        break;
      case Shape::kSkipB:
        out.Zeros(1);
        break;
    }
  }
}

// ---- Coders ----

using Decoder = bool (*)(const Layout* layout, QfmWireRecord& out, WireReader& in);
using Encoder = void (*)(const Layout* layout, const QfmWireRecord& in, WireWriter& out);

struct Coder {
  Decoder decode = nullptr;
  Encoder encode = nullptr;
  Layout layout{};
};

bool DecodeFields(const Layout* layout, QfmWireRecord& out, WireReader& in) {
  if (layout->emptyEnds && in.Left() == 0) {
    out.length = 0;
    return true;
  }
  if (in.Left() < layout->minimum) return false;
  std::uint32_t count = 0;
  if (!ReadFields(in, out.payload, layout->fields, layout->fieldCount, &count)) return false;
  std::size_t length = layout->memSize;
  if (const Tail* tail = layout->tail) {
    // Counts the payload cannot carry are refused before an entry is copied.
    const std::size_t carried = in.Left() / tail->wireSize;
    if (count > tail->capacity || count > carried) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t* entry = out.payload + tail->offset + i * tail->memSize;
      std::uint32_t unused = 0;
      if (!ReadFields(in, entry, tail->fields, tail->fieldCount, &unused)) return false;
    }
    length = tail->offset + count * tail->memSize;
  }
  out.length = static_cast<std::uint16_t>(length);
  return true;
}

void EncodeFields(const Layout* layout, const QfmWireRecord& in, WireWriter& out) {
  if (layout->emptyEnds && in.length == 0) return;
  std::uint32_t count = 0;
  const Tail* tail = layout->tail;
  if (tail != nullptr) {
    for (std::size_t i = 0; i < layout->fieldCount; ++i) {
      const Field& f = layout->fields[i];
      if (f.shape == Shape::kCount16) count = LoadMem<std::uint16_t>(in.payload + f.offset);
      if (f.shape == Shape::kCount32) count = LoadMem<std::uint32_t>(in.payload + f.offset);
    }
    if (count > tail->capacity) count = tail->capacity;
  }
  WriteFields(out, in.payload, layout->fields, layout->fieldCount, count, in.length,
              layout->secondNameRoom);
  for (std::uint32_t i = 0; tail != nullptr && i < count; ++i)
    WriteFields(out, in.payload + tail->offset + i * tail->memSize, tail->fields,
                tail->fieldCount, 0, 0, 0);
}

// Payloads that travel as they stand.
bool DecodeRaw(const Layout*, QfmWireRecord& out, WireReader& in) {
  if (in.Left() > kQfmRecordPayloadMax) return false;
  out.length = static_cast<std::uint16_t>(in.Left());
  std::memcpy(out.payload, in.p, in.Left());
  in.p = in.end;
  return true;
}
void EncodeRaw(const Layout*, const QfmWireRecord& in, WireWriter& out) {
  out.Put(in.payload, in.length);
}

// 43: the parameters travel in as many bytes as the program text's length plus one.
bool DecodeRun(const Layout*, QfmWireRecord& out, WireReader& in) {
  if (in.Left() < 573) return false;
  auto* r = reinterpret_cast<QfmRecRun*>(out.payload);
  r->jobId = KxLoadLe32(in.Take(4));
  r->flags = KxLoadLe32(in.Take(4));
  r->word = KxLoadLe32(in.Take(4));
  std::memcpy(r->program, in.Take(kQfmPathSize), kQfmPathSize);
  r->program[kQfmPathSize - 1] = 0;
  const std::size_t programLength = std::strlen(r->program);
  const std::uint8_t* params = in.Take(programLength + 1);
  if (params == nullptr) return false;
  const std::size_t paramsLength = TextLength(params, programLength);
  std::memcpy(r->parameters, params, paramsLength);
  out.length = sizeof(QfmRecRun);
  return true;
}
void EncodeRun(const Layout*, const QfmWireRecord& in, WireWriter& out) {
  const auto* r = reinterpret_cast<const QfmRecRun*>(in.payload);
  std::uint8_t* head = out.Room(12);
  KxStoreLe32(head, r->jobId);
  KxStoreLe32(head + 4, r->flags);
  KxStoreLe32(head + 8, r->word);
  out.Put(r->program, kQfmPathSize);
  const std::size_t programLength =
      TextLength(reinterpret_cast<const std::uint8_t*>(r->program), kQfmPathSize - 1);
  const std::size_t paramsLength =
      TextLength(reinterpret_cast<const std::uint8_t*>(r->parameters), programLength);
  out.Put(r->parameters, paramsLength);
  out.Zeros(programLength + 1 - paramsLength);
}

// 62: parameters longer than the program text travel behind a zero byte, marked by bit 31
// of the flags.
bool DecodeRunLong(const Layout*, QfmWireRecord& out, WireReader& in) {
  if (in.Left() < 576) return false;
  auto* r = reinterpret_cast<QfmRecRunLong*>(out.payload);
  r->jobId = KxLoadLe32(in.Take(4));
  r->flags = KxLoadLe32(in.Take(4));
  r->word2 = KxLoadLe32(in.Take(4));
  r->word3 = KxLoadLe32(in.Take(4));
  std::memcpy(r->program, in.Take(kQfmPathSize), kQfmPathSize);
  r->program[kQfmPathSize - 1] = 0;
  if ((r->flags & kQfmRunLongParamsBit) != 0 && in.Left() > 0 && *in.p == 0) ++in.p;
  const std::size_t kept = in.Left() < kQfmPathSize - 1 ? in.Left() : kQfmPathSize - 1;
  const std::size_t length = TextLength(in.p, kept);
  std::memcpy(r->parameters, in.p, length);
  std::memset(r->parameters + length, 0, kQfmPathSize - length);
  in.p = in.end;
  r->flags &= ~kQfmRunLongParamsBit;
  out.length = sizeof(QfmRecRunLong);
  return true;
}
void EncodeRunLong(const Layout*, const QfmWireRecord& in, WireWriter& out) {
  const auto* r = reinterpret_cast<const QfmRecRunLong*>(in.payload);
  const std::size_t programLength =
      TextLength(reinterpret_cast<const std::uint8_t*>(r->program), kQfmPathSize - 1);
  const std::size_t paramsLength =
      TextLength(reinterpret_cast<const std::uint8_t*>(r->parameters), kQfmPathSize - 1);
  const bool behind = paramsLength > programLength;
  std::uint8_t* head = out.Room(16);
  KxStoreLe32(head, r->jobId);
  KxStoreLe32(head + 4, behind ? (r->flags | kQfmRunLongParamsBit)
                               : (r->flags & ~kQfmRunLongParamsBit));
  KxStoreLe32(head + 8, r->word2);
  KxStoreLe32(head + 12, r->word3);
  out.Put(r->program, kQfmPathSize);
  if (behind) {
    out.Zeros(1);
    out.Put(r->parameters, paramsLength);
    out.Zeros(1);
  } else {
    out.Put(r->parameters, paramsLength);
    out.Zeros(programLength + 1 - paramsLength);
  }
}

// 46: a payload of exactly 917 bytes is one entry in full, any other a list.
constexpr Layout kBrowseEntryLayout = QFM_LAYOUT(kBrowseEntryFields, QfmRecBrowseEntry, 917);
constexpr Layout kBrowseListLayout =
    WithTail(QFM_LAYOUT(kBrowseListFields, QfmRecBrowseList, 16), &kBrowseListTail);

bool DecodeBrowseAnswer(const Layout*, QfmWireRecord& out, WireReader& in) {
  if (in.Left() == kQfmBrowseEntryWireSize) return DecodeFields(&kBrowseEntryLayout, out, in);
  if (in.Left() < 16) return false;
  if (in.Left() < 20) {
    // Four words and no drive list.
    std::uint32_t none = 0;
    if (!ReadFields(in, out.payload, kBrowseListFields, 4, &none)) return false;
    out.length = QfmBrowseListSize(0);
    in.p = in.end;
    return true;
  }
  return DecodeFields(&kBrowseListLayout, out, in);
}
void EncodeBrowseAnswer(const Layout*, const QfmWireRecord& in, WireWriter& out) {
  if (in.length == sizeof(QfmRecBrowseEntry)) {
    EncodeFields(&kBrowseEntryLayout, in, out);
  } else if (in.length < QfmBrowseListSize(0)) {
    // An answer without an entry or drives (an error, the end of the entries) is the four
    // words alone: an empty drive list behind them would tell the peer there are no drives.
    WriteFields(out, in.payload, kBrowseListFields, 4, 0, in.length, 0);
  } else {
    EncodeFields(&kBrowseListLayout, in, out);
  }
}

// Answer 20: a counted run of icon bytes.
bool DecodeIcons(const Layout*, QfmWireRecord& out, WireReader& in) {
  if (in.Left() < 2) return false;
  const std::uint16_t size = KxLoadLe16(in.Take(2));
  if (size > kQfmIconBytesMax || size > in.Left()) return false;
  auto* r = reinterpret_cast<QfmAnsIcons*>(out.payload);
  r->size = size;
  std::memcpy(r->bytes, in.Take(size), size);
  out.length = static_cast<std::uint16_t>(offsetof(QfmAnsIcons, bytes) + size);
  return true;
}
void EncodeIcons(const Layout*, const QfmWireRecord& in, WireWriter& out) {
  const auto* r = reinterpret_cast<const QfmAnsIcons*>(in.payload);
  const std::uint16_t size =
      r->size < kQfmIconBytesMax ? r->size : static_cast<std::uint16_t>(kQfmIconBytesMax);
  std::uint8_t* head = out.Room(2);
  KxStoreLe16(head, size);
  out.Put(r->bytes, size);
}

// ---- The tables ----

constexpr std::size_t kCommandLimit = 99;  // commands from here on have no coder
using CoderTable = std::array<Coder, kCommandLimit>;

Coder Fields(Layout layout) { return Coder{DecodeFields, EncodeFields, layout}; }
Coder Special(Decoder decode, Encoder encode) { return Coder{decode, encode, {}}; }

CoderTable MakeTable(QfmRecordTable which) {
  CoderTable t{};
  const Coder word = Fields(QFM_LAYOUT(kWordFields, QfmRecWord, 4));
  const Coder twoWords = Fields(QFM_LAYOUT(kTwoWordFields, QfmRecTwoWords, 8));
  const Coder end = Fields(QFM_LAYOUT(kEndFields, QfmRecEnd, 12));
  const Coder reply = Fields(QFM_LAYOUT(kReplyFields, QfmRecReply, 25));
  const Coder raw = Special(DecodeRaw, EncodeRaw);

  t[1] = Fields(QFM_LAYOUT(kSessionStartFields, QfmRecSessionStart, 34));
  t[3] = Fields(QFM_LAYOUT(kStatusFields, QfmRecStatus, 16));
  t[16] = Fields(QFM_LAYOUT(kEpochFields, QfmRecEpoch, 2));
  t[33] = raw;
  t[38] = Fields(QFM_LAYOUT(kReportFields, QfmRecReport, 17));
  t[39] = Fields(QFM_LAYOUT(kCopyFields, QfmRecCopy, 620));
  t[41] = reply;
  t[43] = Special(DecodeRun, EncodeRun);
  t[45] = Fields(QFM_LAYOUT(kBrowseRequestFields, QfmRecPathRequest, 13));
  t[46] = Special(DecodeBrowseAnswer, EncodeBrowseAnswer);
  t[51] = t[96] = Fields(QFM_LAYOUT(kTwoWordsPathFields, QfmRecTwoWordsPath, 9));
  t[62] = Special(DecodeRunLong, EncodeRunLong);
  t[63] = t[85] = Fields(QFM_LAYOUT(kFileDescriptionFields, QfmRecFileDescription, 58));
  t[64] = t[82] = Fields(QFM_LAYOUT(kFileHeaderFields, QfmRecFileHeader, 38));
  t[65] = reply;
  t[66] = t[70] = raw;
  t[74] = Fields(WithTail(QFM_LAYOUT(kSignatureFields, QfmRecSignatures, 8), &kSignatureTail));
  for (int c : {35, 47, 49, 50, 53, 54, 56, 58, 60, 67, 71, 73, 81}) t[c] = word;
  for (int c : {42, 48, 69, 76, 83}) t[c] = twoWords;
  for (int c : {40, 44, 52, 55, 57, 59, 61, 97}) t[c] = end;

  if (which == QfmRecordTable::kRequest) {
    // 17, 26 and 28 carry nothing, as the records without a payload: no coder.
    Layout folderPath{kReqFolderPathFields, 1, sizeof(QfmReqPath), 0};
    t[18] = t[19] = Fields(folderPath);
    t[20] = Fields(Layout{kReqIconPathFields, 1, sizeof(QfmReqPath), 0});
    t[21] = Fields(QFM_LAYOUT(kReqFileInfoFields, QfmReqFileInfo, 2));
    t[22] = Fields(QFM_LAYOUT(kReqNewFolderFields, QfmReqNewFolder, 1));
    t[23] = Fields(QFM_LAYOUT(kReqDeleteFields, QfmReqDelete, 5));
    t[24] = Fields(QFM_LAYOUT(kReqRenameFields, QfmReqRename, 1120));
    t[25] = Fields(QFM_LAYOUT(kReqFolderSizeFields, QfmReqFolderSize, 2));
  } else {
    Layout driveList = WithTail(QFM_LAYOUT(kDriveListFields, QfmDriveList, 4), &kDriveListTail);
    t[17] = Fields(driveList);
    Layout folderEntry = QFM_LAYOUT(kAnsFolderEntryFields, QfmAnsFolderEntry, 10);
    folderEntry.emptyEnds = true;
    t[18] = Fields(folderEntry);
    Layout fileEntry = QFM_LAYOUT(kAnsFileEntryFields, QfmAnsFileEntry, 18);
    fileEntry.emptyEnds = true;
    fileEntry.secondNameRoom = 11;
    t[19] = Fields(fileEntry);
    t[20] = Special(DecodeIcons, EncodeIcons);
    t[21] = Fields(QFM_LAYOUT(kAnsFileInfoFields, QfmAnsFileInfo, 901));
    t[22] = t[24] = reply;
    t[23] = Fields(QFM_LAYOUT(kAnsDeleteFields, QfmAnsDelete, 13));
    t[25] = Fields(QFM_LAYOUT(kAnsFolderSizeFields, QfmAnsFolderSize, 13));
    t[26] = Fields(WithTail(QFM_LAYOUT(kDriveInfoFields, QfmAnsDriveInfo, 4), &kDriveInfoTail));
    t[27] = Fields(QFM_LAYOUT(kAnsDeleteQuestionFields, QfmAnsDeleteQuestion, 46));
    t[28] = Fields(WithTail(QFM_LAYOUT(kDrivesAndFoldersFields, QfmAnsDrivesAndFolders, 2604),
                            &kDrivesAndFoldersTail));
  }
  return t;
}

const CoderTable& TableFor(QfmRecordTable which) {
  static const CoderTable request = MakeTable(QfmRecordTable::kRequest);
  static const CoderTable answer = MakeTable(QfmRecordTable::kAnswer);
  return which == QfmRecordTable::kRequest ? request : answer;
}

const Coder* CoderFor(QfmRecordTable which, std::uint16_t command) {
  if (command >= kCommandLimit) return nullptr;
  const Coder& c = TableFor(which)[command];
  return c.decode != nullptr ? &c : nullptr;
}

}  // namespace

const std::uint8_t* QfmRecordDecode(QfmWireRecord* out, const std::uint8_t* in,
                                    std::size_t available, QfmRecordTable table,
                                    const void* who) {
  if (available < kQfmRecordHeaderSize) {
    out->length = 0;
    QtlLogPrintf("\r\nQFM:decode[%p]:Too Small A:%Iu ", who,
                 static_cast<std::uint32_t>(available));
    return nullptr;
  }
  const std::uint16_t command = KxLoadLe16(in);
  const std::uint16_t length = KxLoadLe16(in + 2);
  if (length > available - kQfmRecordHeaderSize) {
    out->length = 0;
    QtlLogPrintf("\r\nQFM:decode[%p]:Too Small %02hX B:%hu > %Iu ", who, command, length,
                 static_cast<std::uint32_t>(available - kQfmRecordHeaderSize));
    return nullptr;
  }
  const std::uint8_t* payload = in + kQfmRecordHeaderSize;
  out->command = command;
  if (const Coder* coder = CoderFor(table, command)) {
    std::memset(out->payload, 0, sizeof(out->payload));
    WireReader reader{payload, payload + length};
    if (!coder->decode(&coder->layout, *out, reader)) {
      QtlLogPrintf("\r\nQFM:decode[%p]:Bad size %02hX A:%hu ", who, command, length);
      out->command = 0;
      out->length = 0;
      return nullptr;
    }
  } else {
    if (length > kQfmRecordPayloadMax) {
      out->length = 0;
      QtlLogPrintf("\r\nQFM:decode[%p]:Too Big %02hX A:%hu ", who, command, length);
      return nullptr;
    }
    if (length != 0 && command != 0)
      QtlLogPrintfHex(payload, length, "\r\nQFM:decode[%p]:Fallback %02hX A:%hu ", who, command,
                      length);
    std::memcpy(out->payload, payload, length);
    out->length = length;
  }
  QtlLogPrintf("\r\nQFM:decode[%p]:ok %02hX A:%hu ", who, command, length);
  return payload + length;
}

std::size_t QfmRecordEncodeBatch(const std::uint8_t* records, std::size_t length,
                                 QfmRecordTable table, std::uint8_t* out,
                                 std::size_t capacity, const void* who, bool* damaged) {
  std::size_t used = 0;
  std::size_t written = 0;
  if (damaged != nullptr) *damaged = false;
  // The work record: each record is copied here whole, behind zeros, so a coder that reads
  // a field past a short in-memory record reads zeros and never another record.
  QfmWireRecord work;
  std::uint8_t wire[kQfmRecordPayloadMax];
  while (used < length) {
    const std::size_t left = length - used;
    const std::uint8_t* at = records + used;
    if (left < kQfmRecordHeaderSize) {
      QtlLogPrintfHex(at, static_cast<std::uint32_t>(left),
                      "\r\nQFM:encode[%p] short tail: %u@%u A\r\n", who,
                      static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(used));
      if (damaged != nullptr) *damaged = true;
      break;
    }
    work = QfmWireRecord{};
    work.command = LoadMem<std::uint16_t>(at);
    work.length = LoadMem<std::uint16_t>(at + 2);
    const std::size_t size = kQfmRecordHeaderSize + work.length;
    if (work.length != 0 && size > left) {
      QtlLogPrintf("\r\nQFM:encode[%p] short tail: %u/%u@%u c=%02X B\r\n", who,
                   static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(left),
                   static_cast<std::uint32_t>(used), work.command);
      if (damaged != nullptr) *damaged = true;
      break;
    }
    if (size > kQfmRecordMax) {
      // The trace formatter reads "%lu" as 32 bits, as the engine's platform has it.
      QtlLogPrintf("\r\nQFM:encode[%p] long rec: %lu@%u B\r\n", who,
                   static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(used));
      if (damaged != nullptr) *damaged = true;
      break;
    }
    std::memcpy(work.payload, at + kQfmRecordHeaderSize, work.length);

    WireWriter writer{wire, wire + sizeof(wire)};
    if (const Coder* coder = CoderFor(table, work.command)) {
      coder->encode(&coder->layout, work, writer);
    } else if (work.length != 0) {
      QtlLogPrintfHex(work.payload, work.length, "\r\nQFM:encode[%p]:Fallback %02hX A:%hu ", who,
                      work.command, work.length);
    }
    const std::size_t wireLength = static_cast<std::size_t>(writer.p - wire);
    if (kQfmRecordHeaderSize + wireLength > capacity - written) {
      if (damaged != nullptr) *damaged = true;
      break;
    }
    KxStoreLe16(out + written, work.command);
    KxStoreLe16(out + written + 2, static_cast<std::uint16_t>(wireLength));
    std::memcpy(out + written + kQfmRecordHeaderSize, wire, wireLength);
    QtlLogPrintf("\r\nQFM:encode[%p]:ok %02hX A:%hu ", who, work.command,
                 static_cast<std::uint16_t>(wireLength));
    written += kQfmRecordHeaderSize + wireLength;
    used += size;
  }
  return written;
}
