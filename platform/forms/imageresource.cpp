/*
 * Decodes an image by name and can flatten it over a background into a bitmap; a failed read is
 * passed along as a null QImage.
 */
#include "platform/forms/imageresource.h"

#include <QFileInfo>
#include <QImageReader>

#include "platform/core/graphics.h"
#include "platform/forms/internal.h"
#include "platform/forms/qttext.h"
#include "platform/system/qtbitmap.h"

QImage ReadImageResource(const std::string& name) {
  const QString path = ToQString(name);
  QImageReader reader(path, QFileInfo(path).suffix().toLatin1());
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

bool LoadBitmapResource(const std::string& name, TBitmap& bitmap, TColor background) {
  const QImage image = ReadImageResource(name);
  // Returning before the assignment leaves the caller's bitmap as it was.
  if (image.isNull()) return false;
  bitmap = FlatBitmapFromQImage(image, ToQColor(background));
  return true;
}
