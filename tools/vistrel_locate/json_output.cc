/*
 * Builds the JSON for one photo and turns it into text. A photo's object starts in result_json,
 * and add_verdict_json appends to it in place; error_json makes a separate, smaller object for a
 * failure. Either kind is then serialised by to_json_line or to_json_document. ordered_json prints
 * keys in the order they were first assigned, so reordering the assignments changes the output.
 */
#include "json_output.h"

namespace vistrel_locate {

namespace {

nlohmann::ordered_json contour_json(const std::vector<cv::Point>& points) {
  nlohmann::ordered_json contour = nlohmann::ordered_json::array();
  for (const cv::Point& point : points) contour.push_back({point.x, point.y});
  return contour;
}

}  // namespace

nlohmann::ordered_json result_json(const std::string& file,
                                   const Transformation::StructOutput& result,
                                   const cv::Size& photo_size, double seconds) {
  const nlohmann::ordered_json contour = contour_json(result.contour);

  // Starts as an array rather than the default null, so an empty matrix prints as [] and a 3 x 3
  // one as three rows of three numbers.
  nlohmann::ordered_json matrix = nlohmann::ordered_json::array();
  if (!result.transformation_matrix.empty()) {
    cv::Mat m;
    // at<double> reinterprets the stored bytes, so elements of another depth must be converted
    // before the loop reads them.
    result.transformation_matrix.convertTo(m, CV_64F);
    for (int r = 0; r < m.rows; ++r) {
      nlohmann::ordered_json row = nlohmann::ordered_json::array();
      for (int c = 0; c < m.cols; ++c) row.push_back(m.at<double>(r, c));
      matrix.push_back(row);
    }
  }

  nlohmann::ordered_json object;
  object["file"] = file;
  object["found"] = result.found;
  object["contour"] = contour;
  object["matrix"] = matrix;
  object["width"] = photo_size.width;
  object["height"] = photo_size.height;
  object["seconds"] = seconds;
  return object;
}

void add_verdict_json(nlohmann::ordered_json& object, std::optional<double> confidence,
                      const cv::Size& board_size, const std::vector<cv::Point>* rejected_contour) {
  // No rounding happens here; judge_outline does that.
  object["confidence"] = confidence ? nlohmann::ordered_json(*confidence) : nullptr;
  // cv::Size is empty when either side is zero or less, so 0 x 500 also gives [].
  object["board_size"] = board_size.empty()
                             ? nlohmann::ordered_json::array()
                             : nlohmann::ordered_json({board_size.width, board_size.height});
  // With a null pointer the "candidate" key is absent, not null.
  if (rejected_contour != nullptr) {
    nlohmann::ordered_json candidate;
    candidate["contour"] = contour_json(*rejected_contour);
    candidate["confidence"] = confidence ? nlohmann::ordered_json(*confidence) : nullptr;
    object["candidate"] = candidate;
  }
}

nlohmann::ordered_json error_json(const std::string& file, const std::string& message) {
  nlohmann::ordered_json object;
  object["file"] = file;
  object["error"] = message;
  return object;
}

std::string to_json_line(const nlohmann::ordered_json& object) {
  // Indent -1 selects the compact form, and newlines inside strings are escaped, so the result
  // stays on one line. The default strict handler would throw on invalid UTF-8.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json_document(const nlohmann::ordered_json& object) {
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace vistrel_locate
