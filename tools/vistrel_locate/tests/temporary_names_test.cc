/*
 * Checks the staging file names that carry their writer's pid, and the clean-up of a folder by
 * that pid. A name is made for a final path, its owner is read back from it, and 0 means the name
 * is not a staging file's. The clean-up test needs one ended and one running process.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporary_names.h"
#include "tiny_modules.h"

using namespace vistrel_locate;
namespace fs = std::filesystem;

TEST(TemporaryNames, AreHiddenBesideTheFinalNameAndNameTheirProcess) {
  const std::string path = temporary_path_for("/out/a.json");
  EXPECT_EQ(path.rfind("/out/.a.json.vistrel-tmp-" + std::to_string(::getpid()) + "-", 0), 0u)
      << path;
  // The pid is the same for both calls, so the part after it has to differ.
  EXPECT_NE(temporary_path_for("/out/a.json"), path);
  EXPECT_EQ(temporary_name_owner(fs::path(path).filename().string()), ::getpid());
  // The name already fills the usual 255-byte limit, so it must be shortened to fit the suffix,
  // without losing the pid.
  const std::string shortened = fs::path(temporary_path_for(std::string(255, 'n'))).string();
  EXPECT_LE(shortened.size(), 255u);
  EXPECT_EQ(temporary_name_owner(shortened), ::getpid());

  const std::pair<const char*, long> names[] = {
      {".a.json.vistrel-tmp-123-0badcafe", 123},
      {".b.png.vistrel-tmp-77-1", 77},
      {"a.json.vistrel-tmp-123-0badcafe", 0},  // not hidden: a user's file
      {".a.json.vistrel-tmp-123-", 0},         // no random part
      {".a.json.vistrel-tmp-12x-00", 0},       // no pid
      {".a.json.vistrel-tmp-123-zz", 0},       // not hexadecimal
      {".vistrel-tmp-5-aa", 0},                // no name
      {"a.unwarped.png.part4242", 4242},       // staging files of earlier versions
      {"a.contour.jpg.part9", 9},
      {"a.json.part31", 31},
      {"notes.txt.part31", 0},
      {"a.json.part", 0},
      {"a.json.part-3", 0},
  };
  for (const auto& [name, owner] : names) EXPECT_EQ(temporary_name_owner(name), owner) << name;
}

TEST(TemporaryNames, LeftoversOfEndedProcessesAreRemovedAndOnlyThose) {
  // A process that has ended, and whose pid nobody has taken since (checked below).
  const pid_t child = ::fork();
  // _exit skips the exit handlers and buffered output inherited from the test process.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string gone = std::to_string(child);
  // Signal 0 sends nothing and only asks whether the pid exists. The child had to be waited for
  // first, as a zombie still counts as existing.
  if (::kill(child, 0) == 0) GTEST_SKIP() << "the ended child's pid was taken again";
  const std::string running = std::to_string(::getppid());

  testing_support::TempDir dir;
  const std::vector<std::string> removed = {".a.json.vistrel-tmp-" + gone + "-1f",
                                            "b.json.part" + gone};
  // Kept in turn for a running owner, a missing leading dot, an ordinary name, and an ending that
  // is not hexadecimal.
  const std::vector<std::string> kept = {".c.json.vistrel-tmp-" + running + "-1f",
                                         "d.json.vistrel-tmp-" + gone + "-1f", "e.json",
                                         ".f.json.vistrel-tmp-" + gone + "-folder"};
  for (const std::string& name : removed) std::ofstream(dir.file(name)) << "x";
  for (const std::string& name : kept) std::ofstream(dir.file(name)) << "x";
  fs::create_directory(dir.file(".g.json.vistrel-tmp-" + gone + "-ab"));  // not a file

  // The count covers the two removed files only, not the folder whose name matches.
  EXPECT_EQ(remove_leftover_temporaries(dir.path()), 2);
  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir.file(name))) << name;
  EXPECT_TRUE(fs::is_directory(dir.file(".g.json.vistrel-tmp-" + gone + "-ab")));
}
