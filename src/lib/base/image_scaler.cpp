/*
 * Scales a rectangle of the destination image from the source. Direct-colour images go through two
 * filter passes: each needed source row is read into channel lines, filtered horizontally into a
 * ring of rows, and the ring is then combined vertically into each output row. Indexed images are
 * sampled at the nearest pixel instead, because indexes cannot be averaged; a mode of 0 marks
 * them. The constructor sets up the weight tables and buffers that later calls reuse, so scaling
 * overwrites shared working memory. AffectedRect answers the reverse question, which destination
 * pixels depend on a source rectangle.
 */
#include "lib/base/image_scaler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lib/base/image_format.h"
#include "lib/base/image_rows.h"

namespace kx::imagelib {

namespace {

// 0 gray, 1 gray with alpha, 2 colour, 3 colour with alpha.
int Kind(DWORD code) { return (ImageCodeHasColour(code) ? 2 : 0) + (ImageCodeHasAlpha(code) ? 1 : 0); }

// Rows are the source kind, columns the destination kind. Alpha is carried only when both sides
// have it, and separate colours only when both have colour; colour to gray with alpha, for
// example, is mode 1.
constexpr int kModes[4][4] = {
    {1, 1, 1, 1},
    {1, 2, 1, 2},
    {1, 1, 3, 3},
    {1, 2, 3, 4},
};

// Integer division truncates toward zero, so a negative inexact quotient is lowered by one: -7 / 4
// gives -2 here.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

unsigned GetIndex(const BYTE* row, std::int64_t column, int depth) {
  if (depth == 8) return row[column];
  const std::int64_t bit = column * depth;
  // Counts from the top of the byte: column 5 at depth 2 starts at bit 10, in byte 1, and is
  // shifted down by 8 - 2 - 2 = 4.
  const int shift = 8 - depth - static_cast<int>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
}

void PutIndex(BYTE* row, std::int64_t column, int depth, unsigned value) {
  if (depth == 8) {
    row[column] = static_cast<BYTE>(value);
    return;
  }
  const std::int64_t bit = column * depth;
  const int shift = 8 - depth - static_cast<int>(bit & 7);
  const unsigned mask = ((1u << depth) - 1) << shift;
  BYTE& b = row[bit >> 3];
  // The other pixels of the byte are kept, as they may lie outside the rectangle being scaled.
  b = static_cast<BYTE>((b & ~mask) | ((value << shift) & mask));
}

// The destination span [begin, end) of entries that read a source index in [s, s + n).
// First indexes and entry ends never decrease, so the entries form one run.
void AffectedSpan(const KXWeightTable& table, LONG s, LONG n, LONG* out, LONG* extent) {
  const LONG D = table.DestinationLength();
  const std::int64_t sEnd = std::int64_t{s} + n;
  LONG begin = D;
  for (LONG i = 0; i < D; ++i) {
    if (table.First(i) + table.Taps(i) > s) {
      begin = i;
      break;
    }
  }
  LONG end = 0;
  for (LONG i = D; i > 0; --i) {
    if (table.Taps(i - 1) > 0 && table.First(i - 1) < sEnd) {
      end = i;
      break;
    }
  }
  *out = begin;
  *extent = std::max<LONG>(end - begin, 0);
}

// Nearest sampling: destination i reads source trunc((i + 0.5) x Ws / Wd), so destination i
// depends on [s, s + n) exactly when ceil((2 Wd s - Ws) / 2Ws) <= i and the same holds
// below the end.
void AffectedSpanSampled(LONG Ws, LONG Wd, LONG s, LONG n, LONG* out, LONG* extent) {
  const std::int64_t ws = Ws, wd = Wd;
  const auto bound = [&](std::int64_t edge) {
    // Adding ws - 1 to the numerator makes the floor a ceiling of the bound above. Going from 4 to
    // 8 pixels, source 1 gives 19 / 8 = 2 and its end edge 35 / 8 = 4, so destinations 2 and 3
    // read it.
    const std::int64_t v = FloorDiv(2 * wd * edge + ws - 1, 2 * ws);
    return std::clamp<std::int64_t>(v, 0, wd);
  };
  const std::int64_t begin = bound(s);
  const std::int64_t end = bound(std::int64_t{s} + n);
  *out = static_cast<LONG>(begin);
  *extent = static_cast<LONG>(std::max<std::int64_t>(end - begin, 0));
}

}  // namespace

// Only the addresses of the records are kept, so both must outlive the scaler.
KXImageFilteredScaler::KXImageFilteredScaler(const KXImage& source, const KXImage& destination,
                                             KXFilter filter)
    : source_(&source), destination_(&destination) {
  const KXImageFormat* s = source.Format();
  const KXImageFormat* d = destination.Format();
  if (!s || !d) throw KXImageScaleError();
  const bool sIndexed = s->ChannelCode() == kImageCodeIndexed;
  const bool dIndexed = d->ChannelCode() == kImageCodeIndexed;
  if (sIndexed != dIndexed) throw KXImageScaleFormatMismatch();
  if (sIndexed && s->BitsPerPixel() != d->BitsPerPixel()) throw KXImageScaleFormatMismatch();
  // An empty source is accepted only with an empty destination, where there is nothing to compute.
  const bool destinationEmpty = d->Width() == 0 || d->Height() == 0;
  if (!destinationEmpty && (s->Width() == 0 || s->Height() == 0)) throw KXImageScaleError();
  // Indexed pairs need no filter, tables or buffers, so a null filter is accepted for them.
  if (sIndexed) return;
  if (!filter) throw KXImageScaleError();

  mode_ = kModes[Kind(s->ChannelCode())][Kind(d->ChannelCode())];
  horizontal_ = std::make_unique<KXWeightTable>(s->Width(), d->Width(), filter);
  vertical_ = std::make_unique<KXWeightTable>(s->Height(), d->Height(), filter);
  window_ = vertical_->MaxTaps();
  // The same lines hold a source row after reading and a destination row before writing, so they
  // must fit the longer of the two.
  const std::size_t lineLength = static_cast<std::size_t>(std::max(s->Width(), d->Width()));
  lines_.assign(static_cast<std::size_t>(mode_), std::vector<double>(lineLength));
  const std::size_t rows = static_cast<std::size_t>(mode_) * static_cast<std::size_t>(window_);
  const std::size_t rowLength = static_cast<std::size_t>(d->Width());
  ringRows_.assign(rows * rowLength, 0.0);
  ring_.resize(rows);
  // The ring holds pointers into one block, so rows can change places without copying their
  // values.
  for (std::size_t r = 0; r < rows; ++r) ring_[r] = ringRows_.data() + r * rowLength;
}

KXImageFilteredScaler::~KXImageFilteredScaler() = default;

void KXImageFilteredScaler::KxImageScale(LONG x, LONG y, LONG width, LONG height) {
  if (width <= 0 || height <= 0) return;
  if (mode_ == 0) {
    ScaleIndexed(x, y, width, height);
    return;
  }
  LONG x0, spanX, y0, spanY;
  if (!horizontal_->ClipRange(&x, &width, &x0, &spanX)) return;
  if (!vertical_->ClipRange(&y, &height, &y0, &spanY)) return;

  const KXImageFormat& s = *source_->Format();
  const KXImageFormat& d = *destination_->Format();
  const std::ptrdiff_t sStride = s.Stride();
  const std::ptrdiff_t dStride = d.Stride();
  const BYTE* p = s.Bits() + sStride * y0 + (std::int64_t{s.BitsPerPixel()} * x0) / 8;
  BYTE* q = d.Bits() + dStride * y + (std::int64_t{d.BitsPerPixel()} * x) / 8;
  double* lines[4];
  for (int c = 0; c < mode_; ++c) lines[c] = lines_[c].data();

  // The ring holds source rows ringStart up to but not including ringEnd, and p points at row
  // ringEnd. Every step below must keep both true.
  LONG ringStart = y0;
  LONG ringEnd = y0;
  for (LONG r = y; r < y + height; ++r) {
    LONG first, end;
    vertical_->Range(r, &first, &end);
    if (ringStart < first) {
      // Brings row first to slot 0 and keeps rows already filtered. With a window of 4 holding
      // rows 10 to 13, first = 12 turns by 2: rows 12 and 13 take slots 0 and 1, and the other
      // slots are refilled. After a jump beyond the window no old row is needed, so the remainder
      // is harmless.
      const LONG turn = (first - ringStart) % window_;
      for (int c = 0; c < mode_; ++c) {
        double** rows = ring_.data() + static_cast<std::size_t>(c) * window_;
        std::rotate(rows, rows + turn, rows + window_);
      }
      ringStart = first;
    }
    // The window moved past rows that were never read; p skips them to stay in step with ringEnd.
    if (ringEnd < ringStart) {
      p += sStride * (ringStart - ringEnd);
      ringEnd = ringStart;
    }
    while (ringEnd < end) {
      ReadRowChannels(p, spanX, s.BitsPerPixel(), s.ChannelCode(), lines, mode_);
      for (int c = 0; c < mode_; ++c) {
        double* out = ring_[static_cast<std::size_t>(c) * window_ + (ringEnd - ringStart)];
        const double* line = lines[c];
        for (LONG k = 0; k < width; ++k) {
          const LONG i = x + k;
          const double* w = horizontal_->Weights(i);
          // Element 0 of the line is source column x0, not column 0, hence the subtraction.
          const double* in = line + (horizontal_->First(i) - x0);
          const LONG taps = horizontal_->Taps(i);
          double sum = 0.0;
          for (LONG j = 0; j < taps; ++j) sum += w[j] * in[j];
          out[k] = sum;
        }
      }
      p += sStride;
      ++ringEnd;
    }
    const double* w = vertical_->Weights(r);
    const LONG taps = vertical_->Taps(r);
    for (int c = 0; c < mode_; ++c) {
      double* const* rows = ring_.data() + static_cast<std::size_t>(c) * window_;
      // The source values in these lines are already filtered into the ring, so the output row can
      // overwrite them. Slot j holds source row first + j, which matches weight j.
      double* line = lines[c];
      for (LONG k = 0; k < width; ++k) {
        double sum = 0.0;
        for (LONG j = 0; j < taps; ++j) sum += w[j] * rows[j][k];
        line[k] = sum;
      }
    }
    WriteRowChannels(lines, mode_, q, width, d.BitsPerPixel(), d.ChannelCode());
    q += dStride;
  }
}

void KXImageFilteredScaler::ScaleIndexed(LONG x, LONG y, LONG width, LONG height) {
  const KXImageFormat& s = *source_->Format();
  const KXImageFormat& d = *destination_->Format();
  const std::int64_t xBegin = std::max<std::int64_t>(x, 0);
  const std::int64_t xEnd = std::min<std::int64_t>(std::int64_t{x} + width, d.Width());
  const std::int64_t yBegin = std::max<std::int64_t>(y, 0);
  const std::int64_t yEnd = std::min<std::int64_t>(std::int64_t{y} + height, d.Height());
  if (xBegin >= xEnd || yBegin >= yEnd) return;
  const int depth = s.BitsPerPixel();
  const double ws = s.Width(), wd = d.Width(), hs = s.Height(), hd = d.Height();
  for (std::int64_t j = yBegin; j < yEnd; ++j) {
    // Samples at the pixel centre: from 10 rows to 4, row 1 reads trunc(1.5 x 10 / 4) = 3. The
    // minimum keeps a rounded-up result inside the source. AffectedSpanSampled inverts this
    // formula, so the two must change together.
    const auto sr = std::min<std::int64_t>(
        static_cast<std::int64_t>((static_cast<double>(j) + 0.5) * hs / hd), s.Height() - 1);
    const BYTE* from = s.Bits() + static_cast<std::ptrdiff_t>(s.Stride()) * sr;
    BYTE* to = d.Bits() + static_cast<std::ptrdiff_t>(d.Stride()) * j;
    for (std::int64_t i = xBegin; i < xEnd; ++i) {
      const auto sc = std::min<std::int64_t>(
          static_cast<std::int64_t>((static_cast<double>(i) + 0.5) * ws / wd), s.Width() - 1);
      PutIndex(to, i, depth, GetIndex(from, sc, depth));
    }
  }
}

void KXImageFilteredScaler::AffectedRect(LONG sourceX, LONG sourceY, LONG sourceWidth,
                                         LONG sourceHeight, LONG* x, LONG* y, LONG* width,
                                         LONG* height) const {
  *x = *y = *width = *height = 0;
  if (sourceWidth < 1 || sourceHeight < 1) return;
  if (mode_ != 0) {
    AffectedSpan(*horizontal_, sourceX, sourceWidth, x, width);
    AffectedSpan(*vertical_, sourceY, sourceHeight, y, height);
    return;
  }
  const KXImageFormat& s = *source_->Format();
  const KXImageFormat& d = *destination_->Format();
  // The sampled spans divide by the source size, so an empty source must leave here with the zero
  // result.
  if (s.Width() == 0 || s.Height() == 0) return;
  AffectedSpanSampled(s.Width(), d.Width(), sourceX, sourceWidth, x, width);
  AffectedSpanSampled(s.Height(), d.Height(), sourceY, sourceHeight, y, height);
}

}  // namespace kx::imagelib
