// The journal: every line is a JSON object, and the raw records in it decode with the
// Python reader of the transfer records as the engine's encoder wrote them.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "files_test_support.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"

namespace pgr_testhost::files {
namespace {

// The wire bytes of one in-memory record, through the engine's encoder.
std::vector<std::uint8_t> JournalWire(const QfmWireRecord& record, QfmRecordTable table) {
  // The buffer starts at twice the largest record to leave the encoder room, then shrinks to the
  // size it returns. Only the header and `record.length` bytes are passed on, not the whole
  // structure.
  std::vector<std::uint8_t> out(kQfmRecordMax * 2);
  bool damaged = false;
  out.resize(QfmRecordEncodeBatch(reinterpret_cast<const std::uint8_t*>(&record), kQfmRecordHeaderSize + record.length,
                                  table, out.data(), out.size(), nullptr, &damaged));
  EXPECT_FALSE(damaged);
  return out;
}

// Collects standard output only and drops the exit status. A command that cannot be started gives
// an empty text, which the caller notices by finding too few lines.
std::string JournalRun(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

// Four threads write 50 lines each. The text holds a quote, a backslash, a newline and a control
// character; a newline left raw would split a line and spoil the count of 200.
TEST(FilesJournalTest, LinesAreJsonFromEveryThread) {
  FilesJournal journal;
  std::string error;
  const std::string path = FilesTestRoot() + "/journal.jsonl";
  ASSERT_TRUE(journal.Open(path, &error)) << error;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&journal, t] {
      for (int i = 0; i < 50; ++i) journal.Write("note", "\"text\":" + FilesJsonText("t" + std::to_string(t) + "\"\\\n\x01"));
    });
  for (std::thread& w : writers) w.join();
  // The journal is still open here, so the lines must have reached the file by the time Write
  // returns.
  const std::vector<std::string> lines = FilesJournalLines(path);
  ASSERT_EQ(lines.size(), 200u);
  std::set<int> seqs;
  for (const std::string& line : lines) {
    QJsonParseError e{};
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line), &e).object();
    ASSERT_EQ(e.error, QJsonParseError::NoError) << line;
    EXPECT_EQ(o["kind"].toString(), "note");
    EXPECT_TRUE(o["text"].toString().endsWith("\"\\\n\x01"));
    seqs.insert(o["seq"].toInt());
  }
  // 200 different numbers mean that no two threads were given the same one. The set is sorted, so
  // its first element is the lowest, and numbering must start at 1.
  EXPECT_EQ(seqs.size(), 200u);
  EXPECT_EQ(*seqs.begin(), 1);
}

// Texts in a peer's code page, and malformed UTF-8, still make JSON lines.
TEST(FilesJournalTest, TextsThatAreNoUtf8StayJson) {
  // Bytes that are no valid UTF-8 are expected back as one character each, with the byte's value.
  // The cases are a lone byte, an overlong form, a surrogate, a code point above U+10FFFF and a
  // sequence cut short. The last is valid and must stay a single euro sign.
  const struct {
    std::string text;
    QString read;
  } cases[] = {{"caf\xE9", QString::fromUtf16(u"caf\u00E9")},
               {"\xC0\x80", QString::fromUtf16(u"\u00C0\u0080")},
               {"\xED\xA0\x80", QString::fromUtf16(u"\u00ED\u00A0\u0080")},
               {"\xF4\x90\x80\x80", QString::fromUtf16(u"\u00F4\u0090\u0080\u0080")},
               {"\xE2\x82", QString::fromUtf16(u"\u00E2\u0082")},
               {"\xE2\x82\xAC \"", QString::fromUtf16(u"\u20AC \"")}};
  for (const auto& c : cases) {
    const std::string line = "{\"t\":" + FilesJsonText(c.text) + "}";
    QJsonParseError e{};
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line), &e).object();
    // The parser refuses malformed UTF-8, so this check would catch a raw byte that slipped
    // through.
    ASSERT_EQ(e.error, QJsonParseError::NoError) << line;
    EXPECT_EQ(o["t"].toString(), c.read) << line;
  }
}

TEST(FilesJournalTest, RecordsDecodeWithThePythonReader) {
  // Without an interpreter the test is skipped rather than failed.
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  FilesJournal journal;
  std::string error;
  const std::string root = FilesTestRoot();
  ASSERT_TRUE(journal.Open(root + "/journal.jsonl", &error)) << error;

  QfmWireRecord answer;
  *QfmRecordStart<QfmRecSessionStart>(answer, kQfmCmdSessionStart) =
      QfmRecSessionStart{256, 3, 1, 0, 0, 0x300 | 0x3401, 0, 0x40801, 0, 3, 3, {}};
  // The direction decides the table: answers go "out" and requests come "in". The script picks its
  // table from the same field, so a record written under the wrong direction would be decoded with
  // the wrong layout.
  const std::vector<std::uint8_t> out = JournalWire(answer, QfmRecordTable::kAnswer);
  journal.Record("out", out.data(), out.size());
  QfmWireRecord request;
  *QfmRecordStart<QfmRecSessionStart>(request, kQfmCmdSessionStart) =
      QfmRecSessionStart{256, 3, 1, 2, 0, 0x1401, 77, 0, 0, 3, 3, {}};
  const std::vector<std::uint8_t> in = JournalWire(request, QfmRecordTable::kRequest);
  journal.Record("in", in.data(), in.size());

  const std::string script = root + "/decode.py";
  // The script gets the journal as its first argument and the reader's path as its second, whose
  // folder it adds to the import path. It prints one JSON object per record, with null for a field
  // the record lacks.
  pgr::test::WriteFile(script,
                       "import json, os, sys\n"
                       "sys.path.insert(0, os.path.dirname(sys.argv[2]))\n"
                       "import qfm_records\n"
                       "for line in open(sys.argv[1]):\n"
                       "    o = json.loads(line)\n"
                       "    if o['kind'] != 'record': continue\n"
                       "    table = 'answer' if o['dir'] == 'out' else 'request'\n"
                       "    for r in qfm_records.decode_stream(bytes.fromhex(o['hex']), table):\n"
                       "        f = r.fields or {}\n"
                       "        print(json.dumps({'dir': o['dir'], 'command': r.command, 'error': r.error,\n"
                       "                          'capabilities': f.get('capabilities'), 'role': f.get('role'),\n"
                       "                          'extended': f.get('extended_rights'), 'clock': f.get('clock'),\n"
                       "                          'drive': f.get('drive')}))\n");
  const std::string output = JournalRun("python3 " + script + " " + root + "/journal.jsonl " PGR_QFM_RECORDS_PY);
  std::vector<QJsonObject> decoded;
  std::size_t at = 0;
  // Takes only lines that end in a newline, so a last line cut off by a crash is left out.
  for (std::size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
    decoded.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(output.substr(at, end - at))).object());
  // Stops the test before decoded[0] and decoded[1] are used; if the script failed, fewer objects
  // would be there.
  ASSERT_EQ(decoded.size(), 2u) << output;
  EXPECT_EQ(decoded[0]["dir"].toString(), "out");
  EXPECT_EQ(decoded[0]["command"].toInt(), 1);
  // The key must be present and null: Qt returns an undefined value for a missing key, and isNull
  // is false for that.
  EXPECT_TRUE(decoded[0]["error"].isNull()) << output;
  // 0x300 | 0x3401 = 0x3701, the value the answer was built with.
  EXPECT_EQ(decoded[0]["capabilities"].toInt(), 0x3701);
  EXPECT_EQ(decoded[0]["extended"].toInt(), 0x40801);
  EXPECT_EQ(decoded[0]["drive"].toInt(), 3);
  EXPECT_EQ(decoded[1]["dir"].toString(), "in");
  EXPECT_EQ(decoded[1]["role"].toInt(), 1);
  EXPECT_EQ(decoded[1]["capabilities"].toInt(), 0x1401);
  EXPECT_EQ(decoded[1]["clock"].toInt(), 77);
}

}  // namespace
}  // namespace pgr_testhost::files
