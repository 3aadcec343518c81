#pragma once
// Phonebooks exchanged as CSV: the entry files (".rzp") of a folder exported to one CSV
// file, and a CSV file imported back into new entry files. The file has a fixed header and
// 29 positional columns; export and import share the column table.
//
// Export writes UTF-8 with a byte-order mark, CR LF line ends, and quotes a field only
// where it must (a comma, a quote, a line break, or white space at either end). Import
// reads UTF-16LE (with its byte-order mark), UTF-8, or else the ANSI code page; quoted
// fields may not hold line breaks.
//
// An import row is all or nothing: its entry file is written (through a temporary file in
// the target folder, synced and renamed) only after every field of the row was taken. No
// file is written outside the phonebook folder: a FolderPath that is absolute or climbs
// out with ".." imports the entry into the phonebook folder itself, and the row's message
// names the folder it asked for.
//
// All texts are UTF-8.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr std::size_t kKxCsvColumns = 29;
// The longest field an import takes, in characters: longer texts are refused whole rather
// than cut. Login texts are held to less, since they travel protected.
inline constexpr std::size_t kKxCsvMaxField = 1024;
inline constexpr std::size_t kKxCsvMaxLoginField = 256;

// The header line, without its line end.
extern const char kKxCsvHeader[];
// The column names, by position from 0.
const char* KxCsvColumnName(std::size_t index);

struct KxCsvRow {
  std::vector<std::string> fields;
  // Per field: whether it was quoted (its white space is then its own).
  std::vector<std::uint8_t> quoted;
  std::size_t line = 0;          // the physical line the row starts on, from 1
  bool terminated = true;        // ended by a line end (false: the text ended inside it)
};

struct KxPhonebookExportError {
  std::string path;
  std::string message;
};
struct KxPhonebookExportResult {
  std::size_t exported = 0;
  std::size_t failed = 0;
  std::vector<KxPhonebookExportError> errors;
};

struct KxPhonebookImportMessage {
  std::size_t row = 0;  // the row counter, 0 for the file as a whole
  std::string message;
};
struct KxPhonebookImportResult {
  std::size_t imported = 0;
  std::size_t failed = 0;
  // Failed rows, and rows imported other than asked (their entry lies elsewhere).
  std::vector<KxPhonebookImportMessage> errors;
};

// The full path of the new entry file in the folder, or false with a message.
using KxPhonebookPathResolver = std::function<bool(
    const std::string& folder, const std::string& description, std::string& path,
    std::string& message)>;

// ---- writing ----
std::string QuoteCsvField(const std::string& text);
std::string JoinCsvFields(const std::vector<std::string>& fields);

// ---- reading ----
// The bytes as UTF-8 text: FF FE starts UTF-16LE; else EF BB BF is skipped and the rest
// must be UTF-8; without that mark, text that is not UTF-8 is read in the ANSI code page.
// False with a message naming the line for data that none of them reads (a cut UTF-16
// text, a marked UTF-8 text that is not UTF-8, bytes the code page lacks).
bool KxDecodeCsvBytes(const std::string& bytes, std::string& text, std::string& error);
// Splits the text into rows; false with "Line %zu: ..." on the first error.
bool ParseCsvText(const std::string& text, std::vector<KxCsvRow>& rows, std::string& error);
bool ParseCsvInteger(const std::string& text, std::int32_t minimum, std::int32_t maximum,
                     std::int32_t& value, std::string& error);
bool ParseCsvFlag(const std::string& text, bool& flag, std::string& error);
bool ParseCsvRectangle(const std::string& text, std::int32_t& x, std::int32_t& y,
                       std::int32_t& width, std::int32_t& height, std::string& error);

// ---- files ----
// The full, canonical path without a trailing "/"; the text as given when it cannot be
// made full.
std::string NormalizePath(const std::string& path);
bool CollectPhonebookFiles(const std::string& source, bool includeSubfolders,
                           std::vector<std::string>& files, std::string& error);
// A file name for an entry made from a text of the CSV: separators, control characters
// and the characters Windows refuses in names are dropped, white space and dots at the
// ends trimmed, the length held to 120 bytes; "Entry" when nothing is left.
std::string KxPhonebookFileStem(const std::string& text);

// What a row holds of an entry's password: nothing, the password protected for the user
// (user-bound, "ENCRYPTED:DPAPI2:..."), or the password as it is.
enum class KxCsvPasswords { kLeftOut, kProtected, kClear };

// The 29 fields of an entry file's row. FolderPath: the entry's folder relative to the
// root when it lies inside it (folders joined by "\", as the format has them; empty for
// the root itself), else the full folder. False with the message of the first field that
// could not be read.
bool PhonebookEntryCsvFields(const std::string& entryPath, const std::string& rootFolder,
                             KxCsvPasswords passwords, std::vector<std::string>& fields,
                             std::string& error);
// The entry file as one CSV row (without line end): the password protected with
// protectPasswords, else as it is (an empty password stays empty). False with the error
// and an empty row.
bool PhonebookEntryCsvRow(const std::string& entryPath, const std::string& rootFolder,
                          bool protectPasswords, std::string& row, std::string& error);

// exportPasswords: the passwords protected for the user; without it, none. A file that
// holds clear passwords is readable by its owner alone (0600) from its creation on.
KxPhonebookExportResult ExportPhonebookCsv(const std::string& source,
                                           const std::string& phonebookRoot,
                                           const std::string& csvPath, bool includeSubfolders,
                                           bool exportPasswords);
KxPhonebookExportResult ExportPhonebookCsv(const std::string& source,
                                           const std::string& phonebookRoot,
                                           const std::string& csvPath, bool includeSubfolders,
                                           KxCsvPasswords passwords);
KxPhonebookImportResult ImportPhonebookCsv(const std::string& templatePath,
                                           const std::string& csvPath,
                                           const std::string& phonebookRoot,
                                           const KxPhonebookPathResolver& resolver);
// The same on CSV bytes already read (the fuzz target and the benchmark use it).
KxPhonebookImportResult ImportPhonebookCsvBytes(const std::string& templatePath,
                                                const std::string& bytes,
                                                const std::string& phonebookRoot,
                                                const KxPhonebookPathResolver& resolver);
