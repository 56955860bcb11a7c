#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Inputs of the benchmarks, generated with fixed seeds so that every run measures the same
// work.
namespace bench {

// A rendered photo (8-bit BGR) of a keystoned board with digits on a textured background.
// When the environment names a photo (VISTREL_BENCH_PHOTO=path), that photo instead,
// resized to `size`; a photo that cannot be read ends the program with status 2.
cv::Mat board_photo(const cv::Size& size);

// The grey image the detector is given for that photo (OpenCV's RGB weights, as the pipeline
// takes them).
cv::Mat board_grey(const cv::Size& size);

// `count` segments spread over a 640 x 480 frame, some crossing its centre.
std::vector<cv::Vec4f> random_segments(int count);

}  // namespace bench
