#pragma once

#include <opencv2/core.hpp>

// Angle constants of the board locator. Geometry angles are degrees in single precision;
// conversions from radians divide by kPi in double.

namespace vistrel {

constexpr double kPi = 3.141592653589793;

// A piece of the x axis: the segment that the candidate search measures line angles
// against.
inline const cv::Vec4f kXAxisReference(0.0f, 0.0f, 1000.0f, 0.0f);

}  // namespace vistrel
