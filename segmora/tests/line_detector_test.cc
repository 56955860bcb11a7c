#include "segmora/line_detector.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tiny_modules.h"

using testing_support::TempDir;

namespace {

std::string load_error(const LineDetector::Config& config, const std::string& dir) {
  try {
    LineDetector detector(config, dir);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TEST(LineDetectorConfig, DefaultsAreTheDocumentedOnes) {
  const LineDetector::Config config;
  EXPECT_TRUE(config.reserved);
  EXPECT_TRUE(config.filter_outliers);
  EXPECT_EQ(config.gradnorm_threshold, 3.0f);
  EXPECT_TRUE(config.nfa_on_image_gradient);
}

TEST(LineDetectorLoading, CompleteDirectoryLoads) {
  TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  EXPECT_NO_THROW(LineDetector(LineDetector::Config(), dir.path()));
}

TEST(LineDetectorLoading, TrailingSlashStillOpens) {
  TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  EXPECT_NO_THROW(LineDetector(LineDetector::Config(), dir.path() + "/"));
}

TEST(LineDetectorLoading, MissingHeadFailsAfterBackboneWasRead) {
  TempDir dir;
  testing_support::write_module(dir.file("backbone.pt"), testing_support::identity_forward());
  testing_support::write_module(dir.file("angle_head.pt"), testing_support::identity_forward());
  const std::string message = load_error(LineDetector::Config(), dir.path());
  EXPECT_TRUE(starts_with(message, "Error loading model: ")) << message;
  // The loader names the file it could not open: df_head, not backbone or angle_head.
  EXPECT_NE(message.find("df_head.pt"), std::string::npos) << message;
}

TEST(LineDetectorLoading, MalformedBackboneFails) {
  TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  {
    FILE* f = fopen(dir.file("backbone.pt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("this is not a TorchScript archive", f);
    fclose(f);
  }
  const std::string message = load_error(LineDetector::Config(), dir.path());
  EXPECT_TRUE(starts_with(message, "Error loading model: ")) << message;
}

TEST(LineDetectorLoading, DefaultConstructedLooksAtTheRoot) {
  // The empty directory string plus the suffix: "/backbone.pt".
  try {
    LineDetector detector;
    FAIL() << "a network file at the file-system root is not expected";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_TRUE(starts_with(message, "Error loading model: ")) << message;
    EXPECT_NE(message.find("/backbone.pt"), std::string::npos) << message;
  }
}

TEST(LineDetectorLoading, ReservedFlagChangesNothing) {
  TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  LineDetector::Config config;
  config.reserved = false;
  EXPECT_NO_THROW(LineDetector(config, dir.path()));
}
