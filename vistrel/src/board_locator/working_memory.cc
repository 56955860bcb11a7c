/*
 * Estimates the memory a search needs and refuses a photo that exceeds what the system can give.
 * Zero stands for an unknown amount throughout: a failed reading falls through to the next source,
 * and a final zero disables the check.
 */
#include "board_locator/working_memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vistrel {

namespace {

constexpr std::uint64_t kMegabyte = 1000 * 1000;

std::uint64_t meminfo_available() {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (file == nullptr) return 0;
  std::uint64_t kilobytes = 0;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long value = 0;
    // sscanf yields 1 only when the literal name matches and a number follows, so other lines are
    // skipped.
    if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
      kilobytes = value;
      break;
    }
  }
  std::fclose(file);
  // The kernel's kB here is 1024 bytes, unlike the decimal kMegabyte used in messages.
  return kilobytes * 1024;
}

}  // namespace

std::uint64_t available_memory_bytes() {
  const std::uint64_t from_meminfo = meminfo_available();
  if (from_meminfo > 0) return from_meminfo;
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1, which the unsigned casts below would turn into a huge amount.
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::uint64_t working_memory_bytes(std::uint64_t pixels) {
  // A count of pixels that overflows the product needs more than any machine has.
  if (pixels > UINT64_MAX / kWorkingBytesPerPixel) return UINT64_MAX;
  return pixels * kWorkingBytesPerPixel;
}

std::uint64_t working_pixels(const cv::Size& photo, const cv::Size& working) {
  return static_cast<std::uint64_t>(working.area()) + static_cast<std::uint64_t>(photo.area()) / 8;
}

// For example, 12,000,000 pixels at 80 bytes need 960 MB; exactly that much available still
// passes.
void require_working_memory(std::uint64_t pixels, std::uint64_t available) {
  if (available == 0) return;
  const std::uint64_t needed = working_memory_bytes(pixels);
  if (needed <= available) return;
  throw std::runtime_error(
      "Error: photo too large for the available memory: " + std::to_string(pixels) +
      " pixels need about " + std::to_string(needed / kMegabyte) + " MB of working memory, " +
      std::to_string(available / kMegabyte) + " MB are available");
}

}  // namespace vistrel
