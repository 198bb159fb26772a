#pragma once
// The capture file base name and its two-digit counter.

#include <string>

// Base name of the capture files, at most 255 characters.
extern std::string CaptureFileName;

// Replaces the last two characters of CaptureFileName by their value plus one
// (a text that is no number counts as 0), as a 16-bit unsigned number of at
// least two digits; the result is cut to 255 characters. Never fails.
void AdvanceCaptureFileName();

// CaptureFileName followed by the extension (".BMP", ".JPG"), cut to 255
// characters.
std::string CaptureFileNameWith(const std::string& extension);
