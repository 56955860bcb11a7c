#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vistrel/transformation.h>
#include <nlohmann/json.hpp>

#include "debug_pictures.h"
#include "outline_verdict.h"
#include "photo_list.h"
#include "photo_reader.h"

namespace vistrel_locate {

// Photos with a side under this many pixels cannot hold a board; the locator is not called.
constexpr int kMinPhotoSide = 16;

// What to do with each photo besides printing its JSON.
struct PhotoSettings {
  std::optional<std::string> output_dir;         // --output-dir, already created
  bool force = false;                            // --force
  std::uint64_t max_pixels = kDefaultMaxPixels;  // --max-pixels
  double min_confidence = 0.0;                   // --min-confidence: weaker outlines are not found
};

// The JSON object of one photo and whether it counts as a failure.
struct PhotoOutcome {
  nlohmann::ordered_json object;
  bool failed = false;
  std::string problem;  // what failed, for stderr; empty when nothing did
};

// The outcome of a photo that failed with `message`: its {"file", "error"} object.
PhotoOutcome failed_photo(const std::string& file, const std::string& message);

// The outcome of a photo refused before any work: an argument that could not be expanded,
// or output files that exist already (without --force). Nothing when the photo may go on.
std::optional<PhotoOutcome> refuse_photo(const PhotoEntry& entry, const PhotoSettings& settings);

// Reads, locates and writes one photo; an outline whose confidence is below
// settings.min_confidence is reported as a "candidate" with "found": false and gets no
// pictures; every failure becomes an {"file", "error"} object,
// except debug pictures that cannot be written: the photo keeps its result (and its output
// files) and fails with the problem on stderr. `debug` may be null.
PhotoOutcome process_photo(const PhotoEntry& entry, const PhotoSettings& settings,
                           Transformation& locator, DebugPictures* debug);

}  // namespace vistrel_locate
