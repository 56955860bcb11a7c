#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Inputs of the benchmarks, generated with fixed seeds so that every run measures the same
// work.
namespace bench {

// A rendered photo (8-bit BGR) of a keystoned board with digits on a textured background.
// When the environment names a photo (VISTREL_BENCH_PHOTO=path), that photo instead,
// resized to `size` (kept as read when it has that size already); a photo that cannot be
// read ends the program with status 2.
cv::Mat board_photo(const cv::Size& size);

// The rendered photo alone, whatever the environment names.
cv::Mat rendered_board_photo(const cv::Size& size);

// The grey image the detector is given for that photo (OpenCV's RGB weights, as the pipeline
// takes them).
cv::Mat board_grey(const cv::Size& size);

// `count` segments spread over a 640 x 480 frame, some crossing its centre; each moved by
// `offset` (the same segments, centred on a larger image by ((W - 640) / 2, (H - 480) / 2)).
std::vector<cv::Vec4f> random_segments(int count, const cv::Point2f& offset = cv::Point2f());

}  // namespace bench
