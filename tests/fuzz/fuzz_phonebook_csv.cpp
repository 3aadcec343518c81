// The phonebook CSV import reader on any bytes. What must hold whatever the bytes:
// - decoding either fails with a message or gives valid UTF-8;
// - splitting either fails with a message that names a line, and then gives no rows, or
//   gives rows whose fields hold no line break and no NUL, whose line numbers rise, and
//   which, written again as CSV, split back into the same fields;
// - importing (into a scratch phonebook folder) accounts for every data row as imported
//   or failed, writes entry files only inside that folder, and leaves no temporary file.
//
// - the former-root migration of an entry file either leaves the file byte for byte as it
//   was, or makes it exactly two bytes longer with the former root name replaced twice.
//
// Input: byte 0 bit 0 makes the rest a list of fragment numbers (so that random bytes
// still build rows with quotes, header names and column values); bit 1 also runs the
// import on the text when it is short (an import writes files, so it runs less often);
// bit 2 runs the migration on the bytes as an entry file.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_fragments.h"
#include "lib/kx/kx_phonebook_csv.h"
#include "lib/kx/kx_phonebook_entry.h"

namespace fs = std::filesystem;

namespace {

const char* const kFragments[] = {
    ",", "\"", "\"\"", "\r\n", "\n", "\r", " ", "\t", "FolderPath,HostName", "0", "1", "2",
    "5", "-1", "1:2:3:4", "1:2:0:4", "2147483648", "../", "/abs", "Sub/", "C:\\x", "\\",
    "ENCRYPTED:DPAPI2:", "ENCRYPTED:DPAPI1:00", "\xEF\xBB\xBF", "\xFF\xFE", "\xC3\xA4",
    "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\x81", ",,,,,,,,", ",,,,,,,,,,,,,,,,,,,,,,,,,,,,",
    "host", "desc", "\0", "<kovra_phonebookentry>", "</kovra_phonebookentry>",
    "<?xml version=\"1.0\" ?>", "<pelgar_phonebookentry>", "</pelgar_phonebookentry>", "<",
    ">", "</", "<!-- x -->", "kovra_phonebookentry"};

bool IsUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = s[i] < 0x80 ? 1 : s[i] < 0xE0 ? 2 : s[i] < 0xF0 ? 3 : 4;
    if (s[i] >= 0x80 && s[i] < 0xC2) return false;
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void CheckRows(const std::string& text) {
  std::vector<KxCsvRow> rows;
  std::string error;
  if (!ParseCsvText(text, rows, error)) {
    FUZZ_CHECK(rows.empty());
    FUZZ_CHECK(error.rfind("Line ", 0) == 0);
    return;
  }
  std::size_t lastLine = 0;
  std::string again;
  for (const KxCsvRow& row : rows) {
    FUZZ_CHECK(!row.fields.empty());
    FUZZ_CHECK(row.fields.size() == row.quoted.size());
    FUZZ_CHECK(row.line > lastLine);
    lastLine = row.line;
    for (const std::string& field : row.fields) {
      FUZZ_CHECK(field.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    }
    again += JoinCsvFields(row.fields) + "\r\n";
  }
  std::vector<KxCsvRow> reread;
  FUZZ_CHECK(ParseCsvText(again, reread, error));
  FUZZ_CHECK(reread.size() == rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) FUZZ_CHECK(reread[i].fields == rows[i].fields);
}

void CheckImport(const std::string& bytes) {
  static const fs::path base = fs::temp_directory_path() / ("fuzz-pbcsv-" + std::to_string(getpid()));
  const fs::path root = base / "phonebook";
  fs::remove_all(base);
  fs::create_directories(root);
  std::size_t resolved = 0;
  const KxPhonebookPathResolver resolver = [&](const std::string& folder, const std::string& description,
                                               std::string& path, std::string& message) {
    if (++resolved > 50) {
      message = "enough";
      return false;
    }
    path = folder + "/" + KxPhonebookFileStem(description) + std::to_string(resolved) + ".rzp";
    return true;
  };
  const KxPhonebookImportResult result = ImportPhonebookCsvBytes("", bytes, root.string(), resolver);
  std::string text, error;
  std::vector<KxCsvRow> rows;
  if (KxDecodeCsvBytes(bytes, text, error) && ParseCsvText(text, rows, error)) {
    std::size_t data = rows.size();
    if (!rows.empty() && rows[0].fields.size() >= 2) {
      // The header is recognised without regard to case and blanks; count it out the same way.
      std::string first = rows[0].fields[0], second = rows[0].fields[1];
      const auto norm = [](std::string s) {
        std::string out;
        for (char c : s) {
          if (c == ' ' || c == '\t' || c == '\v' || c == '\f') continue;
          out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        return out;
      };
      if (norm(first) == "folderpath" && norm(second) == "hostname") --data;
    }
    FUZZ_CHECK(result.imported + result.failed == data);
  } else {
    FUZZ_CHECK(result.imported == 0 && result.failed == 1 && result.errors.size() == 1);
  }
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(base)) {
    if (!item.is_regular_file()) continue;
    const fs::path relative = item.path().lexically_relative(root);
    FUZZ_CHECK(!relative.empty() && relative.begin()->string() != "..");
    FUZZ_CHECK(item.path().filename().string()[0] != '.');
    ++files;
  }
  FUZZ_CHECK(files == result.imported);
  fs::remove_all(base);
}

void CheckMigration(const std::string& bytes) {
  static const fs::path file =
      fs::temp_directory_path() / ("fuzz-pbmig-" + std::to_string(getpid()) + ".rzp");
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size());
    std::fclose(out);
  }
  const bool migrated = KxPhonebookMigrateLegacyRoot(file.c_str());
  std::string after;
  {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    FUZZ_CHECK(in != nullptr);
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) after.append(chunk, got);
    std::fclose(in);
  }
  if (!migrated) {
    FUZZ_CHECK(after == bytes);
  } else {
    FUZZ_CHECK(after.size() == bytes.size() + 2);
    // Walk both texts: they agree but for the two places where the former name became
    // the current one.
    std::size_t a = 0, b = 0;
    for (int replaced = 0; replaced < 2; ++replaced) {
      while (b < bytes.size() && after[a] == bytes[b]) ++a, ++b;
      FUZZ_CHECK(bytes.compare(b, 20, "kovra_phonebookentry") == 0);
      FUZZ_CHECK(after.compare(a, 21, "pelgar_phonebookentry") == 0);
      a += 21;
      b += 20;
    }
    FUZZ_CHECK(after.compare(a, std::string::npos, bytes, b, std::string::npos) == 0);
  }
  fs::remove(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string bytes = (data[0] & 1)
                                ? ExpandFragments(kFragments, data + 1, size - 1)
                                : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text, error;
  if (KxDecodeCsvBytes(bytes, text, error)) {
    FUZZ_CHECK(IsUtf8(text));
    CheckRows(text);
  } else {
    FUZZ_CHECK(!error.empty());
  }
  if ((data[0] & 2) && bytes.size() < 200) CheckImport(bytes);
  if (data[0] & 4) CheckMigration(bytes);
  return 0;
}
