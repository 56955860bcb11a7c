// The public surface against hostile input: odd photos through the default networks, and
// model directories that are missing, broken or hold networks that break their contract.
// Every case ends in its documented result (found false, or the exception named for it);
// under AddressSanitizer the same run shows that nothing leaks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "command_run.h"
#include "rendered_scene.h"
#include "tiny_modules.h"
#include "vistrel/transformation.h"

namespace {

using testing_support::TempDir;

const std::string kDefaultModels = VISTREL_DEFAULT_MODELS_DIR;

enum class Outcome {
  kFound,        // a board comes back
  kNotFound,     // found false, every field empty
  kLoadError,    // the constructor throws "Error loading model: ..."
  kDetectError,  // the call throws "Error detecting lines: ..."
  kEntryError,   // the call throws the detector core's "Error: Gradnorm ..."
  kCvError,      // the call throws OpenCV's cv::Exception
};

// Fills a model directory (empty string: use the default networks) and returns its path.
using ModelSetup = std::function<std::string(const TempDir&)>;
using PhotoMaker = std::function<cv::Mat()>;

struct HostileCase {
  const char* name;
  ModelSetup models;
  PhotoMaker photo;
  Outcome outcome;
};

cv::Mat board_photo() {
  testing_support::SceneOptions options;
  options.background = testing_support::SceneBackground::kPlain;
  options.content = testing_support::BoardContent::kEmpty;
  return testing_support::render_board_scene(options).photo;
}

cv::Mat uniform(int rows, int cols, int type) {
  return cv::Mat(rows, cols, type, cv::Scalar::all(90));
}

cv::Mat board_as(int type, double scale) {
  cv::Mat out;
  board_photo().convertTo(out, type, scale);
  return out;
}

cv::Mat board_with_channels(int code) {
  cv::Mat out;
  cv::cvtColor(board_photo(), out, code);
  return out;
}

std::string default_models(const TempDir&) { return kDefaultModels; }

// Networks of the default set with one head replaced by TorchScript `head_source`.
ModelSetup with_df_head(const std::string& head_source) {
  return [head_source](const TempDir& dir) {
    for (const char* name : {"backbone.pt", "angle_head.pt"}) {
      std::filesystem::copy_file(kDefaultModels + "/" + name, dir.file(name));
    }
    testing_support::write_module(dir.file("df_head.pt"), head_source);
    return dir.path();
  };
}

ModelSetup with_angle_head(const std::string& head_source) {
  return [head_source](const TempDir& dir) {
    for (const char* name : {"backbone.pt", "df_head.pt"}) {
      std::filesystem::copy_file(kDefaultModels + "/" + name, dir.file(name));
    }
    testing_support::write_module(dir.file("angle_head.pt"), head_source);
    return dir.path();
  };
}

// The default set with "backbone.pt" replaced by `bytes`.
ModelSetup with_backbone_bytes(std::function<std::string()> bytes) {
  return [bytes](const TempDir& dir) {
    std::filesystem::copy_file(kDefaultModels + "/df_head.pt", dir.file("df_head.pt"));
    std::filesystem::copy_file(kDefaultModels + "/angle_head.pt", dir.file("angle_head.pt"));
    std::ofstream(dir.file("backbone.pt"), std::ios::binary) << bytes();
    return dir.path();
  };
}

// The default heads with a backbone whose saved code reads `code`: its forward returns
// torch.relu(x) until that text is replaced. The archive is rewritten record by record, as
// an edited or foreign archive would come (without the optional debug records, which
// describe the code as it was).
ModelSetup with_backbone_code(const std::string& code) {
  return [code](const TempDir& dir) {
    std::filesystem::copy_file(kDefaultModels + "/df_head.pt", dir.file("df_head.pt"));
    std::filesystem::copy_file(kDefaultModels + "/angle_head.pt", dir.file("angle_head.pt"));
    const std::string original = "torch.relu(x)";
    testing_support::write_module_with_edited_source(
        dir.file("backbone.pt"), "def forward(self, x):\n    return " + original + "\n", original,
        code);
    return dir.path();
  };
}

std::string truncated_backbone() {
  const std::string whole = testing_support::read_text(kDefaultModels + "/backbone.pt");
  return whole.substr(0, whole.size() / 2);
}

std::string random_bytes() {
  std::mt19937 rng(5);
  std::string bytes(4096, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

const char kFlattened[] = "def forward(self, x):\n    return x.flatten()\n";
const char kTuple[] = "def forward(self, x):\n    return (x, x)\n";
// The default backbone gives [1, 7, H, W] features; channel 0 has the field's shape.
const char kNaN[] = "def forward(self, x):\n    return x[:, 0:1] * float('nan')\n";
const char kDouble[] = "def forward(self, x):\n    return x[:, 0:1].double()\n";
const char kRowShort[] = "def forward(self, x):\n    return x[:, 0:1, 1:, :]\n";
const char kTwoChannels[] = "def forward(self, x):\n    return x[:, 0:2]\n";
const char kNoRows[] = "def forward(self, x):\n    return x[:, 0:1, 0:0, :]\n";

class HostileInput : public ::testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kDefaultModels + "/backbone.pt")) {
      GTEST_SKIP() << "no default networks at " << kDefaultModels
                   << " (the build's default_networks target copies them there)";
    }
  }
};

std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST_P(HostileInput, GivesItsDocumentedResult) {
  const HostileCase& c = GetParam();
  TempDir dir;
  const std::string models = c.models(dir);
  if (c.outcome == Outcome::kLoadError) {
    const std::string message = message_of([&] { Transformation t(models); });
    EXPECT_EQ(message.rfind("Error loading model: ", 0), 0u) << message;
    return;
  }
  Transformation locator(models);
  const cv::Mat photo = c.photo();
  const cv::Mat before = photo.clone();
  switch (c.outcome) {
    case Outcome::kFound:
    case Outcome::kNotFound: {
      const auto out = locator.get_transformation_from_photo(photo);
      EXPECT_EQ(out.found, c.outcome == Outcome::kFound);
      if (!out.found) {
        EXPECT_TRUE(out.transformation_matrix.empty());
        EXPECT_TRUE(out.contour.empty());
        EXPECT_TRUE(out.unwarped_image.empty());
        EXPECT_TRUE(out.contour_image.empty());
      } else {
        EXPECT_EQ(out.contour.size(), 5u);
        EXPECT_EQ(out.unwarped_image.size(), photo.size());
        EXPECT_EQ(out.unwarped_image.type(), photo.type());
      }
      break;
    }
    case Outcome::kDetectError:
    case Outcome::kEntryError: {
      const std::string message = message_of([&] { locator.get_transformation_from_photo(photo); });
      const std::string prefix = c.outcome == Outcome::kDetectError
                                     ? "Error detecting lines: "
                                     : "Error: Gradnorm must match image dimensions";
      EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
      break;
    }
    case Outcome::kCvError:
      EXPECT_THROW(locator.get_transformation_from_photo(photo), cv::Exception);
      break;
    case Outcome::kLoadError:
      break;
  }
  if (!photo.empty()) {
    EXPECT_EQ(cv::norm(photo, before, cv::NORM_INF), 0.0) << "the photo was modified";
  }
  // A photo that fails leaves the detector usable for the next one.
  if (models == kDefaultModels && c.outcome == Outcome::kCvError) {
    EXPECT_NO_THROW(locator.get_transformation_from_photo(uniform(8, 8, CV_8UC3)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    PublicSurface, HostileInput,
    ::testing::Values(
        // Photos, through the default networks.
        HostileCase{"EmptyPhoto", default_models, [] { return cv::Mat(); }, Outcome::kCvError},
        HostileCase{"OnePixel", default_models, [] { return uniform(1, 1, CV_8UC3); },
                    Outcome::kNotFound},
        HostileCase{"TwoByTwo", default_models, [] { return uniform(2, 2, CV_8UC3); },
                    Outcome::kNotFound},
        HostileCase{"TenByTen", default_models, [] { return uniform(10, 10, CV_8UC3); },
                    Outcome::kNotFound},
        HostileCase{"OneRow", default_models, [] { return uniform(1, 1000, CV_8UC3); },
                    Outcome::kNotFound},
        HostileCase{"OneColumn", default_models, [] { return uniform(1000, 1, CV_8UC3); },
                    Outcome::kNotFound},
        // Wide enough for the backbone to work on a reduced image one row high, which the
        // angle head brings back to the photo's size as one row repeated.
        HostileCase{"TwoRowsWide", default_models, [] { return uniform(2, 1200, CV_8UC3); },
                    Outcome::kNotFound},
        HostileCase{"ThreeRowsWider", default_models, [] { return uniform(3, 3000, CV_8UC3); },
                    Outcome::kNotFound},
        HostileCase{"Board", default_models, board_photo, Outcome::kFound},
        // Enhancement takes 8-bit BGR only.
        HostileCase{"GreyBoard", default_models,
                    [] { return board_with_channels(cv::COLOR_BGR2GRAY); }, Outcome::kCvError},
        HostileCase{"FourChannelBoard", default_models,
                    [] { return board_with_channels(cv::COLOR_BGR2BGRA); }, Outcome::kCvError},
        // Other depths pass the contrast step's saturating conversion to 8 bits: a 16-bit
        // photo saturates to white, a float photo in 0 ... 255 keeps its grey levels.
        HostileCase{"SixteenBitBoard", default_models, [] { return board_as(CV_16UC3, 257.0); },
                    Outcome::kNotFound},
        HostileCase{"FloatBoard", default_models, [] { return board_as(CV_32FC3, 1.0); },
                    Outcome::kFound},
        // Model directories.
        HostileCase{"MissingModelDir",
                    [](const TempDir& dir) { return dir.file("no-such-directory"); }, board_photo,
                    Outcome::kLoadError},
        HostileCase{"EmptyModelDir", [](const TempDir& dir) { return dir.path(); }, board_photo,
                    Outcome::kLoadError},
        HostileCase{"TruncatedBackbone", with_backbone_bytes(truncated_backbone), board_photo,
                    Outcome::kLoadError},
        HostileCase{"RandomBytesBackbone", with_backbone_bytes(random_bytes), board_photo,
                    Outcome::kLoadError},
        HostileCase{"EmptyBackboneFile", with_backbone_bytes([] { return std::string(); }),
                    board_photo, Outcome::kLoadError},
        HostileCase{"BackboneCodeThatDoesNotParse", with_backbone_code("torch.relu((x)"),
                    board_photo, Outcome::kLoadError},
        HostileCase{"BackboneCodeWithAnUnknownOperator", with_backbone_code("torch.no_such_op(x)"),
                    board_photo, Outcome::kLoadError},
        // The rewriting alone leaves a loadable archive (whose single channel the default
        // heads then refuse), so the two above fail on their code.
        HostileCase{"BackboneCodeRewrittenAsItWas", with_backbone_code("torch.relu(x)"),
                    board_photo, Outcome::kDetectError},
        // Networks that break their contract.
        HostileCase{"FlatDistanceField", with_df_head(kFlattened), board_photo,
                    Outcome::kDetectError},
        HostileCase{"TupleDistanceField", with_df_head(kTuple), board_photo, Outcome::kDetectError},
        HostileCase{"TupleAngleField", with_angle_head(kTuple), board_photo, Outcome::kDetectError},
        HostileCase{"DoubleDistanceField", with_df_head(kDouble), board_photo,
                    Outcome::kDetectError},
        HostileCase{"NaNDistanceField", with_df_head(kNaN), board_photo, Outcome::kNotFound},
        HostileCase{"NaNAngleField", with_angle_head(kNaN), board_photo, Outcome::kNotFound},
        HostileCase{"ShortDistanceField", with_df_head(kRowShort), board_photo,
                    Outcome::kEntryError},
        HostileCase{"ShortAngleField", with_angle_head(kRowShort), board_photo, Outcome::kCvError},
        HostileCase{"TwoChannelDistanceField", with_df_head(kTwoChannels), board_photo,
                    Outcome::kEntryError},
        HostileCase{"EmptyDistanceField", with_df_head(kNoRows), board_photo, Outcome::kEntryError},
        HostileCase{"EmptyAngleField", with_angle_head(kNoRows), board_photo, Outcome::kCvError}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });
