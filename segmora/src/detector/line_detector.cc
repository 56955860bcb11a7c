#include "segmora/line_detector.h"

#include <stdexcept>
#include <string>

#include "detector/line_detector_impl.h"

namespace {

torch::jit::Module load_module(const std::string& path) {
  return torch::jit::load(path, torch::Device(torch::kCPU));
}

}  // namespace

LineDetector::LineDetector(const Config& config, const std::string& model_dir) {
  // The record is held by a unique_ptr from the start, so a failed load releases it and
  // whatever modules were already loaded before the exception leaves the constructor.
  auto record = std::make_unique<LineDetectorImpl>();
  record->config = config;
  try {
    record->backbone = load_module(model_dir + "/backbone.pt");
    record->df_head = load_module(model_dir + "/df_head.pt");
    record->angle_head = load_module(model_dir + "/angle_head.pt");
    record->backbone.eval();
    record->df_head.eval();
    record->angle_head.eval();
  } catch (const c10::Error& e) {
    throw std::runtime_error(std::string("Error loading model: ") + e.what());
  }
  impl = std::move(record);
}

LineDetector::~LineDetector() = default;

std::vector<cv::Vec4f> LineDetector::detect(const cv::Mat& image) { return impl->detect(image); }
