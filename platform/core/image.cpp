/*
 * Keeps a picture's display settings and bounds and asks the view to repaint when what it shows
 * changes. A change of the picture arrives through OnChange, and PictureChanged fits the bounds if
 * AutoSize is on, then requests a repaint. While properties are loading, the fitting waits for
 * Loaded.
 */
#include "platform/core/image.h"

TImage::TImage(TComponent* owner) : TComponent(owner) {
  picture_.OnChange = [this] { PictureChanged(); };
}

TImage::~TImage() {
  picture_.OnChange = nullptr;
}

void TImage::SetCenter(bool value) {
  if (center_ == value) return;
  center_ = value;
  Invalidate();
}

void TImage::SetStretch(bool value) {
  if (stretch_ == value) return;
  stretch_ = value;
  Invalidate();
}

void TImage::SetAutoSize(bool value) {
  autoSize_ = value;
  if (value) AdjustSize();
}

void TImage::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  Invalidate();
}

void TImage::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Invalidate();
}

void TImage::Invalidate() {
  if (OnInvalidate) OnInvalidate();
}

void TImage::Loaded() {
  TComponent::Loaded();
  if (autoSize_) AdjustSize();
  Invalidate();
}

void TImage::AdjustSize() {
  if (Loading() || !autoSize_) return;
  const int w = picture_.Width();
  const int h = picture_.Height();
  // An empty picture leaves the bounds as they are.
  if (w > 0 && h > 0) SetBounds(left_, top_, w, h);
}

void TImage::PictureChanged() {
  AdjustSize();
  // Needed when the new picture has the old size and SetBounds returns early.
  Invalidate();
}
