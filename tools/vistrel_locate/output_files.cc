#include "output_files.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "json_output.h"

namespace fs = std::filesystem;

namespace vistrel_locate {

OutputFiles::OutputFiles(const std::string& directory, const std::string& stem)
    : unwarped((fs::path(directory) / (stem + ".unwarped.png")).string()),
      contour((fs::path(directory) / (stem + ".contour.jpg")).string()),
      json((fs::path(directory) / (stem + ".json")).string()) {}

std::string output_stem(const std::string& photo_path) {
  return fs::path(photo_path).stem().string();
}

std::string first_existing(const OutputFiles& files) {
  for (const std::string& path : files.all()) {
    std::error_code ignored;
    if (fs::symlink_status(path, ignored).type() != fs::file_type::not_found) return path;
  }
  return "";
}

namespace {

void write_image(const std::string& path, const cv::Mat& image) {
  bool written = false;
  try {
    written = cv::imwrite(path, image);
  } catch (const cv::Exception& e) {
    throw std::runtime_error("cannot write " + path + ": " + e.what());
  }
  if (!written) throw std::runtime_error("cannot write " + path);
}

}  // namespace

void write_outputs(const OutputFiles& files, const nlohmann::ordered_json& object,
                   const Transformation::StructOutput* result) {
  if (result != nullptr && result->found) {
    write_image(files.unwarped, result->unwarped_image);
    write_image(files.contour, result->contour_image);
  } else {
    std::error_code ignored;
    fs::remove(files.unwarped, ignored);
    fs::remove(files.contour, ignored);
  }
  std::ofstream out(files.json, std::ios::binary | std::ios::trunc);
  out << to_json_document(object);
  out.close();
  if (!out) throw std::runtime_error("cannot write " + files.json);
}

}  // namespace vistrel_locate
