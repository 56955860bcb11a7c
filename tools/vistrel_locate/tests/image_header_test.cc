/*
 * Checks that the size an image declares is read from its header, and that nothing is returned
 * where no size can be read. Each row of kHeaderCases pairs a function that builds the bytes with
 * the size expected, and one parameterised test tries the row first in memory and then from a
 * file. Encoders supply the ordinary images; the helpers here write headers by hand for huge
 * sizes, unusual layouts and damaged structures, with no pixel data behind them.
 */
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "image_header.h"
#include "photo_bytes.h"
#include "tiny_modules.h"

using namespace vistrel_locate;
using namespace vistrel_locate_test;

namespace {

// flags holds pairs of an OpenCV parameter id and its value, as cv::imencode expects.
std::vector<std::uint8_t> encoded_with(const char* extension, std::vector<int> flags) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(extension, small_image(), bytes, flags));
  return bytes;
}

// size must not exceed bytes.size(), or the end iterator would lie outside the vector.
std::vector<std::uint8_t> prefix_of(const std::vector<std::uint8_t>& bytes, std::size_t size) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

// A BMP with a BITMAPINFOHEADER of the given signed size; no pixel data.
std::vector<std::uint8_t> bmp_declaring(std::int32_t width, std::int32_t height) {
  // 14 bytes of file header and 40 of BITMAPINFOHEADER; the 40 written at offset 14 is how a
  // reader tells this header from the older 12-byte one.
  std::vector<std::uint8_t> bytes(54, 0);
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(bytes, 14, 40, true);
  put32(bytes, 18, static_cast<std::uint32_t>(width), true);
  // A negative height marks rows stored from the top down, so its magnitude is the size: -30 has
  // to read as 30, and INT32_MIN as 2^31, which an int32_t cannot hold.
  put32(bytes, 22, static_cast<std::uint32_t>(height), true);
  return bytes;
}

// A TIFF (or BigTIFF) of one IFD with ImageWidth and ImageLength only; its IFD is put after
// `gap` bytes, as writers put it after the image data.
std::vector<std::uint8_t> tiff_declaring(bool little, bool big, std::uint16_t type,
                                         std::uint64_t width, std::uint64_t height,
                                         std::size_t gap = 0) {
  // BigTIFF widens the offsets and counts to 8 bytes, which changes the size of the header, of a
  // directory entry and of the entry count.
  const std::size_t header = big ? 16 : 8, entry = big ? 20 : 12, count = big ? 8 : 2;
  // The last 4 or 8 bytes are the offset of the next directory; left at zero, they say there is
  // none.
  std::vector<std::uint8_t> b(header + gap + count + 2 * entry + (big ? 8 : 4), 0);
  b[0] = b[1] = little ? 'I' : 'M';
  put16(b, 2, big ? 43 : 42, little);
  const std::size_t ifd = header + gap;
  if (big) {
    // BigTIFF states the size of its offsets, 8 bytes, before the directory offset itself.
    put16(b, 4, 8, little);
    // The directory offset is an 8-byte field of which only the low half is written. That half
    // comes first in little-endian order, at 8, and last in big-endian order, at 12; the entry
    // count below is split the same way.
    put32(b, little ? 8 : 12, static_cast<std::uint32_t>(ifd), little);
    put32(b, ifd + (little ? 0 : 4), 2, little);
  } else {
    put32(b, 4, static_cast<std::uint32_t>(ifd), little);
    put16(b, ifd, 2, little);
  }
  const std::uint64_t values[2] = {width, height};
  for (int i = 0; i < 2; ++i) {
    const std::size_t at = ifd + count + static_cast<std::size_t>(i) * entry;
    // Tags 256 and 257, ImageWidth and ImageLength, in the ascending order TIFF asks for.
    put16(b, at, 256 + static_cast<std::uint32_t>(i), little);
    put16(b, at + 2, type, little);
    put32(b, at + 4 + (big && !little ? 4 : 0), 1, little);
    // A single value that fits is stored in the entry itself, where a longer one would have its
    // offset.
    const std::size_t value = at + (big ? 12 : 8);
    if (type == 3) {
      // A SHORT takes the first two bytes of the value field in either byte order, so it needs no
      // shift for big-endian files.
      put16(b, value, static_cast<std::uint32_t>(values[i]), little);
    } else if (type == 4) {
      put32(b, value, static_cast<std::uint32_t>(values[i]), little);
    } else {  // LONG8
      // The two halves swap places with the byte order. A width of 2^33 has a low half of 0 and a
      // high half of 2, so a reader that took only 32 bits would see 0.
      put32(b, value + (little ? 0 : 4), static_cast<std::uint32_t>(values[i]), little);
      put32(b, value + (little ? 4 : 0), static_cast<std::uint32_t>(values[i] >> 32), little);
    }
  }
  return b;
}

// An extended WebP header (VP8X) declaring a canvas of `width` x `height`.
std::vector<std::uint8_t> webp_canvas(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'E', 'B', 'P',
                                 'V', 'P', '8', 'X', 10, 0, 0, 0, 0,   0,   0,   0};
  // VP8X stores each side less one in 24 bits, lowest byte first: 50 is written as 49, and the
  // largest side, 2^24, as FF FF FF.
  for (std::uint32_t v : {width - 1, height - 1}) {
    for (int i = 0; i < 3; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return b;
}

struct HeaderCase {
  const char* name;
  // A function and not the bytes, so that the encoders run inside the test and not while the
  // static table is set up.
  std::function<std::vector<std::uint8_t>()> bytes;
  // Either both are set or neither: the test looks only at width to learn whether a size is
  // expected.
  std::optional<std::uint64_t> width, height;  // nullopt: no size to read
};

// GoogleTest finds this by its name and argument type, and prints the row's name in its reports.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class ImageHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(ImageHeader, GivesTheDeclaredSizeWithoutDecoding) {
  const HeaderCase& c = GetParam();
  const std::vector<std::uint8_t> bytes = c.bytes();
  const std::optional<ImageSize> size = image_header_size(bytes);
  // An assertion that ends the test, because the lines below dereference the expected size
  // whenever one was read.
  ASSERT_EQ(size.has_value(), c.width.has_value());
  if (size) {
    EXPECT_EQ(size->width, *c.width);
    EXPECT_EQ(size->height, *c.height);
  }
  // Read from a file, by the parts the walk visits, it is the same.
  testing_support::TempDir dir;
  write_bytes(dir.file("image"), bytes);
  const std::optional<ImageSize> from_file = image_file_header_size(dir.file("image"));
  ASSERT_EQ(from_file.has_value(), size.has_value());
  if (from_file) {
    EXPECT_EQ(from_file->pixels(), size->pixels());
  }
}

// The size of small_image(). The handmade headers repeat it as the literals 50 and 30, which have
// to change with it.
const std::uint64_t kW = 50, kH = 30;
const HeaderCase kHeaderCases[] = {
    {"Jpeg", [] { return encode(".jpg", small_image()); }, kW, kH},
    {"ProgressiveJpeg",
     [] {
       return encoded_with(".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
     },
     kW, kH},
    // Colour profiles and EXIF blocks before the frame header are skipped by their length.
    {"JpegWithLongSegmentsFirst",
     [] {
       std::vector<std::uint8_t> bytes = encode(".jpg", small_image());
       // Two marker bytes and the longest segment possible, since the length 0xFFFF counts its own
       // two bytes.
       std::vector<std::uint8_t> profile(2 + 0xFFFF, 0xC0);  // its data looks like frames
       profile[0] = 0xFF;
       profile[1] = 0xE2;
       profile[2] = profile[3] = 0xFF;
       // Offset 2 is just after the start-of-image marker. Three segments of 65537 bytes push the
       // frame header more than 196,000 bytes into the file.
       for (int i = 0; i < 3; ++i) bytes = inserted(bytes, 2, profile);
       return bytes;
     },
     kW, kH},
    {"JpegDeclaringThirtyThousandSquared",
     [] { return jpeg_declaring(small_image(), 30000, 30000); }, 30000, 30000},
    {"JpegCutBeforeItsFrame",
     [] {
       const std::vector<std::uint8_t> bytes = encode(".jpg", small_image());
       std::size_t pos = 2;
       // Steps from segment to segment, two marker bytes plus the big-endian length, up to the
       // baseline frame marker. Keeping four bytes from there leaves its marker and length but
       // cuts off the height and width.
       while (bytes[pos + 1] != 0xC0) {
         pos += 2 + ((std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3]);
       }
       return prefix_of(bytes, pos + 4);
     },
     std::nullopt, std::nullopt},
    {"JpegWithoutAFrameBeforeItsScan",
     [] { return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9}; },
     std::nullopt, std::nullopt},
    {"JpegOfFillBytesOnly", [] { return std::vector<std::uint8_t>(5000, 0xFF); }, std::nullopt,
     std::nullopt},
    {"Png", [] { return encode(".png", small_image()); }, kW, kH},
    {"PngDeclaringTwentyThousandSquared", [] { return png_declaring(small_image(), 20000, 20000); },
     20000, 20000},
    {"PngCutInIhdr", [] { return prefix_of(encode(".png", small_image()), 20); }, std::nullopt,
     std::nullopt},
    {"Bmp", [] { return encode(".bmp", small_image()); }, kW, kH},
    {"BmpTopDown", [] { return bmp_declaring(50, -30); }, kW, kH},
    {"BmpOfTheMostNegativeHeight", [] { return bmp_declaring(1, INT32_MIN); }, 1,
     std::uint64_t{1} << 31},
    {"Os2Bmp",
     [] {
       std::vector<std::uint8_t> b(26, 0);
       b[0] = 'B';
       b[1] = 'M';
       // A header size of 12 marks the OS/2 form, whose width and height are 16-bit fields at 18
       // and 20.
       put32(b, 14, 12, true);
       put16(b, 18, 50, true);
       put16(b, 20, 30, true);
       return b;
     },
     kW, kH},
    {"Tiff", [] { return encode(".tiff", small_image()); }, kW, kH},
    {"LittleEndianTiffOfShorts", [] { return tiff_declaring(true, false, 3, 50, 30); }, kW, kH},
    {"BigEndianTiffOfLongs", [] { return tiff_declaring(false, false, 4, 90000, 70000); }, 90000,
     70000},
    {"TiffWithItsDirectoryAfterAMegabyte",
     [] { return tiff_declaring(true, false, 4, 50, 30, 1 << 20); }, kW, kH},
    {"LittleEndianBigTiff",
     [] { return tiff_declaring(true, true, 16, std::uint64_t{1} << 33, 2); },
     std::uint64_t{1} << 33, 2},
    {"BigEndianBigTiff", [] { return tiff_declaring(false, true, 4, 50, 30); }, kW, kH},
    {"TiffWithAFloatWidth", [] { return tiff_declaring(true, false, 11, 50, 30); }, std::nullopt,
     std::nullopt},
    {"TiffWithItsDirectoryPastTheEnd",
     [] {
       std::vector<std::uint8_t> b = tiff_declaring(true, false, 4, 50, 30);
       // Overwrites the directory offset with 2^30, far beyond the end of this small file.
       put32(b, 4, 1u << 30, true);
       return b;
     },
     std::nullopt, std::nullopt},
    {"LossyWebp",
     [] {
       return encoded_with(".webp", {cv::IMWRITE_WEBP_QUALITY, 80});
     },
     kW, kH},
    {"LosslessWebp",
     [] {
       // A quality above 100 makes OpenCV write lossless WebP, whose header is laid out
       // differently from the lossy one.
       return encoded_with(".webp", {cv::IMWRITE_WEBP_QUALITY, 101});
     },
     kW, kH},
    {"ExtendedWebpOfTheLargestCanvas", [] { return webp_canvas(1u << 24, 1u << 24); },
     std::uint64_t{1} << 24, std::uint64_t{1} << 24},
    {"Text",
     [] {
       return std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'};
     },
     std::nullopt, std::nullopt},
    // OpenCV would decode it, but by a size only its decoder reads.
    {"PortablePixmap",
     [] { return std::vector<std::uint8_t>{'P', '6', '\n', '9', ' ', '9', '\n', '2', '5', '5'}; },
     std::nullopt, std::nullopt},
};

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which the first field of a new row must respect.
INSTANTIATE_TEST_SUITE_P(Formats, ImageHeader, testing::ValuesIn(kHeaderCases),
                         [](const testing::TestParamInfo<HeaderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
