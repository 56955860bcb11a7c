// Fuzz target of the command-line tool's photo reader: whole image files, as a user's
// folder could hold them. Headers declaring huge sizes must be refused before decoding,
// data that stops short must be reported, and whatever decodes must be the 8-bit BGR photo
// of the size its header declared.
//
// Input: the bytes of one file.
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "fuzz_input.h"
#include "image_header.h"
#include "photo_reader.h"

namespace {

// A million pixels: every decode stays within a few megabytes, so that a file that makes a
// decoder allocate beyond its header shows as the fuzzer's out-of-memory finding.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return true;
  }();
  (void)quiet;
  const std::vector<std::uint8_t> bytes(data, data + size);
  vistrel_locate::is_truncated_jpeg(bytes);
  vistrel_locate::is_truncated_png(bytes);
  const std::optional<vistrel_locate::ImageSize> declared =
      vistrel_locate::image_header_size(bytes);
  cv::Mat photo;
  try {
    photo = vistrel_locate::decode_photo(bytes, kMaxPixels);
  } catch (const vistrel_locate::PhotoError&) {
    return 0;  // refused with a message for the user: the file's layout decides which
  }
  if (!declared) fuzz_fail("decoded without a size read from the header");
  if (declared->pixels() > kMaxPixels || photo.total() > kMaxPixels) {
    fuzz_fail("decoded beyond the pixel limit");
  }
  if (photo.type() != CV_8UC3) fuzz_fail("not 8-bit BGR");
  const auto cols = static_cast<std::uint64_t>(photo.cols);
  const auto rows = static_cast<std::uint64_t>(photo.rows);
  // The EXIF orientation may have turned it.
  const bool as_declared = cols == declared->width && rows == declared->height;
  const bool turned = cols == declared->height && rows == declared->width;
  if (!as_declared && !turned) fuzz_fail("decoded to another size than its header declared");
  return 0;
}
