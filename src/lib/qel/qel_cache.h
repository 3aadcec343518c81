#pragma once
// The parameter cache file "qelcache.qdb": the seeds of the pool's slotted groups kept
// across runs, so that after a restart they are only checked again (a few digests and one
// exponentiation each) instead of searched. Only seeds are stored: a complete seed names
// its group, and every seed read is derived and checked again before use, so a damaged
// or altered file can cost time but never hand out a group that was not verified.
//
// Layout: a 64-byte text signature, eight block counts (one per slot-table entry), 56
// zero bytes, then at most 50 blocks of 32 bytes; at most 1728 bytes.
//
// The file is replaced whole: written to a temporary file in the same folder and renamed
// over the old one, so a crash mid-write leaves the previous file intact.

#include <cstddef>
#include <cstdio>

#include "platform/sys/types.h"

struct QelPkDescriptor;

inline constexpr char kQelCacheFileName[] = "qelcache.qdb";
inline constexpr DWORD kQelCacheMaxBytes = 1728;
inline constexpr DWORD kQelCacheMaxBlocks = 50;
inline constexpr DWORD kQelCacheHeaderBytes = 128;
inline constexpr DWORD kQelCacheSignatureBytes = 64;
inline constexpr DWORD kQelCacheCountsOffset = 64;
// The signature, 64 bytes (its last byte is the zero).
extern const BYTE kQelCacheSignature[kQelCacheSignatureBytes];

// An open cache file. Written files go to `temporaryPath` and are renamed to `path` by
// QelCacheClose.
struct QelCacheFile {
  std::FILE* file;
  bool writing;
  char path[1024];
  char temporaryPath[1040];
};
// Mode "rb" or "wb": folder 22, else (trace "\nQEL0 Pool Cache try in user dir...")
// folder 23. False when neither can be had.
bool QelCacheOpen(QelCacheFile* cache, const char* mode);
// Closes; a written file replaces the old one unless `discard` (a failed write) is set.
// False when the rename failed.
bool QelCacheClose(QelCacheFile* cache, bool discard);

// The reading of the pool's background start (lock given back).
void QelPoolReadCache();
// Offers seeds read from the file as requests of the family.
void QelPoolLoadFile(const QelPkDescriptor* descriptor, const BYTE* seeds, DWORD count);
// Under the pool lock: count records of ceil(seedLength / 32) blocks from the family's sets.
void QelPoolExport(const QelPkDescriptor* descriptor, BYTE* records, DWORD count);
// Called by the cleaner with the pool lock held; gives it back while it works.
void QelPoolSave();
