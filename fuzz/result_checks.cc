/*
 * Holds a locator result against its photo and ends the run through fuzz_fail at the first broken
 * rule; a result without a board must leave all four fields empty.
 */
#include "result_checks.h"

#include "fuzz_input.h"

void check_result(const Transformation::StructOutput& r, const cv::Mat& photo) {
  if (!r.found) {
    if (!r.transformation_matrix.empty() || !r.contour.empty() || !r.unwarped_image.empty() ||
        !r.contour_image.empty()) {
      fuzz_fail("found is false but a field is filled");
    }
    return;
  }
  // The size test comes first, so indexes 0 and 4 exist when compared.
  if (r.contour.size() != 5 || r.contour[0] != r.contour[4]) fuzz_fail("contour not closed");
  if (r.transformation_matrix.rows != 3 || r.transformation_matrix.cols != 3 ||
      r.transformation_matrix.type() != CV_64FC1) {
    fuzz_fail("matrix is not 3 x 3 double");
  }
  if (r.unwarped_image.size() != photo.size() || r.unwarped_image.type() != photo.type() ||
      r.contour_image.size() != photo.size() || r.contour_image.type() != photo.type()) {
    fuzz_fail("result images differ from the photo in size or type");
  }
}
