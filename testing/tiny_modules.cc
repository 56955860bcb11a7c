/*
 * Writes small TorchScript archives for tests and manages the scratch directories that can hold
 * them. The method source is either passed in or built here, compiled into a fresh module and
 * saved, with fixed fields stored as buffers beside it. The model directory writers combine these
 * steps into three files and expect the directory to exist already.
 */
#include "tiny_modules.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <caffe2/serialize/inline_container.h>
#include <torch/script.h>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vistrel-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so the string holds the real directory name only
  // after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, since an exception leaving a
  // destructor would end the process.
  std::filesystem::remove_all(path_, ignored);
}

void write_module(const std::string& path, const std::string& methods) {
  torch::jit::Module module("TinyModule");
  module.define(methods);
  module.save(path);
}

void write_module_with_edited_source(const std::string& path, const std::string& methods,
                                     const std::string& from, const std::string& to) {
  const std::string original = path + ".original";
  write_module(original, methods);
  bool edited = false;
  {
    caffe2::serialize::PyTorchStreamReader reader(original);
    caffe2::serialize::PyTorchStreamWriter writer(path);
    for (const std::string& name : reader.getAllRecords()) {
      // The suffix is 10 characters long, and the size test keeps the subtraction from wrapping
      // round on shorter names.
      const bool debug = name.size() > 10 && name.compare(name.size() - 10, 10, ".debug_pkl") == 0;
      if (name == "version" || debug) continue;  // the writer adds its own version
      auto [data, size] = reader.getRecord(name);
      std::string bytes(static_cast<const char*>(data.get()), size);
      const size_t at = bytes.find(from);
      // Only the first match in the first matching record under code/ is edited; the same text in
      // other records is copied unchanged.
      if (!edited && name.rfind("code/", 0) == 0 && at != std::string::npos) {
        bytes.replace(at, from.size(), to);
        edited = true;
      }
      writer.writeRecord(name, bytes.data(), bytes.size());
    }
    writer.writeEndOfFile();
  }
  // The block above has closed the reader by now, so the file is no longer in use.
  std::filesystem::remove(original);
  if (!edited) throw std::runtime_error("no source record holds " + from);
}

std::string identity_forward() { return "def forward(self, x):\n    return x\n"; }

std::string constant_forward(double value) {
  std::ostringstream source;
  // 17 significant digits let a double survive the trip through text: 0.1 is written as
  // 0.10000000000000001.
  source.precision(17);
  source << "def forward(self, x):\n    return torch.zeros_like(x) + " << value << "\n";
  return source.str();
}

void write_field_module(const std::string& path, const std::vector<float>& values, int rows,
                        int cols, bool permuted) {
  // Widening before the multiplication keeps a large rows x cols from overflowing int.
  if (values.size() != static_cast<size_t>(rows) * static_cast<size_t>(cols)) {
    throw std::invalid_argument("write_field_module: values do not fill rows x cols");
  }
  torch::Tensor field = torch::tensor(values, torch::kFloat32).reshape({1, 1, rows, cols});
  torch::jit::Module module("TinyField");
  if (permuted) {
    // contiguous() really reorders the memory. Without it, the permute in forward would just undo
    // this one and return a contiguous tensor.
    module.register_buffer("field", field.permute({0, 1, 3, 2}).contiguous());
    module.define("def forward(self, x):\n    return self.field.permute(0, 1, 3, 2)\n");
  } else {
    module.register_buffer("field", field);
    module.define("def forward(self, x):\n    return self.field\n");
  }
  module.save(path);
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

float head_value_for_distance(double distance) {
  // Inverts 5 * exp(-v): distance 5 gives 0, and 0.05 gives ln 100, about 4.605. The lower bound
  // keeps distance 0 from giving infinity.
  return static_cast<float>(std::log(5.0 / std::max(distance, 0.05)));
}

cv::Mat write_band_model_dir(const std::string& dir, int rows, int cols, int first_row,
                             int last_row, double distance) {
  std::vector<float> df_values(static_cast<size_t>(rows) * cols, head_value_for_distance(5.0));
  // Both row bounds are inclusive and must lie inside the field, as the fill checks nothing. With
  // 10 columns, rows 2 to 3 cover elements 20 to 39.
  std::fill(df_values.begin() + static_cast<std::ptrdiff_t>(first_row) * cols,
            df_values.begin() + static_cast<std::ptrdiff_t>(last_row + 1) * cols,
            head_value_for_distance(distance));
  write_module(dir + "/backbone.pt", identity_forward());
  write_field_module(dir + "/df_head.pt", df_values, rows, cols);
  write_field_module(dir + "/angle_head.pt", std::vector<float>(df_values.size(), 0.0f), rows,
                     cols);
  cv::Mat field(rows, cols, CV_32F);
  for (size_t k = 0; k < df_values.size(); ++k) {
    // Derived from the stored floats, not from `distance`, so the result includes the lower bound
    // and rounding: a distance of 0 comes back as about 0.05.
    field.at<float>(static_cast<int>(k / cols), static_cast<int>(k % cols)) =
        static_cast<float>(5.0f * std::exp(-df_values[k]));
  }
  return field;
}

}  // namespace testing_support
