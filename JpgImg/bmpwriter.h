#pragma once
// Decompression output module: collects the decoded rows and writes them as
// a complete Windows BMP image (24-bit, or 8-bit with a 256-entry colour
// table for quantized and grayscale output) to a stream. Into a memory stream
// the decoder writes each row straight to its place in the BMP image; for
// other streams the rows are collected first. 24-bit output is decoded as
// B, G, R (JCS_EXT_BGR), the order BMP rows store.

#include <cstdio>

#include <jpeglib.h>

#include "platform/core/streams.h"

struct bmp_writer;
using bmp_writer_ptr = bmp_writer*;

struct bmp_writer {
  // After jpeg_start_decompress and once stream is set: sizes a memory
  // stream for the whole image and points row_buffer at the first row's place.
  void (*start)(j_decompress_ptr cinfo, bmp_writer_ptr writer);
  // Stores the row the decompressor put into row_buffer.
  void (*put_rows)(j_decompress_ptr cinfo, bmp_writer_ptr writer, JDIMENSION rows_supplied);
  // After the last row: writes the whole BMP from offset 0 of the stream.
  void (*finish)(j_decompress_ptr cinfo, bmp_writer_ptr writer);

  TStream* stream;        // set by the caller before start
  JSAMPARRAY row_buffer;  // 1 row of file_row_bytes samples: where the next
                          // row is to be decoded
  JDIMENSION row_buffer_height;

  JSAMPROW own_row;             // the writer's own row of file_row_bytes
  JSAMPLE* memory_image;        // in a memory stream: the first stored row, or nullptr
  jvirt_sarray_ptr file_image;  // otherwise: rows in BMP layout, top image row first
  JDIMENSION data_bytes;        // output_width x output_components
  JDIMENSION file_row_bytes;    // data_bytes padded to a multiple of 4
  JDIMENSION pad_bytes;
  JDIMENSION next_store_row;
};

// Call after jpeg_read_header and the output parameters, before
// jpeg_start_decompress. Allocates the writer in cinfo's image pool.
bmp_writer_ptr jinit_bmp_writer(j_decompress_ptr cinfo);
