#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "atomic_file.h"
#include "command_run.h"
#include "json_output.h"
#include "output_files.h"
#include "photo_bytes.h"
#include "photo_reader.h"
#include "protected_inputs.h"
#include "tiny_modules.h"

using namespace vistrel_locate;
using namespace vistrel_locate_test;

// The output folder's names in it, the staging files included.
static std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A found board's result with two small pictures to write.
Transformation::StructOutput found_result() {
  Transformation::StructOutput result;
  result.found = true;
  result.unwarped_image = cv::Mat(20, 30, CV_8UC3, cv::Scalar(10, 200, 30));
  result.contour_image = cv::Mat(20, 30, CV_8UC3, cv::Scalar(60, 70, 80));
  return result;
}

TEST(OutputFiles, APhotoIsWrittenWholeOrNotAtAll) {
  testing_support::TempDir folder;
  const Transformation::StructOutput result = found_result();
  const nlohmann::ordered_json object = error_json("a.png", "stand-in object");

  // The JSON's name is taken by a folder: the pictures, written first, must not stay.
  const OutputFiles blocked(folder.path(), "a");
  std::filesystem::create_directory(blocked.json);
  EXPECT_THROW(write_outputs(blocked, object, &result, true), std::runtime_error);
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"a.json"});

  // A link at a final name is replaced; the file it points to is left as it was.
  const std::string outside = folder.file("outside.txt");
  std::ofstream(outside) << "keep";
  const OutputFiles linked(folder.path(), "b");
  std::filesystem::create_symlink(outside, linked.json);
  write_outputs(linked, object, &result, true);
  EXPECT_EQ(testing_support::read_text(outside), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(linked.json));
  EXPECT_EQ(nlohmann::ordered_json::parse(std::ifstream(linked.json)), object);
  EXPECT_EQ(cv::imread(linked.unwarped).size(), cv::Size(30, 20));
  EXPECT_EQ(cv::imread(linked.contour).size(), cv::Size(30, 20));
  // Written to their last byte, and with the permissions a new file gets here.
  EXPECT_FALSE(is_truncated_png(read_bytes(linked.unwarped)));
  EXPECT_FALSE(is_truncated_jpeg(read_bytes(linked.contour)));
  EXPECT_EQ(read_bytes(linked.json).back(), '\n');
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const std::string& path : {linked.json, linked.unwarped, linked.contour}) {
    EXPECT_EQ(static_cast<mode_t>(std::filesystem::status(path).permissions()), 0666 & ~mask)
        << path;
  }
  EXPECT_EQ(folder_names(folder.path()),
            (std::vector<std::string>{"a.json", "b.contour.jpg", "b.json", "b.unwarped.png",
                                      "outside.txt"}));

  // Rewritten over an earlier run while a folder holds one picture's name: nothing of the
  // earlier run is replaced, so its JSON and its other picture still belong together.
  const OutputFiles again(folder.path(), "b");
  std::filesystem::remove(again.contour);
  std::filesystem::create_directories(again.contour + "/inside");
  const nlohmann::ordered_json newer = error_json("b.png", "a later run");
  EXPECT_THROW(write_outputs(again, newer, &result, true), std::runtime_error);
  EXPECT_EQ(nlohmann::ordered_json::parse(std::ifstream(again.json)), object);
  EXPECT_EQ(cv::imread(again.unwarped).size(), cv::Size(30, 20));
  EXPECT_EQ(folder_names(folder.path()),
            (std::vector<std::string>{"a.json", "b.contour.jpg", "b.json", "b.unwarped.png",
                                      "outside.txt"}));
}

TEST(OutputFiles, ANameTakenMeanwhileFailsThePhotoAndLeavesTheOtherRunsFile) {
  testing_support::TempDir folder;
  const Transformation::StructOutput result = found_result();
  const OutputFiles files(folder.path(), "a");
  ASSERT_EQ(output_obstacle(files, false), "");
  // Another run writes the JSON (the last file moved) after the check.
  std::ofstream(files.json) << "the other run's";
  try {
    write_outputs(files, error_json("a.png", "this run"), &result, false);
    ADD_FAILURE() << "written over the other run's file";
  } catch (const FileExists& e) {
    EXPECT_EQ(std::string(e.what()),
              "output file exists (use --force to overwrite): " + files.json);
  }
  EXPECT_EQ(testing_support::read_text(files.json), "the other run's");
  // This run's pictures, already moved, go again: the photo leaves nothing.
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"a.json"});
}

TEST(OutputFiles, ObstaclesAreReportedWithTheirTrueReason) {
  testing_support::TempDir folder;
  const std::string input = folder.file("in.json");
  std::ofstream(input) << "an input photo named .json";
  std::ofstream(folder.file("taken.json")) << "x";
  std::filesystem::create_directory(folder.file("folder.json"));
  protect_inputs({input});
  struct Case {
    std::string stem;
    bool force;
    std::string obstacle;
  };
  const std::string long_stem(251, 'n');
  const Case cases[] = {
      {"free", false, ""},
      {"taken", false,
       "output file exists (use --force to overwrite): " + folder.file("taken.json")},
      {"taken", true, ""},
      {"folder", true, "cannot write " + folder.file("folder.json") + ": it is a folder"},
      {"in", true, "cannot write " + input + ": it is one of the input photos"},
      {long_stem, false,
       "cannot write " + folder.file(long_stem + ".unwarped.png") + ": File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem.substr(0, 10) + (c.force ? " with --force" : ""));
    EXPECT_EQ(output_obstacle(OutputFiles(folder.path(), c.stem), c.force), c.obstacle);
  }
  protect_inputs({});
}
