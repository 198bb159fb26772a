#pragma once
// The image control's model: a picture with its display settings and bounds.
// platform/forms draws it; the JPEG image component derives from it.

#include <functional>

#include "classes.h"
#include "graphics.h"

class TImage : public TComponent {
 public:
  // A new image control measures 105 x 105 pixels.
  explicit TImage(TComponent* owner = nullptr);
  ~TImage() override;

  TPicture& Picture() { return picture_; }
  const TPicture& Picture() const { return picture_; }

  bool Center() const { return center_; }
  void SetCenter(bool value);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool value);
  // While set, the control takes the size of its picture.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);

  // Asks whoever shows the control to draw it again.
  void Invalidate();
  // Set by the view that draws the control; called on every repaint request.
  std::function<void()> OnInvalidate;

  // Applies AutoSize once the stored properties have been read.
  void Loaded() override;

 private:
  TPicture picture_;
  bool center_ = false;
  bool stretch_ = false;
  bool autoSize_ = false;
  bool visible_ = true;
  int left_ = 0;
  int top_ = 0;
  int width_ = 105;
  int height_ = 105;
  void PictureChanged();
  void AdjustSize();
};
