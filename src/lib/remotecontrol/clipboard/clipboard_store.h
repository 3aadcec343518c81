#pragma once
// A clipboard as it travels between Guest and Host: its formats in order, each keyed by
// the standard format number or, for a registered format, by its name (registered numbers
// differ from machine to machine), and the byte stream they are sent as.
//
// The stream: per entry a name length n (0 for a standard format), then the name (n
// bytes, no terminator) or the 16-bit format number, then the 32-bit data size and the
// data, all little-endian. No count and no end mark: the stream ends with its last entry.
//
// A received entry grows with the bytes that arrive; the size its header announces is
// checked against the store's bound but never allocated up front, so a peer cannot make
// the Guest reserve memory it does not send.
//
// A store belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/types.h"

// The largest clipboard the Guest takes in whatever it was told to accept.
inline constexpr std::uint32_t kKxClipboardCap = 256u << 20;
// The most formats a received clipboard may hold: empty entries cost memory without
// counting against the data bound.
inline constexpr std::size_t kKxClipboardEntriesMax = 4096;
// The longest format name a stream entry can carry.
inline constexpr std::size_t kKxClipboardNameMax = 255;

// The registered formats the Host's clipboard may put onto the Guest's by name.
inline constexpr char kKxClipboardHtml[] = "HTML Format";
inline constexpr char kKxClipboardRtf[] = "Rich Text Format";

struct KxClipboardKey {
  WORD number = 0;    // 0 for a registered format
  std::string name;   // its name (8-bit), empty for a standard format
  bool Named() const { return !name.empty(); }
  bool operator==(const KxClipboardKey&) const = default;
};

struct KxClipboardEntry {
  KxClipboardKey key;
  std::vector<BYTE> data;
  bool operator==(const KxClipboardEntry&) const = default;
};

// The formats the Guest collects from its clipboard: registered ones by name, and the
// standard text, SYLK, DIF, TIFF, DIB, RIFF, wave and UTF-16 text formats.
bool KxClipboardFormatAccepted(const KxClipboardKey& key);
// The formats the Host's clipboard may write onto the Guest's: text (1, 7, 13), TIFF (6),
// DIB (8), wave (12), "HTML Format" and "Rich Text Format". Anything else, a file list
// above all, could turn a paste into something other than text or a picture.
bool KxClipboardFormatAcceptedForPut(const KxClipboardKey& key);

class KxClipboardStore {
 public:
  // `limit`: the data bytes (all entries together) Write accepts, at most kKxClipboardCap.
  explicit KxClipboardStore(std::uint32_t limit = kKxClipboardCap);

  // Appends an entry; its index.
  std::size_t Add(KxClipboardKey key, std::vector<BYTE> data);
  const std::vector<KxClipboardEntry>& Entries() const { return entries_; }
  std::vector<KxClipboardEntry> TakeEntries();
  // The entries' data sizes together.
  std::uint64_t GetTotalSize() const { return total_; }
  std::uint32_t Limit() const { return limit_; }

  // Serialises up to `length` bytes of the stream from where the last call stopped; the
  // count given out (0 once the stream is exhausted). False only for a null buffer with a
  // nonzero length, or a named entry whose name the stream cannot carry.
  bool Read(BYTE* buffer, DWORD length, DWORD* count);
  // Deserialises the bytes, making entries as their headers complete; a stream may be cut
  // anywhere between calls. False (and the store refuses every later write) for a header
  // whose data would pass the limit, or data past it, or an entry past
  // kKxClipboardEntriesMax.
  bool Write(const BYTE* data, DWORD length);
  // True when the bytes written so far end at an entry's end (or no byte came).
  bool Complete() const { return !failed_ && headerGot_ == 0 && !filling_; }
  bool Failed() const { return failed_; }

  // Something that lives as long as the store (and its copies): a receiver that handed the
  // store on learns from it whether the store is still on its way.
  void Attach(std::shared_ptr<const void> companion) { companion_ = std::move(companion); }

 private:
  // Counts the stores alive, for the tests' leak checks.
  struct Live {
    Live();
    Live(const Live&);
    Live& operator=(const Live&) = default;
    ~Live();
  };
  Live live_;
  std::shared_ptr<const void> companion_;
  std::vector<KxClipboardEntry> entries_;
  std::uint64_t total_ = 0;
  std::uint32_t limit_;
  // Serialiser: the entry, the header built for it and the bytes of header and data out.
  std::size_t readIndex_ = 0;
  BYTE readHeader_[kKxClipboardNameMax + 5] = {};
  std::size_t readHeaderLength_ = 0;
  std::size_t readHeaderOut_ = 0;
  std::uint64_t readDataOut_ = 0;
  bool readHeaderBuilt_ = false;
  // Deserialiser: the header bytes so far and their expected count; the entry filling and
  // the bytes it still awaits; the bytes accepted.
  BYTE writeHeader_[kKxClipboardNameMax + 5] = {};
  std::size_t headerGot_ = 0;
  std::size_t headerNeed_ = 0;
  bool filling_ = false;
  std::uint32_t dataLeft_ = 0;
  std::uint64_t accepted_ = 0;
  bool failed_ = false;
};

// The local clipboard (the window layer's, on the GUI thread). Collect adds the accepted
// formats in the clipboard's order (false when the clipboard cannot be read); Put replaces
// the clipboard with the entries accepted for putting and names the others in *dropped.
class KxClipboardReader {
 public:
  virtual ~KxClipboardReader() = default;
  virtual bool Collect(KxClipboardStore* store);
};

class KxClipboardWriter {
 public:
  virtual ~KxClipboardWriter() = default;
  virtual bool Put(const KxClipboardStore& store, std::vector<std::string>* dropped);
};
