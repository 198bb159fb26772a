/*
 * Copies a form into a bitmap: the canvas shares the bitmap's pixels, so filling and rendering
 * need no copy back.
 */
#include "platform/forms/formimage.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "platform/forms/forms.h"
#include "platform/system/qtbitmap.h"

TBitmap GetFormImage(TForm& form) {
  QWidget& client = *form.Widget();
  TBitmap bitmap;
  bitmap.SetSize(client.width(), client.height(), 32);
  // A form with zero width or height has no pixels to paint.
  if (bitmap.Empty()) return bitmap;
  // Painted straight into the bitmap's pixels.
  QImage canvas = PaintableQImage(bitmap);
  canvas.fill(client.palette().color(client.backgroundRole()).rgb());
  if (client.isVisible()) {
    QPainter painter(&canvas);
    // Runs the form's OnPaint before returning; the empty region means the whole widget.
    client.render(&painter, QPoint(), QRegion(),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
  }
  return bitmap;
}
