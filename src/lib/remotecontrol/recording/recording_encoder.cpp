// The recorder's algorithms: the encoder's set-up, the container and its H.264 stream, the
// conversion of each frame to YUV 4:2:0 and its time stamp. Every library call goes through
// the virtual operations, so that what is missing stays harmless.

#include <wels/codec_api.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <new>

#include "lib/remotecontrol/recording/recording_session.h"
#include "lib/session/engine_object.h"
#include "platform/sys/codepage.h"

using namespace kx_recording;

// OpenH264's two records the encoder reads and writes.
struct KxSessionRecordingImplBase::Records {
  SSourcePicture picture{};
  SFrameBSInfo bitstream{};
};

namespace {

// The YUV 4:2:0 picture buffer of the output size (with the encoder's margin).
std::int64_t PictureBytes(std::int64_t width, std::int64_t height) {
  return width * height + 2 * (((width + 32) / 2) * ((height + 32) / 2));
}

// The source's pixel format and row length for a depth; false for other depths.
bool SourceLayout(int bitsPerPixel, int width, int* format, int* rowLength) {
  switch (bitsPerPixel) {
    case 8:
      *format = AV_PIX_FMT_PAL8;
      *rowLength = (width + 3) & ~3;
      return true;
    case 15:
      *format = AV_PIX_FMT_RGB555LE;
      *rowLength = (2 * width + 3) & ~3;
      return true;
    case 16:
      *format = AV_PIX_FMT_RGB565LE;
      *rowLength = (2 * width + 3) & ~3;
      return true;
    case 24:
      *format = AV_PIX_FMT_BGR24;
      *rowLength = (3 * width + 3) & ~3;
      return true;
    case 32:
      *format = AV_PIX_FMT_BGR0;
      *rowLength = 4 * width;
      return true;
    default:
      return false;
  }
}

int BytesPerPixel(int bitsPerPixel) { return bitsPerPixel == 15 ? 2 : bitsPerPixel / 8; }

using pgr::sys::Utf16ToUtf8String;

}  // namespace

KxSessionRecordingImplBase::KxSessionRecordingImplBase() : records_(new Records) {}

KxSessionRecordingImplBase::~KxSessionRecordingImplBase() = default;

// ---- the do-nothing versions ----
int KxSessionRecordingImplBase::Initialize(const void*) { return kWrongState; }
bool KxSessionRecordingImplBase::EncSetOption(int, void*) { return false; }
bool KxSessionRecordingImplBase::EncGetOption(int, void*) { return false; }
bool KxSessionRecordingImplBase::EncEncodeParameterSets(void*) { return false; }
bool KxSessionRecordingImplBase::EncForceIntraFrame(bool) { return false; }
bool KxSessionRecordingImplBase::EncEncodeFrame(const void*, void*) { return false; }
int KxSessionRecordingImplBase::AvformatAllocOutputContext2(AVFormatContext**, const char*) { return -1; }
AVStream* KxSessionRecordingImplBase::AvformatNewStream(AVFormatContext*) { return nullptr; }
int KxSessionRecordingImplBase::AvformatWriteHeader(AVFormatContext*) { return -1; }
int KxSessionRecordingImplBase::AvInterleavedWriteFrame(AVFormatContext*, void*) { return -1; }
int KxSessionRecordingImplBase::AvWriteTrailer(AVFormatContext*) { return -1; }
void KxSessionRecordingImplBase::AvformatFreeContext(AVFormatContext*) {}
int KxSessionRecordingImplBase::AvioOpen(AVFormatContext*, const char*, int) { return -1; }
int KxSessionRecordingImplBase::AvioClosep(AVFormatContext*) { return -1; }
void KxSessionRecordingImplBase::AvInitPacket(void*) {}
void* KxSessionRecordingImplBase::SwsGetContext(int, int, int, int, int, int, int) { return nullptr; }
int KxSessionRecordingImplBase::SwsScale(void*, const std::uint8_t* const[], const int[], int, int,
                                         std::uint8_t* const[], const int[]) {
  return 0;
}
void KxSessionRecordingImplBase::SwsFreeContext(void*) {}
void* KxSessionRecordingImplBase::AvMalloc(std::size_t) { return nullptr; }
void KxSessionRecordingImplBase::AvFree(void*) {}
std::int64_t KxSessionRecordingImplBase::AvRescaleQRnd(std::int64_t, int, int, int, int, int) { return 0; }
int KxSessionRecordingImplBase::AvDictSet(void*, const char*, const char*) { return -1; }
std::u16string KxSessionRecordingImplBase::FormatDateTime(bool, bool) { return {}; }
const void* KxSessionRecordingImplBase::RenderInfoPage(int, int, int, const std::u16string[8], std::size_t* size) {
  if (size != nullptr) *size = 0;
  return nullptr;
}
bool KxSessionRecordingImplBase::GetInfoPagePalette(std::uint32_t[256]) { return false; }
bool KxSessionRecordingImplBase::DrawPointer(std::uint8_t*, HCURSOR, int, int, const std::uint32_t*) { return false; }

// ---- the encoder ----

int KxSessionRecordingImplBase::EncInitialize(int outWidth, int outHeight, bool mobile, int maxFrameRate,
                                              int targetBitrate) {
  KxDebugTrace("\nKxSessionRecordingImplBase::EncInitialize outWidth=%d, outHeight=%d, bMobileMode=%d, "
               "maxFrameRate=%d, targetBitrate=%d",
               outWidth, outHeight, mobile ? 1 : 0, maxFrameRate, targetBitrate);
  if (outWidth < 1 || outHeight < 1 || outWidth == 0x7FFFFFFF || outHeight == 0x7FFFFFFF) return kWrongState;
  outWidth += outWidth & 1;
  outHeight += outHeight & 1;
  if (mobile) outWidth = outHeight = std::max(outWidth, outHeight);
  encWidth_ = outWidth;
  encHeight_ = outHeight;
  mobile_ = mobile;
  if (PictureBytes(outWidth, outHeight) >= 0x80000000LL) return kNoMemory;
  SEncParamBase params{};
  params.iUsageType = SCREEN_CONTENT_REAL_TIME;
  params.iPicWidth = outWidth;
  params.iPicHeight = outHeight;
  params.iTargetBitrate = targetBitrate;
  params.iRCMode = RC_QUALITY_MODE;
  params.fMaxFrameRate = static_cast<float>(maxFrameRate);
  const int status = Initialize(&params);
  if (status != kOk) {
    KxDebugTrace("\nKxSessionRecordingImplBase::EncInitialize error = %d", status);
  } else {
    KxDebugTrace("\nKxSessionRecordingImplBase::EncInitialize success");
  }
  return status;
}

// ---- the container ----

int KxSessionRecordingImplBase::OpenOutput(const std::u16string& fileName, const std::u16string& title,
                                           const std::u16string& author, const std::u16string& comment) {
  fileName_ = fileName;
  title_ = title;
  author_ = author;
  comment_ = comment;
  AvRegisterAll();
  AVFormatContext* context = nullptr;
  if (AvformatAllocOutputContext2(&context, Utf16ToUtf8String(fileName).c_str()) < 0 || context == nullptr) {
    if (context != nullptr) AvformatFreeContext(context);
    return kNoContainer;
  }
  AVStream* stream = AvformatNewStream(context);
  if (stream == nullptr) {
    AvformatFreeContext(context);
    return kNoContainer;
  }
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = AV_CODEC_ID_H264;
  stream->codecpar->codec_tag = 0;
  context_ = context;
  format_ = context->oformat;
  stream_ = stream;
  return kOk;
}

int KxSessionRecordingImplBase::Start(int width, int height, int bitsPerPixel) {
  KxDebugTrace("\nKxSessionRecordingImplBase::Start, picWidth=%d, picHeight=%d, bpp=%d", width, height,
               bitsPerPixel);
  if (width < 1 || height < 1 || width > 0x8000 || height > 0x8000) return kWrongState;
  const int paddedWidth = mobile_ ? std::max(width, height) : width;
  int format = 0, rowLength = 0, paddedRowLength = 0;
  if (!SourceLayout(bitsPerPixel, width, &format, &rowLength)) return kRefused;
  SourceLayout(bitsPerPixel, paddedWidth, &format, &paddedRowLength);
  picWidth_ = width;
  picHeight_ = height;
  bitsPerPixel_ = bitsPerPixel;
  pixelFormat_ = format;
  rowLength_ = rowLength;
  paddedRowLength_ = paddedRowLength;
  paddedWidth_ = paddedWidth;

  const std::size_t frameBytes =
      mobile_ ? static_cast<std::size_t>(paddedRowLength) * (paddedWidth + 1)
              : static_cast<std::size_t>(rowLength) * (height + 1);
  if (frame_.size() != frameBytes) {
    try {
      frame_.assign(frameBytes, 0);
    } catch (const std::bad_alloc&) {
      frame_.clear();
      return kNoMemory;
    }
  } else {
    std::fill(frame_.begin(), frame_.end(), 0);
  }

  if (outWidth_ != -1) return kOk;  // a new screen: the output stays as it is
  if (context_ == nullptr || stream_ == nullptr) return kWrongState;
  outWidth_ = encWidth_;
  outHeight_ = encHeight_;
  try {
    picture_.assign(static_cast<std::size_t>(PictureBytes(outWidth_, outHeight_)), 0);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  *records_ = Records{};
  records_->picture.iColorFormat = videoFormatI420;
  records_->picture.iPicWidth = outWidth_;
  records_->picture.iPicHeight = outHeight_;

  int dataFormat = videoFormatI420;
  EncSetOption(ENCODER_OPTION_DATAFORMAT, &dataFormat);
  // The sequence and picture parameter sets become the stream's extra data, each behind a
  // three-byte start code; the muxer turns them into the MP4's decoder record.
  if (!EncEncodeParameterSets(&records_->bitstream)) {
    KxDebugTrace("\nKxSessionRecordingImplBase::Start unknown error");
    return kWrongState;
  }
  const SLayerBSInfo& layer = records_->bitstream.sLayerInfo[0];
  if (records_->bitstream.iLayerNum < 1 || layer.iNalCount < 2 || layer.pNalLengthInByte == nullptr ||
      layer.pBsBuf == nullptr || layer.pNalLengthInByte[0] <= 4 || layer.pNalLengthInByte[1] <= 4) {
    KxDebugTrace("\nKxSessionRecordingImplBase::Start unknown error");
    return kWrongState;
  }
  const int spsLength = layer.pNalLengthInByte[0] - 4;
  const int ppsLength = layer.pNalLengthInByte[1] - 4;
  const std::uint8_t* sps = layer.pBsBuf + 4;
  const std::uint8_t* pps = layer.pBsBuf + layer.pNalLengthInByte[0] + 4;
  const int extraSize = 3 + spsLength + 1 + 4 + ppsLength + 1;
  // FFmpeg reads extra data in wide steps: it must be followed by zeroed padding.
  auto* extra = static_cast<std::uint8_t*>(AvMalloc(static_cast<std::size_t>(extraSize) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (extra == nullptr) return kNoMemory;
  std::memset(extra, 0, static_cast<std::size_t>(extraSize) + AV_INPUT_BUFFER_PADDING_SIZE);
  std::uint8_t* p = extra;
  *p++ = 0, *p++ = 0, *p++ = 1;
  std::memcpy(p, sps, static_cast<std::size_t>(spsLength));
  p += spsLength;
  *p++ = 0;
  *p++ = 0, *p++ = 0, *p++ = 0, *p++ = 1;
  std::memcpy(p, pps, static_cast<std::size_t>(ppsLength));
  p += ppsLength;
  *p++ = 0;
  AVCodecParameters* parameters = stream_->codecpar;
  if (parameters->extradata != nullptr) AvFree(parameters->extradata);
  parameters->extradata = extra;
  parameters->extradata_size = extraSize;
  parameters->format = AV_PIX_FMT_YUV420P;
  parameters->bit_rate = 0;
  parameters->bits_per_coded_sample = 0;
  parameters->bits_per_raw_sample = 8;
  parameters->profile = FF_PROFILE_H264_CONSTRAINED_BASELINE;
  parameters->level = 30;
  parameters->width = outWidth_;
  parameters->height = outHeight_;
  parameters->field_order = AV_FIELD_PROGRESSIVE;
  stream_->avg_frame_rate = AVRational{30, 1};
  stream_->time_base = AVRational{1, 90000};

  const std::string name = Utf16ToUtf8String(fileName_);
  if (format_ == nullptr || (format_->flags & AVFMT_NOFILE) == 0) {
    const int opened = AvioOpen(context_, name.c_str(), AVIO_FLAG_WRITE);
    if (opened != 0) {
      KxDebugTrace("KxSessionRecordingImplBase::Start: AvIOOpen Res=%d, File Name: %s", opened, name.c_str());
    }
    if (opened < 0) return kNoFile;
    fileOpen_ = true;
  } else {
    KxDebugTrace("KxSessionRecordingImplBase::Start: Flags no file %d", format_->flags);
  }
  AvDictSet(&context_->metadata, "title", Utf16ToUtf8String(title_).c_str());
  AvDictSet(&context_->metadata, "author", Utf16ToUtf8String(author_).c_str());
  AvDictSet(&context_->metadata, "comment", Utf16ToUtf8String(comment_).c_str());
  AvDictSet(&context_->metadata, "composer", "Pelgar Remote Desktop recording");
  if (AvformatWriteHeader(context_) < 0) return kHeaderTrailer;
  headerWritten_ = true;
  return kOk;
}

// ---- frames ----

int KxSessionRecordingImplBase::EncFrame(const void* pixels, std::size_t size, HCURSOR pointer, int x, int y,
                                         const std::uint32_t* palette) {
  if (bitsPerPixel_ == 8 && palette == nullptr) {
    KxDebugTrace("KxSessionRecordingImplBase::EncFrame: missing palette for 8-bit frame");
    return kRefused;
  }
  if (frame_.empty() || picture_.empty() || !headerWritten_ || pixels == nullptr) return kWrongState;
  if (size > frame_.size()) return kNoMemory;

  // Whole source rows, turned top-down.
  const auto* source = static_cast<const std::uint8_t*>(pixels);
  const std::size_t row = static_cast<std::size_t>(rowLength_);
  const std::size_t rows = std::min<std::size_t>(static_cast<std::size_t>(picHeight_), size / row);
  const int bytes = BytesPerPixel(bitsPerPixel_);
  const std::size_t shift = mobile_ ? static_cast<std::size_t>((paddedWidth_ - picWidth_) / 2) * bytes : 0;
  const std::size_t frameRow = mobile_ ? static_cast<std::size_t>(paddedRowLength_) : row;
  const std::size_t copy = static_cast<std::size_t>(picWidth_) * bytes;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t from = static_cast<std::size_t>(picHeight_) - 1 - i;
    if ((from + 1) * row > size) continue;
    std::memcpy(frame_.data() + i * frameRow + shift, source + from * row, mobile_ ? copy : row);
  }
  if (!mobile_) DrawPointer(frame_.data(), pointer, x, y, palette);

  // To YUV 4:2:0 at the output size, nearest-neighbour.
  const int sourceWidth = mobile_ ? paddedWidth_ : picWidth_;
  const int sourceHeight = mobile_ ? paddedWidth_ : picHeight_;
  void* scaler = SwsGetContext(sourceWidth, sourceHeight, pixelFormat_, outWidth_, outHeight_, AV_PIX_FMT_YUV420P,
                               SWS_POINT);
  if (scaler == nullptr) return kWrongState;
  const std::uint8_t* sourcePlanes[4] = {frame_.data(), reinterpret_cast<const std::uint8_t*>(palette), nullptr,
                                         nullptr};
  const int sourceStrides[4] = {static_cast<int>(frameRow), 0, 0, 0};
  std::uint8_t* yPlane = picture_.data();
  std::uint8_t* uPlane = yPlane + static_cast<std::size_t>(outWidth_) * outHeight_;
  std::uint8_t* vPlane = uPlane + static_cast<std::size_t>(outWidth_ / 2) * (outHeight_ / 2);
  std::uint8_t* const planes[4] = {yPlane, uPlane, vPlane, nullptr};
  const int strides[4] = {outWidth_, outWidth_ / 2, outWidth_ / 2, 0};
  SwsScale(scaler, sourcePlanes, sourceStrides, 0, sourceHeight, planes, strides);
  SwsFreeContext(scaler);
  SSourcePicture& picture = records_->picture;
  picture.iStride[0] = outWidth_;
  picture.iStride[1] = picture.iStride[2] = outWidth_ / 2;
  picture.pData[0] = yPlane;
  picture.pData[1] = uPlane;
  picture.pData[2] = vPlane;

  const std::int64_t now = NowMs();
  const std::int64_t elapsed = recordingStart == -1 ? 0 : now - recordingStart + timeOffset;
  if (lastKeyFrame == -1 || elapsed - lastKeyFrame >= kKeyFrameIntervalMs) {
    if (!EncForceIntraFrame(true)) return kEncodeFailed;
  }
  picture.uiTimeStamp = elapsed;
  SFrameBSInfo& info = records_->bitstream;
  info = SFrameBSInfo{};
  if (!EncEncodeFrame(&picture, &info)) return kEncodeFailed;
  if (info.eFrameType == videoFrameTypeSkip) return kOk;
  if (recordingStart == -1) recordingStart = now;

  std::int64_t timestamp = AvRescaleQRnd(elapsed, 1, 1000, stream_->time_base.num, stream_->time_base.den,
                                         AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
  if (timestamp <= lastTimestamp) timestamp = lastTimestamp + 1;

  if (info.iLayerNum < 1 || info.iLayerNum > MAX_LAYER_NUM_OF_FRAME) return kEncodeFailed;
  std::int64_t total = 0;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    if (layer.iNalCount < 0) return kEncodeFailed;
    if (layer.iNalCount > 0 && (layer.pNalLengthInByte == nullptr || layer.pBsBuf == nullptr)) return kEncodeFailed;
    for (int n = 0; n < layer.iNalCount; ++n) {
      if (layer.pNalLengthInByte[n] < 1) return kEncodeFailed;
      total += layer.pNalLengthInByte[n];
      if (total > 0x7FFFFFBF) return kEncodeFailed;
    }
  }
  if (total == 0) return kEncodeFailed;
  auto* data = static_cast<std::uint8_t*>(AvMalloc(static_cast<std::size_t>(total) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (data == nullptr) return kNoMemory;
  std::uint8_t* at = data;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    std::size_t layerBytes = 0;
    for (int n = 0; n < layer.iNalCount; ++n) layerBytes += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    if (layerBytes != 0) std::memcpy(at, layer.pBsBuf, layerBytes);
    at += layerBytes;
  }
  std::memset(at, 0, AV_INPUT_BUFFER_PADDING_SIZE);

  // The packet is not reference-counted: the muxer copies what it keeps.
  AVPacket packet;
  std::memset(&packet, 0, sizeof packet);
  AvInitPacket(&packet);
  packet.stream_index = stream_->index;
  packet.pts = packet.dts = timestamp;
  packet.data = data;
  packet.size = static_cast<int>(total);
  packet.flags = info.eFrameType == videoFrameTypeIDR ? AV_PKT_FLAG_KEY : 0;
  packet.duration = 1;
  packet.pos = -1;
  const int written = AvInterleavedWriteFrame(context_, &packet);
  AvFree(data);
  if (written < 0) {
    KxDebugTrace("KxSessionRecordingImplBase::EncFrame: muxing failed, error=%d", written);
    return kWriteFailed;
  }
  lastTimestamp = timestamp;
  if (info.eFrameType == videoFrameTypeIDR) lastKeyFrame = elapsed;
  return kOk;
}

int KxSessionRecordingImplBase::CloseOutput() {
  if (context_ == nullptr) return kOk;
  bool ok = true;
  // A trailer needs the header: a start that failed before it leaves only the file.
  if (headerWritten_) {
    ok = AvWriteTrailer(context_) >= 0;
  } else {
    ok = false;
  }
  if (fileOpen_) {
    if (AvioClosep(context_) < 0) ok = false;
    fileOpen_ = false;
  }
  if (stream_ != nullptr && stream_->codecpar->extradata != nullptr) {
    AvFree(stream_->codecpar->extradata);
    stream_->codecpar->extradata = nullptr;
    stream_->codecpar->extradata_size = 0;
  }
  stream_ = nullptr;
  AvformatFreeContext(context_);
  context_ = nullptr;
  format_ = nullptr;
  headerWritten_ = false;
  return ok ? kOk : kHeaderTrailer;
}

void KxSessionRecordingImplBase::FreeBuffers() {
  std::vector<std::uint8_t>().swap(picture_);
  std::vector<std::uint8_t>().swap(frame_);
}
