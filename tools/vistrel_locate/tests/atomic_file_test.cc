/*
 * Runs write_file_atomically on real files in a temporary folder and looks at what it leaves: the
 * content under the name, the exception, and the other names in the folder. The cases cover a name
 * taken by a file or a link, threads racing for one name, input photos registered through
 * protect_inputs, and names the file system refuses. protect_inputs sets state that later writes
 * consult, so the test that fills it empties it again.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "atomic_file.h"
#include "command_run.h"
#include "protected_inputs.h"
#include "tiny_modules.h"

using namespace vistrel_locate;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives its entries in no set order, so a comparison with a fixed list needs
  // them sorted.
  std::sort(names.begin(), names.end());
  return names;
}

// What a move into a taken name leaves, whatever took it.
struct TakenCase {
  const char* name;
  Replace replace;
  bool replaced;  // the new file took the name
};

class AtomicFileOverATakenName : public testing::TestWithParam<TakenCase> {};

TEST_P(AtomicFileOverATakenName, ReplacesOnlyWhenAskedAndNeverWritesThroughALink) {
  const TakenCase& c = GetParam();
  testing_support::TempDir dir;
  const std::string target = dir.file("target.txt");
  std::ofstream(target) << "target";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link at the name" : "a file at the name");
    const std::string path = dir.file("out.json");
    // Clears what the round before left. fs::remove deletes a link itself and not its target, and
    // a name that does not exist, as in the first round, is no error.
    fs::remove(path);
    if (link) {
      fs::create_symlink(target, path);
    } else {
      std::ofstream(path) << "earlier";
    }
    bool exists = false;
    try {
      write_file_atomically(path, "new", c.replace);
    } catch (const FileExists& e) {
      exists = true;
      EXPECT_EQ(std::string(e.what()), "output file exists (use --force to overwrite): " + path);
    }
    EXPECT_EQ(exists, !c.replaced);
    // Holds in both rounds and for both modes; a write that followed the link would have put "new"
    // here.
    EXPECT_EQ(testing_support::read_text(target), "target");
    EXPECT_EQ(fs::is_symlink(path), link && !c.replaced);
    // After a refusal the link is still in place and reading it would give the target's text, so
    // this comparison is for the plain file.
    if (!link) {
      EXPECT_EQ(testing_support::read_text(path), c.replaced ? "new" : "earlier");
    }
    // Nothing but the two names: no temporary file stays.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.json", "target.txt"}));
  }
}

INSTANTIATE_TEST_SUITE_P(AtomicFile, AtomicFileOverATakenName,
                         testing::Values(TakenCase{"Never", Replace::kNever, false},
                                         TakenCase{"Always", Replace::kAlways, true}),
                         [](const testing::TestParamInfo<TakenCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(AtomicFile, OfManyWritersOfOneNameExactlyOneWins) {
  testing_support::TempDir dir;
  const int writers = 8, rounds = 20;
  for (int round = 0; round < rounds; ++round) {
    const std::string path = dir.file("photo" + std::to_string(round) + ".json");
    std::atomic<int> wins{0}, refusals{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      // w is copied because the loop changes it while the threads run. The path and the counters
      // are shared by reference, which holds because the threads are joined before the round ends.
      threads.emplace_back([&, w] {
        try {
          write_file_atomically(path, "writer " + std::to_string(w), Replace::kNever);
          ++wins;
        } catch (const FileExists&) {
          ++refusals;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wins, 1);
    EXPECT_EQ(refusals, writers - 1);
    // Which writer wins is left open, so only the start common to all their texts is compared.
    EXPECT_EQ(testing_support::read_text(path).rfind("writer ", 0), 0u);
  }
  // One file per round, 20 in all: a temporary file left by a winner or a refused writer would
  // raise the count.
  EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(rounds));
}

TEST(AtomicFile, NeverReplacesAnInputPhotoAndGivesTheTrueReason) {
  testing_support::TempDir dir;
  const std::string input = dir.file("a.contour.jpg");
  std::ofstream(input) << "input photo";
  const std::string hard_link = dir.file("b.json");
  // A second name for the same file on disk. Comparing paths would not recognise it, so the
  // protection has to follow the file and not its name.
  fs::create_hard_link(input, hard_link);
  protect_inputs({input});
  for (const std::string& path : {input, hard_link}) {
    SCOPED_TRACE(path);
    try {
      write_file_atomically(path, "outline", Replace::kAlways);
      ADD_FAILURE() << "an input photo was replaced";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write " + path + ": it is one of the input photos");
    }
  }
  protect_inputs({});
  EXPECT_EQ(testing_support::read_text(input), "input photo");

  // A name over the 255 bytes of a file name: its temporary name is shortened, the final
  // one says why it cannot be.
  const std::string longest = dir.file(std::string(250, 'n') + ".json");
  // 250 letters and ".json" make exactly 255 bytes, which still fits; the 256 letters below are
  // one too many.
  EXPECT_NO_THROW(write_file_atomically(longest, "{}", Replace::kNever));
  const std::string too_long = dir.file(std::string(256, 'n'));
  try {
    write_file_atomically(too_long, "{}", Replace::kNever);
    ADD_FAILURE() << "written";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write " + too_long + ": File name too long");
  }
  const std::string missing_folder = dir.file("no-such-folder/a.json");
  try {
    write_file_atomically(missing_folder, "{}", Replace::kAlways);
    ADD_FAILURE() << "written";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write " + missing_folder + ": No such file or directory");
  }
}

}  // namespace
