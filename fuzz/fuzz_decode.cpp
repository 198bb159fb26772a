// The load path: the first two bytes choose the decoding options, the rest is
// the content of the JPEG file given to FileName. Any exception of the platform
// or the component is a clean refusal.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "JpgImg/JpgImg.h"
#include "platform/core/exceptions.h"
#include "platform/core/streams.h"

namespace {

// One scratch file per process, removed at exit.
const std::string& ScratchFile() {
  static const std::string name = [] {
    std::string pattern = "/tmp/fuzz_decode_XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { std::remove(ScratchFile().c_str()); });
    return pattern;
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned options = data[0] | data[1] << 8;
  {
    TFileStream file(ScratchFile(), fmCreate);
    file.WriteBuffer(data + 2, size - 2);
  }
  TJPEGImage image;
  // Options are stored without decoding while loading; FileName decodes once.
  image.BeginLoading();
  image.SetNumOfColors(static_cast<TNumOfColors>((options & 3) % 3));
  image.SetDither(static_cast<TDither>((options >> 2 & 3) % 3));
  image.SetDCTMethod(static_cast<TDCTMethod>((options >> 4 & 3) % 3));
  image.SetFastProcessing(options & 0x40);
  image.SetGrayScale(options & 0x80);
  image.SetNoSmooth(options & 0x100);
  image.SetOnePass(options & 0x200);
  image.Loaded();
  try {
    image.SetFileName(ScratchFile());
  } catch (const Exception&) {
  }
  return 0;
}
