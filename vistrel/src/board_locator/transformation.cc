/*
 * Holds the score weights and builds the objects that locate a board. Both constructors load the
 * weights into pair_weights and quad_weights, then create a LineDetector from model_dir: one with
 * fixed settings, the other with settings taken from LocatorOptions, which it checks first. Copies
 * share the detector through its shared_ptr.
 */
#include "vistrel/transformation.h"

#include <stdexcept>

#include "segmora/line_detector.h"

// Constant initialisers put these values in place before any dynamic initialisation, so a
// Transformation built as a global in another source file already reads the right weights.
const float Transformation::PAIRS_ORIENT_DIFF = 1.1190821f;
const float Transformation::PAIRS_LENGTH_DIFF = 0.14527355f;
const float Transformation::PAIRS_MEAN_LENGTH = 9.899723f;
const float Transformation::PAIRS_DISTANCE_DIFF = 2.4253123f;
const float Transformation::QUADS_ORIENT_DIFF = 8.64176f;
const float Transformation::QUADS_LENGTH_DIFF = 1.2651937f;
const float Transformation::QUADS_HEIGHT_SCORE = 0.060528595f;
const float Transformation::QUADS_WIDTH_SCORE = 1.627265f;
const float Transformation::QUADS_AREA_SCORE = 4.3868895f;
const float Transformation::QUADS_DISTANCE_TO_CENTER = 5.4610457f;
const float Transformation::QUADS_AREA = 2.7832487f;
const float Transformation::QUADS_PAIR_RANKING = 7.730719f;

// locator_options is absent from the initialiser list, so it keeps its default state here. The
// weight lists are positional and repeated in the other constructor; a change of order has to be
// made in both.
Transformation::Transformation(const std::string& model_dir)
    : pair_weights{PAIRS_ORIENT_DIFF, PAIRS_LENGTH_DIFF, PAIRS_MEAN_LENGTH, PAIRS_DISTANCE_DIFF},
      quad_weights{QUADS_ORIENT_DIFF, QUADS_LENGTH_DIFF, QUADS_HEIGHT_SCORE,
                   QUADS_WIDTH_SCORE, QUADS_AREA_SCORE,  QUADS_DISTANCE_TO_CENTER,
                   QUADS_AREA,        QUADS_PAIR_RANKING} {
  LineDetector::Config config;
  config.reserved = true;
  config.filter_outliers = true;
  config.gradnorm_threshold = 3.0f;
  config.nfa_on_image_gradient = true;
  // A throwing LineDetector constructor leaves no object; the weight vectors built so far
  // are released by the member destructors.
  line_detector = std::make_shared<LineDetector>(config, model_dir);
}

Transformation::Transformation(const std::string& model_dir, const LocatorOptions& options)
    : pair_weights{PAIRS_ORIENT_DIFF, PAIRS_LENGTH_DIFF, PAIRS_MEAN_LENGTH, PAIRS_DISTANCE_DIFF},
      quad_weights{QUADS_ORIENT_DIFF, QUADS_LENGTH_DIFF, QUADS_HEIGHT_SCORE,
                   QUADS_WIDTH_SCORE, QUADS_AREA_SCORE,  QUADS_DISTANCE_TO_CENTER,
                   QUADS_AREA,        QUADS_PAIR_RANKING},
      locator_options(options) {
  // Zero passes both checks, and working_size treats it as no bound; negative values and positive
  // ones below the minimum throw. Checking before the detector is made means bad options fail
  // without model_dir being used.
  if (options.max_side < 0 ||
      (options.max_side > 0 && options.max_side < LocatorOptions::kMinMaxSide)) {
    throw std::invalid_argument("max_side must be 0 or at least " +
                                std::to_string(LocatorOptions::kMinMaxSide) + " pixels, not " +
                                std::to_string(options.max_side));
  }
  if (options.max_working_pixels < 0 ||
      (options.max_working_pixels > 0 &&
       options.max_working_pixels < LocatorOptions::kMinWorkingPixels)) {
    throw std::invalid_argument("max_working_pixels must be 0 or at least " +
                                std::to_string(LocatorOptions::kMinWorkingPixels) + ", not " +
                                std::to_string(options.max_working_pixels));
  }
  LineDetector::Config config;
  config.filter_outliers = options.filter_outliers;
  config.gradnorm_threshold = options.gradnorm_threshold;
  // Any validation other than image turns this flag off.
  config.nfa_on_image_gradient = options.validation == LocatorOptions::Validation::image;
  line_detector = std::make_shared<LineDetector>(config, model_dir);
}

// Memberwise copying duplicates the weights and options but only adds an owner to the detector,
// which lives until its last owner is gone.
Transformation::Transformation(const Transformation& other) = default;
Transformation& Transformation::operator=(const Transformation& other) = default;
Transformation::~Transformation() = default;
