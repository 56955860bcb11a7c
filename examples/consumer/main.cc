// A minimal host of the board locator: loads the networks and locates the board in a photo.
#include <iostream>

#include <vistrel/transformation.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
  if (argc > 3) {
    std::cerr << "usage: consumer [MODEL_DIR [PHOTO]]\n";
    return 2;
  }
  // Without a folder, the default networks the package was installed with.
  Transformation locator(argc >= 2 ? argv[1] : VISTREL_MODELS_DIR);
  // Without a photo, a plain grey one: it holds no board, so found is false and the other
  // fields are empty.
  const cv::Mat photo = argc == 3 ? cv::imread(argv[2], cv::IMREAD_COLOR)
                                  : cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 90, 90));
  if (photo.empty()) {
    std::cerr << "consumer: cannot read " << argv[2] << "\n";
    return 1;
  }
  const Transformation::StructOutput result = locator.get_transformation_from_photo(photo);
  std::cout << "found: " << std::boolalpha << result.found << "\n";
  return 0;
}
