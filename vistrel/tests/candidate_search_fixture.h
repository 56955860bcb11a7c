#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tiny_modules.h"
#include "transformation_test_peer.h"

// One Transformation per test suite: the candidate-search members never touch the detector,
// but a Transformation only exists with one, loaded from a throwaway model directory.
class CandidateSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing_support::TempDir>();
    testing_support::write_flat_model_dir(dir_->path());
    t_ = std::make_unique<Transformation>(dir_->path());
  }
  static void TearDownTestSuite() {
    t_.reset();
    dir_.reset();
  }
  static Transformation& t() { return *t_; }

 private:
  inline static std::unique_ptr<testing_support::TempDir> dir_;
  inline static std::unique_ptr<Transformation> t_;
};

using P = TransformationTestPeer;

// The four sides of the closed loop BL -> TL -> TR -> BR -> BL (left, top, right, bottom),
// as corner construction produces them.
inline std::vector<cv::Vec4f> quad_from_corners(cv::Point2f bl, cv::Point2f tl, cv::Point2f tr,
                                                cv::Point2f br) {
  return {cv::Vec4f(bl.x, bl.y, tl.x, tl.y), cv::Vec4f(tl.x, tl.y, tr.x, tr.y),
          cv::Vec4f(tr.x, tr.y, br.x, br.y), cv::Vec4f(br.x, br.y, bl.x, bl.y)};
}

// An axis-parallel rectangle of the given size centred on `centre`.
inline std::vector<cv::Vec4f> centred_rectangle(cv::Point2f centre, float width, float height) {
  const float l = centre.x - width / 2, r = centre.x + width / 2;
  const float top = centre.y - height / 2, bottom = centre.y + height / 2;
  return quad_from_corners({l, bottom}, {l, top}, {r, top}, {r, bottom});
}
