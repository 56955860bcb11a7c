#pragma once

#include <gtest/gtest.h>

#include <memory>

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
