#pragma once

// Fixed caps and constants of the board search.

// A detected segment takes part only when its length is strictly greater (pixels).
constexpr float MIN_LINE_LENGTH = 50.0f;
// Only the first lines of each length-ranked group take part in pair forming.
constexpr int PAIR_SCAN_LIMIT = 50;
// Pairs kept per axis.
constexpr int BEST_PAIR_COUNT = 8;
// Quadrilaterals tried against the plausibility test, best first.
constexpr int BEST_QUAD_COUNT = 10;
// Pixels added at both ends of a side before it is intersected with its neighbours.
constexpr float EXTENSION_LENGTH = 10000.0f;
