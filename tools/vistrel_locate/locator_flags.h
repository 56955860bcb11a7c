#pragma once

#include <cstdint>

#include <vistrel/locator_options.h>
#include <CLI/CLI.hpp>

namespace vistrel_locate {

// The command-line tools' locator settings. They differ from the library's defaults (which
// are the locator of Transformation(model_dir)) where rendered hold-out scenes measured
// better; the README gives the figures. Each is one constant, to be measured again when the
// networks change.
//
// Validation against the fields keeps the faint sides the networks see: at the calibrated
// confidence threshold it delivered 1380 against 1356 of the boards in 1780 rendered
// hold-out scenes, with 26 against 26 of 1200 photos without a board reported found.
constexpr LocatorOptions::Validation kDefaultValidation = LocatorOptions::Validation::fields;
// Phone-size scenes searched at 1920 px were located as often as at 1600 px and more often
// than at 1280 px or at full size, with the best mean IoU, in a fraction of the full-size time.
constexpr int kDefaultMaxSide = 1920;
// A 4 : 3 photo shrunk for its long side is searched at no more pixels than 1920 x 1080
// (about 1662 x 1247 for 4032 x 3024), so that it costs about what a 1920 x 1080 photo does;
// it located the phone-size test scenes as often, with the same mean IoU.
constexpr std::int64_t kDefaultMaxWorkingPixels = std::int64_t{1920} * 1080;
// Refinement brings the corners of a shrunk search back to the photo's precision, and lowers
// the median corner error at the photo's own size too.
constexpr bool kDefaultRefineCorners = true;

// LocatorOptions with the tools' defaults.
LocatorOptions default_tool_options();

// Adds --validate image|fields, --max-side N, --max-working-pixels N and --refine on|off to `app`,
// parsed into `options` (which should hold the defaults to show).
void add_locator_flags(CLI::App& app, LocatorOptions& options);

}  // namespace vistrel_locate
