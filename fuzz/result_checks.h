#pragma once

#include <opencv2/core.hpp>

#include "vistrel/transformation.h"

// The invariants of every result of the board locator; a broken one is a finding.
void check_result(const Transformation::StructOutput& result, const cv::Mat& photo);
