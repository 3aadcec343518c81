// The file-transfer record coders: the size checks and their traces, hand-written wire
// bytes for a few records, the rules of the records with a form of their own (run
// requests, browse answer, file entries), the batch encoder's stops, and round trips over
// generated records for every command of both tables.

#include "lib/qfm/qfm_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_record_layouts.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string g_recordTrace;
void RecordTraceTap(const char* text, std::size_t length) { g_recordTrace.append(text, length); }

class QfmRecordTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    g_recordTrace.clear();
    previous_ = pgr::base::SetTraceSink(&RecordTraceTap);
  }
  void TearDown() override { pgr::base::SetTraceSink(previous_); }
  pgr::base::TraceSink previous_ = nullptr;
};

Bytes RecordWire(std::uint16_t command, const Bytes& payload) {
  Bytes out;
  KxAppendLe16(out, command);
  KxAppendLe16(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct RecordDecoded {
  bool ok = false;
  std::size_t consumed = 0;
  QfmWireRecord record;
};

RecordDecoded RecordDecodeBytes(const Bytes& wire, QfmRecordTable table) {
  RecordDecoded d;
  const std::uint8_t* end = QfmRecordDecode(&d.record, wire.data(), wire.size(), table, nullptr);
  d.ok = end != nullptr;
  if (end != nullptr) d.consumed = static_cast<std::size_t>(end - wire.data());
  return d;
}

// Encodes one in-memory record (its header and `record.length` payload bytes).
Bytes RecordEncodeOne(const QfmWireRecord& record, QfmRecordTable table) {
  Bytes in(kQfmRecordHeaderSize + record.length);
  std::memcpy(in.data(), &record, in.size());
  Bytes out(kQfmRecordMax);
  bool damaged = true;
  out.resize(QfmRecordEncodeBatch(in.data(), in.size(), table, out.data(), out.size(), nullptr,
                                  &damaged));
  EXPECT_FALSE(damaged);
  return out;
}

void RecordPutText(Bytes& out, const std::string& text, std::size_t fieldSize) {
  Bytes field(fieldSize, 0);
  std::memcpy(field.data(), text.data(), text.size());
  out.insert(out.end(), field.begin(), field.end());
}

// ---- Size checks ----

struct RecordSizeCase {
  const char* name;
  QfmRecordTable table;
  std::uint16_t command;
  std::size_t minimum;  // shortest payload accepted
};

// Every layout with a minimum: one byte less is refused with "Bad size", the minimum is
// taken (payload zeros).
const RecordSizeCase kRecordMinimums[] = {
    {"session start", QfmRecordTable::kRequest, 1, 34},
    {"status", QfmRecordTable::kAnswer, 3, 16},
    {"epoch", QfmRecordTable::kRequest, 16, 2},
    {"job word", QfmRecordTable::kRequest, 35, 4},
    {"report", QfmRecordTable::kAnswer, 38, 17},
    {"copy", QfmRecordTable::kRequest, 39, 620},
    {"copy end", QfmRecordTable::kAnswer, 40, 12},
    {"confirmation", QfmRecordTable::kAnswer, 41, 25},
    {"decision", QfmRecordTable::kRequest, 42, 8},
    {"run", QfmRecordTable::kRequest, 43, 573},
    {"run result", QfmRecordTable::kAnswer, 44, 12},
    {"browse", QfmRecordTable::kRequest, 45, 13},
    {"browse answer", QfmRecordTable::kAnswer, 46, 16},
    {"cancel", QfmRecordTable::kRequest, 47, 4},
    {"cancel answer", QfmRecordTable::kAnswer, 48, 8},
    {"word 49", QfmRecordTable::kRequest, 49, 4},
    {"word 50", QfmRecordTable::kAnswer, 50, 4},
    {"delete", QfmRecordTable::kRequest, 51, 9},
    {"delete end", QfmRecordTable::kAnswer, 52, 12},
    {"delete cancel", QfmRecordTable::kRequest, 53, 4},
    {"power 54", QfmRecordTable::kRequest, 54, 4},
    {"power 55", QfmRecordTable::kAnswer, 55, 12},
    {"power 60", QfmRecordTable::kRequest, 60, 4},
    {"power 61", QfmRecordTable::kAnswer, 61, 12},
    {"run long", QfmRecordTable::kRequest, 62, 576},
    {"file description", QfmRecordTable::kAnswer, 63, 58},
    {"file header", QfmRecordTable::kRequest, 64, 38},
    {"header answer", QfmRecordTable::kAnswer, 65, 25},
    {"end of file", QfmRecordTable::kRequest, 67, 4},
    {"file end answer", QfmRecordTable::kAnswer, 69, 8},
    {"matched index", QfmRecordTable::kRequest, 71, 4},
    {"end of delta", QfmRecordTable::kRequest, 73, 4},
    {"signatures", QfmRecordTable::kAnswer, 74, 8},
    {"matched run", QfmRecordTable::kRequest, 76, 8},
    {"running checksum", QfmRecordTable::kRequest, 81, 4},
    {"create folder", QfmRecordTable::kRequest, 82, 38},
    {"folder created", QfmRecordTable::kAnswer, 83, 8},
    {"extended header answer", QfmRecordTable::kAnswer, 85, 58},
    {"user command", QfmRecordTable::kRequest, 96, 9},
    {"user command end", QfmRecordTable::kAnswer, 97, 12},
    {"request file info", QfmRecordTable::kRequest, 21, 2},
    {"request new folder", QfmRecordTable::kRequest, 22, 1},
    {"request delete", QfmRecordTable::kRequest, 23, 5},
    {"request rename", QfmRecordTable::kRequest, 24, 1120},
    {"request folder size", QfmRecordTable::kRequest, 25, 2},
    {"answer drive list", QfmRecordTable::kAnswer, 17, 4},
    {"answer folder entry", QfmRecordTable::kAnswer, 18, 10},
    {"answer file entry", QfmRecordTable::kAnswer, 19, 18},
    {"answer icons", QfmRecordTable::kAnswer, 20, 2},
    {"answer file info", QfmRecordTable::kAnswer, 21, 901},
    {"answer new folder", QfmRecordTable::kAnswer, 22, 25},
    {"answer delete", QfmRecordTable::kAnswer, 23, 13},
    {"answer rename", QfmRecordTable::kAnswer, 24, 25},
    {"answer folder size", QfmRecordTable::kAnswer, 25, 13},
    {"answer drive info", QfmRecordTable::kAnswer, 26, 4},
    {"answer delete question", QfmRecordTable::kAnswer, 27, 46},
    {"answer drives and folders", QfmRecordTable::kAnswer, 28, 2604},
};

TEST_F(QfmRecordTrace, EveryLayoutRefusesOneByteBelowItsMinimum) {
  for (const RecordSizeCase& c : kRecordMinimums) {
    SCOPED_TRACE(c.name);
    if (c.minimum > 1) {
      g_recordTrace.clear();
      const RecordDecoded shortOne = RecordDecodeBytes(RecordWire(c.command, Bytes(c.minimum - 1)), c.table);
      EXPECT_FALSE(shortOne.ok);
      EXPECT_EQ(shortOne.record.command, 0);
      char expected[64];
      std::snprintf(expected, sizeof(expected), ":Bad size %02X A:%u ", c.command,
                    static_cast<unsigned>(c.minimum - 1));
      EXPECT_NE(g_recordTrace.find(expected), std::string::npos) << g_recordTrace;
    }
    const RecordDecoded exact = RecordDecodeBytes(RecordWire(c.command, Bytes(c.minimum)), c.table);
    EXPECT_TRUE(exact.ok);
    EXPECT_EQ(exact.consumed, kQfmRecordHeaderSize + c.minimum);
    EXPECT_EQ(exact.record.command, c.command);
  }
}

TEST_F(QfmRecordTrace, FramingChecksAndTheirTraces) {
  QfmWireRecord out;
  out.length = 7;
  const std::uint8_t three[3] = {3, 0, 0};
  EXPECT_EQ(QfmRecordDecode(&out, three, 3, QfmRecordTable::kAnswer, nullptr), nullptr);
  EXPECT_EQ(out.length, 0);
  EXPECT_NE(g_recordTrace.find(":Too Small A:3 "), std::string::npos) << g_recordTrace;

  // Stated length one byte beyond the input.
  Bytes wire = RecordWire(3, Bytes(16));
  wire.pop_back();
  EXPECT_FALSE(RecordDecodeBytes(wire, QfmRecordTable::kAnswer).ok);
  EXPECT_NE(g_recordTrace.find(":Too Small 03 B:16 > 15 "), std::string::npos) << g_recordTrace;

  // A command without a coder: too big, or copied as it stands with its dump.
  EXPECT_FALSE(RecordDecodeBytes(RecordWire(120, Bytes(5117, 1)), QfmRecordTable::kAnswer).ok);
  EXPECT_NE(g_recordTrace.find(":Too Big 78 A:5117 "), std::string::npos) << g_recordTrace;
  const Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const RecordDecoded copied = RecordDecodeBytes(RecordWire(120, ten), QfmRecordTable::kAnswer);
  ASSERT_TRUE(copied.ok);
  EXPECT_EQ(copied.record.command, 120);
  EXPECT_EQ(Bytes(copied.record.payload, copied.record.payload + copied.record.length), ten);
  EXPECT_NE(g_recordTrace.find(":Fallback 78 A:10 "), std::string::npos) << g_recordTrace;
  EXPECT_NE(g_recordTrace.find(":ok 78 A:10 "), std::string::npos) << g_recordTrace;

  // Request 27 has no request form: it falls back too.
  EXPECT_TRUE(RecordDecodeBytes(RecordWire(27, Bytes(3)), QfmRecordTable::kRequest).ok);
  // A record that follows is found after the stated length, whatever the coder consumed.
  Bytes two = RecordWire(35, Bytes{1, 0, 0, 0, 9, 9});
  const Bytes next = RecordWire(4, {});
  two.insert(two.end(), next.begin(), next.end());
  const RecordDecoded first = RecordDecodeBytes(two, QfmRecordTable::kRequest);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.consumed, 10u);
  EXPECT_EQ(QfmRecordAs<QfmRecWord>(first.record)->value, 1u);
}

struct RecordEdgeCase {
  const char* name;
  QfmRecordTable table;
  std::uint16_t command;
  Bytes payload;
  bool accepted;
};

Bytes RecordCounted(std::size_t before, std::uint16_t count, std::size_t entries,
                    std::size_t entrySize) {
  Bytes p(before, 0);
  KxAppendLe16(p, 0);
  KxAppendLe16(p, count);
  p.resize(p.size() + entries * entrySize, 0x41);
  return p;
}

Bytes RecordSignatures(std::uint32_t count, std::size_t words) {
  Bytes p;
  KxAppendLe32(p, count);
  KxAppendLe32(p, 0);
  p.resize(p.size() + words * 4, 7);
  return p;
}

Bytes RecordIcons(std::uint16_t size, std::size_t present) {
  Bytes p;
  KxAppendLe16(p, size);
  p.resize(p.size() + present, 3);
  return p;
}

TEST_F(QfmRecordTrace, CountsThePayloadCannotCarryAreRefused) {
  const std::size_t folders = kQfmKnownFolderCount * kQfmFolderSize;
  const RecordEdgeCase cases[] = {
      {"drive list fits", QfmRecordTable::kAnswer, 17, RecordCounted(0, 3, 3, 55), true},
      {"drive list one short", QfmRecordTable::kAnswer, 17, RecordCounted(0, 3, 2, 55), false},
      {"drives and folders: 2 of 1", QfmRecordTable::kAnswer, 28,
       RecordCounted(folders, 2, 1, 55), false},
      {"drives and folders: 2 of 2", QfmRecordTable::kAnswer, 28,
       RecordCounted(folders, 2, 2, 55), true},
      {"drives and folders: 24", QfmRecordTable::kAnswer, 28,
       RecordCounted(folders, 24, 24, 55), false},
      {"drive info 23", QfmRecordTable::kAnswer, 26, RecordCounted(0, 23, 23, 208), true},
      {"drive info 24", QfmRecordTable::kAnswer, 26, RecordCounted(0, 24, 24, 208), false},
      {"drive info one short", QfmRecordTable::kAnswer, 26, RecordCounted(0, 2, 1, 208), false},
      {"signatures 1277", QfmRecordTable::kAnswer, 74, RecordSignatures(1277, 1277), true},
      {"signatures 1278", QfmRecordTable::kAnswer, 74, RecordSignatures(1278, 1278), false},
      {"signatures beyond the words", QfmRecordTable::kAnswer, 74, RecordSignatures(5, 4), false},
      {"icons 5114", QfmRecordTable::kAnswer, 20, RecordIcons(5114, 5114), true},
      {"icons 5115", QfmRecordTable::kAnswer, 20, RecordIcons(5115, 5115), false},
      {"icons beyond the payload", QfmRecordTable::kAnswer, 20, RecordIcons(10, 9), false},
      {"browse list one short", QfmRecordTable::kAnswer, 46, RecordCounted(16, 2, 1, 55), false},
      {"browse list fits", QfmRecordTable::kAnswer, 46, RecordCounted(16, 2, 2, 55), true},
  };
  for (const RecordEdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecordDecodeBytes(RecordWire(c.command, c.payload), c.table).ok, c.accepted);
  }
}

// ---- Hand-written wire forms ----

TEST(QfmRecordGolden, SessionStartAndItsUnkeptWord) {
  const Bytes payload = {0x00, 0x01, 3, 1, 0, 0,             // version 256, platform, role
                         0x01, 0x14, 0, 0,                   // capabilities 0x1401
                         0x78, 0x56, 0x34, 0x12,             // clock
                         0, 0, 0, 0,                         // extended rights
                         0xEF, 0xBE, 0xAD, 0xDE,             // the fourth word
                         3,                                  // drive C
                         3, 0, 0, 0,                         // 3
                         1, 2, 3, 4, 5, 6, 7};               // reserved
  ASSERT_EQ(payload.size(), 34u);
  const RecordDecoded d = RecordDecodeBytes(RecordWire(1, payload), QfmRecordTable::kAnswer);
  ASSERT_TRUE(d.ok);
  const auto* s = QfmRecordAs<QfmRecSessionStart>(d.record);
  EXPECT_EQ(s->version, 256);
  EXPECT_EQ(s->platform, 3);
  EXPECT_EQ(s->role, 1);
  EXPECT_EQ(s->capabilities, 0x1401u);
  EXPECT_EQ(s->clock, 0x12345678u);
  EXPECT_EQ(s->reserved, 0u);
  EXPECT_EQ(s->drive, 3);
  EXPECT_EQ(s->three, 3u);
  EXPECT_EQ(s->spare[6], 7);

  Bytes expected = payload;
  std::memset(expected.data() + 18, 0, 4);
  EXPECT_EQ(RecordEncodeOne(d.record, QfmRecordTable::kRequest), RecordWire(1, expected));
}

TEST(QfmRecordGolden, FileHeaderCarriesItsNameAndAReservedByte) {
  QfmWireRecord r;
  auto* h = QfmRecordStart<QfmRecFileHeader>(r, kQfmCmdFileHeader);
  h->flags = 7;
  h->size = QfmPairOf(0x100000002ull);
  h->attributes = 0x20;
  h->written = QfmDateTime{31, 12, 2024, 59, 23, 0, 58};
  std::strcpy(h->name, "a.txt");

  Bytes expected = {7, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x20};
  const Bytes written = {31, 12, 0xE8, 0x07, 59, 23, 0, 58};
  expected.insert(expected.end(), written.begin(), written.end());
  expected.resize(expected.size() + 16, 0);  // created, accessed
  for (char c : std::string("a.txt")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0);  // the name's zero
  expected.push_back(0);  // reserved
  EXPECT_EQ(RecordEncodeOne(r, QfmRecordTable::kRequest), RecordWire(64, expected));

  const RecordDecoded d = RecordDecodeBytes(RecordWire(64, expected), QfmRecordTable::kAnswer);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record.length, sizeof(QfmRecFileHeader));
  EXPECT_EQ(std::memcmp(d.record.payload, r.payload, sizeof(QfmRecFileHeader)), 0);
}

TEST(QfmRecordGolden, DriveListEntriesAreFiftyFiveBytes) {
  QfmWireRecord r;
  r.command = kQfmCmdDriveList;
  auto* list = QfmRecordAs<QfmAnsDriveList>(r);
  *list = QfmAnsDriveList{};
  list->count = 2;
  list->entries[0] = QfmDriveEntry{2, 3, 1, "C:"};
  list->entries[1] = QfmDriveEntry{3, 5, 0, "D: DVD"};
  r.length = QfmDriveListSize(2);

  Bytes expected = {0, 0, 2, 0, 2, 0, 3, 0, 1};
  RecordPutText(expected, "C:", 50);
  const Bytes second = {3, 0, 5, 0, 0};
  expected.insert(expected.end(), second.begin(), second.end());
  RecordPutText(expected, "D: DVD", 50);
  ASSERT_EQ(expected.size(), 4u + 2 * 55);
  EXPECT_EQ(RecordEncodeOne(r, QfmRecordTable::kAnswer), RecordWire(17, expected));

  // A drive text that fills its field is terminated at its last byte.
  std::memset(expected.data() + 9, 'x', 50);
  const RecordDecoded d = RecordDecodeBytes(RecordWire(17, expected), QfmRecordTable::kAnswer);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record.length, QfmDriveListSize(2));
  EXPECT_EQ(std::string(QfmRecordAs<QfmAnsDriveList>(d.record)->entries[0].text),
            std::string(49, 'x'));
  // The request of the same command carries nothing.
  QfmWireRecord request;
  request.command = kQfmCmdDriveList;
  request.length = 0;
  EXPECT_EQ(RecordEncodeOne(request, QfmRecordTable::kRequest), RecordWire(17, {}));
}

// ---- Records with rules of their own ----

TEST(QfmRecordRules, RunRequestCarriesParametersAsLongAsTheProgramText) {
  QfmWireRecord r;
  auto* run = QfmRecordStart<QfmRecRun>(r, kQfmCmdRun);
  run->jobId = 4;
  std::strcpy(run->program, "notepad.ex");  // 10 characters
  std::strcpy(run->parameters, "c:\\a\\long.txt");
  const Bytes wire = RecordEncodeOne(r, QfmRecordTable::kRequest);
  ASSERT_EQ(wire.size(), 4u + 12 + 560 + 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire.data()) + 4 + 572),
            "c:\\a\\long.");

  const RecordDecoded d = RecordDecodeBytes(wire, QfmRecordTable::kAnswer);
  ASSERT_TRUE(d.ok);
  EXPECT_STREQ(QfmRecordAs<QfmRecRun>(d.record)->parameters, "c:\\a\\long.");
  EXPECT_STREQ(QfmRecordAs<QfmRecRun>(d.record)->program, "notepad.ex");

  // The parameter bytes must be there as the program text promises.
  Bytes cut(wire.begin() + 4, wire.end() - 1);
  EXPECT_FALSE(RecordDecodeBytes(RecordWire(43, cut), QfmRecordTable::kAnswer).ok);
}

TEST(QfmRecordRules, LongRunRequestMovesLongParametersBehindAZero) {
  QfmWireRecord r;
  auto* run = QfmRecordStart<QfmRecRunLong>(r, kQfmCmdRunLong);
  run->flags = 0x5;
  std::strcpy(run->program, "ed");
  std::strcpy(run->parameters, "a much longer parameters text");
  const Bytes wire = RecordEncodeOne(r, QfmRecordTable::kRequest);
  EXPECT_EQ(KxLoadLe32(wire.data() + 8), 0x80000005u);
  EXPECT_EQ(wire[4 + 576], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(wire.data()) + 4 + 577,
               "a much longer parameters text");
  const RecordDecoded d = RecordDecodeBytes(wire, QfmRecordTable::kAnswer);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(QfmRecordAs<QfmRecRunLong>(d.record)->flags, 0x5u);
  EXPECT_STREQ(QfmRecordAs<QfmRecRunLong>(d.record)->parameters, "a much longer parameters text");

  // A short text follows the program field directly, padded to the program's length + 1.
  std::strcpy(run->parameters, "x");
  const Bytes shortWire = RecordEncodeOne(r, QfmRecordTable::kRequest);
  EXPECT_EQ(shortWire.size(), 4u + 576 + 3);
  EXPECT_EQ(KxLoadLe32(shortWire.data() + 8), 0x5u);
  EXPECT_STREQ(QfmRecordAs<QfmRecRunLong>(RecordDecodeBytes(shortWire, QfmRecordTable::kAnswer).record)
                   ->parameters,
               "x");

  // A peer's text of more than 559 bytes is cut inside the buffer.
  Bytes huge(wire.begin() + 4, wire.begin() + 4 + 577);
  huge.resize(huge.size() + 900, 'p');
  const RecordDecoded cut = RecordDecodeBytes(RecordWire(62, huge), QfmRecordTable::kAnswer);
  ASSERT_TRUE(cut.ok);
  EXPECT_EQ(std::strlen(QfmRecordAs<QfmRecRunLong>(cut.record)->parameters), 559u);
}

TEST(QfmRecordRules, BrowseAnswerFormFollowsTheLength) {
  Bytes full(917, 0);
  full[0] = 5;
  std::memcpy(full.data() + 57, "dir", 3);  // folder field after 16 + 24 + 1 + 16 bytes
  const RecordDecoded entry = RecordDecodeBytes(RecordWire(46, full), QfmRecordTable::kAnswer);
  ASSERT_TRUE(entry.ok);
  EXPECT_EQ(entry.record.length, sizeof(QfmRecBrowseEntry));
  EXPECT_STREQ(QfmRecordAs<QfmRecBrowseEntry>(entry.record)->folder, "dir");
  EXPECT_EQ(RecordEncodeOne(entry.record, QfmRecordTable::kAnswer), RecordWire(46, full));

  const RecordDecoded words = RecordDecodeBytes(RecordWire(46, Bytes(16, 1)), QfmRecordTable::kAnswer);
  ASSERT_TRUE(words.ok);
  EXPECT_EQ(QfmRecordAs<QfmRecBrowseList>(words.record)->drives.count, 0);
  EXPECT_EQ(words.record.length, QfmBrowseListSize(0));

  // The serving side's answer without an entry or drives goes as its four words alone.
  QfmWireRecord bare;
  bare.command = 46;
  bare.length = 16;
  for (std::uint8_t i = 0; i < 16; ++i) bare.payload[i] = static_cast<std::uint8_t>(i + 1);
  Bytes sixteen(16);
  for (std::uint8_t i = 0; i < 16; ++i) sixteen[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(RecordEncodeOne(bare, QfmRecordTable::kAnswer), RecordWire(46, sixteen));
  // A list of no drives keeps its count.
  bare.length = QfmBrowseListSize(0);
  bare.payload[16] = bare.payload[17] = bare.payload[18] = bare.payload[19] = 0;
  sixteen.resize(20, 0);
  EXPECT_EQ(RecordEncodeOne(bare, QfmRecordTable::kAnswer), RecordWire(46, sixteen));
}

TEST(QfmRecordRules, FileEntriesAndTheirNames) {
  // An empty answer 18 or 19 ends the list and stays empty.
  for (std::uint16_t command : {18, 19}) {
    const RecordDecoded end = RecordDecodeBytes(RecordWire(command, {}), QfmRecordTable::kAnswer);
    ASSERT_TRUE(end.ok);
    EXPECT_EQ(end.record.length, 0);
    EXPECT_EQ(RecordEncodeOne(end.record, QfmRecordTable::kAnswer), RecordWire(command, {}));
  }
  QfmWireRecord r;
  auto* e = QfmRecordStart<QfmAnsFileEntry>(r, kQfmCmdFiles);
  std::memcpy(e->names, "long name.txt\0LONGNA~1.TXT", 27);
  Bytes wire = RecordEncodeOne(r, QfmRecordTable::kAnswer);
  EXPECT_EQ(wire.size(), 4u + 17 + 27);
  // With fewer than 11 bytes of the stated length left after the first name, only it goes.
  r.length = static_cast<std::uint16_t>(offsetof(QfmAnsFileEntry, names) + 14 + 10);
  wire = RecordEncodeOne(r, QfmRecordTable::kAnswer);
  EXPECT_EQ(wire.size(), 4u + 17 + 14);

  // A request path is the rest of the record, at most 259 bytes kept.
  Bytes path(400, 'q');
  const RecordDecoded req = RecordDecodeBytes(RecordWire(18, path), QfmRecordTable::kRequest);
  ASSERT_TRUE(req.ok);
  EXPECT_EQ(std::strlen(QfmRecordAs<QfmReqPath>(req.record)->path), 259u);
  const Bytes back = RecordEncodeOne(req.record, QfmRecordTable::kRequest);
  EXPECT_EQ(back.size(), 4u + 260);
}

TEST(QfmRecordRules, DeleteRequestWithoutAPathStillCarriesItsZero) {
  QfmWireRecord r;
  QfmRecordStart<QfmReqDelete>(r, kQfmCmdInteractiveDelete)->request = 0x10;
  EXPECT_EQ(RecordEncodeOne(r, QfmRecordTable::kRequest), RecordWire(23, {0x10, 0, 0, 0, 0}));
}

// ---- The batch encoder ----

void RecordAppend(Bytes& batch, std::uint16_t command, std::size_t length) {
  const std::size_t at = batch.size();
  batch.resize(at + 4 + length, 0);
  std::memcpy(batch.data() + at, &command, 2);
  const std::uint16_t stated = static_cast<std::uint16_t>(length);
  std::memcpy(batch.data() + at + 2, &stated, 2);
}

TEST_F(QfmRecordTrace, BatchStopsAtALongRecordAndKeepsWhatCameBefore) {
  Bytes batch;
  RecordAppend(batch, 38, sizeof(QfmRecReport));
  RecordAppend(batch, 4, 0);
  RecordAppend(batch, 66, 5117);
  Bytes out(3 * kQfmRecordMax);
  bool damaged = false;
  out.resize(QfmRecordEncodeBatch(batch.data(), batch.size(), QfmRecordTable::kAnswer, out.data(),
                                  out.size(), nullptr, &damaged));
  EXPECT_TRUE(damaged);
  ASSERT_EQ(out.size(), 4u + 17 + 4);
  EXPECT_EQ(KxLoadLe16(out.data()), 38);
  EXPECT_EQ(KxLoadLe16(out.data() + 2), 17);
  EXPECT_EQ(KxLoadLe16(out.data() + 21), 4);
  EXPECT_NE(g_recordTrace.find(" long rec: 5121@"), std::string::npos) << g_recordTrace;
  EXPECT_NE(g_recordTrace.find(":ok 26 A:17 "), std::string::npos) << g_recordTrace;
}

TEST_F(QfmRecordTrace, BatchStopsAtShortTails) {
  Bytes batch;
  RecordAppend(batch, 35, 4);
  batch.push_back(1);
  batch.push_back(2);
  Bytes out(kQfmRecordMax);
  bool damaged = false;
  EXPECT_EQ(QfmRecordEncodeBatch(batch.data(), batch.size(), QfmRecordTable::kRequest,
                                 out.data(), out.size(), nullptr, &damaged),
            8u);
  EXPECT_TRUE(damaged);
  EXPECT_NE(g_recordTrace.find(" short tail: 2@8 A"), std::string::npos) << g_recordTrace;

  g_recordTrace.clear();
  batch.clear();
  RecordAppend(batch, 39, 620);
  batch.resize(batch.size() - 1);
  EXPECT_EQ(QfmRecordEncodeBatch(batch.data(), batch.size(), QfmRecordTable::kRequest,
                                 out.data(), out.size(), nullptr, &damaged),
            0u);
  EXPECT_NE(g_recordTrace.find(" short tail: 624/623@0 c=27 B"), std::string::npos)
      << g_recordTrace;
}

TEST_F(QfmRecordTrace, CommandWithoutEncoderSendsAnEmptyPayload) {
  Bytes batch;
  RecordAppend(batch, 2, 6);
  RecordAppend(batch, 120, 0);
  Bytes out(kQfmRecordMax);
  out.resize(QfmRecordEncodeBatch(batch.data(), batch.size(), QfmRecordTable::kRequest,
                                  out.data(), out.size(), nullptr));
  EXPECT_EQ(out, (Bytes{2, 0, 0, 0, 120, 0, 0, 0}));
  EXPECT_NE(g_recordTrace.find(":Fallback 02 A:6 "), std::string::npos) << g_recordTrace;
}

// ---- Round trips over generated records ----

// The commands that have a coder in a table; the others travel without a payload.
bool RecordHasCoder(QfmRecordTable table, std::uint16_t command) {
  static const std::uint16_t kNone[] = {0,  2,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                        15, 29, 30, 31, 32, 34, 36, 37, 68, 72, 75, 77, 78,
                                        79, 80, 84, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 98};
  if (command >= 99) return false;
  if (table == QfmRecordTable::kRequest &&
      (command == 17 || command == 26 || command == 27 || command == 28))
    return false;
  for (std::uint16_t none : kNone)
    if (none == command) return false;
  return true;
}

// Random wire payloads of lengths around each layout's sizes, with the counts of counted
// tails made to fit now and then.
Bytes RecordRandomPayload(std::mt19937& rng, std::uint16_t command) {
  static const std::size_t kSizes[] = {0,  2,   4,   8,   9,    12,   13,   16,   17,   18,  25,
                                       34, 38,  46,  58,  573,  576,  620,  901,  917,  1120,
                                       2604, 3000, 5116};
  std::size_t length = kSizes[rng() % std::size(kSizes)] + (rng() % 3 == 0 ? rng() % 64 : 0);
  if (length > kQfmRecordPayloadMax) length = kQfmRecordPayloadMax;
  Bytes p(length);
  const int zeroOdds = 2 + static_cast<int>(rng() % 8);
  for (auto& b : p) b = (rng() % zeroOdds == 0) ? 0 : static_cast<std::uint8_t>(rng());
  auto setCount = [&](std::size_t at, std::size_t header, std::size_t entry, bool wide) {
    if (p.size() < at + (wide ? 4 : 2)) return;
    const std::size_t fit = (p.size() - header) / entry;
    const std::size_t count = fit == 0 ? 0 : rng() % (fit + 1);
    if (wide)
      KxStoreLe32(p.data() + at, static_cast<std::uint32_t>(count));
    else
      KxStoreLe16(p.data() + at, static_cast<std::uint16_t>(count));
  };
  if (rng() % 4 != 0) {
    if (command == 17) setCount(2, 4, 55, false);
    if (command == 26) setCount(2, 4, 208, false);
    if (command == 28) setCount(2602, 2604, 55, false);
    if (command == 46) setCount(18, 20, 55, false);
    if (command == 74) setCount(0, 8, 4, true);
    if (command == 20 && p.size() >= 2)
      KxStoreLe16(p.data(), static_cast<std::uint16_t>(rng() % (p.size() - 1)));
  }
  return p;
}

TEST(QfmRecordRoundTrip, DecodeEncodeDecodeIsStableForEveryCommand) {
  std::mt19937 rng(0x5eed102);
  int decoded = 0;
  for (QfmRecordTable table : {QfmRecordTable::kRequest, QfmRecordTable::kAnswer}) {
    for (std::uint16_t command = 0; command < 100; ++command) {
      for (int round = 0; round < 60; ++round) {
        const Bytes wire = RecordWire(command, RecordRandomPayload(rng, command));
        const RecordDecoded first = RecordDecodeBytes(wire, table);
        if (!first.ok || !RecordHasCoder(table, command)) continue;
        ++decoded;
        // What one side encodes, the other side's table reads back the same.
        const Bytes again = RecordEncodeOne(first.record, table);
        const RecordDecoded second = RecordDecodeBytes(again, table);
        ASSERT_TRUE(second.ok) << "command " << command << " round " << round;
        ASSERT_EQ(second.record.command, first.record.command);
        ASSERT_EQ(second.record.length, first.record.length) << "command " << command;
        ASSERT_EQ(std::memcmp(second.record.payload, first.record.payload,
                              sizeof(first.record.payload)),
                  0)
            << "command " << command << " round " << round;
        ASSERT_EQ(RecordEncodeOne(second.record, table), again) << "command " << command;
      }
    }
  }
  EXPECT_GT(decoded, 3000);
}

TEST(QfmRecordRoundTrip, WhateverStandsInMemoryEncodesToADecodableRecord) {
  // A request is encoded by the caller and decoded by the server with the same table of
  // layouts, and an answer the other way: what an encoder makes of any in-memory bytes
  // must pass the peer's decoder, and encoding what was read and reading it again changes
  // nothing.
  std::mt19937 rng(0x1e4021);
  for (QfmRecordTable table : {QfmRecordTable::kRequest, QfmRecordTable::kAnswer}) {
    for (std::uint16_t command = 1; command < 99; ++command) {
      for (int round = 0; round < 30; ++round) {
        QfmWireRecord r;
        r.command = command;
        for (auto& b : r.payload) b = rng() % 3 == 0 ? 0 : static_cast<std::uint8_t>(rng());
        r.length = static_cast<std::uint16_t>(rng() % 2 ? rng() % (kQfmRecordPayloadMax + 1)
                                                        : sizeof(QfmRecBrowseEntry));
        const Bytes wire = RecordEncodeOne(r, table);
        const RecordDecoded d = RecordDecodeBytes(wire, table);
        ASSERT_TRUE(d.ok) << "command " << command << " round " << round;
        // The wire may differ where the receiver drops bytes (the last byte of a fixed
        // text field); what is read back may not.
        const RecordDecoded again = RecordDecodeBytes(RecordEncodeOne(d.record, table), table);
        ASSERT_TRUE(again.ok);
        ASSERT_EQ(again.record.length, d.record.length) << "command " << command;
        ASSERT_EQ(std::memcmp(again.record.payload, d.record.payload, sizeof(d.record.payload)), 0)
            << "command " << command << " round " << round;
      }
    }
  }
}

}  // namespace
