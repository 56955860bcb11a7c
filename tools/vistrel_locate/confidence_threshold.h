#pragma once

namespace vistrel_locate {

// The default --min-confidence: outlines whose confidence (vistrel::outline_confidence) is
// below it are reported as not found. Chosen by training/calibrate_confidence.py on rendered
// photos with and without a board; rerun it after the networks or the locator change.
constexpr double kDefaultMinConfidence = 0.2495;

}  // namespace vistrel_locate
