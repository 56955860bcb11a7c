/*
 * Checks how command line inputs grow into the list of photos: a plain name passes through even if
 * no such file exists, and a folder is replaced by its images. Inputs keep their order and repeats
 * are not merged.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "photo_list.h"
#include "tiny_modules.h"

using namespace vistrel_locate;

TEST(PhotoList, DirectoriesStandForTheirImagesSortedByName) {
  testing_support::TempDir dir;
  for (const char* name : {"b.JPG", "a.png", "c.Tiff", "d.webp", "e.jpeg", "f.bmp", "g.tif",
                           "notes.txt", "noext", "h.jpg.bak"}) {
    std::ofstream(dir.file(name)) << "x";
  }
  // A folder with an image's extension must not be listed as a photo.
  std::filesystem::create_directory(dir.file("sub.jpg"));
  std::filesystem::create_symlink(dir.file("gone.png"), dir.file("h.png"));  // reports its error
  testing_support::TempDir empty;

  std::vector<std::string> notes;
  // The folder is given twice, the second time with a trailing slash, which must not double the
  // slash in the joined paths.
  const std::vector<PhotoEntry> entries =
      expand_inputs({"first.jpg", dir.path(), empty.path(), dir.path() + "/"}, notes);
  std::vector<std::string> files;
  for (const PhotoEntry& e : entries) files.push_back(e.file);
  const std::string d = dir.path() + "/";
  const std::vector<std::string> images = {"a.png",  "b.JPG", "c.Tiff", "d.webp",
                                           "e.jpeg", "f.bmp", "g.tif",  "h.png"};
  std::vector<std::string> expected = {"first.jpg"};
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& name : images) expected.push_back(d + name);
  }
  EXPECT_EQ(files, expected);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find(empty.path()), std::string::npos);
}
