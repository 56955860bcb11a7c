/*
 * Checks that a missed board is blamed on the earliest search stage that lost a true side. Each
 * case starts from products that kept all four sides, lets a small function spoil them, and
 * compares the cause returned by classify_miss with the expected one. Stages after the damage
 * mostly keep their intact values, so a later stage that still looks right must not hide the loss.
 * The geometric test for a single segment, lies_along, is checked on its own at the end.
 */
#include "miss_cause.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vistrel_tools::classify_miss;
using vistrel_tools::lies_along;
using vistrel_tools::Lines;
using vistrel_tools::MissCause;
using vistrel_tools::Quad;
using vistrel_tools::SearchProducts;

// A board TL (100, 100), TR (500, 100), BR (500, 400), BL (100, 400) in a 600 x 500 photo.
const Quad kTruth = {cv::Point2f(100, 100), cv::Point2f(500, 100), cv::Point2f(500, 400),
                     cv::Point2f(100, 400)};
const cv::Vec4f kTop(120, 101, 480, 99), kBottom(130, 401, 470, 400);
const cv::Vec4f kRight(501, 120, 499, 380), kLeft(100, 380, 101, 130);
// About 25 degrees off the vertical sides and 65 off the horizontal ones, so it lies along no true
// side.
const cv::Vec4f kStray(200, 200, 260, 330);  // across the board's inside

// Products of a search that kept the true sides all the way to its choice.
SearchProducts true_search() {
  SearchProducts p;
  p.detected = {kTop, kBottom, kRight, kLeft, kStray};
  p.above = {kTop};
  p.below = {kBottom};
  p.right = {kRight};
  p.left = {kLeft};
  p.horizontal_pairs = {{kTop, kBottom}};
  p.vertical_pairs = {{kRight, kLeft}};
  // Left, top, right, bottom, each running exactly between true corners; index 1 is therefore the
  // top.
  p.chosen = {cv::Vec4f(100, 400, 100, 100), cv::Vec4f(100, 100, 500, 100),
              cv::Vec4f(500, 100, 500, 400), cv::Vec4f(500, 400, 100, 400)};
  return p;
}

struct MissCase {
  const char* name;
  // Edits a fresh copy in place; a plain function pointer is enough because the lambdas capture
  // nothing.
  void (*lose)(SearchProducts&);
  MissCause expected;
};

class ClassifyMiss : public ::testing::TestWithParam<MissCase> {};

}  // namespace

TEST_P(ClassifyMiss, NamesTheFirstStageThatLostTheOutline) {
  SearchProducts products = true_search();
  GetParam().lose(products);
  EXPECT_EQ(classify_miss(kTruth, products), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, ClassifyMiss,
    ::testing::Values(
        MissCase{"AllTrueCornersOff", [](SearchProducts&) {}, MissCause::kCornersOff},
        MissCase{"NoLeftSegment",
                 [](SearchProducts& p) {
                   // The segment must leave the detector's list too, or the loss would belong to a
                   // later stage.
                   p.detected = {kTop, kBottom, kRight, kStray};
                   p.left.clear();
                 },
                 MissCause::kNoSegmentAlongASide},
        MissCase{"OnlyAShortPieceOfTheTop",
                 [](SearchProducts& p) {
                   // Index 0 is the top. The piece is on its line but spans 40 of 400 pixels, too
                   // short to count.
                   p.detected[0] = cv::Vec4f(200, 100, 240, 100);
                   p.above.clear();
                 },
                 MissCause::kNoSegmentAlongASide},
        MissCase{"TopDroppedByTheCentralSquare",
                 [](SearchProducts& p) {
                   p.above.clear();
                   p.central = {kTop};
                 },
                 MissCause::kSideDroppedByCentre},
        MissCase{"RightAcrossTheCentre",
                 [](SearchProducts& p) {
                   p.right.clear();
                   p.straddling = {kRight};
                 },
                 MissCause::kSideAcrossTheCentre},
        MissCase{"NoVerticalPair", [](SearchProducts& p) { p.vertical_pairs.clear(); },
                 MissCause::kNoPairOnAnAxis},
        MissCase{"OnlyAWrongHorizontalPair",
                 [](SearchProducts& p) {
                   // The list is not empty, but one half of its only pair is no true side.
                   p.horizontal_pairs = {{kTop, kStray}};
                 },
                 MissCause::kNoPairOnAnAxis},
        MissCase{"AnotherCandidateChosen",
                 [](SearchProducts& p) { p.chosen[1] = cv::Vec4f(100, 200, 500, 200); },
                 MissCause::kWrongCandidateChosen},
        MissCase{"NothingChosen", [](SearchProducts& p) { p.chosen.clear(); },
                 MissCause::kWrongCandidateChosen}),
    [](const ::testing::TestParamInfo<MissCase>& info) { return std::string(info.param.name); });

TEST(LiesAlong, AngleDistanceAndExtentEachDecide) {
  const cv::Point2f a(100, 100), b(500, 100);
  EXPECT_TRUE(lies_along(cv::Vec4f(480, 103, 120, 97), a, b, 4.0));     // reversed, 1 degree
  // The wide tolerance admits the end 30 pixels off, leaving the angle alone to reject it.
  EXPECT_FALSE(lies_along(cv::Vec4f(120, 100, 480, 130), a, b, 40.0));  // 4.8 degrees
  EXPECT_FALSE(lies_along(cv::Vec4f(120, 105, 480, 105), a, b, 4.0));   // 5 px away
  // Exactly on the line, but its middle is at x = 610, past the end at 500.
  EXPECT_FALSE(lies_along(cv::Vec4f(520, 100, 700, 100), a, b, 4.0));   // beyond the side's end
  EXPECT_FALSE(lies_along(cv::Vec4f(200, 100, 200, 100), a, b, 4.0));   // no length
}
