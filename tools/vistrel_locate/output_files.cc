#include "output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "atomic_file.h"
#include "error_message.h"
#include "json_output.h"
#include "protected_inputs.h"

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

std::string output_obstacle(const OutputFiles& files, bool force) {
  for (const std::string& path : files.all()) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      return "cannot write " + path + ": " + std::strerror(errno);
    }
    if (is_protected_input(path)) return "cannot write " + path + ": it is one of the input photos";
    if (S_ISDIR(info.st_mode)) return "cannot write " + path + ": it is a folder";
    if (!force) return FileExists(path).what();
  }
  return "";
}

namespace {

// One output file's bytes and, once written, its temporary name.
struct StagedFile {
  std::string path;
  std::string bytes;
  std::string temporary;
};

std::string encode_image(const std::string& path, const char* extension, const cv::Mat& image) {
  std::vector<uchar> bytes;
  bool encoded = false;
  try {
    encoded = cv::imencode(extension, image, bytes);
  } catch (const cv::Exception& e) {
    throw std::runtime_error("cannot write " + path + ": " + opencv_message(e));
  }
  if (!encoded) throw std::runtime_error("cannot write " + path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

void write_outputs(const OutputFiles& files, const nlohmann::ordered_json& object,
                   const Transformation::StructOutput* result, bool force, const cv::Mat* board) {
  const bool found = result != nullptr && result->found;
  const bool with_board = found && board != nullptr && !board->empty();
  // Everything is encoded before anything is written, and written before anything is
  // moved: a photo that fails part-way (a full disk, a folder in the way) leaves none of
  // its files behind.
  std::vector<StagedFile> staged;
  if (found) {
    staged.push_back(
        {files.unwarped, encode_image(files.unwarped, ".png", result->unwarped_image), ""});
    staged.push_back(
        {files.contour, encode_image(files.contour, ".jpg", result->contour_image), ""});
  }
  if (with_board) {
    staged.push_back({files.board, encode_image(files.board, ".png", *board), ""});
  }
  staged.push_back({files.json, to_json_document(object), ""});

  const Replace replace = force ? Replace::kAlways : Replace::kNever;
  std::size_t moved = 0;
  try {
    for (StagedFile& file : staged) file.temporary = write_temporary(file.path, file.bytes);
    // What can be seen in the way is found before anything is replaced; the moves below
    // still refuse what appears meanwhile.
    for (const StagedFile& file : staged) {
      struct stat info;
      if (::lstat(file.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw std::runtime_error("cannot write " + file.path + ": it is a folder");
      }
    }
    for (; moved < staged.size(); ++moved) {
      move_into_place(staged[moved].temporary, staged[moved].path, replace);
      staged[moved].temporary.clear();
    }
  } catch (...) {
    for (std::size_t i = 0; i < staged.size(); ++i) {
      if (!staged[i].temporary.empty()) ::unlink(staged[i].temporary.c_str());
      // Without --force the files moved so far are this call's own, new names: they go.
      // With it, once a file has been replaced the photo's earlier files would mix two
      // runs: all of them go (folders and input photos excepted).
      const bool ours = !force && i < moved;
      const bool replaced_run = force && moved > 0;
      struct stat info;
      if ((ours || replaced_run) && ::lstat(staged[i].path.c_str(), &info) == 0 &&
          !S_ISDIR(info.st_mode) && !is_protected_input(staged[i].path)) {
        ::unlink(staged[i].path.c_str());
      }
    }
    throw;
  }

  if (force) {
    // Without a board there are no pictures: stale ones of an earlier run go, so that the
    // folder never mixes two runs. (Without --force there were none when the photo began.)
    std::vector<std::string> stale;
    if (!found) stale = {files.unwarped, files.contour};
    if (!with_board) stale.push_back(files.board);
    for (const std::string& path : stale) {
      if (!is_protected_input(path)) ::unlink(path.c_str());
    }
  }
}

}  // namespace vistrel_locate
