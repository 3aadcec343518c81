// Importing a phonebook CSV of 10,000 rows (every row made into an entry file from the
// template, saved through a temporary file, synced and renamed), and reading the same
// file with the import's reader alone (decode and split), each beside Python's csv module
// reading the same file in the same run; prints the times and the ratios.
//
// The product's defaults: the trace ring on at its default size, the template read from
// disk for every row as the import does, files written to a real folder.
//
//   pgr_kx_bench [--rows N]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/kx/kx_phonebook_csv.h"
#include "lib/kx/kx_phonebook_entry.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Rows as the export writes them, with quoting, non-ASCII text and folders.
std::string MakeCsv(std::size_t rows) {
  std::mt19937 random(10000);
  std::string text = "\xEF\xBB\xBF" + std::string(kKxCsvHeader) + "\r\n";
  const char* folders[] = {"", "Sales", "Sales/North", "IT, Servers", "B\xC3\xBCro"};
  for (std::size_t i = 0; i < rows; ++i) {
    std::vector<std::string> f(kKxCsvColumns);
    f[0] = folders[random() % 5];
    f[1] = "host-" + std::to_string(i) + ".example.org";
    f[2] = i % 3 ? "TCP/IP (TCP)" : "HTTP";
    f[3] = "Entry " + std::to_string(i) + (i % 7 ? "" : ", \"quoted\" \xE2\x82\xAC");
    f[4] = i % 2 ? "comment with some words in it" : "";
    f[5] = "user" + std::to_string(i % 50);
    f[7] = "DOMAIN";
    f[8] = std::to_string(random() & 1);
    f[9] = std::to_string(random() % 4);
    f[10] = std::to_string(random() & 1);
    f[11] = std::to_string(random() % 500) + ":" + std::to_string(random() % 500) + ":1024:768";
    f[12] = std::to_string(random() % 3);
    for (int c : {14, 15, 16, 17, 18, 21, 26, 28}) f[c] = std::to_string(random() & 1);
    f[19] = std::to_string(random() % 3);
    f[20] = std::to_string(random() % 5);
    f[22] = "3";
    f[24] = "0:0:1920:1080";
    f[25] = std::to_string(random() % 3);
    f[27] = std::to_string(random() % 3);
    text += JoinCsvFields(f) + "\r\n";
  }
  return text;
}

// Python's csv module reading the file: its own measured time (the interpreter's start
// left out) and the rows it saw.
bool PythonRead(const fs::path& csv, double& seconds, std::size_t& rows) {
  const fs::path out = csv.string() + ".py";
  const std::string command =
      "python3 -c \"import csv, sys, time\n"
      "best = None\n"
      "for _ in range(3):\n"
      "    t = time.perf_counter()\n"
      "    with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
      "        n = sum(1 for row in csv.reader(f))\n"
      "    d = time.perf_counter() - t\n"
      "    best = d if best is None else min(best, d)\n"
      "open(sys.argv[2], 'w').write('%r %d' % (best, n))\n"
      "\" '" + csv.string() + "' '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream in(out);
  in >> seconds >> rows;
  fs::remove(out);
  return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t rowCount = 10000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) rowCount = std::strtoul(argv[i + 1], nullptr, 10);
  }
  char folder[] = "/var/tmp/pgr-pbcsv-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("XDG_CONFIG_HOME", folder, 1);
  setenv("XDG_DATA_HOME", folder, 1);
  setenv("XDG_RUNTIME_DIR", folder, 1);
  fs::create_directories(std::string(folder) + "/pelgar");
  std::ofstream(std::string(folder) + "/pelgar/Pelgar.INI") << "[QTL]\n";
  OsIniSetPathA(nullptr);
  Q3HlpGlobalsOpen();
  std::uint32_t ringSize = 0;
  if (!QtlLogGetBuffer(&ringSize)) {
    std::fprintf(stderr, "the trace ring did not open\n");
    return 1;
  }

  const fs::path csv = fs::path(folder) / "phonebook.csv";
  const std::string bytes = MakeCsv(rowCount);
  std::ofstream(csv, std::ios::binary) << bytes;
  const fs::path templatePath = fs::path(folder) / "ConPropDefault.xml";
  {
    PhonebookEntry entry;
    entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
    entry.SetProfileName(KxString("TCP/IP (TCP)", true));
    if (!entry.Save(KxString(templatePath.c_str(), true), false)) return 1;
  }

  double python = 0;
  std::size_t pythonRows = 0;
  if (!PythonRead(csv, python, pythonRows)) {
    std::fprintf(stderr, "python3 could not read the file\n");
    return 1;
  }

  // The reader alone, best of three.
  double parse = 1e9;
  std::size_t parsedRows = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    std::string text, error;
    std::vector<KxCsvRow> rows;
    if (!KxDecodeCsvBytes(bytes, text, error) || !ParseCsvText(text, rows, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    parse = std::min(parse, Seconds(start));
    parsedRows = rows.size();
  }

  // The whole import, once: it writes every entry file.
  const fs::path root = fs::path(folder) / "Phonebook";
  std::size_t counter = 0;
  const KxPhonebookPathResolver resolver = [&](const std::string& target, const std::string& description,
                                               std::string& path, std::string& message) {
    path = target + "/" + KxPhonebookFileStem(description) + "-" + std::to_string(++counter) + ".rzp";
    (void)message;
    return true;
  };
  const auto start = Clock::now();
  const KxPhonebookImportResult result =
      ImportPhonebookCsv(templatePath.string(), csv.string(), root.string(), resolver);
  const double import = Seconds(start);

  std::printf("phonebook CSV, %zu rows (%zu bytes), trace ring of %u bytes on\n", rowCount,
              bytes.size(), ringSize);
  std::printf("%-40s %10.3f s  %9.0f rows/s  (%zu rows)\n", "python3 csv.reader (the bound)", python,
              pythonRows / python, pythonRows);
  std::printf("%-40s %10.3f s  %9.0f rows/s  (%zu rows)  ratio to python %.2f\n",
              "import reader: decode and split", parse, parsedRows / parse, parsedRows,
              parse / python);
  std::printf("%-40s %10.3f s  %9.0f rows/s  (%zu imported, %zu failed)  ratio to python %.1f\n",
              "import: entry files written and synced", import, result.imported / import,
              result.imported, result.failed, import / python);
  Q3HlpGlobalsClose();
  fs::remove_all(folder);
  return result.imported == rowCount ? 0 : 1;
}
