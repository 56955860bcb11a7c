/*
 * Pins the exact text of the tool's JSON lines, so key order, number format and byte replacement
 * all count as part of the output. Results built in memory become ordered JSON objects, which
 * to_json_line turns into the string compared. The verdict keys are added to an object the caller
 * already holds, so they come after the keys it has.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "json_output.h"

using namespace vistrel_locate;

TEST(JsonOutput, FollowsTheDocumentedSchema) {
  Transformation::StructOutput result;
  result.found = true;
  result.contour = {{1, 90}, {2, 3}, {80, 4}, {79, 91}, {1, 90}};
  // Matrix entries stay doubles in the output, so 1 prints as 1.0 and 1e-3 as 0.001, while contour
  // points print as integers.
  result.transformation_matrix = (cv::Mat_<double>(3, 3) << 1, 0.5, -3, 0, 1, 0, 1e-3, 0, 1);
  const std::string line = to_json_line(result_json("dir/a b.jpg", result, {100, 120}, 0.25));
  EXPECT_EQ(line,
            "{\"file\":\"dir/a b.jpg\",\"found\":true,"
            "\"contour\":[[1,90],[2,3],[80,4],[79,91],[1,90]],"
            "\"matrix\":[[1.0,0.5,-3.0],[0.0,1.0,0.0],[0.001,0.0,1.0]],"
            "\"width\":100,\"height\":120,\"seconds\":0.25}");

  const std::string none = to_json_line(result_json("x.png", {}, {10, 12}, 0.0));
  EXPECT_EQ(none,
            "{\"file\":\"x.png\",\"found\":false,\"contour\":[],\"matrix\":[],"
            "\"width\":10,\"height\":12,\"seconds\":0.0}");

  // A file name that is not UTF-8 still gives valid JSON.
  const std::string error = to_json_line(error_json("bad\xff.jpg", "truncated JPEG file"));
  // The lone byte 0xFF is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(error, "{\"file\":\"bad\xEF\xBF\xBD.jpg\",\"error\":\"truncated JPEG file\"}");
}

TEST(JsonOutput, TheVerdictFieldsFollowTheDocumentedSchema) {
  // No outline: confidence null, no board. A kept board: its confidence and picture size.
  // A rejected outline: found false, its contour and confidence under "candidate".
  nlohmann::ordered_json none = result_json("a.png", {}, {10, 12}, 0.0);
  add_verdict_json(none, std::nullopt, {}, nullptr);
  EXPECT_EQ(to_json_line(none),
            "{\"file\":\"a.png\",\"found\":false,\"contour\":[],\"matrix\":[],"
            "\"width\":10,\"height\":12,\"seconds\":0.0,\"confidence\":null,\"board_size\":[]}");
  nlohmann::ordered_json kept;
  add_verdict_json(kept, 0.875, {300, 150}, nullptr);
  EXPECT_EQ(to_json_line(kept), "{\"confidence\":0.875,\"board_size\":[300,150]}");
  const std::vector<cv::Point> contour = {{1, 90}, {2, 3}, {80, 4}, {79, 91}, {1, 90}};
  nlohmann::ordered_json rejected;
  // A non-null contour pointer is what adds "candidate"; the confidence then appears twice,
  // outside and inside it.
  add_verdict_json(rejected, 0.25, {}, &contour);
  EXPECT_EQ(to_json_line(rejected),
            "{\"confidence\":0.25,\"board_size\":[],\"candidate\":{"
            "\"contour\":[[1,90],[2,3],[80,4],[79,91],[1,90]],\"confidence\":0.25}}");
}
