// A phonebook folder of 10,000 entries shown by the phonebook pane: every entry file read,
// its row added and the list sorted, beside reading the same files' bytes alone, in the
// same run.
//
//   pgr_guest_phonebook_bench [--entries N] [--runs R] [--folder PATH]
// Prints the best of R runs (default 3) of each, the ratio of the pane's time to the bytes'
// time, and whether the pane stayed within a second for N entries (default 10,000).

#include <QApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_phonebook_entry.h"
#include "platform/sys/module.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_view.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/panes/dlg_action_phonebook.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "support/test_env.h"
#include "support/test_setup.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each entry goes through its own PhonebookEntry, so no field carries over from one file to the
// next. The number in the name keeps the paths distinct, and the last one is "Host 9999.rzp" for a
// count of 10000.
void WriteEntries(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const std::string name = "Host " + std::to_string(i);
    const fs::path path = folder / (name + ".rzp");
    PhonebookEntry entry;
    entry.Load(path.string().c_str(), nullptr, false);
    KxString text;
    text.SetUtf8(name.c_str());
    entry.SetDescription(text);
    // The index is spread over the last three octets, so addresses stay distinct up to 16,777,216
    // entries: 9999 gives 0, 39 and 15, hence 10.0.39.15.
    text.SetUtf8(("10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
                  std::to_string(i % 256))
                     .c_str());
    entry.SetAddress(text);
    entry.SetProfileName(KxString(u"TCP/IP (TCP)"));
    entry.Save(path.string().c_str(), false);
  }
}

// Every file of the folder read whole; the bytes read.
std::size_t ReadBytes(const fs::path& folder) {
  std::size_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (const auto& file : fs::directory_iterator(folder)) {
    std::ifstream in(file.path(), std::ios::binary);
    // A short last block makes read fail but still leaves its length in gcount, so the second test
    // is what counts a file's tail. A file of 70,000 bytes adds 65,536 and then 4,464; the next
    // read gets nothing and ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      total += static_cast<std::size_t>(in.gcount());
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int entries = 10000;
  int runs = 3;
  // Stopping one short of argc guarantees a value after the flag; a flag in last place is ignored.
  // Text that is no number becomes 0 and is raised to 1.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--entries") entries = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  pgr::test::SetUpTestProcess();
  // Qt picks its platform when the QApplication is constructed, so the variable has to be set
  // before that. A value from the caller stays.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const HINSTANCE module = pgr::ui::RegisterResourceModule(guest_res::GuestResourceModule(), GetModuleHandleW(nullptr));
  CResourceManager::SetInstance(std::make_unique<CResourceManager>(std::make_unique<CResourceManagerTranslator>(
      module, [] { return std::array<LANGID, 3>{1033, 1033, 1033}; })));
  AfxSetResourceHandle(module);
  GuestLanguageStartup(1033);

  // --folder keeps the entries for later runs (written when the folder has none).
  fs::path folder = pgr::test::TestHome() / "phonebook-bench" / "Phonebook";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--folder") folder = argv[i + 1];
  }
  std::error_code error;
  // A folder that already holds something is used as it is, whatever --entries says. If its row
  // count differs from entries, the exit status is 1.
  if (!fs::is_directory(folder, error) || fs::is_empty(folder, error)) WriteEntries(folder, entries);

  CFrameWnd frame;
  frame.Create(nullptr, u"Guest", WS_OVERLAPPEDWINDOW, CRect(0, 0, 900, 600), nullptr, 0);
  CRect client;
  frame.GetClientRect(&client);
  auto view = std::make_unique<CDlgBaseCfgView>(new CDlgActionPhoneBook, CDlgActionPhoneBook::IDD);
  if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, client, &frame, 0xE901)) {
    std::fprintf(stderr, "the phonebook pane could not be made\n");
    return 1;
  }
  auto* pane = static_cast<CDlgActionPhoneBook*>(view->GetPage());
  frame.ShowWindow(SW_SHOW);
  pane->LoadFromConfig(nullptr);

  // The starting values lie far above a real run, so the first run replaces them; runs is at least
  // 1.
  double bytesBest = 1e9;
  double paneBest = 1e9;
  std::size_t bytes = 0;
  int rows = 0;
  const CString shown((folder.u16string() + u"/").c_str());
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point a = Clock::now();
    // The bytes are read first, so the system's file cache already holds what it can of the files
    // when the pane opens them.
    bytes = ReadBytes(folder);
    const Clock::time_point b = Clock::now();
    pane->LoadFolder(shown, CString(u"*.rzp"), true);
    // Messages still queued after the load are handled before the clock is read, so their work
    // counts towards the pane's time.
    pgr::ui::PumpMessages();
    const Clock::time_point c = Clock::now();
    rows = pane->List().GetItemCount();
    bytesBest = std::min(bytesBest, Seconds(b - a));
    paneBest = std::min(paneBest, Seconds(c - b));
  }
  std::printf("phonebook folder of %d entries (%zu bytes), best of %d runs\n", entries, bytes, runs);
  std::printf("  reading the files' bytes            %8.3f s\n", bytesBest);
  std::printf("  the pane listing them (%d rows)  %8.3f s\n", rows, paneBest);
  std::printf("  ratio pane / bytes                  %8.1f\n", bytesBest > 0 ? paneBest / bytesBest : -1.0);
  std::printf("  within 1 s: %s\n", paneBest <= 1.0 ? "yes" : "no");
  // The view goes while its parent frame still exists; pane must not be used after this.
  view.reset();
  frame.DestroyWindow();
  // The status reports only whether the last run listed the expected number of rows. A pane slower
  // than one second prints "no" and can still exit with 0.
  return rows == entries ? 0 : 1;
}
