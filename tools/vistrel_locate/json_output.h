#pragma once

#include <optional>
#include <string>
#include <vector>

#include <vistrel/transformation.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace vistrel_locate {

// {"file", "found", "contour", "matrix", "width", "height", "seconds"} for one located photo.
// `photo_size` is the size of the photo as read (after EXIF orientation); contour and matrix
// are empty lists when no board was found.
nlohmann::ordered_json result_json(const std::string& file,
                                   const Transformation::StructOutput& result,
                                   const cv::Size& photo_size, double seconds);

// Adds the verdict on a located outline to a result_json object: "confidence" (rounded to
// 4 decimals; null when there was no outline), "board_size" ([width, height] of the board
// picture; [] when no board is reported) and, for an outline rejected as too weak,
// "candidate": {"contour", "confidence"}.
void add_verdict_json(nlohmann::ordered_json& object, std::optional<double> confidence,
                      const cv::Size& board_size, const std::vector<cv::Point>* rejected_contour);

// {"file", "error"} for a photo that could not be processed.
nlohmann::ordered_json error_json(const std::string& file, const std::string& message);

// One line of JSON without a newline. Bytes of a file name that are not UTF-8 are replaced
// rather than making the output invalid.
std::string to_json_line(const nlohmann::ordered_json& object);

// Indented form for the per-photo .json file, newline-terminated.
std::string to_json_document(const nlohmann::ordered_json& object);

}  // namespace vistrel_locate
