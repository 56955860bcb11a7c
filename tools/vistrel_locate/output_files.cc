#include "output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "json_output.h"

namespace fs = std::filesystem;

namespace vistrel_locate {

OutputFiles::OutputFiles(const std::string& directory, const std::string& stem)
    : unwarped((fs::path(directory) / (stem + ".unwarped.png")).string()),
      contour((fs::path(directory) / (stem + ".contour.jpg")).string()),
      json((fs::path(directory) / (stem + ".json")).string()),
      board((fs::path(directory) / (stem + ".board.png")).string()) {}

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

// One output file's bytes, written beside its final name first.
struct StagedFile {
  std::string path;
  std::string staging;
  std::string bytes;
};

std::string encode_image(const std::string& path, const char* extension, const cv::Mat& image) {
  std::vector<uchar> bytes;
  bool encoded = false;
  try {
    encoded = cv::imencode(extension, image, bytes);
  } catch (const cv::Exception& e) {
    throw std::runtime_error("cannot write " + path + ": " + e.what());
  }
  if (!encoded) throw std::runtime_error("cannot write " + path);
  return std::string(bytes.begin(), bytes.end());
}

std::string write_failure(const std::string& path, int error) {
  return "cannot write " + path + ": " + std::strerror(error);
}

// Creates the staging file afresh (O_EXCL: a link left at that name is removed, never
// followed) and writes the bytes in full.
void write_staging(const StagedFile& file) {
  std::error_code ignored;
  fs::remove(file.staging, ignored);
  const int fd = ::open(file.staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error(write_failure(file.path, errno));
  const char* data = file.bytes.data();
  std::size_t left = file.bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : EIO;
      ::close(fd);
      throw std::runtime_error(write_failure(file.path, error));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::close(fd) != 0) throw std::runtime_error(write_failure(file.path, errno));
}

}  // namespace

void write_outputs(const OutputFiles& files, const nlohmann::ordered_json& object,
                   const Transformation::StructOutput* result, const cv::Mat* board) {
  const bool found = result != nullptr && result->found;
  const bool with_board = found && board != nullptr && !board->empty();
  // Everything is encoded before anything is written, then staged next to its final name
  // and renamed over it only once every file of the photo is complete: a photo that fails
  // part-way (a full disk, a folder in the way) leaves none of its files behind, and a
  // rename replaces a link at the final name instead of writing through it.
  std::vector<StagedFile> staged;
  if (found) {
    staged.push_back(
        {files.unwarped, "", encode_image(files.unwarped, ".png", result->unwarped_image)});
    staged.push_back(
        {files.contour, "", encode_image(files.contour, ".jpg", result->contour_image)});
  }
  if (with_board) staged.push_back({files.board, "", encode_image(files.board, ".png", *board)});
  staged.push_back({files.json, "", to_json_document(object)});
  const std::string suffix = ".part" + std::to_string(::getpid());
  for (StagedFile& file : staged) file.staging = file.path + suffix;

  std::size_t renamed = 0;
  try {
    for (const StagedFile& file : staged) write_staging(file);
    // A folder at a final name is the one thing that lets the staging succeed and a rename
    // fail; it is found before anything is replaced.
    for (const StagedFile& file : staged) {
      std::error_code ignored;
      if (fs::symlink_status(file.path, ignored).type() == fs::file_type::directory) {
        throw std::runtime_error("cannot write " + file.path + ": it is a folder");
      }
    }
    for (; renamed < staged.size(); ++renamed) {
      std::error_code error;
      fs::rename(staged[renamed].staging, staged[renamed].path, error);
      if (error) {
        throw std::runtime_error("cannot write " + staged[renamed].path + ": " + error.message());
      }
    }
  } catch (...) {
    // Once a file has been replaced, the photo's earlier files would mix two runs: all of
    // them go (folders excepted, which remove() leaves alone unless empty).
    std::error_code ignored;
    for (const StagedFile& file : staged) {
      fs::remove(file.staging, ignored);
      if (renamed > 0 &&
          fs::symlink_status(file.path, ignored).type() != fs::file_type::directory) {
        fs::remove(file.path, ignored);
      }
    }
    throw;
  }

  // Without a board there are no pictures: stale ones of an earlier run go, so that the
  // folder never mixes two runs.
  std::error_code ignored;
  if (!found) {
    fs::remove(files.unwarped, ignored);
    fs::remove(files.contour, ignored);
  }
  if (!with_board) fs::remove(files.board, ignored);
}

}  // namespace vistrel_locate
