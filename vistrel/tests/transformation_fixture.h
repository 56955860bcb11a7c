#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tiny_modules.h"
#include "transformation_test_peer.h"

// One Transformation per test suite, for tests of members that never touch the detector:
// a Transformation only exists with one, loaded here from a throwaway model directory.
// `Base` is ::testing::Test or a ::testing::TestWithParam<...>.
template <typename Base = ::testing::Test>
class WithTransformation : public Base {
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

  inline static std::unique_ptr<testing_support::TempDir> dir_;
  inline static std::unique_ptr<Transformation> t_;
};

using P = TransformationTestPeer;
