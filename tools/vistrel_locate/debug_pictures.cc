#include "debug_pictures.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <tuple>

#include <vistrel/line_geometry.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "atomic_file.h"
#include "board_locator/board_location_pipeline.h"
#include "board_locator/pipeline_constants.h"
#include "candidate_search/line_candidate_preparation.h"

namespace fs = std::filesystem;

namespace vistrel_locate {

namespace {

const cv::Scalar kAboveColour(0, 140, 255);  // orange
const cv::Scalar kBelowColour(255, 0, 255);  // magenta
const cv::Scalar kRightColour(255, 255, 0);  // cyan
const cv::Scalar kLeftColour(0, 255, 0);     // green
const cv::Scalar kOtherColour(150, 150, 150);
const cv::Scalar kTextColour(255, 255, 255);
// The outline picture: the reported board, an outline rejected by its confidence, nothing.
const cv::Scalar kFoundColour(0, 255, 0);        // green
const cv::Scalar kCandidateColour(0, 140, 255);  // orange
const cv::Scalar kNotFoundColour(0, 0, 255);     // red

cv::Point to_point(const cv::Point2f& p) {
  return cv::Point(cvRound(std::clamp(p.x, -1e6f, 1e6f)), cvRound(std::clamp(p.y, -1e6f, 1e6f)));
}

void draw_segment(cv::Mat& image, const cv::Vec4f& s, const cv::Scalar& colour, int thickness) {
  cv::line(image, to_point({s[0], s[1]}), to_point({s[2], s[3]}), colour, thickness, cv::LINE_AA);
}

double text_scale(const cv::Mat& image) {
  return std::max(0.4, std::min(image.cols, image.rows) / 900.0);
}

int line_thickness(const cv::Mat& image) {
  return std::max(2, std::min(image.cols, image.rows) / 250);
}

int label_thickness(double scale) {
  return std::max(1, static_cast<int>(std::lround(scale * 1.5)));
}

// The box put_label's text covers, its dark outline included.
cv::Size label_size(const std::string& text, double scale) {
  int baseline = 0;
  return cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, label_thickness(scale) + 2,
                         &baseline);
}

// Text with a dark outline so it reads on any background.
void put_label(cv::Mat& image, const std::string& text, cv::Point origin, const cv::Scalar& colour,
               double scale) {
  const int thickness = label_thickness(scale);
  cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0),
              thickness + 2, cv::LINE_AA);
  cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_AA);
}

using Legend = std::vector<std::pair<std::string, cv::Scalar>>;

int legend_step(double scale) { return static_cast<int>(std::lround(30 * scale)) + 4; }

// A darkened panel in the top-left corner keeps the legend legible over busy photos. It is
// darkened before anything is drawn, so that what is drawn over it keeps its full colour.
void darken_legend_panel(cv::Mat& image, const Legend& lines) {
  const double scale = text_scale(image);
  const int step = legend_step(scale);
  int width = 0;
  for (const auto& line : lines) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(line.first, cv::FONT_HERSHEY_SIMPLEX, scale,
                                          std::max(1, static_cast<int>(scale * 1.5)), &baseline);
    width = std::max(width, size.width);
  }
  const cv::Rect panel =
      cv::Rect(0, 0, width + 16, step * static_cast<int>(lines.size()) + step / 2) &
      cv::Rect(0, 0, image.cols, image.rows);
  cv::Mat area = image(panel);
  area.convertTo(area, -1, 0.35, 0.0);
}

// The legend's lines of text, written last, on the panel.
void put_legend(cv::Mat& image, const Legend& lines) {
  const double scale = text_scale(image);
  const int step = legend_step(scale);
  int y = step;
  for (const auto& [text, colour] : lines) {
    put_label(image, text, cv::Point(8, y), colour, scale);
    y += step;
  }
}

cv::Mat dimmed(const cv::Mat& image) {
  cv::Mat result;
  image.convertTo(result, -1, 0.5, 0.0);
  return result;
}

// Like every output, written under a temporary name and moved into place: a link at the
// name is replaced, not followed, and a kill leaves no half-written picture.
void write_picture(const fs::path& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  if (!cv::imencode(path.extension().string(), image, bytes)) {
    throw std::runtime_error("cannot write " + path.string());
  }
  write_file_atomically(path.string(), std::string(bytes.begin(), bytes.end()), Replace::kAlways);
}

std::string count_text(const char* name, std::size_t count) {
  return std::string(name) + ": " + std::to_string(count);
}

}  // namespace

cv::Point corner_label_origin(const cv::Point2f& corner, const cv::Point2f& middle,
                              const cv::Size& text, const cv::Size& picture) {
  cv::Point2f away = corner - middle;
  const float norm = std::hypot(away.x, away.y);
  away = norm > 0.0f ? away * (1.0f / norm) : cv::Point2f(0.0f, 0.0f);
  // The text's box, centred on a point a little beyond the corner.
  const float reach = 0.6f * static_cast<float>(std::max(text.width, text.height));
  const cv::Point2f centre = corner + away * reach;
  const float x = std::clamp(centre.x - text.width * 0.5f, 0.0f,
                             static_cast<float>(std::max(0, picture.width - text.width)));
  const float y = std::clamp(centre.y + text.height * 0.5f, static_cast<float>(text.height),
                             static_cast<float>(std::max(text.height, picture.height - 2)));
  return cv::Point(cvRound(x), cvRound(y));
}

DebugPictures::DebugPictures(const std::string& directory) : directory_(directory) {}

Transformation::Location DebugPictures::locate(Transformation& locator, const cv::Mat& photo) {
  record_ = StageRecord();
  return vistrel::locate_with_options(locator, photo, &record_);
}

void DebugPictures::write(const std::string& stem, const cv::Mat& photo,
                          const OutlineVerdict* verdict) const {
  const fs::path base = fs::path(directory_) / stem;
  for (const StagePicture& picture : draw_stage_pictures(photo, record_, verdict)) {
    write_picture(fs::path(base.string() + picture.suffix), picture.image);
  }
}

namespace {

// The corners BL, TL, TR, BR of a candidate's sides (left, top, right, bottom): each side
// starts at one of them.
std::vector<cv::Point2f> corners_of(const std::vector<cv::Vec4f>& sides) {
  std::vector<cv::Point2f> corners;
  for (const cv::Vec4f& side : sides) corners.emplace_back(side[0], side[1]);
  return corners;
}

// What the verdict says of a rejected outline: "confidence 0.52 < 0.64".
std::string below_threshold_text(const OutlineVerdict& verdict) {
  return "confidence " + confidence_text(verdict.confidence) + " < " +
         confidence_text(verdict.min_confidence);
}

}  // namespace

std::vector<StagePicture> draw_stage_pictures(const cv::Mat& photo, const StageRecord& record,
                                              const OutlineVerdict* verdict) {
  const vistrel::LineGroups& groups = record.groups;
  const cv::Mat& enhanced = record.enhanced_image;
  std::vector<StagePicture> pictures;
  pictures.push_back({".1-enhanced.png", enhanced});
  // The stages up to the choice ran on the enhanced image's pixels, which are the photo's
  // own or, for a photo above the working size, those of its shrunk copy; only the last
  // picture is drawn on the photo itself.
  const int thick = line_thickness(enhanced);

  cv::Mat segments_picture = dimmed(enhanced);
  const std::size_t long_count = record.segments.size() - groups.short_lines.size();
  const std::string long_name =
      "longer than " + std::to_string(static_cast<int>(MIN_LINE_LENGTH)) + " px";
  const Legend segments_legend = {
      {count_text("detected segments", record.segments.size()), {0, 0, 255}},
      {count_text(long_name.c_str(), long_count), {0, 255, 255}}};
  darken_legend_panel(segments_picture, segments_legend);
  // Half the width of the long ones: one pixel would vanish on a large photo.
  const int thin = std::max(1, thick / 2);
  for (const cv::Vec4f& s : groups.short_lines) {
    draw_segment(segments_picture, s, {0, 0, 255}, thin);
  }
  for (const cv::Vec4f& s : record.segments) {
    if (line_length(s) > MIN_LINE_LENGTH) draw_segment(segments_picture, s, {0, 255, 255}, thick);
  }
  put_legend(segments_picture, segments_legend);
  pictures.push_back({".2-segments.png", segments_picture});

  const Legend groups_legend = {{count_text("above", groups.above.size()), kAboveColour},
                                {count_text("below", groups.below.size()), kBelowColour},
                                {count_text("right", groups.right.size()), kRightColour},
                                {count_text("left", groups.left.size()), kLeftColour},
                                {count_text("dropped (centre square, across the centre)",
                                            groups.central.size() + groups.straddling.size()),
                                 kOtherColour}};
  cv::Mat groups_picture = dimmed(enhanced);
  darken_legend_panel(groups_picture, groups_legend);
  cv::rectangle(groups_picture, vistrel::central_square(enhanced.size()), kTextColour, thick);
  for (const auto* g : {&groups.central, &groups.straddling}) {
    for (const cv::Vec4f& s : *g) draw_segment(groups_picture, s, kOtherColour, thick);
  }
  const std::tuple<const std::vector<cv::Vec4f>*, cv::Scalar> coloured[] = {
      {&groups.above, kAboveColour},
      {&groups.below, kBelowColour},
      {&groups.right, kRightColour},
      {&groups.left, kLeftColour}};
  for (const auto& [g, colour] : coloured) {
    for (const cv::Vec4f& s : *g) draw_segment(groups_picture, s, colour, thick);
  }
  put_legend(groups_picture, groups_legend);
  pictures.push_back({".3-groups.png", groups_picture});

  // The locator's own best-ranked quadrilaterals, best first.
  constexpr std::size_t kShown = 5;
  std::vector<std::vector<cv::Point2f>> candidates;
  for (const int index : record.quadrilaterals.order) {
    if (candidates.size() == kShown) break;
    candidates.push_back(corners_of(std::get<0>(record.quadrilaterals.candidates[index])));
  }
  const cv::Scalar palette[kShown] = {
      {0, 255, 0}, {0, 255, 255}, {0, 140, 255}, {255, 0, 255}, {255, 255, 0}};
  const bool outlined = record.output.found && record.output.contour.size() == 5;
  // The tool's own verdict, never judged again here: an outline below --min-confidence is
  // shown as what the JSON calls it, a candidate, not a board.
  const bool rejected = outlined && verdict != nullptr && !verdict->accepted;
  Legend legend = {{candidates.empty() ? "no candidate: a group is empty"
                                       : "the locator's best-ranked quadrilaterals,",
                    kTextColour}};
  if (!candidates.empty()) legend.push_back({"numbered by its rank", kTextColour});
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    legend.push_back({"rank " + std::to_string(i + 1), palette[i]});
  }
  if (outlined) {
    legend.push_back({record.choice.plausible
                          ? "white: its choice, the first plausible one"
                          : "white: its choice, the best-ranked (none plausible)",
                      kTextColour});
    if (rejected) {
      legend.push_back({"its " + below_threshold_text(*verdict) + ": not found", kTextColour});
    }
  }
  cv::Mat candidates_picture = dimmed(enhanced);
  darken_legend_panel(candidates_picture, legend);
  // Drawn worst first so that rank 1 ends up on top.
  for (int i = static_cast<int>(candidates.size()) - 1; i >= 0; --i) {
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& c : candidates[i]) polygon.push_back(to_point(c));
    cv::polylines(candidates_picture, polygon, true, palette[i], thick, cv::LINE_AA);
    const cv::Point2f middle =
        std::accumulate(candidates[i].begin(), candidates[i].end(), cv::Point2f(0, 0)) * 0.25f;
    // Numbers sit along the diagonal from the centre towards the top-left corner, so that
    // nearly identical candidates do not hide each other's numbers.
    const cv::Point2f toward_tl = (candidates[i][1] - middle) * (0.15f * (i + 1));
    put_label(candidates_picture, std::to_string(i + 1), to_point(middle + toward_tl), palette[i],
              text_scale(enhanced) * 1.5);
  }
  // Corners of nearly parallel sides reach the limits of int, where OpenCV's drawing
  // overflows; they are brought in as the candidates' corners are.
  std::vector<cv::Point> outline, working_outline;
  if (outlined) {
    const float to_working_x = static_cast<float>(enhanced.cols) / static_cast<float>(photo.cols);
    const float to_working_y = static_cast<float>(enhanced.rows) / static_cast<float>(photo.rows);
    for (const cv::Point& c : record.output.contour) {
      const cv::Point2f corner(static_cast<float>(c.x), static_cast<float>(c.y));
      outline.push_back(to_point(corner));
      working_outline.push_back(
          to_point(cv::Point2f(corner.x * to_working_x, corner.y * to_working_y)));
    }
    cv::polylines(candidates_picture, working_outline, true, kTextColour, std::max(2, thick / 2),
                  cv::LINE_AA);
  }
  put_legend(candidates_picture, legend);
  pictures.push_back({".4-candidates.png", candidates_picture});

  cv::Mat outline_picture = photo.clone();
  const cv::Scalar outline_colour = rejected ? kCandidateColour : kFoundColour;
  Legend outline_legend = {{"no board found", kNotFoundColour}};
  if (rejected) {
    outline_legend = {
        {"candidate, " + below_threshold_text(*verdict) + ": not found", kCandidateColour}};
  } else if (outlined) {
    outline_legend = {{verdict != nullptr
                           ? "board found, confidence " + confidence_text(verdict->confidence)
                           : "board found",
                       kFoundColour}};
  }
  darken_legend_panel(outline_picture, outline_legend);
  if (outlined) {
    cv::polylines(outline_picture, outline, true, outline_colour, line_thickness(photo) * 2,
                  cv::LINE_AA);
    const double scale = text_scale(photo);
    cv::Point2f middle(0.0f, 0.0f);
    for (int i = 0; i < 4; ++i) middle += cv::Point2f(outline[i]) * 0.25f;
    static const char* const kCornerNames[] = {"BL", "TL", "TR", "BR"};
    for (int i = 0; i < 4; ++i) {
      const bool inside = cv::Rect(0, 0, photo.cols, photo.rows).contains(outline[i]);
      const std::string name = std::string(kCornerNames[i]) + (inside ? "" : " (off picture)");
      put_label(outline_picture, name,
                corner_label_origin(cv::Point2f(outline[i]), middle, label_size(name, scale),
                                    photo.size()),
                outline_colour, scale);
    }
  }
  put_legend(outline_picture, outline_legend);
  pictures.push_back({".5-outline.png", outline_picture});
  return pictures;
}

}  // namespace vistrel_locate
