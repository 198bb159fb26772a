#pragma once
// The file a screenshot portal names in its answer: which answers are
// accepted, how the file is read, and when it is removed afterwards.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/core/graphics.h"

namespace portal {

// The absolute local path that a "file:" uri names (no host, or
// "localhost"; no query or fragment). Empty for anything else: a relative
// "file:name", another host, another scheme.
std::string LocalPathOfUri(const std::string& uri);

// Whether a file with this lstat information is one that the portal made for
// a request begun at started, looked at now: a regular file, not a link,
// last written between the two. A time with no fraction of a second is taken
// as a file system's that keeps whole seconds, and compared by seconds.
bool MadeForRequest(const struct stat& info, const struct timespec& started,
                    const struct timespec& now);

// The largest file accepted as the screenshot of a screen of this many
// pixels (in the program's coordinates): room for a PNG of twice the width
// and height (a scaled output) at 16 bits a channel with alpha.
std::size_t MaxScreenshotFileSize(std::uint64_t screenPixels);

// Reads the PNG the uri names (a regular file of at most maxSize bytes,
// without waiting on anything else) and decodes it. Then, and only then, the
// file is removed when lstat shows that it was made for the request (see
// MadeForRequest) and it is still the file that was read; a link is never
// followed to remove anything. Raises Exception(kSnapshotUnreadable) for
// anything else, and leaves every file as it was.
TBitmap LoadScreenshotFile(const std::string& uri, const struct timespec& started,
                           std::size_t maxSize);

// The clock that file times come from, as MadeForRequest compares them: the
// request's start is taken by it.
struct timespec RequestClock();

}  // namespace portal
