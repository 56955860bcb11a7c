// Fuzz target of the candidate search, corner construction and validation: fuzzer-chosen
// segment lists (zero-length, NaN and infinite ends, coincident and parallel lines) go
// through everything after detection, and the first four through the members directly.
//
// Input: photo width and height, then segments, each an opcode (a new segment, a copy of
// the previous one, a parallel shift of it, or it reversed) and its values.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>

#include "fuzz_input.h"
#include "tiny_modules.h"
#include "transformation_test_peer.h"

namespace {

using P = TransformationTestPeer;
using Lines = std::vector<cv::Vec4f>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr size_t kMaxSegments = 300;

const float kCoordinateSpecials[] = {kNaN,          kInf,           -kInf,  0.0f,    -0.0f, kMax,
                                     -kMax,         1e20f,          -1e20f, 1e-40f,  49.9f, -0.5f,
                                     2147483648.0f, -2147483904.0f, 1e7f,   10000.0f};

// One Transformation for the whole run; the candidate search never calls its detector.
Transformation& locator() {
  static testing_support::TempDir dir;
  static std::unique_ptr<Transformation> t = [] {
    testing_support::write_flat_model_dir(dir.path());
    return std::make_unique<Transformation>(dir.path());
  }();
  return *t;
}

// Mostly coordinates around the photo, sometimes a value at or beyond the edge of float.
float coordinate(FuzzInput& in, float extent) {
  const uint8_t selector = in.byte();
  if (selector >= 240) return kCoordinateSpecials[(selector - 240) % 16];
  return static_cast<float>(in.word()) / 65535.0f * 1.5f * extent - 0.25f * extent;
}

Lines segments(FuzzInput& in, float extent) {
  Lines lines;
  while (!in.exhausted() && lines.size() < kMaxSegments) {
    const uint8_t op = in.byte() % 8;
    if (lines.empty() || op < 5) {
      cv::Vec4f s;
      for (int i = 0; i < 4; ++i) s[i] = coordinate(in, extent);
      lines.push_back(s);
    } else if (op == 5) {
      lines.push_back(lines.back());
    } else if (op == 6) {
      const float dx = static_cast<float>(static_cast<int8_t>(in.byte()));
      const float dy = static_cast<float>(static_cast<int8_t>(in.byte()));
      const cv::Vec4f s = lines.back();
      lines.emplace_back(s[0] + dx, s[1] + dy, s[2] + dx, s[3] + dy);
    } else {
      const cv::Vec4f s = lines.back();
      lines.emplace_back(s[2], s[3], s[0], s[1]);
    }
  }
  return lines;
}

void check_result(const Transformation::StructOutput& r, const cv::Mat& photo) {
  if (!r.found) {
    if (!r.transformation_matrix.empty() || !r.contour.empty() || !r.unwarped_image.empty() ||
        !r.contour_image.empty()) {
      fuzz_fail("found is false but a field is filled");
    }
    return;
  }
  if (r.contour.size() != 5 || r.contour[0] != r.contour[4]) fuzz_fail("contour not closed");
  if (r.transformation_matrix.rows != 3 || r.transformation_matrix.cols != 3 ||
      r.transformation_matrix.type() != CV_64FC1) {
    fuzz_fail("matrix is not 3 x 3 double");
  }
  if (r.unwarped_image.size() != photo.size() || r.unwarped_image.type() != photo.type() ||
      r.contour_image.size() != photo.size() || r.contour_image.type() != photo.type()) {
    fuzz_fail("result images differ from the photo in size or type");
  }
}

// The members on fuzzer-chosen quadrilaterals, not only on those the search would form.
void members(Transformation& t, const Lines& lines, const cv::Point2f& centre) {
  if (lines.size() < 4) return;
  const Lines four(lines.begin(), lines.begin() + 4);
  const Lines sides = P::found_lines_to_extended_quad(t, four);
  if (sides.size() != 4) fuzz_fail("corner construction did not give four sides");
  P::quad_line_scoring_function(t, sides, centre);
  P::is_valid_quadrilateral(t, sides);
  P::is_valid_quadrilateral(t, four);

  // Every window of four lines as a quadrilateral candidate, every neighbour as a pair.
  std::vector<Transformation::ScoredCandidate> quads, pairs;
  for (size_t i = 0; i + 4 <= lines.size() && i < 64; ++i) {
    const Lines quad(lines.begin() + i, lines.begin() + i + 4);
    float q0, q1, q2, q3, q4, q5, q6;
    std::tie(q0, q1, q2, q3, q4, q5, q6) = P::quad_line_scoring_function(t, quad, centre);
    const float k = static_cast<float>(quads.size());
    quads.emplace_back(quad,
                       std::vector<float>{k, q0, q1, q2, q3, q4, q5, static_cast<float>(i), q6});
    float t0, t1, t2, t3;
    std::tie(t0, t1, t2, t3) = P::line_pair_scoring_function(
        t, lines[i], lines[i + 1], i % 2 ? "vertical" : "horizontal", centre);
    pairs.emplace_back(Lines{lines[i], lines[i + 1]}, std::vector<float>{k, t0, t1, t2, t3});
  }
  const std::vector<int> order = P::choose_best_quad(t, quads, 10, P::quad_weights(t));
  for (const int index : order) {
    if (index < 0 || static_cast<size_t>(index) >= quads.size()) fuzz_fail("quad index");
  }
  const auto best_pairs = P::choose_best_pair(t, pairs, 8, P::pair_weights(t));
  if (best_pairs.size() > 8) fuzz_fail("more pairs than asked for");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int cols = 1 + (in.byte() % 160) * 2;
  const int rows = 1 + (in.byte() % 160) * 2;
  const cv::Mat photo(rows, cols, CV_8UC3, cv::Scalar(40, 90, 160));
  const Lines lines = segments(in, static_cast<float>(std::max(cols, rows)));

  Transformation& t = locator();
  check_result(P::locate_board(t, photo, lines), photo);
  members(t, lines, cv::Point2f(cols * 0.5f, rows * 0.5f));
  return 0;
}
