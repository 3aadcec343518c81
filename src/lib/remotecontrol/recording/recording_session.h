#pragma once
// Session recording: the screen of a remote-control session written as an MP4 file with one
// H.264 video track. OpenH264 encodes and FFmpeg (libavformat, libavcodec, libavutil,
// libswscale) writes the container; both are loaded by their sonames at run time, so a
// machine without them simply cannot record (status 2) while the session goes on.
//
// KxSessionRecording is the handle a session holds; every operation of every handle runs
// under one process-wide recorder lock, so two sessions recording at once take turns per
// frame. KxSessionRecordingImplBase holds one recording's state and its algorithms (the
// encoder set-up, the container, the frames and their time stamps) and calls the encoder
// and the libraries through virtual operations whose own versions do nothing;
// KxSessionRecordingImpl binds them to the loaded libraries and adds the information page,
// the pointer and the names.
//
// Frames carry no time of their own: the recorder's clock (NowMs) gives each its time
// stamp, and AddTime moves the video's clock forward (the information page's 6 x 500 ms).
// Tests replace the clock (KxRecordingSetClockForTest) to show key-frame intervals and
// pauses without waiting.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi_types.h"
#include "platform/sys/tick.h"
#include "platform/sys/types.h"

class KxWindow;
class ISVCEncoder;
struct AVFormatContext;
struct AVOutputFormat;
struct AVStream;

// The statuses of the recorder's operations.
namespace kx_recording {
enum : int {
  kOk = 0,
  kNoRecorder = 1,        // CheckAvailable without an implementation
  kLibrariesMissing = 2,  // the encoder or the container libraries are not there
  kRefused = 3,           // the encoder refused its parameters, an unsupported depth, no palette
  kNoMemory = 4,          // out of memory, or a frame larger than the frame buffer
  kTooLarge = 5,          // the encoder refused a picture above 4096 in either direction
  kWrongState = 256,      // no recorder, wrong state, bad size, encoder creation failed
  kEncodeFailed = 257,
  kWriteFailed = 258,
  kNoContainer = 512,     // the container or its stream could not be made
  kNoFile = 513,          // the file could not be opened
  kHeaderTrailer = 514,   // the header or trailer could not be written, or the file closed
};
// The key-frame interval of the video, in milliseconds of its time line.
inline constexpr std::int64_t kKeyFrameIntervalMs = 4000;
}  // namespace kx_recording

// ---- test seams ----
// The sonames the recorder loads, in this order: OpenH264, libavformat, libavcodec,
// libavutil, libswscale. Empty: the system's (libopenh264.so.7, libavformat.so.59,
// libavcodec.so.59, libavutil.so.57, libswscale.so.6). Takes effect for the next
// recorder made while none is alive.
void KxRecordingSetLibraryNamesForTest(const std::vector<std::string>& names);
// The recorder's clock in milliseconds; null: the monotonic performance counter.
void KxRecordingSetClockForTest(std::function<std::int64_t()> clock);
// The clock every recorder reads (the test's when one is set).
std::int64_t KxRecordingNowMs();

class KxSessionRecordingImplBase {
 public:
  KxSessionRecordingImplBase();
  KxSessionRecordingImplBase(const KxSessionRecordingImplBase&) = delete;
  KxSessionRecordingImplBase& operator=(const KxSessionRecordingImplBase&) = delete;
  virtual ~KxSessionRecordingImplBase();

  // ---- the virtual operations; the base's own versions do nothing ----
  virtual bool IsAvailable() { return false; }
  virtual int CheckAvailable() { return 0; }
  // Creates the encoder (when there is none) and initialises it with `params` (OpenH264's
  // SEncParamBase).
  virtual int Initialize(const void* params);
  virtual void DestroyEncoder() {}
  // The encoder's calls: true when it reported success.
  virtual bool EncSetOption(int option, void* value);
  virtual bool EncGetOption(int option, void* value);
  virtual bool EncEncodeParameterSets(void* bitstream);
  virtual bool EncForceIntraFrame(bool idr);
  virtual bool EncEncodeFrame(const void* picture, void* bitstream);
  // The library calls; missing functions answer -1, none or 0.
  virtual void AvRegisterAll() {}
  virtual int AvformatAllocOutputContext2(AVFormatContext** context, const char* fileName);
  virtual AVStream* AvformatNewStream(AVFormatContext* context);
  virtual int AvformatWriteHeader(AVFormatContext* context);
  virtual int AvInterleavedWriteFrame(AVFormatContext* context, void* packet);
  virtual int AvWriteTrailer(AVFormatContext* context);
  virtual void AvformatFreeContext(AVFormatContext* context);
  virtual int AvioOpen(AVFormatContext* context, const char* fileName, int flags);
  virtual int AvioClosep(AVFormatContext* context);
  virtual void AvInitPacket(void* packet);
  virtual void* SwsGetContext(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat, int flags);
  virtual int SwsScale(void* context, const std::uint8_t* const source[], const int sourceStride[], int sourceY,
                       int sourceH, std::uint8_t* const destination[], const int destinationStride[]);
  virtual void SwsFreeContext(void* context);
  virtual void* AvMalloc(std::size_t size);
  virtual void AvFree(void* memory);
  virtual std::int64_t AvRescaleQRnd(std::int64_t value, int fromNum, int fromDen, int toNum, int toDen,
                                     int rounding);
  virtual int AvDictSet(void* dictionary, const char* key, const char* value);
  virtual std::int64_t NowMs() { return 0; }
  virtual std::u16string FormatDateTime(bool utc, bool fileName);
  virtual const void* RenderInfoPage(int width, int height, int bitsPerPixel, const std::u16string lines[8],
                                     std::size_t* size);
  virtual bool GetInfoPagePalette(std::uint32_t table[256]);
  virtual void ReleaseInfoPage() {}
  virtual bool DrawPointer(std::uint8_t* frame, HCURSOR pointer, int x, int y, const std::uint32_t* palette);

  // ---- the algorithms ----
  // The encoder at the output size (rounded up to even; a square of the larger side in
  // mobile mode), screen content in real time, quality rate control.
  int EncInitialize(int outWidth, int outHeight, bool mobile, int maxFrameRate, int targetBitrate);
  // The container (its format guessed from the file name) and its H.264 stream.
  int OpenOutput(const std::u16string& fileName, const std::u16string& title, const std::u16string& author,
                 const std::u16string& comment);
  // Fixes the source picture's size and depth (8, 15, 16, 24 or 32 bits, DIB rows
  // bottom-up), makes the buffers and, the first time, writes the header. A second start
  // (a new Host screen) keeps the output size: the new source is scaled to it.
  int Start(int width, int height, int bitsPerPixel);
  // One frame: the source's pixels (bottom-up DIB rows), the pointer to draw at (x, y), the
  // 256 colours of an 8-bit source.
  int EncFrame(const void* pixels, std::size_t size, HCURSOR pointer, int x, int y, const std::uint32_t* palette);
  // The trailer and the file; 514 when either failed.
  int CloseOutput();
  // Frees the frame and picture buffers.
  void FreeBuffers();

  // ---- the time line (the handle's pause accounting works on it) ----
  std::int64_t pauseStart = -1;
  std::int64_t recordingStart = -1;
  std::int64_t timeOffset = 0;
  std::int64_t lastTimestamp = -1;
  std::int64_t lastKeyFrame = -1;

  // ---- what tests and the benchmark read ----
  int OutputWidth() const { return outWidth_; }
  int OutputHeight() const { return outHeight_; }
  int EncoderWidth() const { return encWidth_; }
  int EncoderHeight() const { return encHeight_; }
  int SourceRowLength() const { return rowLength_; }

 protected:
  struct Records;
  // The source as Start fixed it.
  int picWidth_ = 0;
  int picHeight_ = 0;
  int bitsPerPixel_ = 0;
  int pixelFormat_ = -1;
  int rowLength_ = 0;
  int paddedRowLength_ = 0;
  int paddedWidth_ = 0;
  // The output and the encoder's size.
  int outWidth_ = -1;
  int outHeight_ = -1;
  int encWidth_ = 0;
  int encHeight_ = 0;
  bool mobile_ = false;
  std::u16string fileName_, title_, author_, comment_;
  std::vector<std::uint8_t> picture_;
  std::vector<std::uint8_t> frame_;
  std::unique_ptr<Records> records_;
  AVFormatContext* context_ = nullptr;
  const AVOutputFormat* format_ = nullptr;
  AVStream* stream_ = nullptr;
  bool fileOpen_ = false;
  bool headerWritten_ = false;
};

class KxSessionRecordingImpl : public KxSessionRecordingImplBase {
 public:
  // The first live recorder loads the libraries, the last one unloads them.
  KxSessionRecordingImpl();
  ~KxSessionRecordingImpl() override;

  bool IsAvailable() override;
  int CheckAvailable() override { return IsAvailable() ? kx_recording::kOk : kx_recording::kLibrariesMissing; }
  int Initialize(const void* params) override;
  void DestroyEncoder() override;
  bool EncSetOption(int option, void* value) override;
  bool EncGetOption(int option, void* value) override;
  bool EncEncodeParameterSets(void* bitstream) override;
  bool EncForceIntraFrame(bool idr) override;
  bool EncEncodeFrame(const void* picture, void* bitstream) override;
  void AvRegisterAll() override;
  int AvformatAllocOutputContext2(AVFormatContext** context, const char* fileName) override;
  AVStream* AvformatNewStream(AVFormatContext* context) override;
  int AvformatWriteHeader(AVFormatContext* context) override;
  int AvInterleavedWriteFrame(AVFormatContext* context, void* packet) override;
  int AvWriteTrailer(AVFormatContext* context) override;
  void AvformatFreeContext(AVFormatContext* context) override;
  int AvioOpen(AVFormatContext* context, const char* fileName, int flags) override;
  int AvioClosep(AVFormatContext* context) override;
  void AvInitPacket(void* packet) override;
  void* SwsGetContext(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat, int flags) override;
  int SwsScale(void* context, const std::uint8_t* const source[], const int sourceStride[], int sourceY,
               int sourceH, std::uint8_t* const destination[], const int destinationStride[]) override;
  void SwsFreeContext(void* context) override;
  void* AvMalloc(std::size_t size) override;
  void AvFree(void* memory) override;
  std::int64_t AvRescaleQRnd(std::int64_t value, int fromNum, int fromDen, int toNum, int toDen,
                             int rounding) override;
  int AvDictSet(void* dictionary, const char* key, const char* value) override;
  std::int64_t NowMs() override { return KxRecordingNowMs(); }

  // ---- the information page, the pointer and the names ----
  // The recording's moment (taken once, as UTC and local time) as 2024-01-31_13-45-07 for
  // file names or 2024-01-31, 13:45:07 for display.
  std::u16string FormatDateTime(bool utc, bool fileName) override;
  // The same moment in the user's own long date and time formats.
  std::u16string FormatLocaleDateTime(bool utc);
  // The page that opens every recording: eight lines of labels and values, white on gray,
  // in the largest font (of the faces tried in turn) that fits. The pixels of the page's
  // surface (a DIB section at the frame's depth) or null.
  const void* RenderInfoPage(int width, int height, int bitsPerPixel, const std::u16string lines[8],
                             std::size_t* size) override;
  bool GetInfoPagePalette(std::uint32_t table[256]) override;
  // Draws the pointer into a top-down frame of the source's size and depth: false when
  // nothing was drawn (no pointer, no position, nothing of it inside, an 8-bit frame
  // without palette).
  bool DrawPointer(std::uint8_t* frame, HCURSOR pointer, int x, int y, const std::uint32_t* palette) override;

 private:
  void TakeTimes();
  ISVCEncoder* encoder_ = nullptr;
  std::unique_ptr<KxWindow> infoSurface_;
  std::unique_ptr<KxWindow> pointerSurface_;
  int pointerWidth_ = 0, pointerHeight_ = 0, pointerDepth_ = 0;
  int lastPointerX_ = -1, lastPointerY_ = -1;
  HCURSOR lastPointer_ = nullptr;
  bool timesTaken_ = false;
  SYSTEMTIME utcTime_{};
  SYSTEMTIME localTime_{};
};

// The handle a session holds.
class KxSessionRecording {
 public:
  KxSessionRecording();
  // Stop, Uninitialize, and the implementation goes.
  ~KxSessionRecording();
  KxSessionRecording(const KxSessionRecording&) = delete;
  KxSessionRecording& operator=(const KxSessionRecording&) = delete;

  bool IsAvailable();
  // 0 available, 1 no implementation, 2 libraries missing.
  int CheckAvailable();
  // The encoder, then the container; the encoder goes again when the container fails.
  int Initialize(const std::u16string& fileName, const std::u16string& title, const std::u16string& author,
                 const std::u16string& comment, int outWidth, int outHeight, bool mobile, int maxFrameRate,
                 int targetBitrate);
  // The information page's pixels (the recorder keeps them) and their size, or null.
  const void* RenderInfoPage(int width, int height, int bitsPerPixel, const std::u16string& guestDeviceName,
                             const std::u16string& hostName, const std::u16string& hostDeviceName,
                             const std::u16string& guestLoginName, const std::u16string& guestLoginDomain,
                             std::size_t* size);
  bool GetInfoPagePalette(std::uint32_t table[256]);
  int Start(int width, int height, int bitsPerPixel, bool startPaused);
  // While paused: 0 and nothing encoded.
  int EncodeFrame(const void* pixels, std::size_t size, HCURSOR pointer, int x, int y, const std::uint32_t* palette);
  void AddTime(std::int32_t milliseconds);
  // Paused time is cut out of the video; the first frame after a resume is a key frame.
  void SetPaused(bool paused);
  int Stop();
  int Uninitialize();
  // first_second_<date-time>, the characters a file name cannot hold replaced by 'x'.
  std::u16string BuildFileName(const std::u16string& first, const std::u16string& second, bool utc);

  bool IsStarted() const { return started_; }
  bool IsPaused() const { return paused_; }
  // The implementation (null when memory ran out); tests read its state.
  KxSessionRecordingImplBase* Impl() { return impl_.get(); }

 private:
  void PauseAccounting(bool paused);
  std::unique_ptr<KxSessionRecordingImplBase> impl_;
  bool started_ = false;
  bool paused_ = true;
};
