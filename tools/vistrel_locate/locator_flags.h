#pragma once

#include <vistrel/locator_options.h>
#include <CLI/CLI.hpp>

namespace vistrel_locate {

// The command-line tools' locator settings. They differ from the library's defaults (which
// are the locator of Transformation(model_dir)) where rendered hold-out scenes measured
// better; the README gives the figures. Each is one constant, to be measured again when the
// networks change.
constexpr LocatorOptions::Validation kDefaultValidation = LocatorOptions::Validation::fields;
constexpr int kDefaultMaxSide = 1920;
constexpr bool kDefaultRefineCorners = true;

// LocatorOptions with the tools' defaults.
LocatorOptions default_tool_options();

// Adds --validate image|fields, --max-side N and --refine on|off to `app`, parsed into
// `options` (which should hold the defaults to show).
void add_locator_flags(CLI::App& app, LocatorOptions& options);

}  // namespace vistrel_locate
