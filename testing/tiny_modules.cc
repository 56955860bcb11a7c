#include "tiny_modules.h"

#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <torch/script.h>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vistrel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_module(const std::string& path, const std::string& methods) {
  torch::jit::Module module("TinyModule");
  module.define(methods);
  module.save(path);
}

std::string identity_forward() { return "def forward(self, x):\n    return x\n"; }

std::string constant_forward(double value) {
  std::ostringstream source;
  source.precision(17);
  source << "def forward(self, x):\n    return torch.zeros_like(x) + " << value << "\n";
  return source.str();
}

void write_model_dir(const std::string& dir, const std::string& backbone,
                     const std::string& df_head, const std::string& angle_head) {
  write_module(dir + "/backbone.pt", backbone);
  write_module(dir + "/df_head.pt", df_head);
  write_module(dir + "/angle_head.pt", angle_head);
}

void write_flat_model_dir(const std::string& dir) {
  write_model_dir(dir, identity_forward(), constant_forward(0.0), constant_forward(0.0));
}

}  // namespace testing_support
