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

// Why the photo's files cannot be written, checked before any work; "" when nothing is in
// the way. A taken name is "output file exists (use --force to overwrite): <path>" unless
// `force`; a name that cannot be looked up gives its true reason ("cannot write <path>:
// Permission denied", "... File name too long"); an input photo's name is refused always.
std::string output_obstacle(const OutputFiles& files, bool force);

// Writes the object and, when a board was found, both pictures (and the board's own picture
// when `board` is given and not empty). All or nothing: each file is written under a
// temporary name beside its final one and moved into place once all are complete, so a
// failure leaves none of this photo's files, and a link at a final name is replaced, never
// followed. Without `force` no file is replaced: a name taken meanwhile (by a concurrent run)
// fails the photo with "output file exists ..." and this call's files go again. With
// `force`, a photo without a board (or without a board picture) also removes the stale
// pictures of an earlier run, so the folder never mixes two runs. Throws std::runtime_error
// naming the file that could not be written.
void write_outputs(const OutputFiles& files, const nlohmann::ordered_json& object,
                   const Transformation::StructOutput* result, bool force,
                   const cv::Mat* board = nullptr);

}  // namespace vistrel_locate
