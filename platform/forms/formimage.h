#pragma once
// The form image: a form's client area as the form draws itself.

#include "platform/core/graphics.h"

class TForm;

// A new 32-bit bitmap of the form's client size, filled with the form's
// background colour; then, only while the form is visible, the form and its
// visible child windows painted in, each at its own place, bottom to top.
// A hidden form gives a plain rectangle of the background colour.
TBitmap GetFormImage(TForm& form);
