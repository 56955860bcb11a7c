#include "vistrel/board_cutout.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "vistrel/board_proportions.h"

namespace vistrel {

cv::Size board_cutout_size(const std::vector<cv::Point2f>& corners, const cv::Size& photo_size) {
  const double ratio = estimate_board_proportions(corners, photo_size).ratio;
  double longest = 0.0;
  for (int i = 0; i < 4; ++i) {
    const cv::Point2f d = corners[(i + 1) % 4] - corners[i];
    longest = std::max(longest, std::hypot(static_cast<double>(d.x), static_cast<double>(d.y)));
  }
  // Not finite only for corners that are not; such an outline gets the smallest picture.
  if (!std::isfinite(longest)) longest = 1.0;
  const int long_side = std::max(1, static_cast<int>(std::floor(longest + 0.5)));
  const int short_side = std::clamp(
      static_cast<int>(std::floor(long_side / std::max(ratio, 1.0 / ratio) + 0.5)), 1, long_side);
  return ratio >= 1.0 ? cv::Size(long_side, short_side) : cv::Size(short_side, long_side);
}

cv::Mat cut_out_board(const cv::Mat& photo, const std::vector<cv::Point2f>& corners) {
  if (photo.empty()) throw std::invalid_argument("cut_out_board: the photo is empty");
  const cv::Size size = board_cutout_size(corners, photo.size());
  // Pixel centres at integer coordinates: the board's corners are the outer corners of the
  // picture's corner pixels, half a pixel beyond their centres.
  const float right = static_cast<float>(size.width) - 0.5f;
  const float bottom = static_cast<float>(size.height) - 0.5f;
  const cv::Point2f from[4] = {corners[1], corners[2], corners[3], corners[0]};
  const cv::Point2f to[4] = {{-0.5f, -0.5f}, {right, -0.5f}, {right, bottom}, {-0.5f, bottom}};
  const cv::Mat matrix = cv::getPerspectiveTransform(from, to, cv::DECOMP_LU);
  cv::Mat board;
  cv::warpPerspective(photo, board, matrix, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar::all(0));
  return board;
}

}  // namespace vistrel
