// The bitmap screen decoder. In bitmap mode the Host cuts its screen into a grid of equal
// blocks and sends each changed block as one screen-rectangle command; the decoder turns
// such a command into the pixels of one block: it unpacks the block with the block packer,
// resolves references to blocks seen before through the screen block cache, applies XOR and
// ADD deltas, enlarges sub-sampled blocks and clears what lies beyond the screen's edges.
//
// Blocks are in the surface's layout: rows of whole 32-bit words, bottom row first, so
// "the first rows of the buffer" of a block in the last block row are the ones below the
// screen's bottom edge.
//
// Two unpacker work states are used. State B is the stream state the Host keeps in step
// for ordinary blocks; state A is the decoder's own and serves the code-100 family steps
// and the re-packing of delta blocks, which the Host mirrors on its own state A.
//
// Three layers: KxDib decodes, KxDibSink adds the delta buffer and the block output, and
// KxScreenReader (screen_reader.h) is what the client handler drives.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "lib/base/fixed_scaler.h"
#include "lib/remotecontrol/screen/screen_block_cache.h"

struct KxPackContext;
struct KxCompressState;

// The feature words of both sides as the session holds them at start.
struct KxDibFeatures {
  std::uint32_t hostList = 0;
  std::uint32_t hostEx2 = 0;
  std::uint32_t hostEx3 = 0;
  std::uint32_t hostFourth = 0;
  std::uint32_t guestList = 0;
  std::uint32_t guestEx = 0;
  std::uint32_t guestEx2 = 0;
};

// Feature bits the decoder reads.
inline constexpr std::uint32_t kKxDibHostEx2Enhanced = 1u << 13;     // Host ex2
inline constexpr std::uint32_t kKxDibHostEx3Enhanced2 = 1u << 25;    // Host ex3
inline constexpr std::uint32_t kKxDibHostFourthEnhanced2 = 1u << 0;  // Host fourth word
inline constexpr std::uint32_t kKxDibGuestExEnhanced2 = 1u << 30;    // Guest ex
inline constexpr std::uint32_t kKxDibGuestEx2Enhanced2 = 1u << 12;   // Guest ex2
inline constexpr std::uint32_t kKxDibGuestEx2Progressive = 1u << 13; // Guest ex2

// Start results.
inline constexpr std::uint8_t kKxDibStarted = 0;
inline constexpr std::uint8_t kKxDibBadGeometry = 1;
inline constexpr std::uint8_t kKxDibNoCache = 2;
inline constexpr std::uint8_t kKxDibNoBuffer = 3;
inline constexpr std::uint8_t kKxDibNoPacker = 4;
inline constexpr std::uint8_t kKxDibNoPalette = 6;

// Every working buffer holds at least this many bytes, plus kKxDibBufferSlack.
inline constexpr std::uint32_t kKxDibLeastBuffer = 5100;
inline constexpr std::uint32_t kKxDibBufferSlack = 404;

// Where the working buffers start: this many bytes past a line of kKxDibBufferAlignment.
// TurboJPEG's colour conversion writes a row that starts on a 32-byte boundary with
// non-temporal stores, which bypass the cache: the block must then come back from memory to
// be shown, and the next block's stores meet the lines that read left cached and wait for
// them. Off that boundary it stores through the cache, where the block is read back at once.
inline constexpr std::size_t kKxDibBufferAlignment = 64;
inline constexpr std::size_t kKxDibBufferOffset = 16;

// Code-100 flag bits.
inline constexpr std::uint8_t kKxDibSubSampled = 0x03;  // enlargement factor - 1
inline constexpr std::uint8_t kKxDibSubBlock = 0x10;    // width and height follow
inline constexpr std::uint8_t kKxDibStateA = 0x20;      // family method on state A, row delta
inline constexpr std::uint8_t kKxDibCachedDelta = 0x40; // ADD to a cached entry
inline constexpr std::uint8_t kKxDibScreenDelta = 0x80; // ADD to the block on the screen

// A block the decoder produced: its pixels (block bytes), grid position and size.
struct KxDibBlock {
  const std::uint8_t* pixels = nullptr;
  std::uint16_t column = 0;
  std::uint16_t row = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

class KxDib {
 public:
  // What a start takes. The reader fills it from the handler's screen header and the
  // session's settings.
  struct Settings {
    std::uint8_t compressLevel = 1;
    std::uint8_t compressMode = 1;
    std::uint8_t jpegLevel = 0;
    std::uint8_t colourBits = 0;
    std::uint8_t bitsPerPixel = 0;
    std::uint16_t screenWidth = 0;
    std::uint16_t screenHeight = 0;
    std::uint16_t blockWidth = 0;
    std::uint16_t blockHeight = 0;
    bool enhanced = false;
    std::uint8_t cacheMode = 0;
    std::uint32_t cacheSize = 0;
    bool cacheStrict = false;
    KxDibFeatures features;
    std::uint8_t flags = 0;
  };

  KxDib();
  KxDib(const KxDib&) = delete;
  KxDib& operator=(const KxDib&) = delete;

  // ---- virtual slots, in order ----
  // Checks the settings and derives the grid; false for a geometry no block fits.
  virtual bool CheckGeometry();
  // A zeroed buffer of `size` bytes (at least 1) owned by the decoder; null when it cannot
  // be had.
  virtual std::uint8_t* AllocBuffer(std::size_t size);
  virtual void FreeBuffer(std::uint8_t* buffer);
  virtual ~KxDib();
  virtual void ResetStates();
  virtual bool PackB(std::uint32_t method, void* destination, std::uint16_t* resultLength,
                     std::uint16_t capacity, const void* source, std::uint16_t sourceLength);
  virtual bool PackA(std::uint32_t method, void* destination, std::uint16_t* resultLength,
                     std::uint16_t capacity, const void* source, std::uint16_t sourceLength);
  virtual bool UnpackB(std::uint32_t method, void* destination, std::uint16_t* resultLength,
                       std::uint16_t capacity, const void* source, std::uint16_t sourceLength);
  virtual bool UnpackA(std::uint32_t method, void* destination, std::uint16_t* resultLength,
                       std::uint16_t capacity, const void* source, std::uint16_t sourceLength);
  // One of the kKxDib start results; anything but kKxDibStarted leaves the decoder stopped.
  virtual std::uint8_t Start();
  // Frees everything the geometry sized, the cache included, and clears the started flag.
  virtual void Stop();
  // Where a decoded block goes; the derived layer gives it a sink.
  virtual void OutputBlock(const KxDibBlock& block);

  // ---- commands ----
  // The bytes a rectangle command takes, 0 when `command` is no rectangle the decoder
  // takes or is shorter than its fixed part.
  static std::uint32_t CommandLength(const std::uint8_t* command, std::size_t available,
                                     bool enhanced2);
  // Decodes one command. Returns the bytes used, or 0 when the decoder is not started or
  // the command is incomplete or no rectangle; a step that fails inside a command (a
  // position outside the grid, a cache miss, damaged packed bytes) only means that no
  // block is output, and the command's bytes still count as used.
  std::uint32_t Dispatch(const std::uint8_t* command, std::size_t available);

  // ---- state ----
  Settings& settings() { return settings_; }
  const Settings& settings() const { return settings_; }
  bool started() const { return started_; }
  bool geometry_valid() const { return geometryValid_; }
  bool enhanced2() const { return enhanced2_; }
  std::uint8_t cache_mode() const { return cacheMode_; }
  std::uint16_t block_columns() const { return blockColumns_; }
  std::uint16_t block_rows() const { return blockRows_; }
  std::uint16_t blocks_per_screen() const { return blocksPerScreen_; }
  std::uint16_t block_bytes() const { return blockBytes_; }
  std::uint16_t row_bytes() const { return rowBytes_; }
  std::uint16_t line_unit() const { return lineUnit_; }
  std::uint16_t lines_per_block() const { return linesPerBlock_; }
  std::uint8_t edge_flags() const { return edgeFlags_; }
  std::uint8_t palette_kind() const { return paletteKind_; }
  std::uint16_t palette_entries() const { return paletteEntries_; }
  const std::uint8_t* palette_table() const { return paletteTable_; }
  std::uint16_t buffer_size() const { return bufferSize_; }
  const ScreenBlockCache& cache() const { return cache_; }

  // Row bytes of a row of `width` pixels at the decoder's depth: whole 32-bit words.
  std::uint32_t RowBytesOf(std::uint32_t width) const;
  // Colour bits rounded up to a depth a pixel takes: 1, 4, 8, 16, 24 or 32 (0 above 32).
  static std::uint8_t BitsPerPixelOf(std::uint8_t colourBits);

 protected:
  // The working buffers: 1 holds the decoded block, 2 the block to delta against, 3 and 4
  // are scratch. 2 exists only with enhanced 2 (the derived start makes it).
  std::uint8_t* buffer1_ = nullptr;
  std::uint8_t* buffer2_ = nullptr;
  std::uint8_t* buffer3_ = nullptr;
  std::uint8_t* buffer4_ = nullptr;
  std::uint16_t bufferSize_ = 0;
  // The temporary buffer cache look-ups of the code-100 family and of codes 83 and 90 go
  // into; made on first need.
  std::uint8_t* tempBuffer_ = nullptr;
  std::uint16_t tempSize_ = 0;
  bool EnsureTempBuffer();

  void Free(std::uint8_t*& buffer);

 private:
  struct Command;
  bool SetUpCache();
  std::uint32_t UnpackMethod() const;
  bool RowXorAsked() const;
  bool PlainUnpack(std::uint32_t index, const std::uint8_t* data, std::uint16_t packed,
                   std::uint16_t* n);
  bool InGrid(std::uint32_t column, std::uint32_t row, std::uint32_t* index) const;
  void RowXor(std::uint8_t* data, std::uint32_t length, std::uint32_t stride) const;
  void Spread(std::uint8_t* block, std::uint32_t width, std::uint32_t height) const;
  void ClearPadding(std::uint8_t* block, std::uint32_t column, std::uint32_t row,
                    std::uint32_t width, std::uint32_t height) const;
  void Output(std::uint8_t* block, std::uint32_t column, std::uint32_t row, std::uint32_t width,
              std::uint32_t height, bool subBlock);
  // Decodes packed bytes with flags F into `output` (capacity bytes); the decoded length,
  // or 0 (and the output cleared) on failure.
  std::uint32_t BlockDecode(const std::uint8_t* packed, std::uint32_t length, std::uint8_t flags,
                            std::uint32_t width, std::uint32_t height, std::uint8_t* output,
                            std::uint32_t capacity);
  std::uint32_t LookUp(std::uint32_t number, std::uint32_t entry, std::uint8_t* destination,
                       std::uint32_t capacity, std::uint32_t* out1, std::uint32_t* out2);

  void FullBlock(const std::uint8_t* c, std::uint32_t length);
  void CachedBlock(const std::uint8_t* c);
  void XorBlock(const std::uint8_t* c, std::uint32_t length);
  void SubBlock(const std::uint8_t* c, std::uint32_t length);
  void XorSubBlock(const std::uint8_t* c, std::uint32_t length);
  void CachedSubBlock(const std::uint8_t* c);
  void PlacedEntry(const std::uint8_t* c);
  void Enhanced2Block(const std::uint8_t* c, std::uint32_t length);

  KxCompressState* OwnState(std::unique_ptr<std::uint8_t[]>& holder);
  KxPackContext* OwnContext();

 protected:
  Settings settings_;
  bool geometryChanged_ = true;
  bool geometryValid_ = false;
  bool enhanced2_ = false;
  std::uint8_t cacheMode_ = 0;
  std::uint16_t blocksPerScreen_ = 0;
  std::uint16_t blockColumns_ = 0;
  std::uint16_t blockRows_ = 0;
  std::uint16_t blockBytes_ = 0;
  std::uint16_t rowBytes_ = 0;
  std::uint16_t lineUnit_ = 0;
  std::uint16_t linesPerBlock_ = 0;
  bool cacheInitialised_ = false;
  bool cacheEnabledAtSetUp_ = false;
  std::uint8_t cacheModeAtSetUp_ = 0;
  std::uint32_t cacheSizeAtSetUp_ = 0;
  bool cacheStrictAtSetUp_ = false;
  std::uint8_t edgeFlags_ = 0;
  ScreenBlockCache cache_;
  std::uint8_t paletteKind_ = 0;
  std::uint16_t paletteEntries_ = 0;
  std::uint8_t* paletteTable_ = nullptr;
  std::unique_ptr<std::uint8_t[]> stateA_;
  std::unique_ptr<std::uint8_t[]> stateB_;
  std::unique_ptr<std::uint64_t[]> contextBlock_;
  KxPackContext* context_ = nullptr;
  bool started_ = false;
  static constexpr std::size_t kBufferAlignment = kKxDibBufferAlignment;
  static constexpr std::size_t kBufferOffset = kKxDibBufferOffset;
  struct AlignedDelete {
    void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kBufferAlignment}); }
  };
  std::vector<std::unique_ptr<std::uint8_t[], AlignedDelete>> buffers_;
  KXFixedScaler scalers_[4];  // factors 1 to 4
  bool scalerSet_[4] = {};
  std::uint16_t currentBlockWidth_ = 0;
  std::uint16_t currentBlockHeight_ = 0;
};

// The derived layer: a block sink and the start that makes buffer 2 for enhanced 2.
class KxDibSink : public KxDib {
 public:
  KxDibSink() = default;
  ~KxDibSink() override;
  std::uint8_t Start() override;
  void OutputBlock(const KxDibBlock& block) override;
  // Receives every block output; does nothing here.
  virtual void BlockSink(const KxDibBlock& block);

  // Buffer 2: the handler reads the block on the screen into it before a code-100 command
  // with flag 0x80. Empty while there is none.
  std::span<std::uint8_t> DeltaBuffer() {
    return buffer2_ ? std::span<std::uint8_t>(buffer2_, bufferSize_) : std::span<std::uint8_t>();
  }
};
