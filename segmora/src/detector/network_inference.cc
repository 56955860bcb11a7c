#include <stdexcept>
#include <string>

#include "angle_constants.h"
#include "detector/line_detector_impl.h"
#include "detector/lines_from_fields.h"

namespace {

constexpr double kPixelScale = 0.00392156862745098;  // 1 / 255
constexpr double kDistanceFactor = 5.0;
constexpr char kDetectErrorPrefix[] = "Error detecting lines: ";

// Runs one network. The TorchScript interpreter reports a LibTorch error raised inside a
// network as a plain std::runtime_error carrying the network's traceback; it is a LibTorch
// error all the same and is reported as one, with its text as it stands (wrapping it in a
// c10::Error would append a newline and an empty backtrace to it).
torch::Tensor run(torch::jit::Module& network, const torch::Tensor& input) {
  torch::jit::IValue output;
  try {
    output = network.forward({input});
  } catch (const c10::Error&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(kDetectErrorPrefix) + e.what());
  }
  return output.toTensor();
}

// A [1, H, W] float tensor as an H x W matrix over the tensor's own memory.
cv::Mat field_header(torch::Tensor& tensor) {
  return cv::Mat(static_cast<int>(tensor.size(1)), static_cast<int>(tensor.size(2)), CV_32F,
                 tensor.data_ptr<float>());
}

}  // namespace

std::vector<cv::Vec4f> LineDetectorImpl::detect(const cv::Mat& image) {
  try {
    const cv::Mat working = image.clone();
    const auto options =
        torch::TensorOptions().dtype(torch::kFloat32).device(torch::kCPU).requires_grad(false);
    // The scaled pixels of a one-channel image are written straight into the tensor's own
    // memory: one copy, which nothing the networks do can reach beyond. Any other image is
    // scaled on its own and its first rows x cols values are copied in, as they always were
    // (the detector core then reports its type).
    torch::Tensor input;
    if (working.channels() == 1) {
      input = torch::empty({1, 1, working.rows, working.cols}, options);
      cv::Mat scaled(working.rows, working.cols, CV_32F, input.data_ptr<float>());
      working.convertTo(scaled, CV_32F, kPixelScale, 0.0);
    } else {
      cv::Mat scaled;
      working.convertTo(scaled, CV_32F, kPixelScale, 0.0);
      input = torch::from_blob(scaled.data, {1, 1, scaled.rows, scaled.cols}, options).clone();
    }

    torch::NoGradGuard no_grad;
    torch::Tensor features = run(backbone, input);
    // A head's output is never written: it may be the features the other head still reads,
    // a buffer or constant of the network itself (changed for every later call), or a view
    // that repeats one element over many places (as the angle head gives for a photo the
    // backbone reduces to one row). The first step makes a tensor of its own and the steps
    // after it run in place on that. contiguous() copies nothing for an ordinary head
    // output, but a permuted view would otherwise be read transposed through the matrix
    // header.
    torch::Tensor distance = run(df_head, features).squeeze(1).neg();
    distance.exp_().mul_(kDistanceFactor);
    distance = distance.contiguous();
    torch::Tensor line_level = run(angle_head, features).squeeze(1).mul(kPi).contiguous();
    // Every buffer is released as soon as nothing reads it any more: on a 12-megapixel photo
    // the input and the backbone's features are several hundred megabytes that would
    // otherwise stay resident through the whole segment detection.
    features = torch::Tensor();
    input = torch::Tensor();

    // Both headers borrow the tensors' memory; the tensors outlive every use of them.
    const cv::Mat distance_field = field_header(distance);
    const cv::Mat line_level_field = field_header(line_level);

    const std::string mode = config.filter_outliers ? "normal" : "";
    return lines_from_fields(working, distance_field, line_level_field, mode,
                             config.gradnorm_threshold, config.nfa_on_image_gradient);
  } catch (const c10::Error& e) {
    throw std::runtime_error(std::string(kDetectErrorPrefix) + e.what());
  }
}
