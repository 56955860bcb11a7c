#pragma once

#include <torch/script.h>

#include <string>

namespace bench {

// The three networks of a model folder ("backbone.pt", "df_head.pt", "angle_head.pt"),
// loaded on the CPU in evaluation mode as the detector loads them.
struct Networks {
  torch::jit::Module backbone, df_head, angle_head;
  explicit Networks(const std::string& dir)
      : backbone(torch::jit::load(dir + "/backbone.pt", torch::kCPU)),
        df_head(torch::jit::load(dir + "/df_head.pt", torch::kCPU)),
        angle_head(torch::jit::load(dir + "/angle_head.pt", torch::kCPU)) {
    backbone.eval();
    df_head.eval();
    angle_head.eval();
  }
};

}  // namespace bench
