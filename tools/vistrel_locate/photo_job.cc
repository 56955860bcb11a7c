#include "photo_job.h"

#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include <vistrel/board_cutout.h>

#include "error_message.h"
#include "json_output.h"
#include "output_files.h"
#include "photo_reader.h"

namespace vistrel_locate {

PhotoOutcome failed_photo(const std::string& file, const std::string& message) {
  return PhotoOutcome{error_json(file, message), true, message};
}

std::optional<PhotoOutcome> refuse_photo(const PhotoEntry& entry, const PhotoSettings& settings) {
  if (!entry.error.empty()) return failed_photo(entry.file, entry.error);
  if (settings.output_dir) {
    // The writing itself refuses again what a concurrent run puts there meanwhile.
    const std::string obstacle =
        output_obstacle(OutputFiles(*settings.output_dir, output_stem(entry.file)), settings.force);
    if (!obstacle.empty()) return failed_photo(entry.file, obstacle);
  }
  return std::nullopt;
}

PhotoOutcome process_photo(const PhotoEntry& entry, const PhotoSettings& settings,
                           Transformation& locator, DebugPictures* debug) {
  auto failure = [&entry](const std::string& message) { return failed_photo(entry.file, message); };
  // Checked before any work so that a refused photo costs nothing.
  if (std::optional<PhotoOutcome> refused = refuse_photo(entry, settings)) return *refused;

  std::optional<OutputFiles> outputs;
  if (settings.output_dir) outputs.emplace(*settings.output_dir, output_stem(entry.file));

  PhotoOutcome outcome;
  Transformation::StructOutput result;
  std::vector<cv::Point2f> corners;  // BL, TL, TR, BR before truncation
  bool located = false;
  bool accepted = false;
  std::optional<OutlineVerdict> verdict;  // when the locator gave an outline
  cv::Mat photo;
  cv::Mat board;
  try {
    photo = read_photo(entry.path.empty() ? entry.file : entry.path, settings.max_pixels);
    double seconds = 0.0;
    if (photo.cols >= kMinPhotoSide && photo.rows >= kMinPhotoSide) {
      const auto start = std::chrono::steady_clock::now();
      // With debug pictures the same call runs with its stages watched.
      Transformation::Location location =
          debug != nullptr ? debug->locate(locator, photo) : locator.locate(photo);
      result = std::move(location.result);
      corners = std::move(location.corners);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      located = true;
    }
    std::optional<double> confidence;
    cv::Size board_size;
    if (result.found) {
      verdict = judge_outline(photo, corners, settings.min_confidence);
      confidence = verdict->confidence;
      accepted = verdict->accepted;
      if (accepted) {
        board_size = vistrel::board_cutout_size(corners, photo.size());
        if (outputs) board = vistrel::cut_out_board(photo, corners);
      }
    }
    outcome.object = result_json(entry.file, accepted ? result : Transformation::StructOutput{},
                                 photo.size(), seconds);
    add_verdict_json(outcome.object, confidence, board_size,
                     result.found && !accepted ? &result.contour : nullptr);
  } catch (const std::exception& e) {
    outcome = failure(exception_message(e));
  }
  const bool processed = !outcome.failed;
  // The pictures only explain the result: when they cannot be drawn or written, the result
  // still stands, and the photo fails with the reason.
  if (debug != nullptr && located && processed) {
    try {
      debug->write(output_stem(entry.file), photo, verdict ? &*verdict : nullptr);
    } catch (const std::exception& e) {
      outcome.failed = true;
      outcome.problem = "debug pictures: " + exception_message(e);
    }
  }

  if (outputs) {
    try {
      write_outputs(*outputs, outcome.object, processed && accepted ? &result : nullptr,
                    settings.force, &board);
    } catch (const std::exception& e) {
      outcome = failure(exception_message(e));
    }
  }
  return outcome;
}

}  // namespace vistrel_locate
