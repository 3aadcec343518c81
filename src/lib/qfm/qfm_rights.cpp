#include "lib/qfm/qfm_rights.h"

#include <strings.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_session.h"
#include "platform/sys/error.h"

namespace {

// ---- rights ----

void TraceRights(const QfmRights& rights) {
  QtlLogPrintf("\nQFM Rights: flbits=%08X ex=%08X usr=%08X usrfb=%08X\n", rights.fileBits,
               rights.extendedBits, rights.firstToken, rights.secondToken);
}

// ---- path rules ----

constexpr std::size_t kExpansionLimit = 560;

enum class Target : std::uint8_t { kFileBox, kInventoryOut, kInventoryItems, kMessages, kCount };

struct Rule {
  const char* literal;  // the macro and what follows it
  std::size_t macroLength;
  bool folder;          // a folder (what lies inside it matches) or one file
};
constexpr Rule kRules[] = {
    {"%PgrFileBox%", 12, true},
    {"%TEMP%\\SI_OUT.XML", 6, false},
    {"%TEMP%\\InvCuItm.xml", 6, false},
    {"%RootConfig%Messages", 12, true},
};
static_assert(std::size(kRules) == static_cast<std::size_t>(Target::kCount));

struct Caches {
  std::mutex lock;
  std::array<std::optional<std::string>, 4> expanded;  // "" when not usable
};
Caches& PathCaches() {
  static Caches caches;
  return caches;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDrive(std::string_view part) {
  return part.size() == 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// The path's components with "." dropped and ".." resolved; a leading separator gives a
// first empty component (rooted paths never equal relative ones). Null when ".." climbs
// out of where the path starts.
std::optional<std::vector<std::string_view>> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t floor = 0;
  std::size_t at = 0;
  if (!path.empty() && IsSeparator(path[0])) {
    parts.emplace_back();
    floor = 1;
  }
  while (at < path.size()) {
    while (at < path.size() && IsSeparator(path[at])) ++at;
    const std::size_t begin = at;
    while (at < path.size() && !IsSeparator(path[at])) ++at;
    const std::string_view part = path.substr(begin, at - begin);
    if (part.empty() || part == ".") continue;
    // A drive leads the path; ".." never climbs above it.
    if (begin == 0 && IsDrive(part)) {
      parts.push_back(part);
      floor = 1;
      continue;
    }
    if (part == "..") {
      if (parts.size() <= floor) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

// Whether `path` names the target (a file) or lies in it (a folder), by components.
bool ComponentsMatch(std::string_view path, std::string_view target, bool folder) {
  const auto have = Components(path);
  const auto want = Components(target);
  if (!have || !want) return false;
  if (have->size() < want->size() || (!folder && have->size() != want->size())) return false;
  for (std::size_t i = 0; i < want->size(); ++i) {
    const std::string_view a = (*have)[i];
    const std::string_view b = (*want)[i];
    // Drive letters match in either case; every other name as it stands.
    const bool drives = i == 0 && IsDrive(a) && IsDrive(b) && (a[0] | 0x20) == (b[0] | 0x20);
    if (a != b && !drives) return false;
  }
  return true;
}

// The literal form: the macro's name in any case, then the rest of the rule's text.
bool LiteralMatch(std::string_view path, const Rule& rule) {
  if (path.size() < rule.macroLength ||
      strncasecmp(path.data(), rule.literal, rule.macroLength) != 0)
    return false;
  const std::string_view rest = path.substr(rule.macroLength);
  const std::string_view ruleRest = std::string_view(rule.literal).substr(rule.macroLength);
  // "%PgrFileBox%evil" names no file in the box: after a bare macro comes a separator.
  if (ruleRest.empty() && !rest.empty() && !IsSeparator(rest[0])) return false;
  // Both rests are taken as rooted at the macro, so ".." cannot climb above it.
  return ComponentsMatch("/" + std::string(rest), "/" + std::string(ruleRest), rule.folder);
}

// A folder a rule can stand for: a rooted local path or a drive path ("C:\...").
bool Rooted(std::string_view path) {
  return (!path.empty() && IsSeparator(path[0])) ||
         (path.size() >= 3 && IsDrive(path.substr(0, 2)) && IsSeparator(path[2]));
}

// The rule's text with its macro expanded (in the drive form peers name paths in), computed
// once; empty when not usable: a macro that expands to nothing, to no rooted folder or to
// 560 bytes or more names no folder.
std::string Expansion(Target target) {
  Caches& caches = PathCaches();
  std::lock_guard<std::mutex> hold(caches.lock);
  std::optional<std::string>& cached = caches.expanded[static_cast<std::size_t>(target)];
  if (!cached) {
    const Rule& rule = kRules[static_cast<std::size_t>(target)];
    std::string value;
    std::string result;
    if (QfmExpandPath(std::string_view(rule.literal, rule.macroLength), &value, 0) ==
            ERROR_SUCCESS &&
        !value.empty()) {
      std::string peer;
      if (value[0] == '/' && QfmPathToPeer(QfmLocalDrives(), value, &peer) == ERROR_SUCCESS)
        value = peer;
      result = value + (rule.literal + rule.macroLength);
      if (result.size() >= kExpansionLimit || !Rooted(result)) result.clear();
    }
    cached = result;
  }
  return *cached;
}

bool Validate(const char* name, Target target, std::uint32_t bits, std::uint32_t needed,
              const char* path, bool mayExpand) {
  QtlLogText3("\r\nzqzq ", name, "(");
  QtlLogText2(path != nullptr ? path : "", ")");
  if ((bits & needed) == 0 || path == nullptr || *path == 0) return false;
  const Rule& rule = kRules[static_cast<std::size_t>(target)];
  if (LiteralMatch(path, rule)) return true;
  if (!mayExpand) return false;
  const std::string expanded = Expansion(target);
  return !expanded.empty() && ComponentsMatch(path, expanded, rule.folder);
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void QfmGetRights(QfmRights* out, const QfmPeer* peer, bool local) {
  if (out == nullptr) return;
  *out = QfmRights{};
  QtlLogPrintf("\nGetting rights for ch=%08X: ", peer != nullptr ? peer->channel : 0u);
  std::uint32_t fileBoxToken = 0;
  if ((QfmEventMask() & kQfmMaskRights) != 0 && QfmUserRoutine() != nullptr) {
    QfmUserMessage message{};
    if (peer != nullptr) {
      std::memcpy(message.node, peer->node, sizeof message.node);
      message.channel = peer->channel;
    }
    QfmMessagePutU32(message, 36, 1);
    PostUser(&message, kQfmMsgRights, 0);
    out->fileBits = QfmMessageU32(message, 20);
    out->extendedBits = QfmMessageU32(message, 24);
    out->firstToken = QfmMessageU32(message, 28);
    fileBoxToken = QfmMessageU32(message, 32);
    out->flags = QfmMessageU32(message, 36);
  } else if (local) {
    out->fileBits = kQfmFileBitsMask;
    out->extendedBits = kQfmRightRoot;
    out->flags = 1;
  } else {
    // Nobody decides for a remote caller: it gets nothing rather than everything.
    out->flags = 1;
  }
  out->secondToken = (out->flags & 0x2) != 0 ? fileBoxToken : 3;
  out->fileBits &= kQfmFileBitsMask;
  out->extendedBits &= kQfmExtendedBitsMask;
  TraceRights(*out);
}

bool FileBoxRights(const QfmPeer* peer, const char* fileName) {
  if (QfmUserRoutine() == nullptr || (QfmEventMask() & kQfmMaskFileBoxRights) == 0) {
    QtlLogPrintf("\nFileBoxRights: Checking file '%s' callback not in App\n",
                 fileName != nullptr ? fileName : "");
    return false;
  }
  if (fileName == nullptr) return false;
  if (strnlen(fileName, 4) == 4 && std::memcmp(fileName, "\xFF\xFF\xFF\xFF", 4) == 0) {
    QtlLogPrintf("\nFileBoxRights: Checking file '%s' failed because clash with U32_MAX\n",
                 fileName);
    return false;
  }
  QfmUserMessage message{};
  if (peer != nullptr) {
    std::memcpy(message.node, peer->node, sizeof message.node);
    message.channel = peer->channel;
  }
  QfmMessagePutText(message, 20, 261, fileName);
  PostUser(&message, kQfmMsgFileBoxRights, 0);
  return QfmMessageU32(message, 20) == 0xFFFFFFFFu;
}

bool FileBoxValidate(std::uint32_t bits, const char* path, bool mayExpand) {
  return Validate("FileBoxValidate", Target::kFileBox, bits, kQfmRightFileBox, path, mayExpand);
}
bool InventoryValidateCopyFromHost(std::uint32_t bits, const char* path, bool mayExpand) {
  return Validate("InventoryValidateCopyFromHost", Target::kInventoryOut, bits,
                  kQfmRightInventory, path, mayExpand);
}
bool InventoryValidateCopyToHost(std::uint32_t bits, const char* path, bool mayExpand) {
  return Validate("InventoryValidateCopyToHost", Target::kInventoryItems, bits,
                  kQfmRightInventory, path, mayExpand);
}
bool QfmInventoryItemsValidate(std::uint32_t bits, const char* path, bool mayExpand) {
  return Validate("QfmInventoryItemsValidate", Target::kInventoryItems, bits,
                  kQfmRightInventory, path, mayExpand);
}
bool QfmMessagesValidate(std::uint32_t bits, const char* path, bool mayExpand) {
  return Validate("QfmMessagesValidate", Target::kMessages, bits,
                  kQfmRightMessagesRead | kQfmRightMessagesWrite, path, mayExpand);
}

void QfmClearPathCaches() {
  Caches& caches = PathCaches();
  std::lock_guard<std::mutex> hold(caches.lock);
  for (auto& cached : caches.expanded) cached.reset();
}

std::uint32_t QfmPathToken(const QfmPathRules* rules, const char* path, std::uint32_t tests) {
  if (rules == nullptr) return kQfmTokenNone;
  const std::uint32_t first = rules->firstToken;
  if (path == nullptr || first == 0 || *path == 0) return first;
  const std::uint32_t bits = rules->extendedRights;
  if (((tests & kQfmPathTestItems) != 0 && QfmInventoryItemsValidate(bits, path, true)) ||
      ((tests & kQfmPathTestToHost) != 0 && InventoryValidateCopyToHost(bits, path, true)) ||
      ((tests & kQfmPathTestFromHost) != 0 && InventoryValidateCopyFromHost(bits, path, true)) ||
      ((tests & kQfmPathTestMessages) != 0 && QfmMessagesValidate(bits, path, true)))
    return kQfmTokenNone;
  if (tests != 0 && FileBoxValidate(bits, path, true)) return kQfmTokenFileBox;
  std::string_view text(path);
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    // "\\?\C:..." is a drive path in long form; any other double separator a network path.
    if (text.size() >= 4 && text[2] == '?' && IsSeparator(text[3])) {
      text.remove_prefix(4);
      if (text.size() < 2 || text[1] != ':') return rules->secondToken;
      if (!IsLetter(text[0])) return first;
    } else {
      return rules->secondToken;
    }
  }
  if (text.size() >= 2 && text[1] == ':' && IsLetter(text[0])) {
    const int drive = (text[0] & ~0x20) - 'A';
    return (rules->driveMask >> drive & 1u) != 0 ? rules->secondToken
                                                                            : first;
  }
  return first;
}
