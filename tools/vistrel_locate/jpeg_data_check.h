#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel_locate {

// What is wrong with the compressed data of a JPEG file, found by running libjpeg through
// all of it (at an eighth of the size, so cheaply): "truncated JPEG file" when the data
// ends before the frame is complete (decoders, OpenCV's among them, fill the missing rows
// with grey and only warn), "damaged JPEG file: <libjpeg's reason>" when libjpeg gives up,
// "" when the data is whole. Meant for files whose marker layout is already known to be
// complete; `bytes` must not be empty.
std::string jpeg_data_problem(const std::vector<std::uint8_t>& bytes);

}  // namespace vistrel_locate
