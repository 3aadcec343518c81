#include "lib/kx/kx_phonebook_csv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kx_test_folder.h"
#include "lib/base/qtl_trace.h"
#include "lib/kx/kx_dpapi_text.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/kx/tests/kx_test_text.h"
#include "lib/kx/tests/kx_test_trace.h"
#include "platform/sys/codepage.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using kx_test::K;

using kx_test::g_trace;
using kx_test::Tap;

std::vector<std::string> HeaderFields() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kKxCsvColumns; ++i) names.push_back(KxCsvColumnName(i));
  return names;
}

// Python's csv module's reading of a file (UTF-8, an optional byte-order mark), row by row.
std::vector<std::vector<std::string>> ReadWithPython(const fs::path& csv) {
  const fs::path out = csv.string() + ".py.txt";
  const std::string command =
      "python3 -c \"import csv, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f, open(sys.argv[2], 'w') as o:\n"
      "    for row in csv.reader(f):\n"
      "        o.write(' '.join([str(len(row))] + [x.encode().hex() or '-' for x in row]) + '\\n')\n"
      "\" '" + csv.string() + "' '" + out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(kx_test::Read(out));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::size_t count = 0;
    words >> count;
    std::vector<std::string> row;
    std::string hex;
    while (words >> hex) {
      std::string text;
      if (hex != "-") {
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
          text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
      }
      row.push_back(text);
    }
    EXPECT_EQ(row.size(), count);
    rows.push_back(row);
  }
  fs::remove(out);
  return rows;
}

// Entries with every field of the format drawn at random (texts with the characters a CSV
// must quote), spread over nested folders below the root.
void WriteGeneratedEntries(const fs::path& root, int entries, unsigned seed) {
  std::mt19937 random(seed);
  const auto text = [&](std::size_t max) {
    static const char* pieces[] = {"a",
                                   "Z",
                                   "0",
                                   " ",
                                   ",",
                                   "\"",
                                   ";",
                                   ":",
                                   "\\",
                                   "\xC3\xA4",
                                   "\xE2\x82\xAC",
                                   "\xF0\x9F\x98\x80",
                                   "\t",
                                   "'",
                                   "x y"};
    std::string out;
    const std::size_t count = random() % (max + 1);
    for (std::size_t i = 0; i < count; ++i)
      out += pieces[random() % (sizeof pieces / sizeof *pieces)];
    return out;
  };
  const char* folders[] = {"", "A", "A/B", "C d"};
  for (int i = 0; i < entries; ++i) {
    const std::string folder = folders[random() % 4];
    fs::create_directories(root / folder);
    PhonebookEntry entry;
    entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
    entry.SetAddress(K("host" + std::to_string(i) + text(5)));
    entry.SetProfileName(K("P" + text(8)));
    entry.SetDescription(K("entry " + std::to_string(i) + text(12)));
    entry.SetComment(K(text(20)));
    KxPasswordString password(KxString(text(10).c_str(), true).GetWide());
    entry.SetLogin(K(text(6)), password, K(text(6)), random() & 1);
    const DWORD styles[] = {1, 2, kKxPbStyleMinimized, kKxPbStyleMaximized};
    entry.SetWindowStyle(styles[random() % 4]);
    entry.SetStartupRect(static_cast<std::int32_t>(random() % 2000) - 1000, random() % 900,
                         50 + random() % 3000, 50 + random() % 3000, random() & 1);
    entry.SetSkinMethod(random() % 3);
    entry.SetSkinModelId(K(text(4)));
    entry.SetSkinShowTransparent(random() & 1);
    entry.SetRecordSession(random() & 1);
    entry.SetKeyboardLocked(random() & 1);
    entry.SetScreenBlanked(random() & 1);
    entry.SetSuspendConnection(random() & 1);
    entry.SetFitMode(random() % 3);
    entry.SetPictureQualityLevel(random() % 5);
    entry.SetPictureProgressive(random() & 1);
    const std::int32_t method = random() % 3;
    entry.SetRemoteControlArea(method, method == 2 ? random() % 4 : 0, random() % 100,
                               random() % 100, 1 + random() % 2000, 1 + random() % 2000);
    entry.SetKeyboardMode(random() % 3);
    entry.SetUseGuestKeyboardLayout(random() & 1);
    entry.SetMouseMode(random() % 3);
    entry.SetDisplayHostMouseMovements(random() & 1);
    ASSERT_TRUE(
        entry.Save(K((root / folder / ("e" + std::to_string(i) + ".rzp")).string()), false));
  }
}

class PhonebookCsvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("pbcsv-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "phonebook";
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(base_); }

  // Names each new file after its description, numbered when taken.
  KxPhonebookPathResolver Resolver() {
    return [](const std::string& folder, const std::string& description, std::string& path,
              std::string& message) {
      const std::string stem = KxPhonebookFileStem(description);
      for (int n = 1; n < 1000; ++n) {
        path = folder + "/" + stem + (n > 1 ? " (" + std::to_string(n) + ")" : "") + ".rzp";
        if (!fs::exists(path)) return true;
      }
      message = "no free name";
      return false;
    };
  }

  KxPhonebookImportResult Import(const std::string& bytes, const std::string& templatePath = "") {
    const fs::path csv = base_ / "in.csv";
    pgr::test::WriteFile(csv, bytes);
    return ImportPhonebookCsv(templatePath, csv.string(), root_.string(), Resolver());
  }

  // Every .rzp file below the folder, sorted.
  std::vector<fs::path> EntryFiles(const fs::path& folder) const {
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      if (item.path().extension() == ".rzp") files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The row each entry file below the root exports, keyed by description.
  std::map<std::string, std::vector<std::string>> ExportedRows(const fs::path& root,
                                                               bool passwords = false) {
    std::map<std::string, std::vector<std::string>> rows;
    for (const fs::path& file : EntryFiles(root)) {
      std::vector<std::string> fields;
      std::string message;
      EXPECT_TRUE(PhonebookEntryCsvFields(
          file.string(), root.string(),
          passwords ? KxCsvPasswords::kProtected : KxCsvPasswords::kLeftOut, fields, message))
          << message;
      rows[fields[3]] = fields;
    }
    return rows;
  }

  fs::path base_;
  fs::path root_;
};

// ---- fields and rows ----

TEST(PhonebookCsvFields, QuotesOnlyWhereTheFieldNeedsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {" lead", "\" lead\""},
      {"trail\t", "\"trail\t\""},
      {"in \"quotes\"", "\"in \"\"quotes\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\r", "\"cr\r\""},
      {"mid space", "mid space"},
      {"\xC3\xBC", "\xC3\xBC"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(QuoteCsvField(text), quoted) << text;
  EXPECT_EQ(JoinCsvFields({"a", "b,c", ""}), "a,\"b,c\",");
}

TEST(PhonebookCsvFields, SplitsRowsCountingPhysicalLines) {
  std::vector<KxCsvRow> rows;
  std::string error;
  ASSERT_TRUE(ParseCsvText("a,b\r\n\r\n,,\n  \"q,\"\"x\"\"\"  ,\"t\"ail\rlast", rows, error)) << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].fields, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rows[0].line, 1u);
  EXPECT_EQ(rows[1].fields, (std::vector<std::string>{"q,\"x\"", "tail"}));
  EXPECT_EQ(rows[1].line, 4u) << "blank and comma-only lines still count";
  EXPECT_EQ(rows[2].fields, (std::vector<std::string>{"last"}));
  EXPECT_EQ(rows[2].line, 5u);
  EXPECT_FALSE(rows[2].terminated);

  const std::pair<std::string, std::string> bad[] = {
      {"a\nb\nc\nd\ne\nf\n\"open", "Line 7: unterminated quoted field"},
      {"ok\nab\"c", "Line 2: quote found after unquoted text"},
      {"\"two\nlines\"", "Line 1: quoted fields cannot contain line breaks"},
      {std::string("a\nb\0c", 5), "Line 2: NUL character in the text"},
  };
  for (const auto& [text, message] : bad) {
    EXPECT_FALSE(ParseCsvText(text, rows, error));
    EXPECT_EQ(error, message);
    EXPECT_TRUE(rows.empty());
  }
}

TEST(PhonebookCsvFields, ParsesNumbersFlagsAndRectangles) {
  struct Case {
    const char* text;
    std::int32_t min, max;
    bool ok;
    std::int32_t value;
    const char* error;
  } cases[] = {
      {"0", 0, 4, true, 0, ""},          {"4", 0, 4, true, 4, ""},
      {"5", 0, 4, false, 0, "value must be between 0 and 4"},
      {"", 0, 4, false, 0, "value is empty"},
      {"x", 0, 1, false, 0, "expected an integer"},
      {"1.0", 0, 1, false, 0, "expected an integer"},
      {"-2147483648", INT32_MIN, INT32_MAX, true, INT32_MIN, ""},
      {"2147483648", INT32_MIN, INT32_MAX, false, 0, "expected an integer"},
      {"+7", 0, 9, true, 7, ""},
  };
  for (const Case& c : cases) {
    std::int32_t value = -99;
    std::string error;
    EXPECT_EQ(ParseCsvInteger(c.text, c.min, c.max, value, error), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(value, c.value);
    else EXPECT_EQ(error, c.error) << c.text;
  }
  std::int32_t x, y, w, h;
  std::string error;
  EXPECT_TRUE(ParseCsvRectangle("-5:6:7:8", x, y, w, h, error));
  EXPECT_EQ(std::vector<std::int32_t>({x, y, w, h}), std::vector<std::int32_t>({-5, 6, 7, 8}));
  EXPECT_FALSE(ParseCsvRectangle("1:2:3", x, y, w, h, error));
  EXPECT_EQ(error, "expected X:Y:Width:Height");
  EXPECT_FALSE(ParseCsvRectangle("1:2:0:3", x, y, w, h, error));
  EXPECT_EQ(error, "value must be between 1 and 2147483647");
}

TEST(PhonebookCsvFields, DecodesEachEncodingAndNamesTheLineOfBadBytes) {
  std::string text, error;
  // UTF-16LE with its mark.
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : std::u16string(u"a,\u00fc\n\u20ac")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  ASSERT_TRUE(KxDecodeCsvBytes(utf16, text, error)) << error;
  EXPECT_EQ(text, "a,\xC3\xBC\n\xE2\x82\xAC");
  ASSERT_TRUE(KxDecodeCsvBytes("\xEF\xBB\xBF" "a,\xC3\xBC", text, error));
  EXPECT_EQ(text, "a,\xC3\xBC");
  // No mark, not UTF-8: the ANSI code page (1252 here).
  ASSERT_EQ(GetACP(), 1252u);
  ASSERT_TRUE(KxDecodeCsvBytes("caf\xE9,\x80", text, error)) << error;
  EXPECT_EQ(text, "caf\xC3\xA9,\xE2\x82\xAC");

  const std::pair<std::string, std::string> bad[] = {
      {"\xEF\xBB\xBF" "ok\nok\n\xC3(", "Unable to decode CSV file: line 3 is not valid UTF-8"},
      {std::string("\xFF\xFE" "a\0\n\0b", 7), "Unable to decode CSV file: the UTF-16 text ends in half a character on line 2"},
      {std::string("\xFF\xFE" "a\0\n\0\x00\xDC", 8), "Unable to decode CSV file: line 2 is not valid UTF-16"},
  };
  for (const auto& [bytes, message] : bad) {
    EXPECT_FALSE(KxDecodeCsvBytes(bytes, text, error));
    EXPECT_EQ(error, message);
  }
}

TEST(PhonebookCsvFields, FileStemsLoseSeparatorsAndControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"../../etc/passwd", "etcpasswd"},
      {"a\\b/c", "abc"},
      {"tab\there\nnl\x7f", "tabherenl"},
      {"..", "Entry"},
      {"", "Entry"},
      {" .hidden. ", "hidden"},
      {"C:\\x*?<>|\"", "Cx"},
      {"Büro 1", "Büro 1"},
  };
  for (const auto& [text, stem] : cases) EXPECT_EQ(KxPhonebookFileStem(text), stem) << text;
  EXPECT_LE(KxPhonebookFileStem(std::string(300, 'x')).size(), 120u);
}

// ---- export ----

TEST_F(PhonebookCsvTest, ExportedFileReadsBackWithPythonsCsvModule) {
  struct Spec {
    const char* folder;
    const char* description;
    const char* comment;
    const char* password;
  } specs[] = {
      {"", "Plain host", "", ""},
      {"Sub", "comma, inside", " leading space", "pw"},
      {"Sub/Deep", "quote \"here\"", "trailing\t", ""},
      {"Sub/Deep", "Umlaut \xC3\xA4 \xE2\x82\xAC", "x", "s3cret"},
  };
  for (const Spec& spec : specs) {
    fs::create_directories(root_ / spec.folder);
    PhonebookEntry entry;
    entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
    entry.SetAddress(K(std::string("host-") + std::to_string(std::hash<std::string>{}(spec.description) % 1000)));
    entry.SetDescription(K(spec.description));
    entry.SetComment(K(spec.comment));
    KxPasswordString password(KxString(spec.password, true).GetWide());
    entry.SetLogin(K("user"), password, K("DOM"), false);
    ASSERT_TRUE(entry.Save(K((root_ / spec.folder / (KxPhonebookFileStem(spec.description) + ".rzp")).string()), false));
  }
  // A file that is not an entry is not exported.
  pgr::test::WriteFile(root_ / "notes.txt", "x");

  const fs::path csv = base_ / "out.csv";
  const KxPhonebookExportResult result =
      ExportPhonebookCsv(root_.string(), root_.string(), csv.string(), true, true);
  EXPECT_EQ(result.exported, 4u);
  EXPECT_EQ(result.failed, 0u);
  EXPECT_TRUE(result.errors.empty());

  const std::string bytes = kx_test::Read(csv);
  ASSERT_EQ(bytes.rfind("\xEF\xBB\xBF" + std::string(kKxCsvHeader) + "\r\n", 0), 0u);
  std::size_t lineEnds = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      EXPECT_EQ(bytes[i - 1], '\r');
      ++lineEnds;
    }
  }
  EXPECT_EQ(lineEnds, 5u);

  const auto rows = ReadWithPython(csv);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], HeaderFields());
  const auto expected = ExportedRows(root_);
  std::set<std::string> folders;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), kKxCsvColumns);
    auto want = expected.at(rows[i][3]);
    // Passwords were exported protected: each protection differs, the password does not.
    std::u16string plain, error;
    if (!rows[i][6].empty()) {
      ASSERT_EQ(rows[i][6].rfind("ENCRYPTED:DPAPI2:", 0), 0u);
      ASSERT_TRUE(UnprotectPasswordText(pgr::sys::Utf8ToUtf16String(rows[i][6]), plain, error));
    }
    std::vector<std::string> got = rows[i];
    got[6] = want[6];
    EXPECT_EQ(got, want) << "row " << i;
    folders.insert(rows[i][0]);
    const std::string password = rows[i][3] == "comma, inside" ? "pw" : rows[i][3].rfind("Umlaut", 0) == 0 ? "s3cret" : "";
    std::string plainUtf8;
    pgr::sys::Utf16ToUtf8String(plain, &plainUtf8);
    EXPECT_EQ(plainUtf8, password);
  }
  EXPECT_EQ(folders, (std::set<std::string>{"", "Sub", "Sub\\Deep"}));
}

TEST_F(PhonebookCsvTest, ExportOfOneFileAndOfAWrongSource) {
  PhonebookEntry entry;
  entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
  ASSERT_TRUE(entry.Save(K((root_ / "UPPER.RZP").string()), false));
  const fs::path csv = base_ / "one.csv";
  KxPhonebookExportResult result =
      ExportPhonebookCsv((root_ / "UPPER.RZP").string(), root_.string(), csv.string(), false, false);
  EXPECT_EQ(result.exported, 1u);
  const std::string first = kx_test::Read(csv);
  pgr::test::WriteFile(root_ / "x.txt", "x");
  result = ExportPhonebookCsv((root_ / "x.txt").string(), root_.string(), csv.string(), false, false);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].message,
            "Source file is not a .rzp phonebook record: " + (root_ / "x.txt").string());
  EXPECT_EQ(kx_test::Read(csv), first) << "the earlier export stays whole";
  result = ExportPhonebookCsv((root_ / "gone").string(), root_.string(), csv.string(), false, false);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].message, "Source path does not exist: " + (root_ / "gone").string());
  const std::string unwritable = (base_ / "no" / "such" / "folder.csv").string();
  result = ExportPhonebookCsv(root_.string(), root_.string(), unwritable, false, false);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].message, "Unable to create CSV file: " + unwritable);
  EXPECT_EQ(result.exported, 0u);
}

// ---- import ----

TEST_F(PhonebookCsvTest, ACsvWrittenByLibreOfficeImportsWithEveryFieldEqual) {
  // Made once from phonebook_libreoffice.fods beside it (every cell a text cell) with
  //   soffice --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1'
  // (LibreOffice Calc 7.4): comma, every text cell in double quotes, UTF-8 without mark,
  // LF line ends.
  const fs::path data = pgr::test::SourceRoot() / "src" / "lib" / "kx" / "tests" / "data" /
                        "phonebook_libreoffice.csv";
  const auto rows = ReadWithPython(data);
  ASSERT_EQ(rows.size(), 4u);
  g_trace.clear();
  const pgr::base::TraceSink previous = pgr::base::SetTraceSink(&Tap);
  const KxPhonebookImportResult result =
      ImportPhonebookCsv("", data.string(), root_.string(), Resolver());
  pgr::base::SetTraceSink(previous);
  EXPECT_EQ(g_trace.find("p\xC3\xA4ssw"), std::string::npos) << "a password in the trace";
  EXPECT_EQ(result.imported, 3u);
  EXPECT_EQ(result.failed, 0u);
  EXPECT_TRUE(result.errors.empty()) << result.errors[0].message;
  const auto imported = ExportedRows(root_, true);
  ASSERT_EQ(imported.size(), 3u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::vector<std::string> got = imported.at(rows[i][3]);
    if (!got[6].empty()) {
      std::u16string plain, error;
      ASSERT_TRUE(UnprotectPasswordText(pgr::sys::Utf8ToUtf16String(got[6]), plain, error));
      pgr::sys::Utf16ToUtf8String(plain, &got[6]);
    }
    // The file names its folders with "/"; an export writes the format's "\".
    std::vector<std::string> want = rows[i];
    std::replace(want[0].begin(), want[0].end(), '/', '\\');
    // A position that is switched off is written as none.
    if (want[10] == "0") want[11] = "0:0:0:0";
    EXPECT_EQ(got, want) << "row " << i;
  }
}

TEST_F(PhonebookCsvTest, ImportsEachEncodingOfTheSameRows) {
  const std::u16string rows = u"FolderPath,HostName,CommunicationProfile,Description\r\n"
                              u",h,,Caf\u00e9 \u20ac\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : rows) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  std::string utf8;
  pgr::sys::Utf16ToUtf8String(rows, &utf8);
  const std::string ansi =
      "FolderPath,HostName,CommunicationProfile,Description\r\n,h,,Caf\xE9 \x80\r\n";
  for (const std::string& bytes : {utf16, "\xEF\xBB\xBF" + utf8, utf8, ansi}) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    const KxPhonebookImportResult result = Import(bytes);
    ASSERT_EQ(result.imported, 1u) << (result.errors.empty() ? "" : result.errors[0].message);
    PhonebookEntry entry(K((root_ / "Caf\xC3\xA9 \xE2\x82\xAC.rzp").string()), false);
    ASSERT_TRUE(entry.IsLoaded());
    EXPECT_STREQ(entry.GetDescription().GetUtf8(), "Caf\xC3\xA9 \xE2\x82\xAC");
  }
}

TEST_F(PhonebookCsvTest, BadRowsFailWholeNamingTheirLineAndTheOthersImport) {
  const std::string header = std::string(kKxCsvHeader) + "\n";
  const std::string good = ",good,,Good,,,,,,,,,,,,,,,,,,,,,,,,,\n";
  const std::string text =
      header + good +
      ",short,,Short\n" +                                            // line 3: wrong count
      ",long,,Long,,,,,,,,,,,,,,,,,,,,,,,,,,\n" +                    // line 4: 30 fields
      ",big,,Big," + std::string(2000, 'c') + ",,,,,,,,,,,,,,,,,,,,,,,,\n" +  // line 5
      ",q,,Quality,,,,,,,,,,,,,,,,,5,,,,,,,,\n" +                    // line 6: value out of range
      ",w,,Width,,,,,,,1,1:2:0:4,,,,,,,,,,,,,,,,,\n" +               // line 7: width 0
      ",f,,Flag,,,,,,,,,,,,x,,,,,,,,,,,,,\n" +                       // line 8: letters in a flag
      ",cut,,Cut,,";                                                  // line 9: the file ends
  const KxPhonebookImportResult result = Import(text);
  EXPECT_EQ(result.imported, 1u);
  EXPECT_EQ(result.failed, 7u);
  std::vector<std::string> messages;
  for (const auto& error : result.errors) messages.push_back(error.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "CSV line 3: wrong column count; expected 29 but found 4",
                          "CSV line 4: too many fields; expected at most 29 but found 30",
                          "CSV line 5: Comment: value is too long (2000 characters; at most 1024)",
                          "CSV line 6: PictureQuality: value must be between 0 and 4",
                          "CSV line 7: RemoteDesktopWindowStartupPosition: value must be between 1 and 2147483647",
                          "CSV line 8: RecordRemoteDesktopSession: expected an integer",
                          "CSV line 9: the file ends inside this row (6 of 29 columns); is it cut?",
                      }));
  const auto files = EntryFiles(root_);
  ASSERT_EQ(files.size(), 1u) << "no half-imported row leaves a file";
  EXPECT_EQ(files[0].filename(), "Good.rzp");
  for (const auto& item : fs::directory_iterator(root_)) {
    EXPECT_EQ(item.path().filename().string()[0] != '.', true) << "temporary file left";
  }
}

TEST_F(PhonebookCsvTest, ASaveThatFailsLeavesNothingBehind) {
  fs::create_directories(root_ / "taken.rzp");
  const fs::path csv = base_ / "save.csv";
  pgr::test::WriteFile(csv, ",h,,One\n,h,,Two\n");
  const KxPhonebookImportResult result = ImportPhonebookCsv(
      "", csv.string(), root_.string(),
      [&](const std::string&, const std::string& description, std::string& path, std::string&) {
        path = (root_ / (description == "One" ? "taken.rzp" : "Two.rzp")).string();
        return true;
      });
  EXPECT_EQ(result.imported, 1u);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].message,
            "CSV line 1: Unable to save phonebook record: " + (root_ / "taken.rzp").string());
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(root_)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Two.rzp", "taken.rzp"})) << "no temporary file left";
}

TEST_F(PhonebookCsvTest, FilesThatCannotBeReadImportNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"FolderPath,HostName\n,a\n,\"b", "Line 3: unterminated quoted field"},
      {"\xEF\xBB\xBF" ",a,,A\n,b\xFF,,B\n", "Unable to decode CSV file: line 2 is not valid UTF-8"},
  };
  for (const auto& [bytes, message] : cases) {
    const KxPhonebookImportResult result = Import(bytes);
    EXPECT_EQ(result.imported, 0u);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].row, 0u);
    EXPECT_EQ(result.errors[0].message, message);
    EXPECT_TRUE(EntryFiles(root_).empty());
  }
  const KxPhonebookImportResult none = ImportPhonebookCsv("", (base_ / "in.csv").string(), root_.string(), {});
  ASSERT_EQ(none.errors.size(), 1u);
  EXPECT_EQ(none.errors[0].message, "No phonebook file-path resolver was supplied");
}

TEST_F(PhonebookCsvTest, FoldersOutsideTheRootImportIntoTheRootAndSaySo) {
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, root_ / "link");
  const std::string text = std::string("FolderPath,HostName,CommunicationProfile,Description\r\n") +
                           elsewhere.string() + ",h1,,Absolute\r\n" +
                           "../escape,h2,,Climbs\r\n" +
                           "Sub/../../x,h3,,Deeper\r\n" +
                           "C:\\Phonebook\\Win,h4,,Windows\r\n" +
                           "link,h5,,Through a link\r\n" +
                           "Sub\\Inner,h6,,../../outside/name\r\n";
  const KxPhonebookImportResult result = Import(text);
  EXPECT_EQ(result.imported, 6u);
  EXPECT_EQ(result.failed, 0u);
  ASSERT_EQ(result.errors.size(), 5u) << result.errors[0].message;
  const char* asked[] = {elsewhere.c_str(), "../escape", "Sub/../../x", "C:\\Phonebook\\Win", "link"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NE(result.errors[i].message.find(std::string("FolderPath \"") + asked[i] + "\""),
              std::string::npos)
        << result.errors[i].message;
    EXPECT_EQ(result.errors[i].message.rfind("CSV line " + std::to_string(i + 2) + ": ", 0), 0u);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written outside the root";
  EXPECT_FALSE(fs::exists(base_ / "escape"));
  EXPECT_FALSE(fs::exists(base_ / "x"));
  for (const char* name : {"Absolute.rzp", "Climbs.rzp", "Deeper.rzp", "Windows.rzp", "Through a link.rzp"}) {
    EXPECT_TRUE(fs::exists(root_ / name)) << name;
  }
  // A resolver that answers with a link leading out is refused.
  fs::create_symlink(elsewhere / "target.rzp", root_ / "trap.rzp");
  const fs::path csv = base_ / "trap.csv";
  pgr::test::WriteFile(csv, ",h,,Trap\n");
  const KxPhonebookImportResult trapped = ImportPhonebookCsv(
      "", csv.string(), root_.string(),
      [&](const std::string&, const std::string&, std::string& path, std::string&) {
        path = (root_ / "trap.rzp").string();
        return true;
      });
  EXPECT_EQ(trapped.failed, 1u);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  pgr::test::WriteFile(elsewhere / "target.rzp", "outside");
  const KxPhonebookImportResult existing = ImportPhonebookCsv(
      "", csv.string(), root_.string(),
      [&](const std::string&, const std::string&, std::string& path, std::string&) {
        path = (root_ / "trap.rzp").string();
        return true;
      });
  EXPECT_EQ(existing.failed, 1u);
  EXPECT_EQ(kx_test::Read(elsewhere / "target.rzp"), "outside");
  fs::remove(elsewhere / "target.rzp");
  // A backslash path is a relative path; the description's separators leave the name.
  EXPECT_TRUE(fs::exists(root_ / "Sub" / "Inner" / "outsidename.rzp"));
}

TEST_F(PhonebookCsvTest, RowsStartFromTheTemplate) {
  const fs::path templatePath = base_ / "ConPropDefault.xml";
  {
    PhonebookEntry entry;
    entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
    entry.SetProfileName(K("HTTP"));
    entry.SetComment(K("from template"));
    ASSERT_TRUE(entry.Save(K(templatePath.string()), false));
  }
  const KxPhonebookImportResult result =
      Import("FolderPath,HostName,CommunicationProfile,Description,Comment\n,h,,D1,\n,h,UDP,D2,mine\n",
             templatePath.string());
  EXPECT_EQ(result.imported, 2u) << (result.errors.empty() ? "" : result.errors[0].message);
  PhonebookEntry first(K((root_ / "D1.rzp").string()), false);
  EXPECT_STREQ(first.GetProfileName().GetUtf8(), "HTTP");
  EXPECT_STREQ(first.GetComment().GetUtf8(), "from template");
  PhonebookEntry second(K((root_ / "D2.rzp").string()), false);
  EXPECT_STREQ(second.GetProfileName().GetUtf8(), "UDP");
  EXPECT_STREQ(second.GetComment().GetUtf8(), "mine");
  const KxPhonebookImportResult missing = Import(",h,,D3\n", (base_ / "none.xml").string());
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0].message, "CSV line 1: Cannot read template connection properties");
}

// Generated entries: exported, imported into a new phonebook and exported again, give the
// same rows; the CSV in between is read the same by Python.
TEST_F(PhonebookCsvTest, GeneratedEntriesRoundTripThroughCsv) {
  WriteGeneratedEntries(root_, 40, 1612);
  const fs::path csv = base_ / "all.csv";
  const KxPhonebookExportResult exported =
      ExportPhonebookCsv(root_.string(), root_.string(), csv.string(), true, true);
  ASSERT_EQ(exported.exported, 40u);
  EXPECT_EQ(ReadWithPython(csv).size(), 41u);

  const fs::path second = base_ / "second";
  const KxPhonebookImportResult imported =
      ImportPhonebookCsv("", csv.string(), second.string(), Resolver());
  EXPECT_EQ(imported.imported, 40u);
  EXPECT_TRUE(imported.errors.empty()) << imported.errors[0].message;

  auto before = ExportedRows(root_, true);
  auto after = ExportedRows(second, true);
  ASSERT_EQ(before.size(), 40u);
  ASSERT_EQ(after.size(), 40u);
  for (auto& [description, row] : before) {
    ASSERT_TRUE(after.count(description)) << description;
    std::vector<std::string> other = after[description];
    for (std::vector<std::string>* fields : {&row, &other}) {
      std::u16string plain, error;
      ASSERT_TRUE(UnprotectPasswordText(pgr::sys::Utf8ToUtf16String((*fields)[6]), plain, error));
      pgr::sys::Utf16ToUtf8String(plain, &(*fields)[6]);
    }
    EXPECT_EQ(other, row) << description;
  }
}

// ---- one entry's row ----

TEST_F(PhonebookCsvTest, AnEntrysRowFollowsTheFormat) {
  using Columns = std::map<std::size_t, std::string>;
  const struct Case {
    const char* what;
    const char* folder;  // below the root; "@" for a folder beside it
    bool rootGiven;
    std::function<void(PhonebookEntry&)> set;
    bool protect;
    Columns expected;   // by column: FolderPath 0, Password 6, ...
    const char* inRow;  // a piece of the row's text, or null
  } cases[] = {
      {"in the root itself", "", true, {}, false, {{0, ""}}, nullptr},
      {"two folders below the root", "A/B", true, {}, false, {{0, "A\\B"}}, nullptr},
      {"outside the root", "@", true, {}, false, {{0, "@"}}, nullptr},
      {"no root given", "A", false, {}, false, {{0, "A"}}, nullptr},
      {"no start-up rectangle",
       "",
       true,
       [](PhonebookEntry& e) { e.SetStartupRect(5, 6, 700, 800, false); },
       false,
       {{10, "0"}, {11, "0:0:0:0"}},
       nullptr},
      {"a start-up rectangle",
       "",
       true,
       [](PhonebookEntry& e) { e.SetStartupRect(-5, 6, 700, 800, true); },
       false,
       {{10, "1"}, {11, "-5:6:700:800"}},
       nullptr},
      {"one monitor, the primary",
       "",
       true,
       [](PhonebookEntry& e) { e.SetRemoteControlArea(2, 0, 1, 2, 3, 4); },
       false,
       {{22, "1"}, {23, ""}, {24, ""}},
       nullptr},
      {"one monitor by number",
       "",
       true,
       [](PhonebookEntry& e) { e.SetRemoteControlArea(2, 3, 1, 2, 3, 4); },
       false,
       {{22, "2"}, {23, "3"}, {24, ""}},
       nullptr},
      {"a screen area",
       "",
       true,
       [](PhonebookEntry& e) { e.SetRemoteControlArea(1, 0, 10, 20, 640, 480); },
       false,
       {{22, "3"}, {23, ""}, {24, "10:20:640:480"}},
       nullptr},
      {"a description with a comma",
       "",
       true,
       [](PhonebookEntry& e) { e.SetDescription(K("Front, desk")); },
       false,
       {{3, "Front, desk"}},
       ",\"Front, desk\","},
      {"protection off: the password as stored",
       "",
       true,
       [](PhonebookEntry& e) {
         e.SetLogin(K("op"), KxPasswordString(u"p\u00e4ss, \"w\""), K("LAB"), false);
       },
       false,
       {{5, "op"}, {6, "p\xC3\xA4ss, \"w\""}, {7, "LAB"}, {8, "0"}},
       nullptr},
      {"protection on, an empty password",
       "",
       true,
       [](PhonebookEntry& e) { e.SetLogin(K("op"), KxPasswordString(u""), K(""), true); },
       true,
       {{6, ""}, {8, "1"}},
       nullptr},
      {"window modes",
       "",
       true,
       [](PhonebookEntry& e) {
         e.SetWindowStyle(kKxPbStyleMaximized);
         e.SetSkinMethod(0);
         e.SetFitMode(2);
         e.SetKeyboardMode(0);
         e.SetMouseMode(2);
       },
       false,
       {{9, "2"}, {12, "1"}, {19, "2"}, {25, "1"}, {27, "2"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool beside = std::string(c.folder) == "@";
    const fs::path folder = beside ? base_ / "beside" : root_ / c.folder;
    fs::create_directories(folder);
    const fs::path file = folder / "entry.rzp";
    {
      PhonebookEntry entry;
      entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
      entry.SetAddress(K("host"));
      entry.SetDescription(K("D"));
      if (c.set) c.set(entry);
      ASSERT_TRUE(entry.Save(K(file.string()), false));
    }
    std::string row, error;
    ASSERT_TRUE(PhonebookEntryCsvRow(file.string(), c.rootGiven ? root_.string() : "", c.protect,
                                     row, error))
        << error;
    if (c.inRow) {
      EXPECT_NE(row.find(c.inRow), std::string::npos) << row;
    }
    std::vector<KxCsvRow> parsed;
    ASSERT_TRUE(ParseCsvText(row + "\r\n", parsed, error)) << error;
    ASSERT_EQ(parsed.size(), 1u);
    ASSERT_EQ(parsed[0].fields.size(), kKxCsvColumns);
    for (auto [column, value] : c.expected) {
      if (value == "@") value = NormalizePath(folder.string());
      if (!c.rootGiven && column == 0) value = NormalizePath(folder.string());
      EXPECT_EQ(parsed[0].fields[column], value) << KxCsvColumnName(column);
    }
    fs::remove(file);
  }
}

TEST_F(PhonebookCsvTest, AnEntryThatCannotBeReadGivesNoRow) {
  pgr::test::WriteFile(root_ / "broken.rzp", "<KovraPhonebookEntry><unclosed");
  const struct {
    fs::path file;
    const char* error;
  } cases[] = {
      {root_ / "missing.rzp", "Unable to read connection properties"},
      {root_ / "broken.rzp", "Unable to read connection properties"},
  };
  for (const auto& c : cases) {
    std::string row = "old", error;
    EXPECT_FALSE(PhonebookEntryCsvRow(c.file.string(), root_.string(), false, row, error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(row.empty());
  }
}

TEST_F(PhonebookCsvTest, ProtectedPasswordsTurnBackIntoTheStoredOnes) {
  PhonebookEntry entry;
  entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
  entry.SetLogin(K("op"), KxPasswordString(u"s3cret"), K(""), false);
  ASSERT_TRUE(entry.Save(K((root_ / "e.rzp").string()), false));
  std::string row, error;
  ASSERT_TRUE(PhonebookEntryCsvRow((root_ / "e.rzp").string(), root_.string(), true, row, error));
  std::vector<KxCsvRow> parsed;
  ASSERT_TRUE(ParseCsvText(row, parsed, error));
  const std::string& field = parsed.at(0).fields.at(6);
  EXPECT_EQ(field.rfind("ENCRYPTED:DPAPI2:", 0), 0u);
  std::u16string plain;
  std::u16string failure;
  ASSERT_TRUE(UnprotectPasswordText(pgr::sys::Utf8ToUtf16String(field), plain, failure));
  EXPECT_EQ(plain, u"s3cret");
}

// ---- exports with clear passwords ----

TEST_F(PhonebookCsvTest, ExportImportExportGivesTheSameFile) {
  WriteGeneratedEntries(root_, 30, 2207);
  const fs::path first = base_ / "first.csv";
  ASSERT_EQ(ExportPhonebookCsv(root_.string(), root_.string(), first.string(), true,
                               KxCsvPasswords::kClear)
                .exported,
            30u);
  const fs::path second = base_ / "second";
  const KxPhonebookImportResult imported =
      ImportPhonebookCsv("", first.string(), second.string(), Resolver());
  ASSERT_EQ(imported.imported, 30u);
  const fs::path again = base_ / "again.csv";
  ASSERT_EQ(ExportPhonebookCsv(second.string(), second.string(), again.string(), true,
                               KxCsvPasswords::kClear)
                .exported,
            30u);
  // Entry files are listed by name; the import names them after their descriptions, so
  // the two files hold the same rows in another order.
  const auto sortedLines = [](const fs::path& csv) {
    std::vector<std::string> lines;
    std::istringstream in(kx_test::Read(csv));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    std::sort(lines.begin() + 1, lines.end());
    return lines;
  };
  EXPECT_EQ(sortedLines(again), sortedLines(first));
  // Exported again from the imported files in the same order: byte for byte the same.
  const fs::path third = base_ / "third";
  ASSERT_EQ(ImportPhonebookCsv("", again.string(), third.string(), Resolver()).imported, 30u);
  const fs::path last = base_ / "last.csv";
  ExportPhonebookCsv(third.string(), third.string(), last.string(), true, KxCsvPasswords::kClear);
  EXPECT_EQ(kx_test::Read(last), kx_test::Read(again));
  // Python's reader sees every row whole.
  EXPECT_EQ(ReadWithPython(last).size(), 31u);
}

TEST_F(PhonebookCsvTest, AnExportWithClearPasswordsIsTheOwnersAlone) {
  PhonebookEntry entry;
  entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
  entry.SetLogin(K("op"), KxPasswordString(u"s3cret"), K(""), false);
  ASSERT_TRUE(entry.Save(K((root_ / "e.rzp").string()), false));
  const auto modeOf = [](const fs::path& file) {
    return fs::status(file).permissions() & fs::perms::mask;
  };
  const struct {
    KxCsvPasswords passwords;
    bool ownerOnly;
    bool clearPassword;
  } cases[] = {
      {KxCsvPasswords::kClear, true, true},
      {KxCsvPasswords::kProtected, false, false},
      {KxCsvPasswords::kLeftOut, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.passwords));
    // Also over an older file that others could read.
    const fs::path csv = base_ / "out.csv";
    pgr::test::WriteFile(csv, "old");
    fs::permissions(csv, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    ASSERT_EQ(ExportPhonebookCsv(root_.string(), root_.string(), csv.string(), false, c.passwords)
                  .exported,
              1u);
    if (c.ownerOnly) {
      EXPECT_EQ(modeOf(csv), fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_NE(modeOf(csv) & fs::perms::others_read, fs::perms::none);
    }
    EXPECT_EQ(kx_test::Read(csv).find("s3cret") != std::string::npos, c.clearPassword);
    fs::remove(csv);
  }
}

}  // namespace
