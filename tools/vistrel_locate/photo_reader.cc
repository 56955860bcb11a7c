#include "photo_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "error_message.h"
#include "image_header.h"
#include "jpeg_data_check.h"

namespace fs = std::filesystem;

namespace vistrel_locate {

namespace {

bool is_standalone_marker(std::uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

bool is_truncated_jpeg(const std::vector<std::uint8_t>& bytes) {
  const std::size_t size = bytes.size();
  if (size < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return false;
  // Walks the marker segments, skipping each by its length so that an embedded EXIF
  // thumbnail (with its own end marker) is passed over, and stops at the first end marker
  // of the main image: anything a camera appends after it does not matter.
  std::size_t pos = 2;
  while (pos < size) {
    if (bytes[pos] != 0xFF) {  // stray bytes between segments: decoders skip them too
      ++pos;
      continue;
    }
    while (pos < size && bytes[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= size) return true;
    const std::uint8_t marker = bytes[pos++];
    if (marker == 0xD9) return false;
    if (is_standalone_marker(marker)) continue;
    if (pos + 2 > size) return true;
    const std::size_t length = (std::size_t{bytes[pos]} << 8) | bytes[pos + 1];
    if (length < 2 || pos + length > size) return true;
    pos += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data after a start of scan: runs to the next marker that is neither a
    // stuffed zero nor a restart marker.
    while (pos < size) {
      if (bytes[pos] != 0xFF) {
        ++pos;
        continue;
      }
      if (pos + 1 >= size) return true;
      const std::uint8_t next = bytes[pos + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        pos += 2;
      } else if (next == 0xFF) {
        ++pos;
      } else {
        break;
      }
    }
  }
  return true;
}

bool is_truncated_png(const std::vector<std::uint8_t>& bytes) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin())) return false;
  // Chunks are length, type, data, CRC; the image ends with its IEND chunk.
  std::size_t pos = 8;
  while (pos + 8 <= bytes.size()) {
    const std::size_t length = (std::size_t{bytes[pos]} << 24) |
                               (std::size_t{bytes[pos + 1]} << 16) |
                               (std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
    const bool end = std::equal(bytes.begin() + pos + 4, bytes.begin() + pos + 8, "IEND");
    if (length > bytes.size() - pos - 8 || bytes.size() - pos - 8 - length < 4) return true;
    if (end) return false;
    pos += 12 + length;
  }
  return true;
}

cv::Mat decode_photo(const std::vector<std::uint8_t>& bytes, std::uint64_t max_pixels) {
  static const char kNotAnImage[] = "not an image, or an unsupported or damaged image file";
  if (bytes.empty()) throw PhotoError("empty file");
  if (is_truncated_jpeg(bytes)) throw PhotoError("truncated JPEG file");
  if (is_truncated_png(bytes)) throw PhotoError("truncated PNG file");
  // OpenCV would decode other formats too (PNM, Sun raster, Radiance, OpenEXR, JPEG 2000),
  // but their size is not known before their decoder has allocated it: a few bytes could
  // ask for gigabytes. Only the formats whose header gives the size are decoded.
  const std::optional<ImageSize> size = image_header_size(bytes);
  if (!size) throw PhotoError(kNotAnImage);
  if (size->pixels() > max_pixels) {
    throw PhotoError("image too large: " + std::to_string(size->width) + " x " +
                     std::to_string(size->height) + " pixels, more than the limit of " +
                     std::to_string(max_pixels) + " (--max-pixels)");
  }
  if (bytes[0] == 0xFF) {  // a JPEG, as image_header_size found
    const std::string problem = jpeg_data_problem(bytes);
    if (!problem.empty()) throw PhotoError(problem);
  }
  // ANYDEPTH | ANYCOLOR keeps 16-bit and grey data for a proper conversion below and,
  // unlike IMREAD_UNCHANGED, lets OpenCV apply the EXIF orientation.
  cv::Mat decoded;
  try {
    decoded = cv::imdecode(bytes, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
  } catch (const cv::Exception& e) {
    throw PhotoError("cannot decode image: " + opencv_message(e));
  }
  if (decoded.empty()) throw PhotoError(kNotAnImage);
  // The decoder must have made what the header declared (turned, perhaps, by its EXIF
  // orientation); anything larger would escape the limit.
  if (decoded.total() > max_pixels) throw PhotoError(kNotAnImage);

  cv::Mat eight_bit;
  switch (decoded.depth()) {
    case CV_8U:
      eight_bit = decoded;
      break;
    case CV_16U:
      decoded.convertTo(eight_bit, CV_8U, 1.0 / 257.0);
      break;
    case CV_32F:
    case CV_64F:
      decoded.convertTo(eight_bit, CV_8U, 255.0);
      break;
    default:
      decoded.convertTo(eight_bit, CV_8U);
      break;
  }

  cv::Mat bgr;
  switch (eight_bit.channels()) {
    case 1:
      cv::cvtColor(eight_bit, bgr, cv::COLOR_GRAY2BGR);
      break;
    case 3:
      bgr = eight_bit;
      break;
    case 4:
      cv::cvtColor(eight_bit, bgr, cv::COLOR_BGRA2BGR);
      break;
    default:
      throw PhotoError("unsupported number of channels: " + std::to_string(eight_bit.channels()));
  }
  return bgr;
}

cv::Mat read_photo(const std::string& path, std::uint64_t max_pixels) {
  std::error_code code;
  fs::file_status status = fs::status(path, code);
  if (code) throw PhotoError("cannot open: " + code.message());
  if (!fs::is_regular_file(status)) throw PhotoError("not a regular file");
  // Far beyond any photo; refusing it keeps a stray video or disk image from filling memory.
  constexpr std::uintmax_t kMaxFileSize = std::uintmax_t{1} << 30;
  if (fs::file_size(path, code) > kMaxFileSize && !code) throw PhotoError("file too large");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw PhotoError(std::string("cannot open: ") + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  if (file.bad()) throw PhotoError(std::string("cannot read: ") + std::strerror(errno));
  return decode_photo(bytes, max_pixels);
}

}  // namespace vistrel_locate
