#include "JpgImg/bmpreader.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "JpgImg/jpegerror.h"
#include "JpgImg/streamio.h"
#include "platform/core/bmpformat.h"
#include "platform/core/pagebuffer.h"

namespace {

// Every colormap holds 256 entries, so any index byte is a valid lookup;
// entries beyond those the file declares stay black.
constexpr int kColormapSize = 256;

j_common_ptr common(j_compress_ptr cinfo) {
  return reinterpret_cast<j_common_ptr>(cinfo);
}

void read_exactly(j_compress_ptr cinfo, bmp_reader_ptr reader, void* buffer, std::size_t count) {
  if (jpeg_stream_read(common(cinfo), reader->stream, buffer, count) != count)
    ERREXIT(cinfo, JERR_INPUT_EOF);
}

int read_byte(j_compress_ptr cinfo, bmp_reader_ptr reader) {
  JOCTET byte;
  read_exactly(cinfo, reader, &byte, 1);
  return byte;
}

// Pixels per metre to dots per centimetre, kept within the JFIF field.
UINT16 density_of(std::int32_t pels_per_metre) {
  const std::int32_t density = pels_per_metre / 100;
  return static_cast<UINT16>(density > 65535 ? 65535 : density);
}

JSAMPROW file_row(j_compress_ptr cinfo, bmp_reader_ptr reader, JDIMENSION row, boolean writable) {
  if (reader->memory_rows != nullptr)
    return reader->memory_rows + static_cast<std::size_t>(row) * reader->file_row_bytes;
  return (*cinfo->mem->access_virt_sarray)(common(cinfo), reader->file_image, row, 1, writable)[0];
}

// The next stored row in delivery order: bottom-up files backwards.
JDIMENSION next_stored_row(bmp_reader_ptr reader) {
  return reader->top_down ? reader->next_file_row++ : --reader->next_file_row;
}

JDIMENSION get_8bit_row(j_compress_ptr cinfo, bmp_reader_ptr reader) {
  const JSAMPLE* __restrict in = file_row(cinfo, reader, next_stored_row(reader), FALSE);
  const JSAMPLE* __restrict red = reader->colormap[0];
  const JSAMPLE* __restrict green = reader->colormap[1];
  const JSAMPLE* __restrict blue = reader->colormap[2];
  JSAMPLE* __restrict out = reader->row_buffer[0];
  const JDIMENSION width = cinfo->image_width;
  for (JDIMENSION x = 0; x < width; ++x) {
    const int t = in[x];
    out[3 * x] = red[t];
    out[3 * x + 1] = green[t];
    out[3 * x + 2] = blue[t];
  }
  return 1;
}

// The stored row itself: blue, green, red, which the encoder takes as
// JCS_EXT_BGR. The encoder reads the row before the next access.
JDIMENSION get_24bit_row(j_compress_ptr cinfo, bmp_reader_ptr reader) {
  reader->row_buffer[0] = file_row(cinfo, reader, next_stored_row(reader), FALSE);
  return 1;
}

// First call: the rows must go out in the reverse of their stored order, so
// the whole image is read into the virtual array first, unless the stream
// already holds it in memory.
JDIMENSION preload_image(j_compress_ptr cinfo, bmp_reader_ptr reader) {
  if (reader->memory_rows == nullptr) {
    // The library realises the array as one block of rows.
    AdviseHugePages(file_row(cinfo, reader, 0, TRUE),
                    static_cast<std::size_t>(reader->file_row_bytes) * cinfo->image_height);
    for (JDIMENSION r = 0; r < cinfo->image_height; ++r)
      read_exactly(cinfo, reader, file_row(cinfo, reader, r, TRUE), reader->file_row_bytes);
  }
  switch (reader->bits_per_pixel) {
    case 8:
      reader->next_row = get_8bit_row;
      break;
    case 24:
      reader->next_row = get_24bit_row;
      break;
    default:
      ERREXIT(cinfo, ADDON_BMP_BAD_DEPTH);
  }
  reader->next_file_row = reader->top_down ? 0 : cinfo->image_height;
  return (*reader->next_row)(cinfo, reader);
}

// What the headers say, filled in step by step. Plain data: every step may
// leave through the error manager.
struct bmp_header {
  bmp::InfoHeader info;      // the information header as read
  std::int32_t off_bits;     // bfOffBits
  std::int32_t header_size;  // 12 (OS/2), 40 or 64
  std::int64_t width;
  std::int64_t height;    // positive; reader->top_down keeps the sign
  int entry_size;         // colormap entry bytes: 3 (OS/2) or 4; 0 without one
  std::int32_t clr_used;  // colormap entries declared (0: all of them)
};

// The file header and the whole information header, its size checked.
void read_headers(j_compress_ptr cinfo, bmp_reader_ptr reader, bmp_header* h) {
  JOCTET file_header[bmp::kFileHeaderSize];
  read_exactly(cinfo, reader, file_header, sizeof file_header);
  const bmp::FileHeader file = bmp::DecodeFileHeader(file_header);
  if (file.type != bmp::kSignature) ERREXIT(cinfo, ADDON_NOT_BMP);
  h->off_bits = static_cast<std::int32_t>(file.offBits);

  JOCTET info[bmp::kOs2HeaderSize];
  read_exactly(cinfo, reader, info, 4);
  h->header_size = static_cast<std::int32_t>(bmp::Get32(info));
  if (h->header_size < 12 || h->header_size > 64) ERREXIT(cinfo, ADDON_BMP_BAD_HEADER);
  read_exactly(cinfo, reader, info + 4, static_cast<std::size_t>(h->header_size) - 4);
  h->info = bmp::DecodeInfoHeader(info, static_cast<std::size_t>(h->header_size));
}

// Refuses depths other than 8 and 24 bits; an 8-bit image has a colormap of
// entries of entry_size bytes. Traced with the header kind's messages.
void take_depth(j_compress_ptr cinfo, bmp_reader_ptr reader, bmp_header* h, int entry_size,
                int trace_8, int trace_24) {
  switch (reader->bits_per_pixel) {
    case 8:
      h->entry_size = entry_size;
      TRACEMS2(cinfo, 1, trace_8, static_cast<int>(h->width), static_cast<int>(h->height));
      break;
    case 24:
      TRACEMS2(cinfo, 1, trace_24, static_cast<int>(h->width), static_cast<int>(h->height));
      break;
    default:
      ERREXIT(cinfo, ADDON_BMP_BAD_DEPTH);
  }
}

// The 12-byte OS/2 header: size, planes and depth.
void parse_os2_header(j_compress_ptr cinfo, bmp_reader_ptr reader, bmp_header* h) {
  h->width = h->info.width;
  h->height = h->info.height;
  reader->bits_per_pixel = h->info.bitCount;
  take_depth(cinfo, reader, h, 3, ADDON_TRACE_OS2_8, ADDON_TRACE_OS2_24);
  if (h->info.planes != 1) ERREXIT(cinfo, ADDON_BMP_BAD_PLANES);
}

// The 40- or 64-byte Windows header: size, planes, depth, compression,
// resolution, colormap size and row order.
void parse_windows_header(j_compress_ptr cinfo, bmp_reader_ptr reader, bmp_header* h) {
  const bmp::InfoHeader& info = h->info;
  h->width = info.width;
  h->height = info.height;
  reader->bits_per_pixel = info.bitCount;
  // Read as signed: a count with the top bit set counts as none given.
  h->clr_used = static_cast<std::int32_t>(info.clrUsed);
  take_depth(cinfo, reader, h, 4, ADDON_TRACE_BMP_8, ADDON_TRACE_BMP_24);
  if (info.planes != 1) ERREXIT(cinfo, ADDON_BMP_BAD_PLANES);
  if (info.compression != bmp::kRGB) ERREXIT(cinfo, ADDON_BMP_COMPRESSED);
  if (info.xPelsPerMeter > 0 && info.yPelsPerMeter > 0) {
    cinfo->X_density = density_of(info.xPelsPerMeter);
    cinfo->Y_density = density_of(info.yPelsPerMeter);
    cinfo->density_unit = 2;
  }
  // A negative height marks rows stored top row first.
  if (h->height < 0) {
    reader->top_down = TRUE;
    h->height = -h->height;
  }
}

// The colormap of an 8-bit image, then the bytes up to the pixels.
void read_colormap(j_compress_ptr cinfo, bmp_reader_ptr reader, const bmp_header* h) {
  std::int64_t gap = static_cast<std::int64_t>(h->off_bits) - (h->header_size + 14);
  if (reader->bits_per_pixel == 8) {
    std::int32_t entries = h->clr_used;
    if (entries <= 0) entries = 256;
    if (entries > 256) ERREXIT(cinfo, ADDON_BMP_BAD_COLORMAP);
    reader->colormap = (*cinfo->mem->alloc_sarray)(common(cinfo), JPOOL_IMAGE, kColormapSize, 3);
    for (int c = 0; c < 3; ++c) std::memset(reader->colormap[c], 0, kColormapSize);
    for (std::int32_t i = 0; i < entries; ++i) {
      reader->colormap[2][i] = static_cast<JSAMPLE>(read_byte(cinfo, reader));
      reader->colormap[1][i] = static_cast<JSAMPLE>(read_byte(cinfo, reader));
      reader->colormap[0][i] = static_cast<JSAMPLE>(read_byte(cinfo, reader));
      if (h->entry_size == 4) (void)read_byte(cinfo, reader);
    }
    gap -= static_cast<std::int64_t>(entries) * h->entry_size;
  }
  if (gap < 0) ERREXIT(cinfo, ADDON_BMP_BAD_HEADER);
  for (; gap > 0; --gap) (void)read_byte(cinfo, reader);
}

// Checks the size against the library's limits and the stream, finds the
// rows (in place in a memory stream, else a virtual array filled on the
// first row) and sets the image parameters.
void start_rows(j_compress_ptr cinfo, bmp_reader_ptr reader, const bmp_header* h) {
  const std::int64_t width = h->width, height = h->height;
  // The library's own limits, checked before any size is derived from them.
  if (width <= 0 || height <= 0) ERREXIT(cinfo, JERR_EMPTY_IMAGE);
  if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    ERREXIT1(cinfo, JERR_IMAGE_TOO_BIG, static_cast<int>(JPEG_MAX_DIMENSION));

  const auto row_bytes = static_cast<std::size_t>(bmp::RowBytes(
      static_cast<std::uint64_t>(width), static_cast<unsigned>(reader->bits_per_pixel)));
  reader->file_row_bytes = static_cast<JDIMENSION>(row_bytes);

  // Rows the stream cannot hold are refused before memory is asked for them.
  if (jpeg_stream_left(common(cinfo), reader->stream) / row_bytes <
      static_cast<std::size_t>(height))
    ERREXIT(cinfo, JERR_INPUT_EOF);

  // A memory stream already holds the rows: they are used where they are,
  // and the stream is left after them as reading would leave it.
  if (std::uint8_t* memory = reader->stream->DirectMemory()) {
    const std::int64_t at = reader->stream->Position();
    reader->memory_rows = memory + at;
    reader->stream->SetPosition(at + static_cast<std::int64_t>(row_bytes) * height);
  } else {
    reader->file_image = (*cinfo->mem->request_virt_sarray)(common(cinfo), JPOOL_IMAGE, FALSE,
                                                            reader->file_row_bytes,
                                                            static_cast<JDIMENSION>(height), 1);
  }
  reader->next_row = preload_image;
  if (reader->bits_per_pixel == 24) {
    reader->row_buffer = static_cast<JSAMPARRAY>(
        (*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, sizeof(JSAMPROW)));
    reader->row_buffer[0] = nullptr;
  } else {
    reader->row_buffer = (*cinfo->mem->alloc_sarray)(common(cinfo), JPOOL_IMAGE,
                                                     static_cast<JDIMENSION>(width) * 3, 1);
  }
  reader->row_buffer_height = 1;

  cinfo->in_color_space = reader->bits_per_pixel == 24 ? JCS_EXT_BGR : JCS_RGB;
  cinfo->input_components = 3;
  cinfo->data_precision = 8;
  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->image_height = static_cast<JDIMENSION>(height);
}

void start_input_bmp(j_compress_ptr cinfo, bmp_reader_ptr reader) {
  bmp_header h{};
  read_headers(cinfo, reader, &h);
  switch (h.header_size) {
    case 12:
      parse_os2_header(cinfo, reader, &h);
      break;
    case 40:
    case 64:
      parse_windows_header(cinfo, reader, &h);
      break;
    default:
      ERREXIT(cinfo, ADDON_BMP_BAD_HEADER);
  }
  read_colormap(cinfo, reader, &h);
  start_rows(cinfo, reader, &h);
}

void finish_input_bmp(j_compress_ptr, bmp_reader_ptr) {}

}  // namespace

bmp_reader_ptr jinit_bmp_reader(j_compress_ptr cinfo) {
  void* memory = (*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, sizeof(bmp_reader));
  bmp_reader_ptr reader = new (memory) bmp_reader{};
  reader->owner = cinfo;
  reader->start = start_input_bmp;
  reader->finish = finish_input_bmp;
  return reader;
}
