#include "segmora/line_detector.h"

#include <sched.h>

#include <stdexcept>
#include <string>

#include <ATen/Parallel.h>
#include <torch/csrc/jit/frontend/error_report.h>

#include "detector/line_detector_impl.h"

namespace {

// LibTorch sizes its intra-op thread pool by the machine's cores, not by the CPUs this
// process may run on (taskset, cgroups); threads beyond those only take turns on them and
// slow every network down. The count is only ever lowered, never raised.
void fit_torch_threads_to_affinity() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
  const int count = CPU_COUNT(&allowed);
  if (count > 0 && at::get_num_threads() > count) at::set_num_threads(count);
}

torch::jit::Module load_module(const std::string& path) {
  return torch::jit::load(path, torch::Device(torch::kCPU));
}

}  // namespace

LineDetector::LineDetector(const Config& config, const std::string& model_dir) {
  // The record is held by a unique_ptr from the start, so a failed load releases it and
  // whatever modules were already loaded before the exception leaves the constructor.
  fit_torch_threads_to_affinity();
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
  } catch (const torch::jit::ErrorReport& e) {
    // An archive whose code names an operator this LibTorch lacks (a network saved by a newer
    // PyTorch, say) is reported by the TorchScript compiler in a type of its own.
    throw std::runtime_error(std::string("Error loading model: ") + e.what());
  } catch (const std::runtime_error& e) {
    // So is code the compiler cannot parse; it is a LibTorch error all the same.
    throw std::runtime_error(std::string("Error loading model: ") + e.what());
  }
  impl = std::move(record);
}

LineDetector::~LineDetector() = default;

std::vector<cv::Vec4f> LineDetector::detect(const cv::Mat& image) { return impl->detect(image); }
