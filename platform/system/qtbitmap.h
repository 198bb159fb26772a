#pragma once
// Bitmaps at the boundary to Qt: every conversion between the layer's
// TBitmap and Qt's QImage, for the clipboard, the imports, drawing, printing
// and the form image.

#include <QColor>
#include <QImage>

#include "platform/core/graphics.h"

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

// A 24-bit bitmap of the image, its transparent parts over the background;
// an empty one for a null image.
TBitmap FlatBitmapFromQImage(const QImage& image, const QColor& background);
