#pragma once

// Image files as bytes, built and edited in memory, for the tests of the tool's parts.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "command_run.h"

namespace vistrel_locate_test {

inline std::vector<std::uint8_t> encode(const std::string& extension, const cv::Mat& image) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(extension, image, bytes));
  return bytes;
}

// `bytes` with `more` inserted before its byte `at`.
inline std::vector<std::uint8_t> inserted(std::vector<std::uint8_t> bytes, std::size_t at,
                                          const std::vector<std::uint8_t>& more) {
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
  return bytes;
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  const std::string text = testing_support::read_text(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A JPEG whose EXIF block holds only the orientation tag.
inline std::vector<std::uint8_t> jpeg_with_orientation(const cv::Mat& image,
                                                       std::uint8_t orientation) {
  const std::vector<std::uint8_t> tiff = {
      'I',         'I',  0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,  // little-endian header, IFD at 8
      0x01,        0x00,                                      // one entry
      0x12,        0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
      orientation, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // no next IFD
  std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0x00, 0x00, 'E', 'x', 'i', 'f', 0x00, 0x00};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  const std::size_t length = app1.size() - 2;
  app1[2] = static_cast<std::uint8_t>(length >> 8);
  app1[3] = static_cast<std::uint8_t>(length & 0xFF);
  return inserted(encode(".jpg", image), 2, app1);
}

inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, bool little) {
  b[at + (little ? 0 : 1)] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + (little ? 1 : 0)] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, bool little) {
  for (int i = 0; i < 4; ++i) {
    b[at + static_cast<std::size_t>(little ? i : 3 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// A 50 x 30 image to size.
inline cv::Mat small_image() { return cv::Mat(30, 50, CV_8UC3, cv::Scalar(10, 120, 200)); }

// The JPEG's frame header made to declare `width` x `height`.
inline std::vector<std::uint8_t> jpeg_declaring(const cv::Mat& image, std::uint32_t width,
                                                std::uint32_t height) {
  std::vector<std::uint8_t> bytes = encode(".jpg", image);
  std::size_t pos = 2;
  while (bytes[pos + 1] != 0xC0) pos += 2 + ((std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3]);
  put16(bytes, pos + 5, height, false);
  put16(bytes, pos + 7, width, false);
  return bytes;
}

// The PNG's IHDR made to declare `width` x `height`.
inline std::vector<std::uint8_t> png_declaring(const cv::Mat& image, std::uint32_t width,
                                               std::uint32_t height) {
  std::vector<std::uint8_t> bytes = encode(".png", image);
  put32(bytes, 16, width, false);
  put32(bytes, 20, height, false);
  return bytes;
}

}  // namespace vistrel_locate_test
