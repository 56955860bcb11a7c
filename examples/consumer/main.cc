// A minimal host of the board locator: loads the networks and locates the board in a photo.
#include <iostream>

#include <opencv2/core.hpp>
#include <vistrel/transformation.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: consumer MODEL_DIR\n";
    return 2;
  }
  Transformation locator(argv[1]);
  // A plain grey photo holds no board: found is false and the other fields are empty.
  const cv::Mat photo(240, 320, CV_8UC3, cv::Scalar(90, 90, 90));
  const Transformation::StructOutput result = locator.get_transformation_from_photo(photo);
  std::cout << "found: " << std::boolalpha << result.found << "\n";
  return 0;
}
