#pragma once

#include <string>
#include <vector>

#include <vistrel/transformation.h>
#include <nlohmann/json.hpp>

namespace vistrel_locate {

// The files `--output-dir` writes for one photo.
struct OutputFiles {
  std::string unwarped;  // <stem>.unwarped.png: the rectified photo
  std::string contour;   // <stem>.contour.jpg: the photo with the outline
  std::string json;      // <stem>.json: the photo's JSON object
  std::string board;     // <stem>.board.png: the board alone, upright, at its true proportions

  OutputFiles(const std::string& directory, const std::string& stem);
  std::vector<std::string> all() const { return {unwarped, contour, json, board}; }
};

// The stem a photo's output files are named after: its file name without the extension.
std::string output_stem(const std::string& photo_path);

// Path of the first of `files` that already exists, or "" when none does.
std::string first_existing(const OutputFiles& files);

// Writes the object and, when a board was found, both pictures (and the board's own picture
// when `board` is given and not empty). Without a board there are no pictures: stale ones of
// an earlier run are removed so the folder never mixes two runs.
// All or nothing: each file is staged beside its final name and renamed into place once all
// are complete, so a failure leaves none of this photo's files (and replaces, never follows,
// a link at a final name). Throws std::runtime_error naming the file that could not be
// written.
void write_outputs(const OutputFiles& files, const nlohmann::ordered_json& object,
                   const Transformation::StructOutput* result, const cv::Mat* board = nullptr);

}  // namespace vistrel_locate
