#pragma once
// The filtered scaler: resamples one image into another of any size with a separable
// filter, first along rows, then along columns, in double precision, one channel at a time.
// A channel is carried only when both images have it. Two indexed images are scaled by
// nearest-pixel sampling instead, moving palette indexes as they are.
//
// Weights, channel lines and the ring of filtered rows are made at construction, so a
// scale call allocates nothing and filters each source row once however many destination
// rows use it. A scaler keeps nothing between calls; it and its images belong to one
// thread at a time, and the images must keep their size and format while it lives.

#include <memory>
#include <vector>

#include "lib/base/image_error.h"
#include "lib/base/image_record.h"
#include "lib/base/image_weights.h"
#include "platform/sys/types.h"

namespace kx::imagelib {

class KXImageFilteredScaler {
 public:
  // Borrows both images, which must outlive the scaler. Throws KXImageScaleFormatMismatch
  // when exactly one image is indexed or two indexed images differ in depth (the indexed
  // path addresses both with one depth), and KXImageScaleError when an image has no format,
  // the filter is null where one is needed, or the source is empty while the destination
  // is not. Nothing is kept allocated when it throws.
  KXImageFilteredScaler(const KXImage& source, const KXImage& destination, KXFilter filter);
  KXImageFilteredScaler(const KXImageFilteredScaler&) = delete;
  KXImageFilteredScaler& operator=(const KXImageFilteredScaler&) = delete;
  ~KXImageFilteredScaler();

  // Fills the destination rectangle at (x, y) of the given size from the whole source. The
  // rectangle is cut to the destination; nothing is touched when it is empty.
  void KxImageScale(LONG x, LONG y, LONG width, LONG height);

  // The destination rectangle whose pixels depend on the source rectangle, cut to the
  // destination: every destination pixel that reads a source pixel of the rectangle lies
  // in it. All zero for an empty source rectangle; width or height 0 when nothing depends
  // on it.
  void AffectedRect(LONG sourceX, LONG sourceY, LONG sourceWidth, LONG sourceHeight, LONG* x,
                    LONG* y, LONG* width, LONG* height) const;

  // The channel mode of the row conversion (1 to 4), 0 for a pair of indexed images.
  int Mode() const { return mode_; }
  const KXWeightTable* HorizontalTable() const { return horizontal_.get(); }
  const KXWeightTable* VerticalTable() const { return vertical_.get(); }

 private:
  void ScaleIndexed(LONG x, LONG y, LONG width, LONG height);

  std::unique_ptr<KXWeightTable> horizontal_;
  std::unique_ptr<KXWeightTable> vertical_;
  const KXImage* source_;
  const KXImage* destination_;
  std::vector<std::vector<double>> lines_;  // one per channel, max(widths) long
  std::vector<double> ringRows_;            // channel-major: window rows of destination width
  std::vector<double*> ring_;               // channel-major: window row pointers, rotated
  LONG window_ = 0;
  int mode_ = 0;
};

}  // namespace kx::imagelib
