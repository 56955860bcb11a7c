// Linear contrast mapping of the photo before enhancement.
#include "vistrel/transformation.h"

cv::Mat Transformation::increase_contrast(const cv::Mat& image, float alpha, float beta) const {
  cv::Mat result;
  cv::convertScaleAbs(image, result, static_cast<double>(alpha), static_cast<double>(beta));
  return result;
}
