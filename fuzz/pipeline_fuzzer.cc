// Fuzz target of the whole pipeline with the default networks: fuzzer-chosen photos up to
// 96 x 96, mostly 8-bit BGR, sometimes of another type or channel count.
//
// Input: width, height, type, background colour, then drawing operations (filled
// rectangles, lines, runs of raw pixels) of eight bytes each.
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fuzz_input.h"
#include "vistrel/transformation.h"

#ifndef VISTREL_FUZZ_MODEL_DIR
#error "VISTREL_FUZZ_MODEL_DIR must name the default model directory"
#endif

namespace {

// Types other than 8-bit BGR are outside the documented input: they may be refused with
// OpenCV's exception, but nothing may crash.
const int kTypes[] = {CV_8UC3, CV_8UC3, CV_8UC3, CV_8UC3, CV_8UC3, CV_8UC3, CV_8UC3,  CV_8UC3,
                      CV_8UC3, CV_8UC3, CV_8UC3, CV_8UC3, CV_8UC1, CV_8UC4, CV_16UC3, CV_32FC3};

Transformation& locator() {
  static std::unique_ptr<Transformation> t =
      std::make_unique<Transformation>(VISTREL_FUZZ_MODEL_DIR);
  return *t;
}

void draw(FuzzInput& in, cv::Mat& photo) {
  const double depth_scale = photo.depth() == CV_16U   ? 257.0
                             : photo.depth() == CV_32F ? 1 / 255.0
                                                       : 1.0;
  while (!in.exhausted()) {
    const uint8_t op = in.byte() % 4;
    const cv::Point a(in.byte() % photo.cols, in.byte() % photo.rows);
    const cv::Point b(in.byte() % photo.cols, in.byte() % photo.rows);
    const cv::Scalar colour(in.byte() * depth_scale, in.byte() * depth_scale,
                            in.byte() * depth_scale, 255 * depth_scale);
    switch (op) {
      case 0:
        cv::rectangle(photo, a, b, colour, cv::FILLED);
        break;
      case 1:
      case 2:
        cv::line(photo, a, b, colour, 1 + op % 2);
        break;
      default: {
        // Raw bytes from a onward, row after row.
        const size_t count = 1 + colour[0] / depth_scale;
        uint8_t* p = photo.ptr(a.y, a.x);
        uint8_t* end = photo.ptr(photo.rows - 1) + photo.cols * photo.elemSize();
        for (size_t i = 0; i < count && p < end && !in.exhausted(); ++i) *p++ = in.byte();
        break;
      }
    }
  }
}

void check_result(const Transformation::StructOutput& r, const cv::Mat& photo) {
  if (!r.found) {
    if (!r.transformation_matrix.empty() || !r.contour.empty() || !r.unwarped_image.empty() ||
        !r.contour_image.empty()) {
      fuzz_fail("found is false but a field is filled");
    }
    return;
  }
  if (r.contour.size() != 5 || r.contour[0] != r.contour[4]) fuzz_fail("contour not closed");
  if (r.unwarped_image.size() != photo.size() || r.unwarped_image.type() != photo.type() ||
      r.contour_image.size() != photo.size() || r.contour_image.type() != photo.type()) {
    fuzz_fail("result images differ from the photo in size or type");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int cols = 1 + in.byte() % 96;
  const int rows = 1 + in.byte() % 96;
  const int type = in.pick(kTypes);
  cv::Mat photo(rows, cols, type);
  photo.setTo(cv::Scalar(in.byte(), in.byte(), in.byte(), 255));
  if (CV_MAT_DEPTH(type) == CV_16U) photo *= 257;
  if (CV_MAT_DEPTH(type) == CV_32F) photo /= 255.0;
  draw(in, photo);
  const cv::Mat before = photo.clone();

  try {
    check_result(locator().get_transformation_from_photo(photo), photo);
  } catch (const cv::Exception&) {
    if (type == CV_8UC3) throw;
  }
  if (std::memcmp(before.data, photo.data, photo.total() * photo.elemSize()) != 0) {
    fuzz_fail("the photo was modified");
  }
  return 0;
}
