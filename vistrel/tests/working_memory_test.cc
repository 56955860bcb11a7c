// A photo whose working memory the system cannot give is refused with an exception before
// any work, instead of the process being ended by the kernel part-way.
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "tiny_modules.h"
#include "vistrel/transformation.h"

namespace {

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
double available_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string key; meminfo >> key;) {
    double kilobytes = 0;
    meminfo >> kilobytes;
    if (key == "MemAvailable:") return kilobytes * 1024.0;
    meminfo.ignore(256, '\n');
  }
  return 0.0;
}

}  // namespace

TEST(WorkingMemory, APhotoBeyondTheAvailableMemoryIsRefusedBeforeAnyWork) {
  const double available = available_bytes();
  if (available <= 0) GTEST_SKIP() << "no MemAvailable in /proc/meminfo";
  // Twice as many pixels as the documented 80 bytes each would fit. The photo is allocated
  // but never written, so it takes address space only (3 bytes a pixel).
  const double pixels = 2.0 * available / 80.0;
  if (pixels * 3.0 > 3e9) GTEST_SKIP() << "this machine's memory would need too large a photo";
  const int cols = 20000;
  const int rows = static_cast<int>(pixels / cols) + 1;
  testing_support::TempDir models;
  testing_support::write_flat_model_dir(models.path());
  Transformation locator(models.path());
  const cv::Mat photo(rows, cols, CV_8UC3);
  try {
    locator.get_transformation_from_photo(photo);
    ADD_FAILURE() << "a photo of " << rows << " x " << cols << " was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error: photo too large for the available memory: ", 0),
              0u)
        << e.what();
  }
  // The object stays usable.
  EXPECT_NO_THROW(locator.get_transformation_from_photo(cv::Mat(64, 64, CV_8UC3, cv::Scalar(90))));
}
