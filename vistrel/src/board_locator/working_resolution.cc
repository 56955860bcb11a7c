#include "board_locator/working_resolution.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "parallel_loop.h"

namespace vistrel {

namespace {

// Area averaging along one axis from `from` to `to` pixels, to < from < 2 to: each output
// pixel covers [d s, (d + 1) s) of the input (s = from / to), at most three input pixels,
// each weighted by the share of the output pixel it covers. first[d] is the first of the
// three (held back at the end so that all three exist), weight[3 d + k] the weight of
// first[d] + k (0 for a pixel the output does not cover).
struct AreaTaps {
  std::vector<int> first;
  std::vector<float> weight;
};

AreaTaps area_taps(int from, int to) {
  AreaTaps taps;
  taps.first.resize(to);
  taps.weight.assign(3 * static_cast<size_t>(to), 0.0f);
  const double scale = static_cast<double>(from) / to;
  for (int d = 0; d < to; ++d) {
    const double begin = d * scale;
    const double end = std::min((d + 1) * scale, static_cast<double>(from));
    const int first = std::min(static_cast<int>(std::floor(begin)), from - 3);
    taps.first[d] = first;
    for (int i = static_cast<int>(std::floor(begin)); i < from && i < end; ++i) {
      const double covered = std::min(i + 1.0, end) - std::max(static_cast<double>(i), begin);
      if (covered > 0.0) taps.weight[3 * d + (i - first)] += static_cast<float>(covered / scale);
    }
  }
  return taps;
}

// The area average of an 8-bit, 3-channel image shrunk by less than 2 on each axis: per
// output row the three input rows averaged first (a loop the compiler vectorises), then the
// three pixels along the row. OpenCV's general area averaging, which takes every pair of
// input row and column in turn, costs about twice as much; the two differ by at most one
// grey level, from rounding.
cv::Mat shrink_by_less_than_two(const cv::Mat& image, const cv::Size& size) {
  const AreaTaps across = area_taps(image.cols, size.width);
  const AreaTaps down = area_taps(image.rows, size.height);
  cv::Mat shrunk(size, CV_8UC3);
  const int values = image.cols * 3;
  vistrel_parallel::parallel_for(cv::Range(0, size.height), [&](const cv::Range& rows) {
    std::vector<float> column_average(values);
    for (int y = rows.start; y < rows.end; ++y) {
      const int top = down.first[y];
      const uchar* r0 = image.ptr<uchar>(top);
      const uchar* r1 = image.ptr<uchar>(top + 1);
      const uchar* r2 = image.ptr<uchar>(top + 2);
      const float w0 = down.weight[3 * y], w1 = down.weight[3 * y + 1], w2 = down.weight[3 * y + 2];
      float* v = column_average.data();
      for (int j = 0; j < values; ++j) v[j] = w0 * r0[j] + w1 * r1[j] + w2 * r2[j];
      uchar* out = shrunk.ptr<uchar>(y);
      for (int x = 0; x < size.width; ++x) {
        const float* p = v + 3 * across.first[x];
        const float* w = &across.weight[3 * x];
        for (int c = 0; c < 3; ++c) {
          out[3 * x + c] =
              cv::saturate_cast<uchar>(w[0] * p[c] + w[1] * p[3 + c] + w[2] * p[6 + c]);
        }
      }
    }
  });
  return shrunk;
}

// Width times height in 64 bits: a size of a few tens of thousands of pixels a side has more
// pixels than int holds.
std::int64_t pixel_count(const cv::Size& size) {
  return static_cast<std::int64_t>(size.width) * size.height;
}

}  // namespace

cv::Size working_size(const cv::Size& size, int max_side, std::int64_t max_pixels) {
  const int long_side = std::max(size.width, size.height);
  if (max_side <= 0 || long_side <= max_side) return size;
  // The photo's size with its long side at `side`.
  auto with_long_side = [&](int side) {
    const double factor = static_cast<double>(side) / long_side;
    auto shrink = [&](int s) {
      return s == long_side ? side : std::max(1, static_cast<int>(std::lround(s * factor)));
    };
    return cv::Size(shrink(size.width), shrink(size.height));
  };
  cv::Size working = with_long_side(max_side);
  if (max_pixels <= 0 || pixel_count(working) <= max_pixels) return working;
  // The long side the pixel bound allows, from the unrounded aspect; lowered while the
  // rounding of the short side still leaves too many pixels.
  const double bound = static_cast<double>(max_pixels) / static_cast<double>(pixel_count(size));
  int side = std::clamp(static_cast<int>(std::floor(long_side * std::sqrt(bound))), 1, max_side);
  working = with_long_side(side);
  while (side > 1 && pixel_count(working) > max_pixels) {
    working = with_long_side(--side);
  }
  return working;
}

cv::Mat to_working_size(const cv::Mat& photo, const cv::Size& size) {
  if (photo.size() == size) return photo;
  // Halving with an exact factor of 2 takes OpenCV's fast 2 x 2 averaging; the general area
  // averaging, several times slower per pixel read, then runs only on the halved photo.
  cv::Mat source = photo;
  while (source.cols % 2 == 0 && source.rows % 2 == 0 && source.cols / 2 >= size.width &&
         source.rows / 2 >= size.height) {
    cv::Mat half;
    cv::resize(source, half, cv::Size(source.cols / 2, source.rows / 2), 0.0, 0.0, cv::INTER_AREA);
    source = half;
  }
  if (source.size() == size) return source;
  if (source.type() == CV_8UC3 && size.width >= 3 && size.height >= 3 &&
      source.cols >= size.width && source.rows >= size.height && source.cols < 2 * size.width &&
      source.rows < 2 * size.height) {
    return shrink_by_less_than_two(source, size);
  }
  cv::Mat working;
  cv::resize(source, working, size, 0.0, 0.0, cv::INTER_AREA);
  return working;
}

std::vector<cv::Point2f> rescale_points(const std::vector<cv::Point2f>& points,
                                        const cv::Size& from, const cv::Size& to) {
  const double sx = static_cast<double>(to.width) / from.width;
  const double sy = static_cast<double>(to.height) / from.height;
  std::vector<cv::Point2f> out;
  out.reserve(points.size());
  for (const cv::Point2f& p : points) {
    out.emplace_back(static_cast<float>((p.x + 0.5) * sx - 0.5),
                     static_cast<float>((p.y + 0.5) * sy - 0.5));
  }
  return out;
}

}  // namespace vistrel
