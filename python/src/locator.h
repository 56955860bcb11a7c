#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <vistrel/locator_options.h>
#include <vistrel/transformation.h>
#include <opencv2/core.hpp>

namespace vistrel_python {

// A board locator as Python sees it: one loaded set of networks, shared by copies, and a
// lock that lets one call at a time use them (the detector serves one call at a time, and
// Python threads may share an object freely). Nothing here needs the GIL: callers release
// it around every call that may take long.
class Locator {
 public:
  // Loads the networks from `model_dir` for a locator with `options`; throws
  // std::runtime_error("Error loading model: ...") with LibTorch's backtrace removed, or
  // with the library's reason for options it refuses.
  Locator(const std::string& model_dir, const LocatorOptions& options);

  const std::string& model_dir() const { return model_dir_; }

  // Transformation::locate on an 8-bit BGR photo (the result and its float corners),
  // waiting for the networks when another call (on this object or a copy) has them. Photos
  // with a side under 16 px give found == false without a call, as vistrel-locate does.
  // Errors of the library come back as std::runtime_error with the message vistrel-locate
  // prints.
  Transformation::Location locate(const cv::Mat& photo);

  // Outlines whose confidence is below this are reported as not found (vistrel-locate's
  // --min-confidence); 0 keeps the library's own verdict.
  double min_confidence = 0.0;

  // Runs `work` with the networks to itself (for the tool's per-photo job).
  template <typename Work>
  auto with_networks(Work&& work) {
    std::lock_guard<std::mutex> lock(*busy_);
    return work(*transformation_);
  }

 private:
  std::string model_dir_;
  std::shared_ptr<Transformation> transformation_;
  std::shared_ptr<std::mutex> busy_;
};

}  // namespace vistrel_python
