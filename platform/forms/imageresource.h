#pragma once
// Images of the program's resources (or files), read by Qt.

#include <QImage>
#include <string>

#include "platform/forms/forms.h"

class TBitmap;

// A Qt resource (or file) image, read in the format its name's suffix names
// ("png", "bmp"); a null image when it cannot be read. (Qt's own loading by
// file name asks every installed image plugin whether it can read the file,
// and so loads them all.)
QImage ReadImageResource(const std::string& name);

// Loads a Qt resource (or file) image into a 24-bit bitmap, its transparent
// parts over the background colour; false when it cannot be read.
bool LoadBitmapResource(const std::string& name, TBitmap& bitmap, TColor background = clWhite);
