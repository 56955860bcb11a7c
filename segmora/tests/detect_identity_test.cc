// LineDetector::detect, with its in-place inference and the optimised field preparation,
// detector core and outlier filter, against the straightforward chain on the same networks:
// one owning input copy, out-of-place steps after the heads, lines_from_fields_reference.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <torch/script.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/lines_from_fields_reference.h"
#include "rendered_scene.h"
#include "segmora/line_detector.h"

namespace {

const std::string kModels = VISTREL_CLASSICAL_MODELS_DIR;

// Probes only angle_head.pt, so its presence has to mean that backbone.pt and df_head.pt are there
// too: a network that cannot be loaded later throws and fails the test instead of skipping it.
bool have_models() { return std::ifstream(kModels + "/angle_head.pt").good(); }

std::vector<cv::Vec4f> straightforward_detect(const cv::Mat& image) {
  torch::jit::Module backbone = torch::jit::load(kModels + "/backbone.pt", torch::kCPU);
  torch::jit::Module df_head = torch::jit::load(kModels + "/df_head.pt", torch::kCPU);
  torch::jit::Module angle_head = torch::jit::load(kModels + "/angle_head.pt", torch::kCPU);
  backbone.eval();
  df_head.eval();
  angle_head.eval();
  const cv::Mat working = image.clone();
  cv::Mat scaled;
  // The factor is 1/255, so grey 255 becomes 1.0 and grey 51 becomes 0.2.
  working.convertTo(scaled, CV_32F, 0.00392156862745098, 0.0);
  // from_blob only borrows the matrix memory; the clone gives the tensor storage of its own.
  torch::Tensor input =
      torch::from_blob(scaled.data, {1, 1, scaled.rows, scaled.cols}, torch::kFloat32).clone();
  torch::NoGradGuard no_grad;
  torch::Tensor features = backbone.forward({input}).toTensor();
  // The head's output x becomes the distance 5 * exp(-x): 0 gives 5, and ln 5, about 1.609, gives
  // 1. The tensor must be contiguous because the matrix below reads it through a raw pointer, row
  // after row.
  torch::Tensor distance =
      df_head.forward({features}).toTensor().squeeze(1).neg().exp().mul(5.0).contiguous();
  torch::Tensor line_level =
      angle_head.forward({features}).toTensor().squeeze(1).mul(3.141592653589793).contiguous();
  // Both matrices borrow the tensors' memory, so distance and line_level have to live until the
  // detection returns.
  const cv::Mat distance_field(working.rows, working.cols, CV_32F, distance.data_ptr<float>());
  const cv::Mat line_level_field(working.rows, working.cols, CV_32F, line_level.data_ptr<float>());
  return lines_from_fields_reference(working, distance_field, line_level_field, "normal", 3.0f,
                                     true);
}

}  // namespace

TEST(DetectIdentity, MatchesTheStraightforwardChainOnRenderedScenes) {
  if (!have_models()) GTEST_SKIP() << "no networks in " << kModels;
  LineDetector detector(LineDetector::Config(), kModels);
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(1001, 667)}) {
    testing_support::SceneOptions o;
    o.photo_size = size;
    o.board_size = cv::Size(size.width / 2, size.height / 3);
    o.rotation_deg = -6.0f;
    o.perspective_y = 0.1f;
    o.seed = 11;
    cv::Mat grey;
    cv::cvtColor(testing_support::render_board_scene(o).photo, grey, cv::COLOR_RGB2GRAY);
    const std::vector<cv::Vec4f> fast = detector.detect(grey);
    const std::vector<cv::Vec4f> reference = straightforward_detect(grey);
    EXPECT_FALSE(reference.empty());
    ASSERT_EQ(fast.size(), reference.size()) << size;
    if (fast.empty()) continue;
    // Bytes are compared, so even 0.0 against -0.0 counts as a difference. The size assertion
    // above keeps the read within both lists.
    EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof(cv::Vec4f)), 0)
        << size;
  }
}
