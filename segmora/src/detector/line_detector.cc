#include "segmora/line_detector.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include <ATen/Parallel.h>
#include <torch/csrc/jit/frontend/error_report.h>

#include "detector/line_detector_impl.h"

namespace {

// LibTorch's default intra-op thread count (half the logical CPUs of an x86-64 machine in
// this LibTorch) ignores which CPUs this process may run on (taskset, cgroup cpusets);
// threads beyond those only take turns on them and slow every network down. The first
// detector of the process therefore lowers a count that is still LibTorch's default to the
// process's CPUs. Any other count is the program's choice and is kept (at::set_num_threads,
// or a valid OMP_NUM_THREADS or MKL_NUM_THREADS), and so is any change made after that
// first detector: the count is looked at once.

// Whether the variable holds a thread count LibTorch takes: a positive whole number. LibTorch
// ignores any other value (an empty one, say) and keeps its default.
bool thread_count_in_environment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long count = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && count > 0;
}

void fit_torch_threads_to_process_cpus() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (thread_count_in_environment("OMP_NUM_THREADS") ||
        thread_count_in_environment("MKL_NUM_THREADS")) {
      return;
    }
    const int threads = at::get_num_threads();
    if (threads != at::intraop_default_num_threads()) return;
    // The process's CPUs are those of its main thread: the calling thread may have been
    // pinned to fewer, and its mask says nothing of the program's other threads.
    cpu_set_t allowed;
    if (sched_getaffinity(getpid(), sizeof(allowed), &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    if (count > 0 && threads > count) at::set_num_threads(count);
  });
}

torch::jit::Module load_module(const std::string& path) {
  return torch::jit::load(path, torch::Device(torch::kCPU));
}

}  // namespace

LineDetector::LineDetector(const Config& config, const std::string& model_dir) {
  // The record is held by a unique_ptr from the start, so a failed load releases it and
  // whatever modules were already loaded before the exception leaves the constructor.
  fit_torch_threads_to_process_cpus();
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
