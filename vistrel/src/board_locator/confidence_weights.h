#pragma once

// The weights of vistrel::outline_confidence, fitted on rendered photos with and without a
// board (training/fit_confidence.py --write rewrites the values below; rerun it, and then
// training/calibrate_confidence.py --write, after the networks or the locator change).

namespace vistrel {

// A side's score is its support less these weights times the share of the line past its
// corners that runs on the side's own edge (the same sign at the same offset), and the share
// that runs on other edges.
constexpr double kSameEdgeOvershootWeight = 1.7500;
constexpr double kOtherEdgeOvershootWeight = 0.5000;

// The confidence is 1 / (1 + exp(-z)), z = bias + the weights times the mean side score, the
// sides' alignment and their sign agreement (each side counted by its support).
constexpr double kConfidenceBias = -13.7970;
constexpr double kConfidenceSideScore = 14.7488;
constexpr double kConfidenceAlignment = 3.8842;
constexpr double kConfidenceSignAgreement = -0.2819;

}  // namespace vistrel
