#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "command_run.h"
#include "photo_bytes.h"
#include "photo_reader.h"
#include "tiny_modules.h"

using namespace vistrel_locate;
using namespace vistrel_locate_test;

TEST(PhotoReader, ConvertsEveryKindToEightBitBgr) {
  cv::Mat grey(12, 20, CV_8UC1, cv::Scalar(90));
  cv::Mat grey16(12, 20, CV_16UC1, cv::Scalar(200 * 257));
  cv::Mat colour16(12, 20, CV_16UC3, cv::Scalar(10 * 257, 20 * 257, 30 * 257));
  cv::Mat bgra(12, 20, CV_8UC4, cv::Scalar(40, 50, 60, 0));
  std::vector<std::uint8_t> webp;
  ASSERT_TRUE(cv::imencode(".webp", cv::Mat(12, 20, CV_8UC3, cv::Scalar(7, 8, 9)), webp,
                           {cv::IMWRITE_WEBP_QUALITY, 101}));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    cv::Vec3b expected;
  };
  const Case cases[] = {
      {"grey png", encode(".png", grey), {90, 90, 90}},
      {"16-bit grey png", encode(".png", grey16), {200, 200, 200}},
      {"16-bit colour png", encode(".png", colour16), {10, 20, 30}},
      {"bgra png, alpha dropped", encode(".png", bgra), {40, 50, 60}},
      {"16-bit tiff", encode(".tiff", grey16), {200, 200, 200}},
      {"signed 16-bit tiff",
       encode(".tiff", cv::Mat(12, 20, CV_16SC1, cv::Scalar(100))),
       {100, 100, 100}},
      {"float tiff, 0 ... 1",
       encode(".tiff", cv::Mat(12, 20, CV_32FC1, cv::Scalar(0.4))),
       {102, 102, 102}},
      {"lossless webp", webp, {7, 8, 9}},
      {"bmp", encode(".bmp", cv::Mat(12, 20, CV_8UC3, cv::Scalar(1, 2, 3))), {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat photo = decode_photo(c.bytes);
    ASSERT_EQ(photo.type(), CV_8UC3);
    EXPECT_EQ(photo.size(), cv::Size(20, 12));
    EXPECT_EQ(photo.at<cv::Vec3b>(5, 7), c.expected);
  }
}

TEST(PhotoReader, AppliesExifOrientation) {
  // 40 x 20 with a red left half; orientation 6 means "rotate 90 degrees clockwise to view",
  // which puts the left half on top.
  cv::Mat image(20, 40, CV_8UC3, cv::Scalar(255, 0, 0));
  image(cv::Rect(0, 0, 20, 20)).setTo(cv::Scalar(0, 0, 255));
  const cv::Mat plain = decode_photo(jpeg_with_orientation(image, 1));
  EXPECT_EQ(plain.size(), cv::Size(40, 20));
  const cv::Mat turned = decode_photo(jpeg_with_orientation(image, 6));
  ASSERT_EQ(turned.size(), cv::Size(20, 40));
  const cv::Vec3b top = turned.at<cv::Vec3b>(8, 10), bottom = turned.at<cv::Vec3b>(32, 10);
  EXPECT_GT(top[2], 200);
  EXPECT_LT(top[0], 60);
  EXPECT_GT(bottom[0], 200);
  EXPECT_LT(bottom[2], 60);
}

TEST(PhotoReader, RejectsFilesThatAreNoCompleteImage) {
  testing_support::TempDir dir;
  const std::vector<std::uint8_t> jpeg = encode(".jpg", cv::Mat(64, 64, CV_8UC3, {1, 2, 3}));
  const std::vector<std::uint8_t> png = encode(".png", cv::Mat(64, 64, CV_8UC3, {1, 2, 3}));
  std::vector<std::uint8_t> changed_first_byte(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
  changed_first_byte[0] = 0x00;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;  // how the error begins
  };
  const Case cases[] = {
      {"empty", {}, "empty file"},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not an image"},
      {"jpeg cut in its data",
       {jpeg.begin(), jpeg.begin() + jpeg.size() / 2},
       "truncated JPEG file"},
      {"jpeg without its end marker", {jpeg.begin(), jpeg.end() - 2}, "truncated JPEG file"},
      {"jpeg cut in its header", {jpeg.begin(), jpeg.begin() + 30}, "truncated JPEG file"},
      {"png cut in half", {png.begin(), png.begin() + png.size() / 2}, "truncated PNG file"},
      // Only a file that starts as a JPEG is walked as one.
      {"the first two bytes of a jpeg", {0xFF, 0xD8}, "not an image"},
      {"jpeg cut in its data, first byte changed", changed_first_byte, "not an image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("photo.jpg");
    write_bytes(path, c.bytes);
    try {
      read_photo(path);
      ADD_FAILURE() << "read as a photo";
    } catch (const PhotoError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  try {
    read_photo(dir.file("missing.jpg"));
    ADD_FAILURE() << "a missing file was read";
  } catch (const PhotoError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open: No such file or directory");
  }
  EXPECT_THROW(read_photo(dir.path()), PhotoError);
}

namespace {

struct LimitCase {
  const char* name;
  std::function<std::vector<std::uint8_t>()> bytes;
  std::uint64_t max_pixels;
  const char* message;  // how the error begins; "" when the photo decodes
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class PhotoSizeCheck : public testing::TestWithParam<LimitCase> {};

// Each case must end within the test's own small memory: a decoder given the file would
// allocate what its header declares.
TEST_P(PhotoSizeCheck, RefusesWhatItCannotBoundBeforeDecoding) {
  const LimitCase& c = GetParam();
  try {
    const cv::Mat photo = decode_photo(c.bytes(), c.max_pixels);
    EXPECT_STREQ(c.message, "") << "decoded";
    EXPECT_EQ(photo.size(), cv::Size(50, 30));
  } catch (const PhotoError& e) {
    EXPECT_NE(std::string(c.message), "") << e.what();
    EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
  }
}

const LimitCase kLimitCases[] = {
    {"JpegBomb", [] { return jpeg_declaring(small_image(), 30000, 30000); }, kDefaultMaxPixels,
     "image too large: 30000 x 30000 pixels, more than the limit of 100000000 (--max-pixels)"},
    {"PngBomb", [] { return png_declaring(small_image(), 20000, 20000); }, kDefaultMaxPixels,
     "image too large: 20000 x 20000 pixels"},
    // Allowed by the limit, the JPEG's data runs out long before its frame is complete:
    // decoders would fill the rest with grey.
    {"JpegBombUnderAHigherLimit", [] { return jpeg_declaring(small_image(), 30000, 30000); },
     std::uint64_t{2'000'000'000}, "truncated JPEG file"},
    {"JpegDeclaringMoreRowsThanItHolds", [] { return jpeg_declaring(small_image(), 50, 300); },
     kDefaultMaxPixels, "truncated JPEG file"},
    {"PhotoOfExactlyTheLimit", [] { return encode(".jpg", small_image()); }, 1500, ""},
    {"PhotoOnePixelOverTheLimit", [] { return encode(".png", small_image()); }, 1499,
     "image too large: 50 x 30 pixels"},
    {"PortablePixmapOfUnknownSize",
     [] {
       return std::vector<std::uint8_t>{'P', '6', '\n', '1',  ' ', '1', '\n',
                                        '2', '5', '5',  '\n', 1,   2,   3};
     },
     kDefaultMaxPixels, "not an image"},
};

INSTANTIATE_TEST_SUITE_P(PhotoReader, PhotoSizeCheck, testing::ValuesIn(kLimitCases),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                           return std::string(info.param.name);
                         });

// A noise image: its JPEG scan is long and holds stuffed bytes (0xFF 0x00).
const cv::Mat& noise_image() {
  static const cv::Mat image = [] {
    cv::Mat m(48, 64, CV_8UC3);
    cv::RNG(1).fill(m, cv::RNG::UNIFORM, 0, 255);
    return m;
  }();
  return image;
}

const std::vector<std::uint8_t>& noise_jpeg() {
  static const std::vector<std::uint8_t> bytes = encode(".jpg", noise_image());
  return bytes;
}

const std::vector<std::uint8_t>& noise_png() {
  static const std::vector<std::uint8_t> bytes = encode(".png", noise_image());
  return bytes;
}

std::vector<std::uint8_t> noise_jpeg_with(int flag) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(".jpg", noise_image(), bytes, {flag, 1}));
  return bytes;
}

// The end of the JPEG's first whole segment (the one after its start of image).
std::size_t first_segment_end(const std::vector<std::uint8_t>& jpeg) {
  return 4 + ((std::size_t{jpeg[4]} << 8) | jpeg[5]);
}

std::vector<std::uint8_t> prefix(const std::vector<std::uint8_t>& bytes, std::size_t size) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

std::vector<std::uint8_t> cut(const std::vector<std::uint8_t>& bytes, std::size_t dropped) {
  return prefix(bytes, bytes.size() - dropped);
}

// A JPEG with an EXIF block holding a thumbnail's start and end markers.
std::vector<std::uint8_t> jpeg_with_thumbnail() {
  return inserted(noise_jpeg(), 2,
                  {0xFF, 0xE1, 0x00, 0x0C, 'E', 'x', 'i', 'f', 0x00, 0x00, 0xFF, 0xD8, 0xFF, 0xD9});
}

// A comment segment of the largest length, 0xFFFF, as embedded colour profiles fill them.
std::vector<std::uint8_t> jpeg_with_longest_segment() {
  std::vector<std::uint8_t> comment(2 + 0xFFFF, 'c');
  comment[0] = 0xFF;
  comment[1] = 0xFE;
  comment[2] = 0xFF;
  comment[3] = 0xFF;
  return inserted(noise_jpeg(), 2, comment);
}

// A tEXt chunk of 70000 bytes after IHDR.
std::vector<std::uint8_t> png_with_long_chunk() {
  const std::uint32_t text_length = 70000;
  // Length, type, data, CRC.
  std::vector<std::uint8_t> text_chunk(8 + text_length + 4, 'x');
  for (int i = 0; i < 4; ++i)
    text_chunk[i] = static_cast<std::uint8_t>(text_length >> (24 - 8 * i));
  std::copy_n("tEXt", 4, text_chunk.begin() + 4);
  return inserted(noise_png(), 8 + 25, text_chunk);
}

enum class Layout { kJpeg, kPng };

struct TruncationCase {
  const char* name;
  Layout layout;  // which check runs
  std::function<std::vector<std::uint8_t>()> bytes;
  bool truncated;
};

void PrintTo(const TruncationCase& c, std::ostream* os) { *os << c.name; }

class TruncationCheck : public testing::TestWithParam<TruncationCase> {};

TEST_P(TruncationCheck, PassesCompleteFilesOnly) {
  const TruncationCase& c = GetParam();
  const std::vector<std::uint8_t> bytes = c.bytes();
  const bool truncated =
      c.layout == Layout::kJpeg ? is_truncated_jpeg(bytes) : is_truncated_png(bytes);
  EXPECT_EQ(truncated, c.truncated);
}

const TruncationCase kTruncationCases[] = {
    {"CompleteJpeg", Layout::kJpeg, [] { return noise_jpeg(); }, false},
    // Cut just after its first whole segment, so that the file ends between two segments.
    {"JpegCutBetweenSegments", Layout::kJpeg,
     [] { return prefix(noise_jpeg(), first_segment_end(noise_jpeg())); }, true},
    {"JpegCutInItsSecondSegment", Layout::kJpeg,
     [] { return prefix(noise_jpeg(), first_segment_end(noise_jpeg()) + 10); }, true},
    // Cut in the scan just after a 0xFF whose stuffed zero is lost.
    {"JpegCutBeforeAStuffedZero", Layout::kJpeg,
     [] {
       const std::vector<std::uint8_t>& jpeg = noise_jpeg();
       const std::size_t first_end = first_segment_end(jpeg);
       std::size_t last_stuffed = jpeg.size() - 2;
       while (last_stuffed > first_end &&
              !(jpeg[last_stuffed] == 0xFF && jpeg[last_stuffed + 1] == 0))
         --last_stuffed;
       if (last_stuffed <= first_end) ADD_FAILURE() << "no stuffed byte in the noise's scan";
       return prefix(jpeg, last_stuffed + 1);
     },
     true},
    // ... or in fill bytes before the next marker; checked on an exact-size copy, whose end
    // the address sanitizer guards.
    {"JpegCutInFillBytes", Layout::kJpeg,
     [] {
       const std::size_t first_end = first_segment_end(noise_jpeg());
       return inserted(prefix(noise_jpeg(), first_end), first_end, {0xFF, 0xFF});
     },
     true},
    // Markers without a length (TEM, RST0 ... RST7) between segments are passed over, as
    // decoders pass them, and so is a segment with no data (a length of 2).
    {"JpegWithStandaloneMarkersAndAnEmptySegment", Layout::kJpeg,
     [] {
       return inserted(noise_jpeg(), 2,
                       {0xFF, 0x01, 0xFF, 0xD0, 0xFF, 0xD7, 0xFF, 0xFE, 0x00, 0x02});
     },
     false},
    {"JpegWithAFillByteBeforeItsEndMarker", Layout::kJpeg,
     [] { return inserted(noise_jpeg(), noise_jpeg().size() - 2, {0xFF}); }, false},
    // Stray bytes between two segments are skipped, as decoders skip them.
    {"JpegWithStrayBytesBetweenSegments", Layout::kJpeg,
     [] {
       return inserted(noise_jpeg(), first_segment_end(noise_jpeg()), {0x00, 0x00});
     },
     false},
    {"JpegWithExifOrientation", Layout::kJpeg,
     [] { return jpeg_with_orientation(noise_image(), 3); }, false},
    // A thumbnail's end marker inside EXIF must not end the walk; the EXIF block is skipped
    // by its length. Cut, the file is truncated whatever the thumbnail holds.
    {"JpegWithAThumbnailInExif", Layout::kJpeg, [] { return jpeg_with_thumbnail(); }, false},
    {"JpegWithAThumbnailCut", Layout::kJpeg, [] { return cut(jpeg_with_thumbnail(), 40); }, true},
    // Cameras append data after the image (motion photos, maker blobs).
    {"JpegWithDataAfterItsEnd", Layout::kJpeg,
     [] {
       return inserted(noise_jpeg(), noise_jpeg().size(), {0x00, 0x11, 0xFF, 0xDA, 0x12});
     },
     false},
    {"ProgressiveJpeg", Layout::kJpeg, [] { return noise_jpeg_with(cv::IMWRITE_JPEG_PROGRESSIVE); },
     false},
    {"ProgressiveJpegCut", Layout::kJpeg,
     [] { return cut(noise_jpeg_with(cv::IMWRITE_JPEG_PROGRESSIVE), 40); }, true},
    {"PngIsNoJpegToCheck", Layout::kJpeg, [] { return noise_png(); }, false},
    // Only a start of image followed by a marker makes a JPEG to check.
    {"EndMarkerFirstIsNoJpeg", Layout::kJpeg,
     [] {
       return std::vector<std::uint8_t>{0xFF, 0xD9, 0xFF, 0x00};
     },
     false},
    {"AJpegsFirstThreeBytes", Layout::kJpeg,
     [] {
       return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF};
     },
     true},
    {"JpegMarkerWithoutItsLength", Layout::kJpeg,
     [] {
       return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0};
     },
     true},
    // A segment length below 2 (which counts its own two bytes) is damage, whatever follows.
    {"JpegSegmentLengthBelowTwo", Layout::kJpeg,
     [] { return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xD9}; },
     true},
    // Both bytes of a segment's length count.
    {"JpegWithASegmentOfTheLargestLength", Layout::kJpeg,
     [] { return jpeg_with_longest_segment(); }, false},
    {"JpegWithASegmentOfTheLargestLengthCut", Layout::kJpeg,
     [] { return cut(jpeg_with_longest_segment(), 40); }, true},
    // Restart markers (0xFFD0 ... 0xFFD7) inside the scan do not end it.
    {"JpegWithRestartMarkers", Layout::kJpeg,
     [] { return noise_jpeg_with(cv::IMWRITE_JPEG_RST_INTERVAL); }, false},
    {"JpegWithRestartMarkersCutInHalf", Layout::kJpeg,
     [] {
       const std::vector<std::uint8_t> restarts = noise_jpeg_with(cv::IMWRITE_JPEG_RST_INTERVAL);
       return prefix(restarts, restarts.size() / 2);
     },
     true},

    {"CompletePng", Layout::kPng, [] { return noise_png(); }, false},
    {"PngWithoutItsLastByte", Layout::kPng, [] { return cut(noise_png(), 1); }, true},
    {"PngCutInIhdr", Layout::kPng, [] { return prefix(noise_png(), 20); }, true},
    {"PngSignatureAlone", Layout::kPng, [] { return prefix(noise_png(), 8); }, true},
    {"PngCutAfterIhdr", Layout::kPng, [] { return prefix(noise_png(), 8 + 25); }, true},
    // A chunk longer than 65535 bytes: every byte of its length counts.
    {"PngWithAChunkOver64KiB", Layout::kPng, [] { return png_with_long_chunk(); }, false},
    {"PngWithAChunkOver64KiBCut", Layout::kPng,
     [] { return prefix(png_with_long_chunk(), 8 + 25 + 1000); }, true},
    {"JpegIsNoPngToCheck", Layout::kPng, [] { return noise_jpeg(); }, false},
};

INSTANTIATE_TEST_SUITE_P(PhotoReader, TruncationCheck, testing::ValuesIn(kTruncationCases),
                         [](const testing::TestParamInfo<TruncationCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
