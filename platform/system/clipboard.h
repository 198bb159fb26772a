#pragma once
// The clipboard with its bitmap formats. CF_BITMAP is a bitmap put there by
// this process (kept at its own depth, with its palette as CF_PALETTE) or by
// another X program (image/png or image/bmp).

#include "platform/core/exceptions.h"
#include "winapi.h"

class TBitmap;

constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_PALETTE = 9;

// Raised when another program holds the clipboard and does not answer.
class EClipboardError : public Exception {
 public:
  using Exception::Exception;
};

// One read of the clipboard: while it lives, the calls below share one
// answer of the server about who holds the clipboard (SetClipboardBitmap
// included: it does not take the clipboard again for the bitmap it holds)
// and one answer of another program that holds it (its list of formats is
// asked for once), and wait for that program at most 2 s in all. A call
// made outside any is a read of its own. Reads nest: an inner one joins the
// outer.
class ClipboardRead {
 public:
  ClipboardRead();
  ~ClipboardRead();
  ClipboardRead(const ClipboardRead&) = delete;
  ClipboardRead& operator=(const ClipboardRead&) = delete;

 private:
  bool outermost_;
};

// True when the clipboard holds data of the format. Raises EClipboardError
// when its owner does not answer.
bool IsClipboardFormatAvailable(UINT format);
// Fills bitmap from CF_BITMAP, with the CF_PALETTE palette applied when there
// is one. Raises EInvalidGraphic when there is no bitmap or its data is
// malformed or of an absurd size, EClipboardError when the clipboard's owner
// does not answer; the bitmap is then left as it was.
void GetClipboardBitmap(TBitmap& bitmap);
// Empties the clipboard and stores the bitmap (and its palette) as its only
// content; other programs can paste it as image/png and image/bmp.
void SetClipboardBitmap(const TBitmap& bitmap);
// The same, with the selection taken from the event loop once the event
// being handled is done (taking it waits for the server's answer): the
// calls above see the bitmap at once, other programs a moment later. For
// the Print Screen snapshot, so that the capture handler that follows the
// key writes its file first.
void SetClipboardBitmapSoon(const TBitmap& bitmap);
