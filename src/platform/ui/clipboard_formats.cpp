#include "platform/ui/clipboard_formats.h"

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

namespace {

// ---- registered formats ------------------------------------------------------------------

struct FormatTable {
  std::mutex mutex;
  std::map<std::u16string, UINT> byKey;  // folded name -> number
  std::vector<std::u16string> names;     // names[number - 0xC000], as first registered
};

FormatTable& Formats() {
  static auto* table = new FormatTable;  // never destroyed: used until the process ends
  return *table;
}

std::u16string FoldName(std::u16string_view name) {
  std::u16string key(name);
  for (auto& c : key) c = pgr::sys::WinUpper(c);
  return key;
}

// ---- global memory --------------------------------------------------------------------------

struct Block {
  std::unique_ptr<unsigned char[]> bytes;
  SIZE_T size = 0;
  UINT locks = 0;
  // Counts the locks handed out: the bytes change only through a lock, so readers may keep
  // what they made of a block for as long as this stays the same.
  std::uint64_t version = 0;
};

struct BlockTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, Block> blocks;
  // Handle values rise and are never reused in practice, so a freed handle stays stale.
  std::uintptr_t next = 0x10;
};

BlockTable& Blocks() {
  static auto* table = new BlockTable;
  return *table;
}

std::uintptr_t Key(HGLOBAL h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

UINT RegisterClipboardFormatW(const WCHAR* name) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view text(name);
  if (text.size() > static_cast<std::size_t>(kMaxFormatNameChars)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  FormatTable& t = Formats();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::u16string key = FoldName(text);
  auto it = t.byKey.find(key);
  if (it != t.byKey.end()) return it->second;
  if (t.names.size() >= 0x10000 - kFirstRegisteredFormat) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const UINT number = kFirstRegisteredFormat + static_cast<UINT>(t.names.size());
  t.names.emplace_back(text);
  t.byKey.emplace(std::move(key), number);
  return number;
}

int GetClipboardFormatNameW(UINT format, WCHAR* buffer, int bufferChars) {
  if (buffer == nullptr || bufferChars <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  FormatTable& t = Formats();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (format < kFirstRegisteredFormat || format - kFirstRegisteredFormat >= t.names.size()) {
    buffer[0] = 0;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string& name = t.names[format - kFirstRegisteredFormat];
  const std::size_t n = std::min<std::size_t>(name.size(), static_cast<std::size_t>(bufferChars - 1));
  std::memcpy(buffer, name.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return static_cast<int>(n);
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  Block block;
  block.bytes.reset(new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes]);
  if (!block.bytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Zeroed whatever the flags: a block handed to another reader never shows stale heap.
  (void)flags;
  std::memset(block.bytes.get(), 0, bytes == 0 ? 1 : bytes);
  block.size = bytes;
  BlockTable& t = Blocks();
  std::lock_guard<std::mutex> lock(t.mutex);
  const std::uintptr_t key = t.next;
  t.next += 0x10;
  t.blocks.emplace(key, std::move(block));
  return reinterpret_cast<HGLOBAL>(key);
}

void* GlobalLock(HGLOBAL memory) {
  BlockTable& t = Blocks();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.blocks.find(Key(memory));
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second.locks;
  ++it->second.version;
  return it->second.bytes.get();
}

BOOL GlobalUnlock(HGLOBAL memory) {
  BlockTable& t = Blocks();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.blocks.find(Key(memory));
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (it->second.locks > 0) --it->second.locks;
  if (it->second.locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  BlockTable& t = Blocks();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.blocks.find(Key(memory));
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.size;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  BlockTable& t = Blocks();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.blocks.find(Key(memory));
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  t.blocks.erase(it);
  return nullptr;
}

namespace pgr::ui {

namespace detail {

bool ReadGlobal(HGLOBAL memory, const std::function<void(const void*, std::size_t, std::uint64_t)>& read) {
  BlockTable& t = Blocks();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.blocks.find(Key(memory));
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  read(it->second.bytes.get(), it->second.size, it->second.version);
  return true;
}

}  // namespace detail

HGLOBAL GlobalFromBytes(const void* bytes, std::size_t size) {
  HGLOBAL h = ::GlobalAlloc(GHND, size);
  if (h == nullptr) return nullptr;
  if (size > 0) {
    std::memcpy(::GlobalLock(h), bytes, size);
    ::GlobalUnlock(h);
  }
  return h;
}

namespace {

bool IsPlainNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string MimeTypeOfFormat(UINT format) {
  if (format == CF_UNICODETEXT) return "text/plain;charset=utf-8";
  if (format == CF_HDROP) return "text/uri-list";
  WCHAR name[kMaxFormatNameChars + 1];
  const int length = ::GetClipboardFormatNameW(format, name, kMaxFormatNameChars + 1);
  if (length <= 0) return {};
  std::string utf8;
  if (!pgr::sys::Utf16ToUtf8String(std::u16string_view(name, static_cast<std::size_t>(length)), &utf8)) {
    return {};
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string mime(kPrivateFormatMimePrefix);
  for (const unsigned char c : utf8) {
    if (IsPlainNameByte(c)) {
      mime.push_back(static_cast<char>(c));
    } else {
      mime.push_back('%');
      mime.push_back(kHex[c >> 4]);
      mime.push_back(kHex[c & 15]);
    }
  }
  return mime;
}

UINT FormatOfMimeType(std::string_view mime) {
  if (mime == "text/uri-list") return CF_HDROP;
  if (mime == "text/plain;charset=utf-8" || mime == "text/plain") return CF_UNICODETEXT;
  if (mime.substr(0, kPrivateFormatMimePrefix.size()) != kPrivateFormatMimePrefix) return 0;
  std::string utf8;
  for (std::size_t i = kPrivateFormatMimePrefix.size(); i < mime.size(); ++i) {
    const char c = mime[i];
    if (c == '%') {
      if (i + 2 >= mime.size()) return 0;
      const int hi = HexValue(mime[i + 1]);
      const int lo = HexValue(mime[i + 2]);
      if (hi < 0 || lo < 0) return 0;
      utf8.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (IsPlainNameByte(static_cast<unsigned char>(c))) {
      utf8.push_back(c);
    } else {
      return 0;
    }
  }
  const std::u16string name = pgr::sys::Utf8ToUtf16String(utf8);
  if (name.find(u'\0') != std::u16string::npos) return 0;
  return ::RegisterClipboardFormatW(name.c_str());
}

}  // namespace pgr::ui
