#pragma once
// Bitmaps at the boundary to Qt.

#include <QImage>
#include <string>

class TBitmap;

// The bitmap as an RGB32 image (a null image for an empty bitmap).
QImage ToQImage(const TBitmap& bitmap);

// A 24-bit bitmap of the image (transparent parts over white).
void FromQImage(const QImage& image, TBitmap& bitmap);

// Loads a Qt resource (or file) image into a 24-bit bitmap; false when it
// cannot be read.
bool LoadBitmapResource(const std::string& name, TBitmap& bitmap);
