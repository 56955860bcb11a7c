#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "transformation_fixture.h"

using CandidateSearch = WithTransformation<>;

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
