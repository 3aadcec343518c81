#pragma once
// The image library's exception types. Besides the markup element this is the only engine
// code that throws: the library is called from drawing code that cannot carry a status
// number through its painting, so a failure travels as a type, not as a value. The types
// are empty on purpose; nothing in the engine catches them by name, and a caller tells the
// failures apart by the type alone.

namespace kx::imagelib {

// A row reader or writer met a pixel format and channel mode it has no conversion for, or
// was handed no pixels or a negative pixel count.
class KXImageError {};

// CreateImageFormat met a depth and channel code outside the known formats, or sizes,
// pixels and stride that cannot describe a bitmap.
class KXImageFormatError : public KXImageError {};

// The filtered scaler cannot be built for its pair of images.
class KXImageScaleError : public KXImageError {};

// The filtered scaler was built with one indexed and one direct-colour image, or with two
// indexed images of different depths.
class KXImageScaleFormatMismatch : public KXImageScaleError {};

}  // namespace kx::imagelib
