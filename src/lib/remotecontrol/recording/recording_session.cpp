// The recorder's libraries, loaded by soname at run time and shared by every live recorder,
// the implementation's calls into them, and the handle a session holds.

#include "lib/remotecontrol/recording/recording_session.h"

#include <dlfcn.h>

#include <wels/codec_api.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <mutex>
#include <new>

#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/session/engine_object.h"

using namespace kx_recording;

namespace {

// The functions the recorder takes from the libraries, by name.
struct Functions {
  int (*WelsCreateSVCEncoder)(ISVCEncoder**) = nullptr;
  void (*WelsDestroySVCEncoder)(ISVCEncoder*) = nullptr;
  void (*av_register_all)() = nullptr;
  int (*avformat_alloc_output_context2)(AVFormatContext**, const AVOutputFormat*, const char*, const char*) = nullptr;
  AVStream* (*avformat_new_stream)(AVFormatContext*, const AVCodec*) = nullptr;
  int (*avformat_write_header)(AVFormatContext*, AVDictionary**) = nullptr;
  int (*av_interleaved_write_frame)(AVFormatContext*, AVPacket*) = nullptr;
  int (*av_write_trailer)(AVFormatContext*) = nullptr;
  void (*avformat_free_context)(AVFormatContext*) = nullptr;
  int (*avio_open)(AVIOContext**, const char*, int) = nullptr;
  int (*avio_closep)(AVIOContext**) = nullptr;
  void (*av_init_packet)(AVPacket*) = nullptr;
  SwsContext* (*sws_getContext)(int, int, AVPixelFormat, int, int, AVPixelFormat, int, SwsFilter*, SwsFilter*,
                                const double*) = nullptr;
  int (*sws_scale)(SwsContext*, const std::uint8_t* const[], const int[], int, int, std::uint8_t* const[],
                   const int[]) = nullptr;
  void (*sws_freeContext)(SwsContext*) = nullptr;
  void* (*av_malloc)(std::size_t) = nullptr;
  void (*av_free)(void*) = nullptr;
  std::int64_t (*av_rescale_q_rnd)(std::int64_t, AVRational, AVRational, AVRounding) = nullptr;
  int (*av_dict_set)(AVDictionary**, const char*, const char*, int) = nullptr;
};

const std::vector<std::string>& DefaultNames() {
  static const auto* names = new std::vector<std::string>{"libopenh264.so.7", "libavformat.so.59",
                                                          "libavcodec.so.59", "libavutil.so.57", "libswscale.so.6"};
  return *names;
}

struct Libraries {
  std::mutex lock;
  std::vector<std::string> names;  // empty: the defaults
  std::vector<void*> handles;
  Functions f;
  int users = 0;
  std::function<std::int64_t()> clock;
};
Libraries& Libs() {
  static auto* libs = new Libraries;
  return *libs;
}

template <typename F>
void Take(void* library, const char* name, F* to) {
  *to = library != nullptr ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

void LoadLocked(Libraries& l) {
  const std::vector<std::string>& names = l.names.empty() ? DefaultNames() : l.names;
  void* lib[5] = {};
  for (std::size_t i = 0; i < 5 && i < names.size(); ++i) {
    lib[i] = dlopen(names[i].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib[i] == nullptr) {
      KxDebugTrace("\nKxSessionRecordingImpl: cannot load %s", names[i].c_str());
    } else {
      l.handles.push_back(lib[i]);
    }
  }
  Functions& f = l.f;
  Take(lib[0], "WelsCreateSVCEncoder", &f.WelsCreateSVCEncoder);
  Take(lib[0], "WelsDestroySVCEncoder", &f.WelsDestroySVCEncoder);
  // Gone from FFmpeg 5: the formats register themselves.
  Take(lib[1], "av_register_all", &f.av_register_all);
  Take(lib[1], "avformat_alloc_output_context2", &f.avformat_alloc_output_context2);
  Take(lib[1], "avformat_new_stream", &f.avformat_new_stream);
  Take(lib[1], "avformat_write_header", &f.avformat_write_header);
  Take(lib[1], "av_interleaved_write_frame", &f.av_interleaved_write_frame);
  Take(lib[1], "av_write_trailer", &f.av_write_trailer);
  Take(lib[1], "avformat_free_context", &f.avformat_free_context);
  Take(lib[1], "avio_open", &f.avio_open);
  Take(lib[1], "avio_closep", &f.avio_closep);
  Take(lib[2], "av_init_packet", &f.av_init_packet);
  Take(lib[3], "av_malloc", &f.av_malloc);
  Take(lib[3], "av_free", &f.av_free);
  Take(lib[3], "av_rescale_q_rnd", &f.av_rescale_q_rnd);
  Take(lib[3], "av_dict_set", &f.av_dict_set);
  Take(lib[4], "sws_getContext", &f.sws_getContext);
  Take(lib[4], "sws_scale", &f.sws_scale);
  Take(lib[4], "sws_freeContext", &f.sws_freeContext);
}

void UnloadLocked(Libraries& l) {
#if defined(__SANITIZE_ADDRESS__)
  // The codec libraries keep start-up allocations that only their own data points to: once
  // unloaded, the leak check at exit could no longer see those pointers and would report
  // the allocations, from a module it cannot name. Checked builds keep them loaded.
#else
  for (auto it = l.handles.rbegin(); it != l.handles.rend(); ++it) dlclose(*it);
#endif
  l.handles.clear();
  l.f = Functions{};
}

// The functions while at least one recorder lives (they do not change then).
const Functions& F() { return Libs().f; }

// The process-wide recorder lock: every operation of every handle.
std::mutex& RecorderLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

void KxRecordingSetLibraryNamesForTest(const std::vector<std::string>& names) {
  Libraries& l = Libs();
  std::lock_guard<std::mutex> hold(l.lock);
  l.names = names;
}

void KxRecordingSetClockForTest(std::function<std::int64_t()> clock) {
  Libraries& l = Libs();
  std::lock_guard<std::mutex> hold(l.lock);
  l.clock = std::move(clock);
}

std::int64_t KxRecordingNowMs() {
  std::function<std::int64_t()> clock;
  {
    Libraries& l = Libs();
    std::lock_guard<std::mutex> hold(l.lock);
    clock = l.clock;
  }
  if (clock) return clock();
  const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return micro.count() / 1000;
}

// ---- the implementation ----

KxSessionRecordingImpl::KxSessionRecordingImpl() {
  Libraries& l = Libs();
  std::lock_guard<std::mutex> hold(l.lock);
  if (l.users++ == 0) LoadLocked(l);
}

KxSessionRecordingImpl::~KxSessionRecordingImpl() {
  DestroyEncoder();
  infoSurface_.reset();
  pointerSurface_.reset();
  Libraries& l = Libs();
  std::lock_guard<std::mutex> hold(l.lock);
  if (--l.users == 0) UnloadLocked(l);
}

bool KxSessionRecordingImpl::IsAvailable() {
  const Functions& f = F();
  return f.WelsCreateSVCEncoder && f.WelsDestroySVCEncoder && f.avformat_alloc_output_context2 &&
         f.avformat_new_stream && f.avformat_write_header && f.av_interleaved_write_frame && f.av_write_trailer &&
         f.avformat_free_context && f.avio_open && f.avio_closep && f.av_init_packet && f.sws_getContext &&
         f.sws_scale && f.sws_freeContext && f.av_malloc && f.av_free && f.av_rescale_q_rnd && f.av_dict_set;
}

int KxSessionRecordingImpl::Initialize(const void* params) {
  if (encoder_ != nullptr) return kOk;
  if (F().WelsCreateSVCEncoder == nullptr || F().WelsDestroySVCEncoder == nullptr) return kWrongState;
  ISVCEncoder* encoder = nullptr;
  const int created = F().WelsCreateSVCEncoder(&encoder);
  if (created != 0 || encoder == nullptr) {
    KxDebugTrace("\nKxSessionRecordingImpl::Initialize create error=%d", created);
    return kWrongState;
  }
  const auto* base = static_cast<const SEncParamBase*>(params);
  const int refused = encoder->Initialize(base);
  if (refused != 0) {
    KxDebugTrace("\nKxSessionRecordingImpl::Initialize Encoder Inititialize error=%d", refused);
    // An encoder left half made would take the next initialisation for done.
    F().WelsDestroySVCEncoder(encoder);
    return refused == cmInitParaError && (base->iPicWidth > 4096 || base->iPicHeight > 4096) ? kTooLarge
                                                                                             : kRefused;
  }
  encoder_ = encoder;
  return kOk;
}

void KxSessionRecordingImpl::DestroyEncoder() {
  if (encoder_ == nullptr) return;
  encoder_->Uninitialize();
  if (F().WelsDestroySVCEncoder != nullptr) F().WelsDestroySVCEncoder(encoder_);
  encoder_ = nullptr;
}

bool KxSessionRecordingImpl::EncSetOption(int option, void* value) {
  return encoder_ != nullptr && encoder_->SetOption(static_cast<ENCODER_OPTION>(option), value) == 0;
}
bool KxSessionRecordingImpl::EncGetOption(int option, void* value) {
  return encoder_ != nullptr && encoder_->GetOption(static_cast<ENCODER_OPTION>(option), value) == 0;
}
bool KxSessionRecordingImpl::EncEncodeParameterSets(void* bitstream) {
  return encoder_ != nullptr && encoder_->EncodeParameterSets(static_cast<SFrameBSInfo*>(bitstream)) == 0;
}
bool KxSessionRecordingImpl::EncForceIntraFrame(bool idr) {
  return encoder_ != nullptr && encoder_->ForceIntraFrame(idr) == 0;
}
bool KxSessionRecordingImpl::EncEncodeFrame(const void* picture, void* bitstream) {
  return encoder_ != nullptr &&
         encoder_->EncodeFrame(static_cast<const SSourcePicture*>(picture), static_cast<SFrameBSInfo*>(bitstream)) ==
             0;
}

void KxSessionRecordingImpl::AvRegisterAll() {
  if (F().av_register_all != nullptr) F().av_register_all();
}
int KxSessionRecordingImpl::AvformatAllocOutputContext2(AVFormatContext** context, const char* fileName) {
  return F().avformat_alloc_output_context2 ? F().avformat_alloc_output_context2(context, nullptr, nullptr, fileName)
                                            : -1;
}
AVStream* KxSessionRecordingImpl::AvformatNewStream(AVFormatContext* context) {
  return F().avformat_new_stream ? F().avformat_new_stream(context, nullptr) : nullptr;
}
int KxSessionRecordingImpl::AvformatWriteHeader(AVFormatContext* context) {
  return F().avformat_write_header ? F().avformat_write_header(context, nullptr) : -1;
}
int KxSessionRecordingImpl::AvInterleavedWriteFrame(AVFormatContext* context, void* packet) {
  return F().av_interleaved_write_frame ? F().av_interleaved_write_frame(context, static_cast<AVPacket*>(packet))
                                        : -1;
}
int KxSessionRecordingImpl::AvWriteTrailer(AVFormatContext* context) {
  return F().av_write_trailer ? F().av_write_trailer(context) : -1;
}
void KxSessionRecordingImpl::AvformatFreeContext(AVFormatContext* context) {
  if (F().avformat_free_context) F().avformat_free_context(context);
}
int KxSessionRecordingImpl::AvioOpen(AVFormatContext* context, const char* fileName, int flags) {
  return F().avio_open ? F().avio_open(&context->pb, fileName, flags) : -1;
}
int KxSessionRecordingImpl::AvioClosep(AVFormatContext* context) {
  return F().avio_closep ? F().avio_closep(&context->pb) : -1;
}
void KxSessionRecordingImpl::AvInitPacket(void* packet) {
  if (F().av_init_packet) F().av_init_packet(static_cast<AVPacket*>(packet));
}
void* KxSessionRecordingImpl::SwsGetContext(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat,
                                            int flags) {
  return F().sws_getContext ? F().sws_getContext(srcW, srcH, static_cast<AVPixelFormat>(srcFormat), dstW, dstH,
                                                 static_cast<AVPixelFormat>(dstFormat), flags, nullptr, nullptr,
                                                 nullptr)
                            : nullptr;
}
int KxSessionRecordingImpl::SwsScale(void* context, const std::uint8_t* const source[], const int sourceStride[],
                                     int sourceY, int sourceH, std::uint8_t* const destination[],
                                     const int destinationStride[]) {
  return F().sws_scale ? F().sws_scale(static_cast<SwsContext*>(context), source, sourceStride, sourceY, sourceH,
                                       destination, destinationStride)
                       : 0;
}
void KxSessionRecordingImpl::SwsFreeContext(void* context) {
  if (F().sws_freeContext) F().sws_freeContext(static_cast<SwsContext*>(context));
}
void* KxSessionRecordingImpl::AvMalloc(std::size_t size) { return F().av_malloc ? F().av_malloc(size) : nullptr; }
void KxSessionRecordingImpl::AvFree(void* memory) {
  if (F().av_free) F().av_free(memory);
}
std::int64_t KxSessionRecordingImpl::AvRescaleQRnd(std::int64_t value, int fromNum, int fromDen, int toNum,
                                                   int toDen, int rounding) {
  return F().av_rescale_q_rnd ? F().av_rescale_q_rnd(value, AVRational{fromNum, fromDen}, AVRational{toNum, toDen},
                                                     static_cast<AVRounding>(rounding))
                              : 0;
}
int KxSessionRecordingImpl::AvDictSet(void* dictionary, const char* key, const char* value) {
  return F().av_dict_set ? F().av_dict_set(static_cast<AVDictionary**>(dictionary), key, value, 0) : -1;
}

// ---- the handle ----

KxSessionRecording::KxSessionRecording() {
  std::lock_guard<std::mutex> hold(RecorderLock());
  impl_.reset(new (std::nothrow) KxSessionRecordingImpl);
}

KxSessionRecording::~KxSessionRecording() {
  Stop();
  Uninitialize();
  std::lock_guard<std::mutex> hold(RecorderLock());
  impl_.reset();
}

bool KxSessionRecording::IsAvailable() {
  std::lock_guard<std::mutex> hold(RecorderLock());
  return impl_ != nullptr && impl_->IsAvailable();
}

int KxSessionRecording::CheckAvailable() {
  std::lock_guard<std::mutex> hold(RecorderLock());
  return impl_ == nullptr ? kNoRecorder : impl_->CheckAvailable();
}

int KxSessionRecording::Initialize(const std::u16string& fileName, const std::u16string& title,
                                   const std::u16string& author, const std::u16string& comment, int outWidth,
                                   int outHeight, bool mobile, int maxFrameRate, int targetBitrate) {
  std::lock_guard<std::mutex> hold(RecorderLock());
  if (impl_ == nullptr) return -1;
  // Without the libraries nothing below could work: say so rather than a later failure.
  if (!impl_->IsAvailable()) return kLibrariesMissing;
  int status = impl_->EncInitialize(outWidth, outHeight, mobile, maxFrameRate, targetBitrate);
  if (status == kOk) {
    status = impl_->OpenOutput(fileName, title, author, comment);
    if (status != kOk) impl_->DestroyEncoder();
  }
  return status;
}

const void* KxSessionRecording::RenderInfoPage(int width, int height, int bitsPerPixel,
                                               const std::u16string& guestDeviceName, const std::u16string& hostName,
                                               const std::u16string& hostDeviceName,
                                               const std::u16string& guestLoginName,
                                               const std::u16string& guestLoginDomain, std::size_t* size) {
  std::lock_guard<std::mutex> hold(RecorderLock());
  if (size != nullptr) *size = 0;
  if (impl_ == nullptr) return nullptr;
  const std::u16string lines[8] = {hostName,         hostDeviceName, guestDeviceName, guestLoginName,
                                   guestLoginDomain, {},             {},              {}};
  return impl_->RenderInfoPage(width, height, bitsPerPixel, lines, size);
}

bool KxSessionRecording::GetInfoPagePalette(std::uint32_t table[256]) {
  std::lock_guard<std::mutex> hold(RecorderLock());
  return impl_ != nullptr && impl_->GetInfoPagePalette(table);
}

int KxSessionRecording::Start(int width, int height, int bitsPerPixel, bool startPaused) {
  std::lock_guard<std::mutex> hold(RecorderLock());
  if (impl_ == nullptr) return kWrongState;
  const int status = impl_->Start(width, height, bitsPerPixel);
  started_ = status == kOk;
  const bool paused = !(status == kOk && !startPaused);
  PauseAccounting(paused);
  paused_ = paused;
  return status;
}

int KxSessionRecording::EncodeFrame(const void* pixels, std::size_t size, HCURSOR pointer, int x, int y,
                                    const std::uint32_t* palette) {
  std::lock_guard<std::mutex> hold(RecorderLock());
  if (impl_ == nullptr || !started_) {
    KxDebugTrace("\nKxSessionRecording::EncodeFrame unknown error. Started=%d", started_ ? 1 : 0);
    return kWrongState;
  }
  if (paused_) return kOk;
  return impl_->EncFrame(pixels, size, pointer, x, y, palette);
}

void KxSessionRecording::AddTime(std::int32_t milliseconds) {
  std::lock_guard<std::mutex> hold(RecorderLock());
  if (impl_ != nullptr) impl_->timeOffset += milliseconds;
}

void KxSessionRecording::PauseAccounting(bool paused) {
  KxSessionRecordingImplBase& r = *impl_;
  const std::int64_t now = r.NowMs();
  if (paused) {
    if (r.pauseStart == -1) r.pauseStart = now;
    return;
  }
  if (r.pauseStart != -1 && r.recordingStart != -1) r.recordingStart += now - r.pauseStart;
  r.pauseStart = -1;
  r.lastKeyFrame = -1;
}

void KxSessionRecording::SetPaused(bool paused) {
  std::lock_guard<std::mutex> hold(RecorderLock());
  if (impl_ == nullptr || !started_) return;
  PauseAccounting(paused);
  paused_ = paused;
}

int KxSessionRecording::Stop() {
  std::lock_guard<std::mutex> hold(RecorderLock());
  if (impl_ == nullptr) {
    KxDebugTrace("\nKxSessionRecording::Stop unknown error");
    return kWrongState;
  }
  started_ = false;
  impl_->FreeBuffers();
  return kOk;
}

int KxSessionRecording::Uninitialize() {
  std::lock_guard<std::mutex> hold(RecorderLock());
  if (impl_ == nullptr) {
    KxDebugTrace("\nKxSessionRecording::Uninitialize unknown error");
    return kWrongState;
  }
  const int status = impl_->CloseOutput();
  impl_->DestroyEncoder();
  return status;
}

std::u16string KxSessionRecording::BuildFileName(const std::u16string& first, const std::u16string& second,
                                                 bool utc) {
  std::lock_guard<std::mutex> hold(RecorderLock());
  std::u16string name = first + u"_" + second;
  if (name.size() > 499) name.resize(499);
  for (char16_t& c : name) {
    if (std::u16string_view(u":\\/?*\"<>|").find(c) != std::u16string_view::npos) c = u'x';
  }
  name += u"_";
  if (impl_ != nullptr) name += impl_->FormatDateTime(utc, true);
  return name;
}
