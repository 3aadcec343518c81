#pragma once
// The test Host's management role: the Host's answers to the remote-management request
// tokens of every snap-in, over fixtures made from a seed, with the Host's paging rules and
// its success and failure forms. Written from the token layout and the snap-ins' fields,
// apart from the Guest's JSON face: its own reader of request tokens (RmHostRequest), its
// own base64 and its own text conversions; markup through KxMarkupElement as the Host's
// console reads and writes it.
//
// Paging (UpTo and where the next page starts):
//   A  15001/201: UpTo exclusive, next StartAt = UpTo, ends when UpTo > Total - 1
//   B  15003/401-403, 15004/501, 15010/1101, 1102, 1110, 1111: UpTo is the last index
//      (inclusive), next StartAt = UpTo + 1, ends with an empty page (UpTo = StartAt - 1)
//   C  15005/601, 15006/701-703: StartAt echoed, UpTo exclusive, ends when UpTo >= Total
//   D  15002/309: UpTo exclusive, ends when UpTo >= Total
//   files: 15002/1 packages of 8,000 bytes (exclusive UpTo); 15004/509 packages of 4,000
//   (inclusive FilePackageUpToLo); 15004/508 echoes every request field.
// The first request of a list may give StartAt -1 (or 4294967295): the first page.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/kx_markup.h"

namespace testhost {

// A request token as the Host reads it: its header numbers and its body fields.
struct RmHostRequest {
  struct Field {
    int type = 0;
    std::u16string text;
  };
  long snapin = 0;
  long operation = 0;
  long responseRequired = 0;
  std::map<std::string, Field> fields;  // by name; the first of a name
  std::vector<std::string> order;       // field names in their order

  bool Has(const std::string& name) const { return fields.count(name) != 0; }
  std::u16string Text(const std::string& name) const;
  long long Number(const std::string& name) const;
  // A base64 field of UTF-16 code units.
  std::u16string Wide(const std::string& name) const;
  // A field that carries a record element's markup; null when absent or not markup.
  std::unique_ptr<KxMarkupElement> Record(const std::string& name) const;
};

// Reads a request token (bytes of the ANSI code page); false when it is no token.
bool RmHostReadRequest(const std::string& token, RmHostRequest* request);

// Helpers of the Host's own: base64 both ways, UTF-16 in base64, Latin-1 bytes and UTF-8.
std::string RmHostBase64(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> RmHostUnbase64(const std::u16string& text);
std::u16string RmHostWideOf(const std::vector<std::uint8_t>& bytes);
std::string RmHostUtf8(const std::u16string& text);
std::u16string RmHostFromUtf8(const std::string& text);
long long RmHostNumber(const std::u16string& text);

// Knobs of the error paths (rm.page); the header knobs live in the token server.
struct RmPageKnobs {
  int count = 0;          // entries per page (0: the family's own, cut to the byte budget)
  bool stuck = false;     // UpTo stays at the first page's
  bool beyond = false;    // UpTo past Total
  bool badMarkup = false; // the list field's text is no markup
  bool noAttributes = false;  // the list element has no paging attributes
};

// A failure the Host gives for one key in the form of its snap-in (rm.fail).
struct RmHostFailure {
  long snapin = 0;
  long operation = 0;
  long code = 0;
  std::u16string text;
};

class RmManagementHost {
 public:
  explicit RmManagementHost(unsigned seed = 1);

  // The reply body (children of "TokenBody" as markup, ANSI bytes) for a request.
  std::string Body(const RmHostRequest& request);

  // ---- fixtures, for the tests to hold results against ----
  struct Process { std::u16string name; std::uint32_t pid; std::uint32_t wksHi, wksLo; bool session; };
  struct Service { std::u16string name; std::u16string display; int state; std::vector<std::string> dependents; };
  std::vector<Process> processes;
  std::size_t threadCount = 2000;
  std::size_t windowCount = 40;
  std::vector<Service> services;
  std::size_t shareCount = 25, sessionCount = 12, fileCount = 60;
  std::size_t userCount = 10000, groupCount = 200;
  std::map<long, std::size_t> eventCounts;  // by EventType
  std::vector<std::uint8_t> backup;         // the event-log backup's bytes
  bool backupDeleted = false;
  std::vector<std::uint8_t> exportBytes;    // a registry key's export
  std::vector<std::uint8_t> imported;       // the registry import's bytes as received
  long long importTotal = -1;               // _nexttotal of the import
  std::size_t wideValues = 10000;
  int consoleWidth = 80, consoleHeight = 25;

  // ---- knobs ----
  RmPageKnobs page;
  std::optional<RmHostFailure> failure;
  std::size_t pageBudget;  // bytes of entries a page holds (pgr::interop::kRmPageBudgetBytes)

  // The console's text, one line per row (what the key events typed).
  std::vector<std::u16string> consoleLines;
  bool consoleRunning = false;
  long consoleExitCode = 0;
  std::size_t consoleChunk = 0;

 private:
  struct Paged;
  void Success(KxMarkupElement& body, long snapin, long operation) const;
  void Failure(KxMarkupElement& body, long snapin, long operation, long code, const std::u16string& text) const;
  std::string Answer(const RmHostRequest& request, KxMarkupElement& body);
  void List(KxMarkupElement& body, const char* field, char rule, long long startAt, std::size_t total,
            std::size_t perPage, const std::function<void(KxMarkupElement&, std::size_t)>& entry,
            const std::vector<std::pair<std::string, std::u16string>>& extra = {});
  void ProcessOps(const RmHostRequest& r, KxMarkupElement& body);
  void EventLogOps(const RmHostRequest& r, KxMarkupElement& body);
  void RegistryOps(const RmHostRequest& r, KxMarkupElement& body);
  void ServiceOps(const RmHostRequest& r, KxMarkupElement& body);
  void ShareOps(const RmHostRequest& r, KxMarkupElement& body);
  void ConsoleOps(const RmHostRequest& r, KxMarkupElement& body);
  void UserOps(const RmHostRequest& r, KxMarkupElement& body);
  unsigned seed_;
};

}  // namespace testhost
