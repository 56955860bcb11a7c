#include "photo_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace vistrel_locate {

bool has_image_extension(const std::string& name) {
  std::string extension = fs::path(name).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const char* const kExtensions[] = {".jpg", ".jpeg", ".png", ".bmp",
                                            ".tif", ".tiff", ".webp"};
  return std::find(std::begin(kExtensions), std::end(kExtensions), extension) !=
         std::end(kExtensions);
}

namespace {

// Appends the images of one directory; returns false with `error` set when it cannot be read.
bool list_directory(const std::string& directory, std::vector<PhotoEntry>& entries,
                    std::string& error) {
  std::error_code code;
  std::vector<std::string> names;
  fs::directory_iterator it(directory, code), end;
  for (; !code && it != end; it.increment(code)) {
    std::error_code ignored;
    // Subdirectories are not searched; a link to an image counts as an image, and a link
    // to nothing is listed too, so that its photo reports an error instead of vanishing.
    const bool dangling = it->is_symlink(ignored) && !it->exists(ignored);
    if (!it->is_regular_file(ignored) && !dangling) continue;
    std::string name = it->path().filename().string();
    if (has_image_extension(name)) names.push_back(name);
  }
  if (code) {
    error = code.message();
    return false;
  }
  std::sort(names.begin(), names.end());
  fs::path base(directory);
  for (const std::string& name : names) entries.push_back({(base / name).string(), ""});
  return true;
}

}  // namespace

std::vector<PhotoEntry> expand_inputs(const std::vector<std::string>& arguments,
                                      std::vector<std::string>& notes) {
  std::vector<PhotoEntry> entries;
  for (const std::string& argument : arguments) {
    std::error_code code;
    fs::file_status status = fs::status(argument, code);
    if (fs::is_directory(status)) {
      std::size_t before = entries.size();
      std::string error;
      if (!list_directory(argument, entries, error)) {
        entries.push_back({argument, error});
      } else if (entries.size() == before) {
        notes.push_back(argument + ": no images (jpg, jpeg, png, bmp, tif, tiff, webp) in it");
      }
    } else {
      // Missing and unreadable files are found out when the photo is read.
      entries.push_back({argument, ""});
    }
  }
  return entries;
}

}  // namespace vistrel_locate
