/*
 * Finds the width and height an image declares by reading a few bytes at offsets its format fixes
 * or points to. The format is picked from the leading magic bytes, then one parser per format
 * takes over with the same reader. The other two entry points only supply that reader, over a byte
 * vector or an open file. Parsers share no state and address the input by absolute offset, so they
 * can jump over data. A failed read or an unaccepted structure gives nullopt, while declared sizes
 * pass through unjudged, zero included.
 */
#include "image_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace vistrel_locate {

std::uint64_t ImageSize::pixels() const {
  // Dividing first detects overflow before it happens: an unsigned product would wrap and make a
  // huge picture look small. With both sides 2^32, the quotient is 2^32 - 1, which height exceeds,
  // so the result saturates. Width 0 skips the division and gives 0.
  if (width != 0 && height > UINT64_MAX / width) return UINT64_MAX;
  return width * height;
}

namespace {

// Building values by shifts makes them independent of the host's byte order and of alignment:
// bytes 01 02 give 258 here and 513 in little16.
std::uint32_t big16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t big32(const std::uint8_t* p) { return (big16(p) << 16) | big16(p + 2); }
std::uint32_t little16(const std::uint8_t* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint32_t little32(const std::uint8_t* p) { return (little16(p + 2) << 16) | little16(p); }

std::optional<ImageSize> jpeg_size(const ByteReader& read) {
  // Walks the marker segments by their lengths (an EXIF or colour profile block is skipped,
  // not read) up to the first frame header; a scan before it means there is none.
  std::uint64_t pos = 2;
  std::uint8_t byte = 0;
  // Far more segments than any file holds; the bound keeps a file of fill bytes finite.
  for (int segments = 0; segments < 100000; ++segments) {
    if (!read(pos, 1, &byte)) return std::nullopt;
    if (byte != 0xFF) {  // stray bytes between segments, as decoders skip them
      ++pos;
      continue;
    }
    // A marker may be preceded by any number of 0xFF fill bytes; the first other byte is its code,
    // and pos is left on it.
    while (byte == 0xFF) {
      if (!read(++pos, 1, &byte)) return std::nullopt;
    }
    const std::uint8_t marker = byte;
    ++pos;
    // Taking the bytes after one of these as a length would send the walk to a wrong place.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    std::uint8_t segment[7];
    if (!read(pos, 2, segment)) return std::nullopt;
    const std::uint32_t length = big16(segment);
    // The length counts its own two bytes, so a smaller value is malformed.
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie inside the frame header range but mark other segments (C4 holds Huffman
    // tables).
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Length, precision, number of lines, samples per line.
      if (length < 7 || !read(pos, 7, segment)) return std::nullopt;
      // Height is stored before width: 00 11 08 04 38 07 80 gives 1920 by 1080.
      return ImageSize{big16(segment + 5), big16(segment + 3)};
    }
    // pos still points at the length field, which the length includes, so the sum lands just past
    // the segment.
    pos += length;
  }
  return std::nullopt;
}

std::optional<ImageSize> png_size(const ByteReader& read) {
  std::uint8_t ihdr[16];
  // The 8-byte signature is followed by the chunk's length, its type, then width and height, four
  // bytes each.
  if (!read(8, 16, ihdr) || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return std::nullopt;
  return ImageSize{big32(ihdr + 8), big32(ihdr + 12)};
}

std::optional<ImageSize> bmp_size(const ByteReader& read) {
  std::uint8_t info[12];
  // The info header follows the 14-byte file header and starts with its own size, which tells the
  // layouts apart.
  if (!read(14, 12, info)) return std::nullopt;
  const std::uint32_t header_size = little32(info);
  if (header_size == 12) return ImageSize{little16(info + 4), little16(info + 6)};  // OS/2 1.x
  if (header_size < 16) return std::nullopt;
  // Signed; a negative height stores the rows top-down.
  const auto width = static_cast<std::int32_t>(little32(info + 4));
  const auto height = static_cast<std::int32_t>(little32(info + 8));
  auto magnitude = [](std::int32_t v) {
    // Widening to 64 bits before negating keeps the most negative 32-bit value valid: it becomes
    // 2147483648, and -480 becomes 480.
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(v))
                 : static_cast<std::uint64_t>(v);
  };
  return ImageSize{magnitude(width), magnitude(height)};
}

std::optional<ImageSize> tiff_size(const ByteReader& read, bool little, bool big_tiff) {
  auto u16 = [little](const std::uint8_t* p) { return little ? little16(p) : big16(p); };
  auto u32 = [little](const std::uint8_t* p) { return little ? little32(p) : big32(p); };
  // The two 32-bit halves follow the file's byte order too, not just the bytes within them.
  auto u64 = [&](const std::uint8_t* p) {
    const std::uint64_t first = u32(p), second = u32(p + 4);
    return little ? (second << 32) | first : (first << 32) | second;
  };
  std::uint8_t head[8];
  std::uint64_t ifd = 0;
  if (big_tiff) {
    // BigTIFF puts its 64-bit directory offset at byte 8; classic TIFF has a 32-bit one at byte 4.
    if (!read(8, 8, head)) return std::nullopt;
    ifd = u64(head);
  } else {
    if (!read(4, 4, head)) return std::nullopt;
    ifd = u32(head);
  }
  std::uint8_t count_bytes[8];
  if (!read(ifd, big_tiff ? 8 : 2, count_bytes)) return std::nullopt;
  const std::uint64_t count = big_tiff ? u64(count_bytes) : u16(count_bytes);
  const std::uint64_t entry_size = big_tiff ? 20 : 12;
  const std::uint64_t first_entry = ifd + (big_tiff ? 8 : 2);
  std::optional<std::uint64_t> width, height;
  // The cap bounds the reads whatever count the file declares.
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(count, 4096); ++i) {
    std::uint8_t entry[20];
    if (!read(first_entry + i * entry_size, entry_size, entry)) return std::nullopt;
    const std::uint32_t tag = u16(entry), type = u16(entry + 2);
    // Tag 256 is the image width and 257 its height; either may come first.
    if (tag != 256 && tag != 257) continue;
    // The value sits in the entry itself, left-justified: SHORT, LONG or LONG8.
    const std::uint8_t* value = entry + (big_tiff ? 12 : 8);
    std::uint64_t v = 0;
    if (type == 3) {
      v = u16(value);
    } else if (type == 4) {
      v = u32(value);
    } else if (type == 16 && big_tiff) {
      v = u64(value);
    } else {
      return std::nullopt;
    }
    (tag == 256 ? width : height) = v;
    if (width && height) return ImageSize{*width, *height};
  }
  return std::nullopt;
}

std::optional<ImageSize> webp_size(const ByteReader& read) {
  std::uint8_t chunk[30];
  if (!read(12, 8, chunk)) return std::nullopt;
  if (std::memcmp(chunk, "VP8 ", 4) == 0) {
    // Frame tag (3 bytes), start code 9D 01 2A, then 14-bit width and height.
    if (!read(20, 10, chunk) || chunk[3] != 0x9D || chunk[4] != 0x01 || chunk[5] != 0x2A) {
      return std::nullopt;
    }
    // The top two bits of each field are a scaling hint, not part of the size.
    return ImageSize{little16(chunk + 6) & 0x3FFF, little16(chunk + 8) & 0x3FFF};
  }
  if (std::memcmp(chunk, "VP8L", 4) == 0) {
    // Signature 0x2F, then width - 1 and height - 1 in 14 bits each.
    if (!read(20, 5, chunk) || chunk[0] != 0x2F) return std::nullopt;
    // The fields straddle byte boundaries, so they are cut from one 32-bit value: 639 in the low
    // 14 bits means a width of 640.
    const std::uint32_t bits = little32(chunk + 1);
    return ImageSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (std::memcmp(chunk, "VP8X", 4) == 0) {
    // Flags (4 bytes), then the canvas's width - 1 and height - 1 in 24 bits each.
    if (!read(20, 10, chunk)) return std::nullopt;
    const std::uint32_t width = chunk[4] | (chunk[5] << 8) | (chunk[6] << 16);
    const std::uint32_t height = chunk[7] | (chunk[8] << 8) | (chunk[9] << 16);
    return ImageSize{std::uint64_t{width} + 1, std::uint64_t{height} + 1};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageSize> image_header_size(const ByteReader& read) {
  std::uint8_t magic[12];
  if (!read(0, 4, magic)) return std::nullopt;
  if (magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return jpeg_size(read);
  static const std::uint8_t kPng[4] = {0x89, 'P', 'N', 'G'};
  if (std::memcmp(magic, kPng, 4) == 0) return png_size(read);
  if (magic[0] == 'B' && magic[1] == 'M') return bmp_size(read);
  // The signatures contain a zero byte, hence memcmp with an explicit length rather than a string
  // comparison.
  if (std::memcmp(magic, "II*\0", 4) == 0) return tiff_size(read, true, false);
  if (std::memcmp(magic, "MM\0*", 4) == 0) return tiff_size(read, false, false);
  if (std::memcmp(magic, "II+\0", 4) == 0) return tiff_size(read, true, true);
  if (std::memcmp(magic, "MM\0+", 4) == 0) return tiff_size(read, false, true);
  // RIFF also wraps other formats, so the name at byte 8 decides. Only this test needs twelve
  // bytes, so shorter input can still match the formats above.
  if (read(0, 12, magic) && std::memcmp(magic, "RIFF", 4) == 0 &&
      std::memcmp(magic + 8, "WEBP", 4) == 0) {
    return webp_size(read);
  }
  return std::nullopt;
}

std::optional<ImageSize> image_header_size(const std::vector<std::uint8_t>& bytes) {
  return image_header_size([&bytes](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
    // Checking offset first keeps the subtraction from wrapping, and offset + length, which could
    // overflow, is never formed.
    if (offset > bytes.size() || length > bytes.size() - offset) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, out);
    return true;
  });
}

std::optional<ImageSize> image_file_header_size(const std::string& path) {
  // O_NONBLOCK: a FIFO named as a photo must not hold the run up waiting for a writer;
  // anything but a regular file is no photo to size.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info;
  // Checking the open descriptor rather than the path ensures that the file tested is the one
  // read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size =
      image_header_size([fd](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        // off_t is signed, so a larger offset taken from a header would turn negative in the cast.
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
        while (length > 0) {
          // pread may return fewer bytes than asked, so the loop continues until length is used
          // up; 0 means the file ended first.
          const ssize_t got = ::pread(fd, out, length, static_cast<off_t>(offset));
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) return false;
          out += got;
          offset += static_cast<std::uint64_t>(got);
          length -= static_cast<std::size_t>(got);
        }
        return true;
      });
  ::close(fd);
  return size;
}

}  // namespace vistrel_locate
