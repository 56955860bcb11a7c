#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vistrel_locate {

// Photos larger than this many pixels are refused before decoding (--max-pixels).
constexpr std::uint64_t kDefaultMaxPixels = 100'000'000;

// A file that is missing, unreadable, truncated or not an image.
class PhotoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when `bytes` start like a JPEG file but end before its end-of-image marker.
// Decoders fill the missing rows with grey and only warn, so truncation is found here.
bool is_truncated_jpeg(const std::vector<std::uint8_t>& bytes);

// True when `bytes` start like a PNG file but end before its IEND chunk (libpng would
// fail on them too, but only after printing its own message on stderr).
bool is_truncated_png(const std::vector<std::uint8_t>& bytes);

// Decodes an image file as the 8-bit, 3-channel BGR photo the locator takes. The EXIF
// orientation is applied; grey images are replicated to three channels, 16-bit ones
// scaled by 1/257, floating-point ones (0 ... 1) by 255, and an alpha channel is dropped.
// Only JPEG, PNG, BMP, TIFF and WebP files are decoded, the formats whose size is read from
// the header first: one of more than `max_pixels` pixels is refused before a decoder
// allocates anything, and a JPEG whose compressed data stops short is refused as truncated.
cv::Mat decode_photo(const std::vector<std::uint8_t>& bytes,
                     std::uint64_t max_pixels = kDefaultMaxPixels);

// Reads and decodes `path`; throws PhotoError with a message for the user.
cv::Mat read_photo(const std::string& path, std::uint64_t max_pixels = kDefaultMaxPixels);

}  // namespace vistrel_locate
