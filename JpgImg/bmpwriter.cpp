#include "JpgImg/bmpwriter.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "JpgImg/jpegerror.h"
#include "JpgImg/streamio.h"
#include "platform/core/bmpformat.h"
#include "platform/core/pagebuffer.h"

namespace {

// The file header and the 40-byte information header.
constexpr std::uint32_t kHeadersSize = bmp::kFileHeaderSize + bmp::kInfoHeaderSize;
constexpr int kTableEntries = 256;

j_common_ptr common(j_decompress_ptr cinfo) {
  return reinterpret_cast<j_common_ptr>(cinfo);
}

bool is_24bit(j_decompress_ptr cinfo) {
  return (cinfo->out_color_space == JCS_RGB || cinfo->out_color_space == JCS_EXT_BGR) &&
         !cinfo->quantize_colors;
}

// File header, information header and colour table.
std::uint32_t header_size_of(j_decompress_ptr cinfo) {
  return kHeadersSize + (is_24bit(cinfo) ? 0 : 4 * kTableEntries);
}

// The whole file; jinit_bmp_writer made sure it fits the 32-bit field.
std::uint32_t file_size_of(j_decompress_ptr cinfo, bmp_writer_ptr writer) {
  return static_cast<std::uint32_t>(header_size_of(cinfo) +
                                    static_cast<std::uint64_t>(writer->file_row_bytes) *
                                        cinfo->output_height);
}

void write_exactly(j_decompress_ptr cinfo, bmp_writer_ptr writer, const void* data,
                   std::size_t count) {
  if (jpeg_stream_write(common(cinfo), writer->stream, data, count) != count)
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

JSAMPROW next_store_row(j_decompress_ptr cinfo, bmp_writer_ptr writer) {
  const JSAMPROW row = (*cinfo->mem->access_virt_sarray)(common(cinfo), writer->file_image,
                                                         writer->next_store_row++, 1, TRUE)[0];
  // Before the first row is stored: the library realises the array as one
  // block of rows.
  if (writer->next_store_row == 1)
    AdviseHugePages(row, static_cast<std::size_t>(writer->file_row_bytes) * cinfo->output_height);
  return row;
}

// Rows collected for a stream that is not a memory stream.
void put_stored_rows(j_decompress_ptr cinfo, bmp_writer_ptr writer, JDIMENSION) {
  JSAMPROW out = next_store_row(cinfo, writer);
  std::memcpy(out, writer->row_buffer[0], writer->data_bytes);
  std::memset(out + writer->data_bytes, 0, writer->pad_bytes);
}

// Place of an image row (top row 0) in the memory stream: BMP rows are
// stored bottom row first.
JSAMPROW memory_row(j_decompress_ptr cinfo, bmp_writer_ptr writer, JDIMENSION row) {
  return writer->memory_image +
         static_cast<std::size_t>(cinfo->output_height - 1 - row) * writer->file_row_bytes;
}

// The row is already in its place: pad it and aim at the next one.
void put_memory_rows(j_decompress_ptr cinfo, bmp_writer_ptr writer, JDIMENSION rows_supplied) {
  if (rows_supplied == 0) return;
  std::memset(writer->row_buffer[0] + writer->data_bytes, 0, writer->pad_bytes);
  ++writer->next_store_row;
  writer->row_buffer[0] = writer->next_store_row < cinfo->output_height
                              ? memory_row(cinfo, writer, writer->next_store_row)
                              : writer->own_row;
}

void start_output_bmp(j_decompress_ptr cinfo, bmp_writer_ptr writer) {
  // A stream held in memory takes the rows in place, at their final size;
  // the collecting array the library set aside then stays untouched.
  if (!jpeg_stream_rewind(common(cinfo), writer->stream, file_size_of(cinfo, writer)))
    ERREXIT(cinfo, JERR_FILE_WRITE);
  std::uint8_t* memory = writer->stream->DirectMemory();
  if (memory == nullptr) return;
  writer->memory_image = memory + header_size_of(cinfo);
  writer->put_rows = put_memory_rows;
  writer->row_buffer[0] = memory_row(cinfo, writer, 0);
}

void finish_output_bmp(j_decompress_ptr cinfo, bmp_writer_ptr writer) {
  const bool rgb = is_24bit(cinfo);
  const int entries = rgb ? 0 : kTableEntries;
  const std::uint32_t header_size = header_size_of(cinfo);
  const std::uint32_t bfSize = file_size_of(cinfo, writer);

  bmp::FileHeader file;
  file.fileSize = bfSize;
  file.offBits = header_size;
  bmp::InfoHeader info;
  info.width = static_cast<std::int32_t>(cinfo->output_width);
  info.height = static_cast<std::int32_t>(cinfo->output_height);
  info.bitCount = rgb ? 24 : 8;
  if (cinfo->density_unit == 2) {
    info.xPelsPerMeter = static_cast<std::int32_t>(cinfo->X_density * 100u);
    info.yPelsPerMeter = static_cast<std::int32_t>(cinfo->Y_density * 100u);
  }
  info.clrUsed = static_cast<std::uint32_t>(entries);
  JOCTET file_header[bmp::kFileHeaderSize];
  JOCTET info_header[bmp::kInfoHeaderSize];
  bmp::EncodeFileHeader(file, file_header);
  bmp::EncodeInfoHeader(info, info_header);

  if (!jpeg_stream_rewind(common(cinfo), writer->stream, bfSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
  write_exactly(cinfo, writer, file_header, sizeof file_header);
  write_exactly(cinfo, writer, info_header, sizeof info_header);

  if (entries > 0) {
    if (cinfo->colormap != nullptr && cinfo->actual_number_of_colors > kTableEntries)
      ERREXIT1(cinfo, ADDON_TOO_MANY_COLORS, cinfo->actual_number_of_colors);
    JOCTET table[4 * kTableEntries] = {};
    if (cinfo->colormap != nullptr) {
      const JSAMPARRAY map = cinfo->colormap;
      const bool colour = cinfo->out_color_components == 3;
      for (int i = 0; i < cinfo->actual_number_of_colors; ++i) {
        table[4 * i] = colour ? map[2][i] : map[0][i];
        table[4 * i + 1] = colour ? map[1][i] : map[0][i];
        table[4 * i + 2] = map[0][i];
      }
    } else {
      for (int i = 0; i < kTableEntries; ++i)
        table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<JOCTET>(i);
    }
    write_exactly(cinfo, writer, table, sizeof table);
  }

  if (writer->memory_image != nullptr) {
    // The rows are in place already.
    writer->stream->SetPosition(bfSize);
    return;
  }
  for (JDIMENSION r = cinfo->output_height; r > 0; --r) {
    const JSAMPROW row =
        (*cinfo->mem->access_virt_sarray)(common(cinfo), writer->file_image, r - 1, 1, FALSE)[0];
    write_exactly(cinfo, writer, row, writer->file_row_bytes);
  }
}

}  // namespace

bmp_writer_ptr jinit_bmp_writer(j_decompress_ptr cinfo) {
  void* memory = (*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, sizeof(bmp_writer));
  bmp_writer_ptr writer = new (memory) bmp_writer{};
  writer->start = start_output_bmp;
  writer->finish = finish_output_bmp;

  if (cinfo->out_color_space != JCS_GRAYSCALE && cinfo->out_color_space != JCS_RGB)
    ERREXIT(cinfo, ADDON_BMP_OUTPUT_COLORSPACE);
  // True colour comes out of the decoder in the BMP's own order.
  if (cinfo->out_color_space == JCS_RGB && !cinfo->quantize_colors)
    cinfo->out_color_space = JCS_EXT_BGR;
  writer->put_rows = put_stored_rows;

  jpeg_calc_output_dimensions(cinfo);

  const std::uint64_t data_bytes =
      static_cast<std::uint64_t>(cinfo->output_width) * cinfo->output_components;
  const std::uint64_t row_bytes =
      bmp::RowBytes(cinfo->output_width, 8 * static_cast<unsigned>(cinfo->output_components));
  // The whole image must fit the 32-bit size fields of the BMP.
  const std::uint64_t largest_header = kHeadersSize + 4 * kTableEntries;
  if (row_bytes * cinfo->output_height > UINT32_MAX - largest_header)
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  writer->data_bytes = static_cast<JDIMENSION>(data_bytes);
  writer->file_row_bytes = static_cast<JDIMENSION>(row_bytes);
  writer->pad_bytes = writer->file_row_bytes - writer->data_bytes;

  writer->file_image = (*cinfo->mem->request_virt_sarray)(
      common(cinfo), JPOOL_IMAGE, FALSE, writer->file_row_bytes, cinfo->output_height, 1);
  writer->next_store_row = 0;
  writer->row_buffer =
      (*cinfo->mem->alloc_sarray)(common(cinfo), JPOOL_IMAGE, writer->file_row_bytes, 1);
  writer->own_row = writer->row_buffer[0];
  writer->row_buffer_height = 1;
  return writer;
}
