#pragma once

#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "vistrel/export.h"
#include "vistrel/locator_options.h"

class LineDetector;
namespace vistrel {
struct BoardLocationStages;
}

// Board locator: finds a rectangular display board in a photograph and rectifies it.
//
// Construct one object from a model directory holding "backbone.pt", "df_head.pt" and
// "angle_head.pt", then call get_transformation_from_photo once per photo. Coordinates are
// pixels, x right and y down, pixel centres at integer coordinates. Copies share one line
// detector (the last copy destroyed releases it); calls on objects that share a detector
// must not overlap. Independent objects may run on different threads.
class VISTREL_EXPORT Transformation {
 public:
  // Result of one photo. When `found` is false every other field is empty.
  struct StructOutput {
    // 3x3 CV_64F perspective matrix mapping the board corners onto the corners of their
    // axis-aligned bounding box.
    cv::Mat transformation_matrix;
    // Board outline, closed: BL, TL, TR, BR, BL; float corners truncated toward zero.
    std::vector<cv::Point> contour;
    // The photo warped with transformation_matrix; same size and type as the photo. Empty
    // from a locator whose LocatorOptions::result_images is false.
    cv::Mat unwarped_image;
    // A copy of the photo with the outline drawn in green. Empty from a locator whose
    // LocatorOptions::result_images is false.
    cv::Mat contour_image;
    // True when a four-line board candidate was found (plausible or not).
    bool found = false;
  };

  // Result of locate: the record get_transformation_from_photo returns, and the board's
  // corners before they are truncated into the outline.
  struct Location {
    StructOutput result;
    // BL, TL, TR, BR in pixels of the photo (pixel centres at integer coordinates, y down);
    // empty when result.found is false.
    std::vector<cv::Point2f> corners;
    // The size the photo was searched at: the photo's own, or smaller with max_side.
    cv::Size working_size;
    // Sides (left, top, right, bottom) that corner refinement moved; all false without it.
    std::array<bool, 4> refined_sides{};
  };

  // A candidate's segments and its row of scores (column 0: running number).
  using ScoredCandidate = std::tuple<std::vector<cv::Vec4f>, std::vector<float>>;

  // Loads the detector's networks from model_dir (used unchanged; "/backbone.pt" etc. are
  // appended). Throws std::runtime_error("Error loading model: ...") when a file is missing
  // or unreadable. Builds a LineDetector, so the first one of the process may lower
  // LibTorch's default thread count to the process's CPUs (see LineDetector).
  explicit Transformation(const std::string& model_dir);
  // As above, with the detector settings, working resolution, corner refinement and result
  // images of `options` (LocatorOptions() gives the locator above). Throws
  // std::invalid_argument for a max_side that is negative or between 1 and
  // LocatorOptions::kMinMaxSide - 1, and for a max_working_pixels that is negative or
  // between 1 and LocatorOptions::kMinWorkingPixels - 1.
  Transformation(const std::string& model_dir, const LocatorOptions& options);
  // Shares the other's detector (no reload) and copies its weights.
  Transformation(const Transformation& other);
  // Shares the other's detector by the same rule as the copy constructor.
  Transformation& operator=(const Transformation& other);
  ~Transformation();

  // Locates the board in an 8-bit, 3-channel BGR photo (never modified). A photo without
  // a board gives found == false. Exceptions of OpenCV and of the detector pass unchanged
  // (for example "Error detecting lines: ...").
  // Throws std::runtime_error("Error: photo too large for the available memory: ...") first,
  // before any work, when the call's working memory (about 80 bytes per pixel) exceeds the
  // memory the system has available.
  StructOutput get_transformation_from_photo(const cv::Mat& photo);
  // The same search, also returning the float corners. get_transformation_from_photo(photo)
  // equals locate(photo).result. Throws as get_transformation_from_photo.
  Location locate(const cv::Mat& photo);
  // The settings this locator was built with.
  const LocatorOptions& options() const { return locator_options; }

 private:
  friend struct TransformationTestPeer;
  // The library's own pipeline stages, which call the operations below.
  friend struct vistrel::BoardLocationStages;

  // Pipeline.
  std::vector<cv::Vec4f> create_detector_lines(cv::Mat& image);

  // Line geometry (degrees, single precision).
  float length(const cv::Vec4f& line) const;
  float angle_between(const cv::Vec4f& a, const cv::Vec4f& b) const;
  float angle_between_2(const cv::Vec4f& a, const cv::Vec4f& b) const;

  // Perspective rectification.
  std::pair<std::vector<cv::Point2f>, std::vector<cv::Point2f>> create_src_and_dst(
      const std::vector<cv::Point2f>& corners) const;
  cv::Mat unwarp(cv::Mat& image, const std::vector<cv::Point2f>& src,
                 const std::vector<cv::Point2f>& dst) const;
  cv::Mat unwarp_and_crop(cv::Mat& image, std::vector<cv::Point2f>& corners) const;
  std::pair<std::vector<cv::Point2f>, cv::Mat> unwarp_points(
      const std::vector<cv::Point2f>& points, const std::vector<cv::Point2f>& src,
      const std::vector<cv::Point2f>& dst) const;
  std::vector<cv::Point2f> scale_contour(const std::vector<cv::Point2f>& contour,
                                         double factor) const;

  // Image enhancement.
  cv::Mat increase_contrast(const cv::Mat& image, float alpha, float beta) const;

  // Candidate preparation.
  std::vector<cv::Vec4f> filter_lines_by_rectangle(const std::vector<cv::Vec4f>& lines,
                                                   const cv::Size& size) const;
  std::vector<cv::Vec4f> check_lines_empty_and_orientation(const std::vector<cv::Vec4f>& lines,
                                                           const std::string& orientation) const;
  std::tuple<std::vector<cv::Vec4f>, std::vector<cv::Vec4f>, std::vector<cv::Vec4f>,
             std::vector<cv::Vec4f>>
  sort_lines_into_quarts(const std::vector<cv::Vec4f>& horizontal,
                         const std::vector<cv::Vec4f>& vertical, const cv::Point2f& centre) const;
  std::vector<cv::Vec4f> rank_lines_by_length(const std::vector<cv::Vec4f>& lines) const;

  // Pair scoring and selection.
  std::tuple<float, float, float, float> line_pair_scoring_function(
      const cv::Vec4f& first, const cv::Vec4f& second, const std::string& orientation,
      const cv::Point2f& centre) const;
  std::vector<std::vector<cv::Vec4f>> choose_best_pair(
      const std::vector<ScoredCandidate>& candidates, int count,
      const std::vector<float>& weights) const;
  std::vector<std::vector<int>> rank_columns(const std::vector<std::vector<float>>& table) const;

  // Quadrilateral scoring and selection.
  std::tuple<float, float, float, float, float, float, float> quad_line_scoring_function(
      const std::vector<cv::Vec4f>& quad, const cv::Point2f& centre) const;
  std::vector<int> choose_best_quad(const std::vector<ScoredCandidate>& candidates, int count,
                                    const std::vector<float>& weights) const;

  // Quadrilateral validation.
  bool is_valid_quadrilateral(const std::vector<cv::Vec4f>& quad) const;
  bool is_trapezius(const std::vector<float>& angles, const std::vector<float>& lengths) const;
  bool valid_trapezius_angles(const std::vector<float>& angles) const;
  bool is_opposite_angles_consistent(const std::vector<float>& angles) const;
  bool is_opposite_lengths_consistent(const std::vector<float>& lengths) const;
  bool aspect_ratio(const std::vector<float>& lengths) const;

  // Corner construction.
  std::vector<cv::Vec4f> found_lines_to_extended_quad(const std::vector<cv::Vec4f>& lines) const;

  std::shared_ptr<LineDetector> line_detector;
  std::vector<float> pair_weights;
  std::vector<float> quad_weights;
  LocatorOptions locator_options;

  static const float PAIRS_ORIENT_DIFF;
  static const float PAIRS_LENGTH_DIFF;
  static const float PAIRS_MEAN_LENGTH;
  static const float PAIRS_DISTANCE_DIFF;
  static const float QUADS_ORIENT_DIFF;
  static const float QUADS_LENGTH_DIFF;
  static const float QUADS_HEIGHT_SCORE;
  static const float QUADS_WIDTH_SCORE;
  static const float QUADS_AREA_SCORE;
  static const float QUADS_DISTANCE_TO_CENTER;
  static const float QUADS_AREA;
  static const float QUADS_PAIR_RANKING;
};
