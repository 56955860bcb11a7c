#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Test support: tiny TorchScript modules written with LibTorch, and scratch directories.
namespace testing_support {

// A fresh, empty directory under the system's temporary directory; removed by the
// destructor together with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a TorchScript module whose methods are given as TorchScript source (for example
// "def forward(self, x):\n    return x\n") to `path`.
void write_module(const std::string& path, const std::string& methods);

// Writes the module of write_module(path, methods) with the first `from` in its saved
// TorchScript source replaced by `to`, as a network saved by another PyTorch, or damaged,
// holds it: the archive is copied record by record, the source edited and its debug records
// left out. Loading the file then compiles the edited source. Throws std::runtime_error
// when no source record holds `from`.
void write_module_with_edited_source(const std::string& path, const std::string& methods,
                                     const std::string& from, const std::string& to);

// The method source of a module whose forward returns its input unchanged.
std::string identity_forward();

// The method source of a head whose forward returns a field of the input's size, filled
// with `value` (for example 0.0 for a distance of 5 from a distance head).
std::string constant_forward(double value);

// Writes a head whose forward ignores its input and returns a fixed float32 field of shape
// [1, 1, rows, cols], `values` given row after row, held in a registered buffer. With
// `permuted` the buffer is stored transposed and forward returns a permuted view of it:
// the same values, but not contiguous in memory.
void write_field_module(const std::string& path, const std::vector<float>& values, int rows,
                        int cols, bool permuted = false);

// Writes backbone.pt, df_head.pt and angle_head.pt into `dir` with the given sources.
void write_model_dir(const std::string& dir, const std::string& backbone,
                     const std::string& df_head, const std::string& angle_head);

// A model directory whose three networks load and run: identity backbone, heads that
// return constant fields (distance 5 everywhere: no line anywhere).
void write_flat_model_dir(const std::string& dir);

// The distance head's output v for a wanted distance d in pixels: the detector reads
// 5 * exp(-v). Distances below 0.05 are taken as 0.05.
float head_value_for_distance(double distance);

// A model directory for `rows` x `cols` images (identity backbone, fixed heads) that predicts
// horizontal lines at `distance` pixels on rows `first_row` to `last_row` and no line
// elsewhere. Returns the distance field the detector derives from it (CV_32F).
cv::Mat write_band_model_dir(const std::string& dir, int rows, int cols, int first_row,
                             int last_row, double distance);

}  // namespace testing_support
