#include "platform/forms/formimage.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "platform/forms/forms.h"

TBitmap GetFormImage(TForm& form) {
  QWidget& client = *form.Widget();
  TBitmap bitmap;
  bitmap.SetSize(client.width(), client.height(), 32);
  if (bitmap.Empty()) return bitmap;
  // Paint straight into the bitmap's pixels: its 32-bit layout is Qt's RGB32.
  QImage canvas(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(),
                static_cast<qsizetype>(bitmap.RowBytes()), QImage::Format_RGB32);
  canvas.fill(client.palette().color(client.backgroundRole()).rgb());
  if (client.isVisible()) {
    QPainter painter(&canvas);
    client.render(&painter, QPoint(), QRegion(),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
  }
  return bitmap;
}
