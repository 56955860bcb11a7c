#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace vistrel {

// Bytes one call of get_transformation_from_photo holds at its peak per pixel of the photo:
// the enhancement's float planes, the networks' tensors, the detector's fields and the two
// result images (measured: 3.8 GB at 8000 x 6000, 1.0 GB at 4032 x 3024, with about 200 MB
// of libraries and networks loaded before the call).
constexpr std::uint64_t kWorkingBytesPerPixel = 80;

// The working memory of `pixels` pixels at kWorkingBytesPerPixel, saturating.
std::uint64_t working_memory_bytes(std::uint64_t pixels);

// The pixels, counted at kWorkingBytesPerPixel, that a call on a photo of size `photo`
// searched at size `working` holds: the search's at the working size, and about an eighth
// of that cost per pixel for the photo's full-size copies (the warp, the drawn outline, the
// refinement's bands).
std::uint64_t working_pixels(const cv::Size& photo, const cv::Size& working);

// Memory the system can still give without swapping: MemAvailable of /proc/meminfo, or the
// free physical pages where that is missing; 0 when neither can be read.
std::uint64_t available_memory_bytes();

// Throws std::runtime_error("Error: photo too large for the available memory: ...") when a
// photo of `pixels` pixels would need more working memory than `available` bytes; an
// `available` of 0 (unknown) passes.
void require_working_memory(std::uint64_t pixels, std::uint64_t available);

}  // namespace vistrel
