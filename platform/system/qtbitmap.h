#pragma once
// Bitmaps at the boundary to Qt: every conversion between the layer's
// TBitmap and Qt's QImage, for the clipboard, the imports, drawing, printing
// and the form image.

#include <QColor>
#include <QImage>
#include <cstddef>
#include <memory>

#include "platform/core/graphics.h"

class PageBuffer;

// An RGB32 copy for drawing and printing; a null image for an empty bitmap
// or when Qt has no memory for it. A bitmap whose masks were all cleared is
// shown with its depth's usual ones.
QImage ToQImage(const TBitmap& bitmap);

// The bitmap as other programs are offered it: an image over the bitmap's
// own pixels where Qt has their layout (a shared copy of the bitmap lives as
// long as the image), else an RGB32 copy with the masks as they are. Raises
// EOutOfMemory when the copy cannot be made.
QImage SharedQImage(const TBitmap& bitmap);

// An image that paints straight into the pixels of a 32-bit bitmap with the
// default masks (their layout is Qt's RGB32); a null image for another
// bitmap. The bitmap must outlive the image and keep its size.
QImage PaintableQImage(TBitmap& bitmap);

// The image's pixels as a 24-bit bitmap, or as a 32-bit one (8-8-8 masks,
// the alpha in the fourth byte) when the image has an alpha channel; an
// empty bitmap for a null image or when Qt cannot convert it.
TBitmap BitmapFromQImage(const QImage& image);

// Pixels of another program in a Qt format, rows of stride bytes in a block
// of at least stride x height bytes, as a 32-bit bitmap with 8-8-8 masks and
// the alpha (255 where the format has none) in the fourth byte. Where they
// are a bitmap's already (RGB32 or ARGB32 rows without padding) the bitmap
// holds the block itself, premultiplied pixels unpremultiplied in place;
// otherwise it gets a converted copy. An empty bitmap when Qt cannot
// convert them.
TBitmap ArgbBitmapOverPixels(std::shared_ptr<PageBuffer> pixels, int width, int height,
                             std::size_t stride, QImage::Format format);

// A 24-bit bitmap of the image, its transparent parts over the background;
// an empty one for a null image.
TBitmap FlatBitmapFromQImage(const QImage& image, const QColor& background);
