#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <opencv2/core.hpp>

namespace vistrel_python {

// A photo over the pixels of a NumPy array, and the array that holds them (the caller's
// own or a packed copy of it), which must outlive the photo.
struct ArrayPhoto {
  pybind11::array pixels;
  cv::Mat photo;
};

// The photo held by `image`, which must be an H x W x 3 uint8 NumPy array in BGR order, as
// cv2.imread returns. Any strides are taken: rows may lie at any positive distance, and
// an array whose pixels or channels are not packed (a column slice, a reversed view) is
// copied into a packed one first; the photo never owns its pixels. Throws py::type_error for an
// object that is not a uint8 array and py::value_error for any other shape, an empty array, or more
// pixels than the detector's core can index (2^31 - 1). Needs the GIL.
ArrayPhoto photo_from_array(const pybind11::object& image);

// An H x W x 3 uint8 array over an 8-bit, 3-channel image, without copying: the array
// keeps the image's buffer alive. Needs the GIL.
pybind11::array array_from_image(const cv::Mat& image);

// A rows x cols float64 array holding a copy of a numeric matrix. Needs the GIL.
pybind11::array array_from_matrix(const cv::Mat& matrix);

}  // namespace vistrel_python
