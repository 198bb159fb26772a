#pragma once
// Conversions of pixel rows with 8 bits per channel for the bitmap. They run
// on whole screen images, so they use the processor's byte shuffles where it
// has them. Input and output never overlap.

#include <cstddef>
#include <cstdint>

// Four-byte pixels to three-byte pixels: each fourth byte is dropped.
void DropFourthByte(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels);
