/*
 * Converts photos and matrices between numpy arrays and cv::Mat. An incoming photo is checked for
 * type, then shape, then size, so that a bad argument raises a Python exception before a Mat is
 * built on it. An accepted photo borrows the array's memory where the layout allows. Outgoing
 * images are handed to numpy without a copy if continuous, while matrices are copied value by
 * value.
 */
#include "array_conversion.h"

#include <climits>
#include <cstdint>
#include <string>

namespace py = pybind11;

namespace vistrel_python {

namespace {

// A single axis keeps Python's trailing comma, as in "(5,)"; two axes give "(480, 640)".
std::string shape_text(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
    text += (axis ? ", " : "") + std::to_string(array.shape(axis));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// The detector's core indexes pixels with an int and ends the process beyond that, so the
// limit is checked here, where it can still be an exception.
constexpr long long kMaxPixels = INT_MAX;

}  // namespace

ArrayPhoto photo_from_array(const py::object& image) {
  if (!py::isinstance<py::array>(image)) {
    throw py::type_error("image must be a numpy.ndarray (H x W x 3, uint8, BGR), not " +
                         std::string(py::str(image.get_type().attr("__name__"))));
  }
  py::array array = py::reinterpret_borrow<py::array>(image);
  const py::dtype dtype = array.dtype();
  // Both tests are needed: bool is one byte but of kind 'b', uint16 is of kind 'u' but two bytes.
  if (dtype.kind() != 'u' || dtype.itemsize() != 1) {
    throw py::type_error("image must be a uint8 array (8-bit BGR, as cv2.imread returns), not " +
                         std::string(py::str(dtype.attr("name"))) +
                         "; convert with image.astype(numpy.uint8) after scaling to 0 ... 255");
  }
  if (array.ndim() != 3) {
    std::string hint;
    if (array.ndim() == 2)
      hint = "; a grey image becomes BGR with cv2.cvtColor(image, cv2.COLOR_GRAY2BGR)";
    throw py::value_error("image must be an H x W x 3 array (BGR), not a " +
                          std::to_string(array.ndim()) + "-D array of shape " + shape_text(array) +
                          hint);
  }
  if (array.shape(2) != 3) {
    std::string hint;
    if (array.shape(2) == 4)
      hint = "; drop the alpha channel with cv2.cvtColor(image, cv2.COLOR_BGRA2BGR)";
    if (array.shape(2) == 1)
      hint = "; a grey image becomes BGR with cv2.cvtColor(image, cv2.COLOR_GRAY2BGR)";
    throw py::value_error("image must have 3 channels (BGR), not " +
                          std::to_string(array.shape(2)) + " (shape " + shape_text(array) + ")" +
                          hint);
  }
  if (array.shape(0) == 0 || array.shape(1) == 0) {
    throw py::value_error("image is empty (shape " + shape_text(array) + ")");
  }
  // Both sides are at least 1 here, so a product within the limit also bounds each side and the
  // int casts below lose nothing. 65536 x 32768 is 2^31, one too many.
  if (static_cast<long long>(array.shape(0)) * array.shape(1) > kMaxPixels) {
    throw py::value_error("image of shape " + shape_text(array) +
                          " has more than 2^31 - 1 pixels; scale it down first");
  }
  // cv::Mat takes a positive row step with packed pixels; anything else is copied.
  if (array.strides(2) != 1 || array.strides(1) != 3 || array.strides(0) < 3 * array.shape(1)) {
    // A flipped image[::-1] has a negative row stride and is copied; a 10-column crop of a
    // 640-column photo has stride 1920 >= 30 and is not.
    array = py::module_::import("numpy").attr("ascontiguousarray")(array);
  }
  cv::Mat photo(static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1)), CV_8UC3,
                const_cast<void*>(array.data()), static_cast<std::size_t>(array.strides(0)));
  // The Mat does not own its pixels, so the array, or its copy, travels with it.
  return ArrayPhoto{array, photo};
}

py::array array_from_image(const cv::Mat& image) {
  CV_Assert(image.type() == CV_8UC3);
  // The capsule deletes this heap Mat when numpy releases the array, and passing it as base stops
  // pybind11 from copying the pixels.
  auto* owner = new cv::Mat(image.isContinuous() ? image : image.clone());
  py::capsule base(owner, [](void* pointer) { delete static_cast<cv::Mat*>(pointer); });
  const std::vector<py::ssize_t> shape{owner->rows, owner->cols, 3};
  const std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(owner->step[0]), 3, 1};
  return py::array(py::dtype::of<std::uint8_t>(), shape, strides, owner->data, base);
}

py::array array_from_matrix(const cv::Mat& matrix) {
  cv::Mat values;
  // After this, at<double> fits whatever depth the matrix had.
  matrix.convertTo(values, CV_64F);
  py::array_t<double> array({values.rows, values.cols});
  auto view = array.mutable_unchecked<2>();
  for (int r = 0; r < values.rows; ++r) {
    for (int c = 0; c < values.cols; ++c) view(r, c) = values.at<double>(r, c);
  }
  return array;
}

}  // namespace vistrel_python
