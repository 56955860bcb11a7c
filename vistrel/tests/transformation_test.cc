#include "vistrel/transformation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "segmora/line_detector.h"

#include "tiny_modules.h"
#include "transformation_test_peer.h"

using testing_support::TempDir;

namespace {

uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace

TEST(TransformationWeights, ConstantsAreBitExactAndInTableOrder) {
  TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  Transformation t(dir.path());
  using P = TransformationTestPeer;
  // Each constant is the float nearest to the decimal written here.
  const float pairs[] = {1.1190821f, 0.14527355f, 9.899723f, 2.4253123f};
  const float quads[] = {8.64176f,   1.2651937f, 0.060528595f, 1.627265f,
                         4.3868895f, 5.4610457f, 2.7832487f,   7.730719f};
  const float pair_constants[] = {P::PAIRS_ORIENT_DIFF(), P::PAIRS_LENGTH_DIFF(),
                                  P::PAIRS_MEAN_LENGTH(), P::PAIRS_DISTANCE_DIFF()};
  const float quad_constants[] = {P::QUADS_ORIENT_DIFF(),  P::QUADS_LENGTH_DIFF(),
                                  P::QUADS_HEIGHT_SCORE(), P::QUADS_WIDTH_SCORE(),
                                  P::QUADS_AREA_SCORE(),   P::QUADS_DISTANCE_TO_CENTER(),
                                  P::QUADS_AREA(),         P::QUADS_PAIR_RANKING()};
  ASSERT_EQ(P::pair_weights(t).size(), 4u);
  ASSERT_EQ(P::quad_weights(t).size(), 8u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bits(pair_constants[i]), bits(pairs[i])) << i;
    EXPECT_EQ(bits(P::pair_weights(t)[i]), bits(pairs[i])) << i;
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(bits(quad_constants[i]), bits(quads[i])) << i;
    EXPECT_EQ(bits(P::quad_weights(t)[i]), bits(quads[i])) << i;
  }
}

TEST(TransformationLifetime, CopiesShareOneDetectorThatOutlivesTheSource) {
  TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  auto source = std::make_unique<Transformation>(dir.path());
  Transformation copy(*source);
  EXPECT_EQ(TransformationTestPeer::detector(copy), TransformationTestPeer::detector(*source));
  EXPECT_EQ(TransformationTestPeer::detector_use_count(copy), 2);
  source.reset();
  EXPECT_EQ(TransformationTestPeer::detector_use_count(copy), 1);
  EXPECT_EQ(TransformationTestPeer::pair_weights(copy).size(), 4u);
  EXPECT_EQ(TransformationTestPeer::quad_weights(copy).size(), 8u);

  Transformation other(dir.path());
  other = copy;
  EXPECT_EQ(TransformationTestPeer::detector(other), TransformationTestPeer::detector(copy));
  EXPECT_EQ(TransformationTestPeer::detector_use_count(copy), 2);
}

TEST(TransformationConstruction, MissingNetworksThrowTheDetectorsError) {
  TempDir dir;
  try {
    Transformation t(dir.path());
    FAIL() << "construction without networks must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error loading model: ", 0), 0u) << e.what();
  }
}

TEST(TransformationConstruction, TheDirectoryReachesTheDetectorUnchanged) {
  for (const std::string dir :
       {"/nonexistent-vistrel-networks", "/nonexistent-vistrel-networks/"}) {
    try {
      Transformation t(dir);
      FAIL() << "no networks at " << dir;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(dir + "/backbone.pt"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(dir + "//backbone.pt"), std::string::npos) << e.what();
    }
  }
}

TEST(TransformationConstruction, TheDetectorGetsTheDefaultSettings) {
  // Each case reacts to one setting: a band 1.8 pixels from a line round a step edge is
  // dropped by the outlier filter; a band on a line over a flat image passes the NFA counted
  // on the field, not on the image's own gradient.
  cv::Mat step(48, 64, CV_8U, cv::Scalar(30));
  step.rowRange(24, 48).setTo(220);
  const cv::Mat flat(48, 64, CV_8U, cv::Scalar(30));
  const struct {
    const char* name;
    double distance;
    cv::Mat image;
    LineDetector::Config other;
  } cases[] = {{"filter", 1.8, step,
                [] {
                  LineDetector::Config c;
                  c.filter_outliers = false;
                  return c;
                }()},
               {"nfa on the image", 0.5, flat, [] {
                  LineDetector::Config c;
                  c.nfa_on_image_gradient = false;
                  return c;
                }()}};
  for (const auto& c : cases) {
    TempDir dir;
    // Horizontal lines at c.distance on rows 20 to 28 of 48 x 64 images, no line elsewhere.
    testing_support::write_band_model_dir(dir.path(), 48, 64, 20, 28, c.distance);
    const std::vector<cv::Vec4f> expected =
        LineDetector(LineDetector::Config(), dir.path()).detect(c.image);
    ASSERT_NE(LineDetector(c.other, dir.path()).detect(c.image), expected) << c.name;
    Transformation t(dir.path());
    cv::Mat image = c.image.clone();
    EXPECT_EQ(TransformationTestPeer::create_detector_lines(t, image), expected) << c.name;
  }
}
