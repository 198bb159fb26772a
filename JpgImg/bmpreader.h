#pragma once
// Compression input module: parses a Windows or OS/2 BMP image of 8 or 24
// bits from a stream and hands the encoder one row at a time, top row first:
// 8-bit rows as R, G, B (JCS_RGB), 24-bit rows as stored, B, G, R
// (JCS_EXT_BGR, set in in_color_space by start).

#include <cstdio>

#include <jpeglib.h>

#include "platform/core/streams.h"

struct bmp_reader;
using bmp_reader_ptr = bmp_reader*;

struct bmp_reader {
  // Reads headers and colormap, sets the image parameters and requests the
  // row store. Before jpeg_start_compress.
  void (*start)(j_compress_ptr cinfo, bmp_reader_ptr reader);
  // Fills row_buffer with the next image row; returns the row count (1).
  JDIMENSION (*next_row)(j_compress_ptr cinfo, bmp_reader_ptr reader);
  // After the last row; does nothing.
  void (*finish)(j_compress_ptr cinfo, bmp_reader_ptr reader);

  TStream* stream;        // set by the caller before start, at the first BMP byte
  JSAMPARRAY row_buffer;  // 1 row of image_width x 3 samples (8 bits: a buffer
                          // of R, G, B; 24 bits: points at the stored row)
  JDIMENSION row_buffer_height;

  j_compress_ptr owner;
  JSAMPARRAY colormap;          // 8 bits: 3 rows (R, G, B) x 256, unused entries black
  jvirt_sarray_ptr file_image;  // the rows as stored, in file order, or
  JSAMPLE* memory_rows;         // the same rows inside a memory stream
  JDIMENSION next_file_row;     // file-order index of the row delivered last
  JDIMENSION file_row_bytes;    // stored row length with its padding
  int bits_per_pixel;           // 8 or 24
  boolean top_down;             // rows stored top row first (negative biHeight)
};

// Allocates a reader in cinfo's image pool. Reads nothing.
bmp_reader_ptr jinit_bmp_reader(j_compress_ptr cinfo);
