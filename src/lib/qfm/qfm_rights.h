#pragma once
// What a peer may do: the rights query (asked of the application, else defaults), the
// file-box grant of single files, the path rules that open the file box, the inventory
// files and the message folder to a peer without general file rights, and the choice of
// the token a path's file work runs under.
//
// The path rules compare paths by their components (either separator, "." dropped, ".."
// resolved), never as text prefixes: a path is inside a folder only when the folder's
// components lead its own, and a path whose ".." climbs out of where it starts matches
// nothing. The macro's name ("%PgrFileBox%") matches in any case; the rest of a path
// names local files, whose names keep their case.

#include <cstdint>

struct QfmPeer;
struct QfmPathRules;

// Extended rights bits.
inline constexpr std::uint32_t kQfmRightFileBox = 0x1;
inline constexpr std::uint32_t kQfmRightRoot = 0x800;
inline constexpr std::uint32_t kQfmRightMessagesRead = 0x10000;
inline constexpr std::uint32_t kQfmRightMessagesWrite = 0x20000;
inline constexpr std::uint32_t kQfmRightInventory = 0x40000;
inline constexpr std::uint32_t kQfmFileBitsMask = 0x300;
inline constexpr std::uint32_t kQfmExtendedBitsMask = 0x70801;

struct QfmRights {
  std::uint32_t fileBits = 0;
  std::uint32_t extendedBits = 0;
  std::uint32_t firstToken = 0;
  std::uint32_t secondToken = 0;
  std::uint32_t flags = 0;
};

// The rights of the session's peer. With a rights routine (mask bit 4) the application's
// answer, masked; without one a caller in this process ("QFM-LOCAL", `local`) gets file
// bits 0x300 and extended bits 0x800, any other caller none.
void QfmGetRights(QfmRights* out, const QfmPeer* peer, bool local);

// Whether the application grants the single file (message 23, mask bit 64).
bool FileBoxRights(const QfmPeer* peer, const char* fileName);

// The path rules; `path` is an 8-bit text, `mayExpand` allows the comparison with the
// macro's expansion (computed once, see QfmClearPathCaches).
bool FileBoxValidate(std::uint32_t bits, const char* path, bool mayExpand);
bool InventoryValidateCopyFromHost(std::uint32_t bits, const char* path, bool mayExpand);
bool InventoryValidateCopyToHost(std::uint32_t bits, const char* path, bool mayExpand);
bool QfmInventoryItemsValidate(std::uint32_t bits, const char* path, bool mayExpand);
bool QfmMessagesValidate(std::uint32_t bits, const char* path, bool mayExpand);
// Empties the four cached expansions.
void QfmClearPathCaches();

// Tests of QfmPathToken.
inline constexpr std::uint32_t kQfmPathTestItems = 1;
inline constexpr std::uint32_t kQfmPathTestToHost = 2;
inline constexpr std::uint32_t kQfmPathTestFromHost = 4;
inline constexpr std::uint32_t kQfmPathTestMessages = 8;
inline constexpr std::uint32_t kQfmTokenNone = 0;
inline constexpr std::uint32_t kQfmTokenFileBox = 2;

// The token a path (the rules record is the serving session's, qfm_session.h)'s file work runs under: 0, 2 (file box) or one of the record's tokens.
std::uint32_t QfmPathToken(const QfmPathRules* rules, const char* path, std::uint32_t tests);
