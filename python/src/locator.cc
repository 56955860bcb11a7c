/*
 * Translates a std::exception thrown while loading or locating into a std::runtime_error with the
 * tool's wording, and sends each search through with_networks, so that copies of a locator take
 * turns.
 */
#include "locator.h"

#include <exception>
#include <stdexcept>

#include "error_message.h"
#include "photo_job.h"

namespace vistrel_python {

Locator::Locator(const std::string& model_dir, const LocatorOptions& options)
    : model_dir_(model_dir), busy_(std::make_shared<std::mutex>()) {
  try {
    transformation_ = std::make_shared<Transformation>(model_dir, options);
  } catch (const std::exception& e) {
    throw std::runtime_error(vistrel_locate::user_message(e.what()));
  }
}

Transformation::Location Locator::locate(const cv::Mat& photo) {
  if (photo.cols < vistrel_locate::kMinPhotoSide || photo.rows < vistrel_locate::kMinPhotoSide) {
    return {};
  }
  try {
    // A throw unwinds with_networks first, so the lock is free before the handler below runs.
    return with_networks([&photo](Transformation& t) { return t.locate(photo); });
  } catch (const std::exception& e) {
    throw std::runtime_error(vistrel_locate::user_message(e.what()));
  }
}

}  // namespace vistrel_python
