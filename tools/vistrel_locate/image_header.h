#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vistrel_locate {

// The width and height an image file's header declares.
struct ImageSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t pixels() const;  // saturates instead of overflowing
};

// Reads `length` bytes at `offset` into `out`; false when the file ends before them.
using ByteReader = std::function<bool(std::uint64_t offset, std::size_t length, std::uint8_t* out)>;

// The size declared in the header of a JPEG (its frame header, SOF0 ... SOF15), PNG (IHDR),
// BMP, TIFF or BigTIFF (the first image) or WebP (VP8, VP8L or VP8X) file, read without
// decoding anything, so that a file declaring billions of pixels is known before a decoder
// allocates them. nullopt when the bytes are none of these or end before the size.
std::optional<ImageSize> image_header_size(const ByteReader& read);
std::optional<ImageSize> image_header_size(const std::vector<std::uint8_t>& bytes);

// The same for a file on disk, reading only the parts of it that the header walk visits.
std::optional<ImageSize> image_file_header_size(const std::string& path);

}  // namespace vistrel_locate
