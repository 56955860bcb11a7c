#pragma once

#include <string>
#include <vector>

namespace vistrel_locate {

// One entry of the work list: a photo to process, or an argument that could not be
// expanded (a missing path, an unreadable directory), which is reported like a failed photo.
struct PhotoEntry {
  std::string file;   // the path as the user gave it, or directory + "/" + name
  std::string error;  // non-empty: nothing to process, report this
  // Where to read the photo when that is not `file` (a worker whose current directory is
  // not the user's); empty: `file`. Results still name `file`.
  std::string path = "";
};

// True for the extensions the tool reads from a directory: jpg, jpeg, png, bmp, tif, tiff
// and webp, in any letter case.
bool has_image_extension(const std::string& name);

// Expands the command-line arguments in order. A directory stands for the image files
// directly inside it, sorted by name (byte order); anything else is taken as a photo path.
// `notes` receives one line for each directory that holds no image.
std::vector<PhotoEntry> expand_inputs(const std::vector<std::string>& arguments,
                                      std::vector<std::string>& notes);

}  // namespace vistrel_locate
