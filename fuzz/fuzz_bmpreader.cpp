// The save path's BMP input, two ways:
//  - the raw bytes go straight to the BMP reader inside a compression set up
//    like the component's save (the reader meets every malformed header);
//  - bytes the bitmap accepts as a BMP are loaded into the component's
//    picture and saved with the main window's settings.
// Any exception of the platform or the component is a clean refusal.

#include <cstddef>
#include <cstdint>

#include "JpgImg/JpgImg.h"
#include "JpgImg/bmpreader.h"
#include "JpgImg/jpegerror.h"
#include "JpgImg/streamio.h"
#include "platform/core/exceptions.h"
#include "platform/core/graphics.h"
#include "platform/core/streams.h"

namespace {

struct RawSave {
  jpeg_compress_struct cinfo;
  TStream* in;
  TStream* out;
};

// Runs inside the guarded call: no object with a destructor lives here.
void CompressBmp(void* arg) {
  RawSave* s = static_cast<RawSave*>(arg);
  j_compress_ptr cinfo = &s->cinfo;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  bmp_reader_ptr reader = jinit_bmp_reader(cinfo);
  reader->stream = s->in;
  reader->start(cinfo, reader);
  jpeg_default_colorspace(cinfo);
  cinfo->dct_method = JDCT_IFAST;
  cinfo->optimize_coding = FALSE;
  jpeg_set_quality(cinfo, 75, FALSE);
  jpeg_stream_dest(cinfo, s->out);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    const JDIMENSION rows = reader->next_row(cinfo, reader);
    jpeg_write_scanlines(cinfo, reader->row_buffer, rows);
  }
  reader->finish(cinfo, reader);
  jpeg_finish_compress(cinfo);
}

void RawReader(const std::uint8_t* data, std::size_t size) {
  TMemoryStream in, out;
  in.WriteBuffer(data, size);
  in.SetPosition(0);
  component_error_mgr err;
  RawSave save{};
  save.in = &in;
  save.out = &out;
  save.cinfo.err = jpeg_component_error(&err);
  jpeg_create_compress(&save.cinfo);
  const bool done = jpeg_guarded_call(&err, CompressBmp, &save);
  jpeg_destroy_compress(&save.cinfo);
  if (!done) {
    try {
      jpeg_raise_failure(&err);
    } catch (const Exception&) {
    }
  }
}

void ThroughPicture(const std::uint8_t* data, std::size_t size) {
  TMemoryStream bmp;
  bmp.WriteBuffer(data, size);
  bmp.SetPosition(0);
  TJPEGImage image;
  image.SetDCTMethod(TDCTMethod::FastInteg);
  image.SetDither(TDither::None);
  image.SetFastProcessing(true);
  try {
    image.Picture().Bitmap().LoadFromStream(bmp);
  } catch (const Exception&) {
    return;
  }
  TMemoryStream out;
  try {
    image.SaveToStream(&out);
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RawReader(data, size);
  ThroughPicture(data, size);
  return 0;
}
