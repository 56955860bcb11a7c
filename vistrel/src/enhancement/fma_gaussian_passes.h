#pragma once

#include <opencv2/core.hpp>

// The two passes of a symmetric separable float filter, computed as OpenCV's AVX2 kernels
// compute them, but with many more independent sums in flight.
//
// With AVX2 and FMA, cv::sepFilter2D on a float plane takes every output of both passes as
// one chain of fused multiply-adds over the taps in order: the row pass starts from 0 and
// adds kernel[k] * row[x + k] for k = 0 ... n - 1; the column pass starts from 0 + the centre
// tap times the centre row and adds kernel[k] * (row[y + k] + row[y - k]) for k = 1 ... n / 2.
// Its vector loops and its scalar tails (compiled with contraction) give the same chains, so
// every output has the same bits whatever its position in the row. OpenCV runs each chain to
// its end before it starts the next few, so the pass waits on the latency of the multiply-add;
// here 64 chains run side by side, and the column pass walks narrow column blocks so the rows
// it reads stay in the core's cache.

namespace vistrel {

// Whether this machine has AVX2 and FMA and the OpenCV it runs with gives exactly these
// chains: checked once, against cv::sepFilter2D on small planes that reach every loop of its
// kernels (vector bodies, short vectors, scalar tails, many-fold reflected borders). False
// while OpenCV's optimised code is switched off (cv::useOptimized()), whose plain loops
// these chains do not reproduce.
bool fma_gaussian_passes_available();

// Filters a continuous single-channel float `image` with the odd, symmetric, at least 7-tap
// CV_64F `kernel` along both axes, reflecting the borders as BORDER_REFLECT_101 does. `work`
// receives the row pass and `blurred` the result, which is cv::sepFilter2D's bit for bit
// when fma_gaussian_passes_available(). Row strips of each pass run in parallel.
void fma_gaussian_passes(const cv::Mat& image, const cv::Mat& kernel, cv::Mat& work,
                         cv::Mat& blurred);

}  // namespace vistrel
