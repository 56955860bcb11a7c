// Runs the built vistrel-locate as a user would and checks what it prints, writes and
// returns.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vistrel/enhancement.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "command_run.h"
#include "rendered_scene.h"
#include "tiny_modules.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using testing_support::read_text;
using testing_support::shell_quote;

struct ToolRun : testing_support::CommandRun {
  std::vector<json> lines() const {
    std::vector<json> objects;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) objects.push_back(json::parse(line));
    return objects;
  }
  // The whole run, for a failure message: a run that dies prints no lines, and only its
  // stderr says why.
  std::string describe() const {
    return "exit status " + std::to_string(status) + "\nstdout:\n" + out + "\nstderr:\n" + err;
  }
};

ToolRun run_tool(const std::vector<std::string>& arguments, const std::string& scratch) {
  ToolRun run;
  static_cast<testing_support::CommandRun&>(run) =
      testing_support::run_command(VISTREL_LOCATE_EXE, arguments, scratch + "/stderr.txt");
  return run;
}

// A rendered display board, slightly turned and in perspective, with its true corners.
testing_support::RenderedScene rendered_board() {
  testing_support::SceneOptions options;
  options.rotation_deg = 4.0f;
  options.perspective_x = 0.1f;
  return testing_support::render_board_scene(options);
}

cv::Mat rendered_board_photo() { return rendered_board().photo; }

class VistrelLocate : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_ = new testing_support::TempDir();
    testing_support::write_flat_model_dir(models_->path());
  }
  static void TearDownTestSuite() {
    delete models_;
    models_ = nullptr;
  }

  ToolRun run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--models", models_->path()});
    return run_tool(arguments, scratch_.path());
  }
  std::string photo(const std::string& name, const cv::Mat& image) {
    const std::string path = scratch_.file(name);
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
  }

  static testing_support::TempDir* models_;
  testing_support::TempDir scratch_;
};

testing_support::TempDir* VistrelLocate::models_ = nullptr;

TEST_F(VistrelLocate, UsageHelpVersionAndUnloadableNetworks) {
  const ToolRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  // Named as users call it, not by the path it was started from.
  EXPECT_NE(help.out.find("Usage: vistrel-locate [OPTIONS]"), std::string::npos) << help.out;
  for (const char* option : {"--models", "--output-dir", "--force", "--debug-dir", "--jobs",
                             "--validate", "--max-side", "--max-working-pixels", "--refine"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const ToolRun version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vistrel-locate ", 0), 0u) << version.out;

  const std::string tiny = photo("tiny.png", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0)));

  // A folder with no image in it is noted, and the run goes on.
  testing_support::TempDir empty;
  const ToolRun noted = run({empty.path(), tiny});
  EXPECT_EQ(noted.status, 0) << noted.describe();
  EXPECT_NE(noted.err.find(empty.path() + ": no images ("), std::string::npos) << noted.err;
  EXPECT_EQ(noted.lines().size(), 1u) << noted.describe();

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool malformed;  // the command line itself is wrong: the help is pointed to
  };
  const Case usage_errors[] = {
      {"no photo", {}, true},
      {"unknown option", {"--colour", tiny}, true},
      {"zero jobs", {"--jobs", "0", tiny}, true},
      {"more jobs than 1024", {"--jobs", "1025", tiny}, true},
      {"jobs not a number", {"--jobs", "many", tiny}, true},
      {"max side below 64", {"--max-side", "10", tiny}, true},
      {"max side not a number", {"--max-side", "big", tiny}, true},
      {"working pixels below 64 x 64", {"--max-working-pixels", "4095", tiny}, true},
      {"negative working pixels", {"--max-working-pixels", "-1", tiny}, true},
      {"validation of no kind", {"--validate", "gradient", tiny}, true},
      {"refine neither on nor off", {"--refine", "maybe", tiny}, true},
      {"output dir below a file", {"--output-dir", tiny + "/out", tiny}, false},
      {"debug dir below a file", {"--debug-dir", tiny + "/dbg", tiny}, false},
  };
  for (const Case& c : usage_errors) {
    SCOPED_TRACE(c.name);
    const ToolRun r = run(c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("vistrel-locate: "), std::string::npos) << r.err;  // what was wrong
    EXPECT_EQ(r.err.find("Run with --help for more information.") != std::string::npos, c.malformed)
        << r.err;
  }

  const ToolRun no_models = run_tool({"--models", scratch_.file("nowhere"), tiny}, scratch_.path());
  EXPECT_EQ(no_models.status, 2);
  EXPECT_EQ(no_models.out, "");
  EXPECT_NE(no_models.err.find("Error loading model: "), std::string::npos) << no_models.err;
  EXPECT_EQ(no_models.err.find("frame #"), std::string::npos) << "backtrace shown";
}

TEST_F(VistrelLocate, PhotosTooSmallForABoardAreNotFoundWithoutALibraryCall) {
  const std::string a = photo("a.png", cv::Mat(15, 300, CV_8UC3, cv::Scalar::all(50)));
  const std::string b = photo("b.png", cv::Mat(300, 4, CV_16UC1, cv::Scalar::all(5000)));
  const ToolRun r = run({a, b});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<json> lines = r.lines();
  ASSERT_EQ(lines.size(), 2u) << r.describe();
  EXPECT_EQ(lines[0], json::parse(R"({"file":")" + a +
                                  R"(","found":false,"contour":[],)"
                                  R"("matrix":[],"width":300,"height":15,"seconds":0.0,)"
                                  R"("confidence":null,"board_size":[]})"));
  EXPECT_EQ(lines[1]["width"], 4);
  EXPECT_EQ(lines[1]["found"], false);
}

TEST_F(VistrelLocate, BadFilesFailAloneAndTheRestGoOn) {
  const fs::path folder = scratch_.file("photos");
  fs::create_directory(folder);
  cv::Mat grey(120, 160, CV_8UC1, cv::Scalar(80));
  cv::rectangle(grey, {40, 30, 80, 60}, cv::Scalar(200), -1);
  cv::Mat deep;
  grey.convertTo(deep, CV_16U, 257.0);
  ASSERT_TRUE(cv::imwrite((folder / "1-grey.png").string(), grey));
  ASSERT_TRUE(cv::imwrite((folder / "2-deep.PNG").string(), deep));
  std::ofstream(folder / "3-text.jpg") << "not a picture\n";
  std::vector<std::uint8_t> jpeg;
  cv::imencode(".jpg", rendered_board_photo(), jpeg);
  std::ofstream(folder / "4-cut.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size() / 2);
  std::ofstream(folder / "notes.txt") << "ignored\n";

  const std::string missing = scratch_.file("missing.jpg");
  const ToolRun r = run({folder.string(), missing});
  EXPECT_EQ(r.status, 1);
  const std::vector<json> lines = r.lines();
  ASSERT_EQ(lines.size(), 5u) << r.describe();
  const std::string f = folder.string() + "/";
  const char* const files[] = {"1-grey.png", "2-deep.PNG", "3-text.jpg", "4-cut.jpg"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i]["file"], f + files[i]);
  EXPECT_EQ(lines[4]["file"], missing);
  for (int i : {0, 1}) {
    EXPECT_EQ(lines[i]["found"], false) << lines[i];
    EXPECT_EQ(lines[i]["width"], 160);
    EXPECT_EQ(lines[i]["height"], 120);
  }
  for (int i : {2, 3, 4}) {
    EXPECT_TRUE(lines[i].contains("error")) << lines[i];
    EXPECT_FALSE(lines[i].contains("found"));
    // Each failure is also named on stderr.
    EXPECT_NE(r.err.find(lines[i]["file"].get<std::string>() + ": "), std::string::npos);
  }
}

// On a terminal, a run of several photos shows a bar with the count, the rate and the time
// left; an error is printed on a line of its own with the bar cleared first, and the bar is
// cleared at the end. A single photo shows no bar. script(1) gives the run's stderr a
// terminal; stdout goes to a file, so the terminal holds what stderr printed alone.
TEST_F(VistrelLocate, TheProgressBarShowsOnATerminalForSeveralPhotos) {
  // A machine without script(1), or one that gives no pseudo-terminals, cannot show a bar.
  if (std::system("/usr/bin/script -qec true /dev/null </dev/null >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "script(1) cannot give this run a terminal";
  }
  const std::string a = photo("a.png", cv::Mat(15, 300, CV_8UC3, cv::Scalar::all(50)));
  const std::string b = photo("b.png", cv::Mat(15, 300, CV_8UC3, cv::Scalar::all(90)));
  const std::string bad = scratch_.file("bad.jpg");
  std::ofstream(bad) << "not a picture\n";
  // Standard output goes to out.json, or to the terminal too when results_on_terminal; a
  // terminal of `columns` columns when that is not 0.
  const auto on_terminal = [&](const std::vector<std::string>& photos, int* status,
                               bool results_on_terminal = false, int columns = 0) {
    std::string inner = columns > 0 ? "stty cols " + std::to_string(columns) + "; " : "";
    inner += shell_quote(VISTREL_LOCATE_EXE) + " --models " + shell_quote(models_->path());
    for (const std::string& p : photos) inner += " " + shell_quote(p);
    if (!results_on_terminal) inner += " >" + shell_quote(scratch_.file("out.json"));
    const std::string typescript = scratch_.file("terminal.txt");
    const std::string command = "/usr/bin/script -qec " + shell_quote(inner) +
                                " /dev/null </dev/null >" + shell_quote(typescript);
    const int raw = std::system(command.c_str());
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return read_text(typescript);
  };

  int status = -1;
  const std::string several = on_terminal({a, bad, b}, &status);
  EXPECT_EQ(status, 1);
  // Before the first photo is done there is no rate to estimate the time left from.
  EXPECT_NE(several.find("] 0/3\033[K"), std::string::npos) << several;
  EXPECT_NE(several.find("] 3/3"), std::string::npos) << several;
  EXPECT_NE(several.find(" photos/s "), std::string::npos) << several;
  EXPECT_NE(several.find(" left"), std::string::npos) << several;
  EXPECT_NE(several.find("\r\033[Kvistrel-locate: " + bad + ": "), std::string::npos) << several;
  const std::string cleared = "\r\033[K";
  ASSERT_GE(several.size(), cleared.size());
  EXPECT_EQ(several.substr(several.size() - cleared.size()), cleared) << several;
  std::istringstream results(read_text(scratch_.file("out.json")));
  int lines = 0;
  for (std::string line; std::getline(results, line);) ++lines;
  EXPECT_EQ(lines, 3);

  // Results on the bar's own terminal: the bar is cleared before each line, so no line is
  // glued to the end of the bar.
  const std::string shared = on_terminal({a, b}, &status, true);
  EXPECT_EQ(status, 0);
  int cleared_lines = 0;
  for (std::size_t at = shared.find(cleared + "{"); at != std::string::npos;
       at = shared.find(cleared + "{", at + 1)) {
    ++cleared_lines;
  }
  EXPECT_EQ(cleared_lines, 2) << shared;

  // On a narrow terminal every bar stays short of the last column: a wrapped bar would leave
  // a row behind at each redraw.
  for (const int columns : {40, 12}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    const std::string narrow = on_terminal({a, b}, &status, false, columns);
    EXPECT_EQ(status, 0);
    int bars = 0;
    std::istringstream pieces(narrow);
    for (std::string piece; std::getline(pieces, piece, '\r');) {
      if (piece.empty() || piece[0] != '[') continue;
      ++bars;
      const std::string bar = piece.substr(0, piece.find('\033'));
      EXPECT_LT(bar.size(), static_cast<std::size_t>(columns)) << bar;
    }
    EXPECT_GE(bars, 2) << narrow;  // at least the first and the last
  }

  EXPECT_EQ(on_terminal({a}, &status), "");
  EXPECT_EQ(status, 0);
}

TEST_F(VistrelLocate, OutputDirRefusesToOverwriteWithoutForce) {
  const std::string small = photo("small.png", cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(9)));
  const std::string other = photo("other.png", cv::Mat(10, 12, CV_8UC3, cv::Scalar::all(9)));
  const std::string out = scratch_.file("out/nested");

  ToolRun first = run({"--output-dir", out, small});
  EXPECT_EQ(first.status, 0);
  const std::string json_file = out + "/small.json";
  ASSERT_TRUE(fs::exists(json_file));
  EXPECT_EQ(json::parse(read_text(json_file)), first.lines()[0]);
  // No board: no pictures.
  EXPECT_FALSE(fs::exists(out + "/small.unwarped.png"));

  std::ofstream(out + "/other.contour.jpg") << "earlier run";  // one of the three exists
  const ToolRun again = run({"--output-dir", out, small, other});
  EXPECT_EQ(again.status, 1);
  const std::vector<json> lines = again.lines();
  ASSERT_EQ(lines.size(), 2u) << again.describe();
  EXPECT_TRUE(lines[0].contains("error"));
  EXPECT_NE(lines[0]["error"].get<std::string>().find("--force"), std::string::npos);
  EXPECT_TRUE(lines[1].contains("error"));
  EXPECT_FALSE(fs::exists(out + "/other.json")) << "a refused photo writes nothing";
  EXPECT_EQ(read_text(out + "/other.contour.jpg"), "earlier run");

  const ToolRun forced = run({"--output-dir", out, "--force", small, other});
  EXPECT_EQ(forced.status, 0);
  EXPECT_TRUE(fs::exists(out + "/other.json"));
  EXPECT_FALSE(fs::exists(out + "/other.contour.jpg")) << "a stale picture would mix two runs";

  // A file that cannot be written fails its photo, even with --force.
  fs::remove(out + "/small.json");
  fs::create_directory(out + "/small.json");
  std::ofstream(out + "/small.json/keep") << "a folder in the way";
  const ToolRun blocked = run({"--output-dir", out, "--force", small});
  EXPECT_EQ(blocked.status, 1);
  ASSERT_EQ(blocked.lines().size(), 1u) << blocked.describe();
  EXPECT_NE(blocked.lines()[0].value("error", "").find("it is a folder"), std::string::npos)
      << blocked.describe();

  // Two photos of one run with one stem: the second is refused, the first is written. Debug
  // pictures are named after the stem as well.
  fs::create_directory(scratch_.file("again"));
  const std::string twin = scratch_.file("again/small.jpg");
  cv::imwrite(twin, cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(9)));
  for (const char* option : {"--output-dir", "--debug-dir"}) {
    SCOPED_TRACE(option);
    const ToolRun twins = run({option, scratch_.file(std::string("twins") + option), small, twin});
    EXPECT_EQ(twins.status, 1);
    ASSERT_EQ(twins.lines().size(), 2u) << twins.describe();
    EXPECT_FALSE(twins.lines()[0].contains("error"));
    EXPECT_NE(twins.lines()[1].value("error", "").find("already used by"), std::string::npos);
  }
}

// Runs a shell command whose standard output is a pipe nobody reads, as a reader that has
// gone (`| head`) leaves it, and gives its exit status.
void run_with_stdout_gone(const std::string& command, int* exit_status) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);  // nobody reads
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  *exit_status = WEXITSTATUS(status);
}

TEST_F(VistrelLocate, ResultsThatCannotBeWrittenFailTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to write to";
  const std::string tiny = photo("tiny.png", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0)));
  const std::string err_file = scratch_.file("stderr.txt");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{tiny, tiny}}) {
    SCOPED_TRACE(arguments[0]);
    std::string command =
        shell_quote(VISTREL_LOCATE_EXE) + " --models " + shell_quote(models_->path());
    for (const std::string& a : arguments) command += " " + shell_quote(a);
    command += " >/dev/full 2>" + shell_quote(err_file) + " </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_text(err_file).find(std::string("cannot write standard output: ") +
                                       std::strerror(ENOSPC)),
              std::string::npos)
        << read_text(err_file);
  }

  // A reader that has gone (`| head`): the run is not killed half-way through a photo's
  // files; it reports the broken pipe, and no staged file is left in the output folder.
  const std::string out = scratch_.file("out");
  std::string command = shell_quote(VISTREL_LOCATE_EXE) + " --models " +
                        shell_quote(models_->path()) + " -j 2 --output-dir " + shell_quote(out);
  for (int i = 0; i < 4; ++i) {
    command += " " + shell_quote(photo("p" + std::to_string(i) + ".png", rendered_board_photo()));
  }
  command += " 2>" + shell_quote(err_file) + " </dev/null";
  int status = 0;
  ASSERT_NO_FATAL_FAILURE(run_with_stdout_gone(command, &status));
  EXPECT_EQ(status, 1);
  EXPECT_NE(read_text(err_file).find(std::string("cannot write standard output: ") +
                                     std::strerror(EPIPE)),
            std::string::npos)
      << read_text(err_file);
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
  }
}

TEST_F(VistrelLocate, ParallelJobsGiveTheSameOutputInTheSameOrder) {
  std::vector<std::string> photos;
  for (int i = 0; i < 9; ++i) {
    cv::Mat image = rendered_board_photo();
    cv::resize(image, image, {}, 0.4 + 0.05 * i, 0.4 + 0.05 * i);
    photos.push_back(photo("p" + std::to_string(i) + ".jpg", image));
  }
  photos.push_back(scratch_.file("missing.png"));
  photos.push_back(photos[0]);
  std::vector<std::string> one = {"--jobs", "1"}, three = {"--jobs", "3"};
  one.insert(one.end(), photos.begin(), photos.end());
  three.insert(three.end(), photos.begin(), photos.end());
  const ToolRun serial = run(one);
  const ToolRun parallel = run(three);
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(parallel.status, 1);
  std::vector<json> a = serial.lines(), b = parallel.lines();
  ASSERT_EQ(a.size(), photos.size()) << serial.describe();
  ASSERT_EQ(b.size(), photos.size()) << parallel.describe();
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]["file"], photos[i]);
    a[i].erase("seconds");
    b[i].erase("seconds");
    EXPECT_EQ(a[i], b[i]);
  }
  // Every worker draws the debug pictures of the photos it takes.
  const std::string debug = scratch_.file("debug");
  std::vector<std::string> drawn = {"--jobs", "3", "--debug-dir", debug};
  drawn.insert(drawn.end(), photos.begin(), photos.begin() + 9);
  EXPECT_EQ(run(drawn).status, 0);
  for (int i = 0; i < 9; ++i) {
    EXPECT_TRUE(fs::exists(debug + "/p" + std::to_string(i) + ".5-outline.png")) << i;
  }
}

TEST_F(VistrelLocate, DebugDirShowsEveryStage) {
  const std::string board = photo("board.jpg", rendered_board_photo());
  const std::string debug = scratch_.file("debug");
  const ToolRun r = run({"--debug-dir", debug, board});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* stage : {"1-enhanced", "2-segments", "3-groups", "4-candidates", "5-outline"}) {
    const cv::Mat picture = cv::imread(debug + "/board." + stage + ".png");
    EXPECT_EQ(picture.size(), cv::Size(640, 480)) << stage;
  }
  // The first stage is the locator's own preparation of the photo: retinex at sigma 25.
  const cv::Mat enhanced = cv::imread(debug + "/board.1-enhanced.png");
  const cv::Mat expected = enhance_image(cv::imread(board), {25.0f});
  ASSERT_EQ(enhanced.size(), expected.size());
  EXPECT_EQ(cv::norm(enhanced, expected, cv::NORM_INF), 0.0);

  // A picture that cannot be written fails the photo, but its result still stands.
  const std::string blocked = scratch_.file("blocked");
  fs::create_directories(blocked + "/board.3-groups.png");
  const ToolRun b = run({"--debug-dir", blocked, board});
  EXPECT_EQ(b.status, 1);
  ASSERT_EQ(b.lines().size(), 1u) << b.describe();
  json with_pictures = r.lines().at(0), without = b.lines()[0];
  with_pictures.erase("seconds");
  without.erase("seconds");
  EXPECT_EQ(without, with_pictures);
  EXPECT_NE(b.err.find("debug pictures: cannot write"), std::string::npos) << b.err;
}

// With the project's own networks the rendered board is found and rectified.
TEST(VistrelLocateDefaultNetworks, FindsARenderedBoard) {
  const std::string models = VISTREL_BUILD_MODELS_DIR;
  if (!fs::exists(models + "/backbone.pt")) GTEST_SKIP() << "no default networks in " << models;
  testing_support::TempDir scratch;
  const std::string board = scratch.file("board.png");
  const testing_support::RenderedScene scene = rendered_board();
  cv::imwrite(board, scene.photo);
  // No --models: the networks next to the executable are the default.
  const ToolRun r = run_tool({"--output-dir", scratch.file("out"), board}, scratch.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const json line = r.lines().at(0);
  ASSERT_EQ(line["found"], true) << line;
  ASSERT_EQ(line["contour"].size(), 5u);
  EXPECT_EQ(line["contour"][0], line["contour"][4]);
  // The contour runs BL, TL, TR, BR; the scene names its corners TL, TR, BR, BL.
  const cv::Point2f expected[4] = {scene.corners[3], scene.corners[0], scene.corners[1],
                                   scene.corners[2]};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(line["contour"][i][0].get<int>(), expected[i].x, 12) << line["contour"];
    EXPECT_NEAR(line["contour"][i][1].get<int>(), expected[i].y, 12) << line["contour"];
  }
  EXPECT_EQ(line["matrix"].size(), 3u);
  const cv::Mat unwarped = cv::imread(scratch.file("out/board.unwarped.png"));
  EXPECT_EQ(unwarped.size(), cv::Size(640, 480));
  const std::string contour = read_text(scratch.file("out/board.contour.jpg"));
  EXPECT_EQ(contour.rfind("\xFF\xD8\xFF", 0), 0u) << "not JPEG data";
  EXPECT_EQ(cv::imread(scratch.file("out/board.contour.jpg")).size(), scene.photo.size());
}

// Searched at three quarters of its size and refined, the board is found as well, and the pictures
// keep the photo's size.
TEST(VistrelLocateDefaultNetworks, AWorkingSizeKeepsTheOutlineAndThePhotosSize) {
  const std::string models = VISTREL_BUILD_MODELS_DIR;
  if (!fs::exists(models + "/backbone.pt")) GTEST_SKIP() << "no default networks in " << models;
  testing_support::TempDir scratch;
  const std::string board = scratch.file("board.png");
  const testing_support::RenderedScene scene = rendered_board();
  cv::imwrite(board, scene.photo);
  const ToolRun r = run_tool(
      {"--max-side", "480", "--validate", "fields", "--output-dir", scratch.file("out"), board},
      scratch.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const json line = r.lines().at(0);
  ASSERT_EQ(line["found"], true) << line;
  const cv::Point2f expected[4] = {scene.corners[3], scene.corners[0], scene.corners[1],
                                   scene.corners[2]};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(line["contour"][i][0].get<int>(), expected[i].x, 12) << line["contour"];
    EXPECT_NEAR(line["contour"][i][1].get<int>(), expected[i].y, 12) << line["contour"];
  }
  EXPECT_EQ(cv::imread(scratch.file("out/board.unwarped.png")).size(), scene.photo.size());
}

TEST_F(VistrelLocate, SmallEdgeAndFailedPhotosOutputs) {
  // A photo under 16 px is not located and gets no debug pictures; one exactly 16 px high,
  // or wide, is located; a photo that cannot be read still gets its JSON object in the output
  // folder; and --force removes a picture an earlier run left for a photo that now has none.
  const std::string small = photo("small.png", cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(9)));
  const std::string edge = photo("edge.png", cv::Mat(16, 300, CV_8UC3, cv::Scalar::all(9)));
  const std::string narrow = photo("narrow.png", cv::Mat(300, 16, CV_8UC3, cv::Scalar::all(9)));
  const std::string missing = scratch_.file("missing.jpg");
  const std::string out = scratch_.file("out"), debug = scratch_.file("debug");
  fs::create_directories(out);
  std::ofstream(out + "/edge.unwarped.png") << "earlier run";
  const ToolRun r =
      run({"--force", "--output-dir", out, "--debug-dir", debug, small, edge, narrow, missing});
  EXPECT_EQ(r.status, 1);
  const std::vector<json> lines = r.lines();
  ASSERT_EQ(lines.size(), 4u) << r.describe();
  EXPECT_GT(lines[1]["seconds"].get<double>(), 0.0) << "16 px high is big enough";
  EXPECT_GT(lines[2]["seconds"].get<double>(), 0.0) << "16 px wide is big enough";
  EXPECT_FALSE(fs::exists(out + "/edge.unwarped.png")) << "stale picture of an earlier run";
  ASSERT_TRUE(fs::exists(out + "/missing.json")) << "a failed photo's JSON";
  EXPECT_EQ(json::parse(read_text(out + "/missing.json")), lines[3]);
  for (const auto& entry : fs::directory_iterator(debug)) {
    EXPECT_NE(entry.path().filename().string().rfind("small.", 0), 0u) << entry.path();
  }
}

// The shell command that runs the tool with these networks and arguments.
std::string tool_command(const std::string& models, const std::vector<std::string>& arguments) {
  std::string command = shell_quote(VISTREL_LOCATE_EXE) + " --models " + shell_quote(models);
  for (const std::string& a : arguments) command += " " + shell_quote(a);
  return command;
}

// A JPEG or PNG whose header declares `width` x `height` over the data of a 32 x 24 image.
std::vector<std::uint8_t> declaring(const char* extension, int width, int height) {
  std::vector<std::uint8_t> bytes;
  cv::imencode(extension, cv::Mat(24, 32, CV_8UC3, cv::Scalar(1, 2, 3)), bytes);
  std::size_t at = 16;  // PNG: IHDR's width, then height, 4 bytes each, big-endian
  if (extension == std::string(".jpg")) {
    std::size_t pos = 2;
    while (bytes[pos + 1] != 0xC0) pos += 2 + ((std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3]);
    bytes[pos + 5] = static_cast<std::uint8_t>(height >> 8);
    bytes[pos + 6] = static_cast<std::uint8_t>(height & 0xFF);
    bytes[pos + 7] = static_cast<std::uint8_t>(width >> 8);
    bytes[pos + 8] = static_cast<std::uint8_t>(width & 0xFF);
    return bytes;
  }
  for (int i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    bytes[at + 4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return bytes;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST_F(VistrelLocate, BombsAndMissingDataFailAloneBeforeDecoding) {
  // Decoded, these would take 2.7 GB and 1.2 GB; refused from their headers, nothing.
  write_file(scratch_.file("bomb.jpg"), declaring(".jpg", 30000, 30000));
  write_file(scratch_.file("bomb.png"), declaring(".png", 20000, 20000));
  // Within the limit, but its data ends long before its rows do.
  write_file(scratch_.file("grey.jpg"), declaring(".jpg", 640, 4800));
  const std::string good = photo("good.png", cv::Mat(10, 12, CV_8UC3, cv::Scalar::all(9)));
  // Sizing the photos must not wait for a writer of a FIFO named as one.
  ASSERT_EQ(mkfifo(scratch_.file("fifo.jpg").c_str(), 0600), 0);
  const ToolRun r = run({scratch_.file("bomb.jpg"), scratch_.file("bomb.png"),
                         scratch_.file("grey.jpg"), good, scratch_.file("fifo.jpg")});
  EXPECT_EQ(r.status, 1);
  const std::vector<json> lines = r.lines();
  ASSERT_EQ(lines.size(), 5u) << r.describe();
  EXPECT_EQ(lines[4]["error"], "not a regular file");
  EXPECT_EQ(lines[0]["error"],
            "image too large: 30000 x 30000 pixels, more than the limit of 100000000 "
            "(--max-pixels)");
  EXPECT_EQ(lines[1]["error"].get<std::string>().rfind("image too large: 20000 x 20000", 0), 0u);
  EXPECT_EQ(lines[2]["error"], "truncated JPEG file");
  EXPECT_EQ(lines[3]["found"], false);
  // The limit is the user's to choose.
  const ToolRun lower = run({"--max-pixels", "100", good});
  ASSERT_EQ(lower.lines().size(), 1u) << lower.describe();
  EXPECT_EQ(lower.lines()[0]["error"],
            "image too large: 12 x 10 pixels, more than the limit of 100 (--max-pixels)");
}

TEST_F(VistrelLocate, MessagesSayWhatIsWrongInPlainWords) {
  const std::string dash = photo("-dash.png", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0)));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {"jobs not a number", {"--jobs", "abc", dash}, "--jobs: \"abc\" is not a number"},
      {"jobs out of range", {"--jobs", "0", dash}, "--jobs: 0 is out of range (1 to 1024)"},
      {"max pixels not a number",
       {"--max-pixels", "1e6", dash},
       "--max-pixels: \"1e6\" is not a number"},
      {"empty models", {"--models", "", dash}, "--models: the directory name is empty"},
      {"a lone photo named like an option",
       {"-dash.png"},
       "unknown option -dash.png; for a photo whose name begins with '-', write -- -dash.png "
       "or ./-dash.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = run_tool(c.arguments, scratch_.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Named after --, it is a photo.
  const std::string named = "cd " + shell_quote(scratch_.path()) + " && " +
                            tool_command(models_->path(), {"--", "-dash.png"}) + " >" +
                            shell_quote(scratch_.file("named.txt")) + " 2>&1 </dev/null";
  EXPECT_EQ(std::system(named.c_str()), 0) << read_text(scratch_.file("named.txt"));
  // An empty folder alone: said on stderr.
  testing_support::TempDir empty;
  const ToolRun nothing = run({empty.path()});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.out, "");
  EXPECT_NE(nothing.err.find("no photos to process"), std::string::npos) << nothing.err;
  // The help says which rule holds where.
  const ToolRun help = run({"--help"});
  EXPECT_NE(help.out.find("A photo named itself is read whatever its name ends with"),
            std::string::npos)
      << help.out;
  // Names reach the terminal with their control characters escaped.
  const ToolRun escaped = run({scratch_.file("a\x1b]0;title\x07.jpg")});
  EXPECT_EQ(escaped.status, 1);
  EXPECT_EQ(escaped.err.find('\x1b'), std::string::npos) << escaped.err;
  EXPECT_NE(escaped.err.find("a\\x1b]0;title\\x07.jpg: cannot open"), std::string::npos)
      << escaped.err;
}

TEST_F(VistrelLocate, OutputsNeverFollowLinksNorReplaceInputs) {
  const std::string folder = scratch_.file("photos");
  fs::create_directory(folder);
  const std::string board = folder + "/board.png";
  ASSERT_TRUE(cv::imwrite(board, cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(90))));
  // An input photo that is named as board.png's JSON would be, named on the command line.
  const std::string input_json = folder + "/board.json";
  ASSERT_TRUE(cv::imwrite(input_json + ".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(1))));
  fs::rename(input_json + ".png", input_json);
  const std::string kept = read_text(input_json);
  const ToolRun r = run({"--output-dir", folder, "--force", board, input_json});
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.lines().size(), 2u) << r.describe();
  EXPECT_EQ(r.lines()[0]["error"],
            "cannot write " + input_json + ": it is one of the input photos");
  EXPECT_EQ(read_text(input_json), kept);

  // A link planted at a debug picture's name is replaced; its target is left as it was.
  const std::string debug = scratch_.file("debug");
  fs::create_directory(debug);
  const std::string target = scratch_.file("target.txt");
  std::ofstream(target) << "keep";
  fs::create_symlink(target, debug + "/board.1-enhanced.png");
  const ToolRun d = run({"--debug-dir", debug, board});
  EXPECT_EQ(d.status, 0) << d.describe();
  EXPECT_EQ(read_text(target), "keep");
  EXPECT_FALSE(fs::is_symlink(debug + "/board.1-enhanced.png"));
  EXPECT_EQ(cv::imread(debug + "/board.1-enhanced.png").size(), cv::Size(64, 64));
}

TEST_F(VistrelLocate, LeftoversOfKilledRunsAreRemovedByTheNext) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string gone = std::to_string(child), running = std::to_string(getpid());
  const std::string out = scratch_.file("out"), debug = scratch_.file("debug");
  fs::create_directories(out);
  fs::create_directories(debug);
  const std::vector<std::string> leftovers = {
      out + "/.a.json.vistrel-tmp-" + gone + "-9f", out + "/a.unwarped.png.part" + gone,
      debug + "/.a.1-enhanced.png.vistrel-tmp-" + gone + "-9f"};
  const std::string in_use = out + "/.b.json.vistrel-tmp-" + running + "-9f";
  for (const std::string& path : leftovers) std::ofstream(path) << "half written";
  std::ofstream(in_use) << "being written";
  const std::string tiny = photo("tiny.png", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0)));
  const ToolRun r = run({"--output-dir", out, "--debug-dir", debug, tiny});
  EXPECT_EQ(r.status, 0) << r.describe();
  if (kill(child, 0) != 0) {  // unless the pid was taken again meanwhile
    for (const std::string& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  }
  EXPECT_TRUE(fs::exists(in_use));
}

TEST_F(VistrelLocate, OfTwoRunsRacingIntoOneFolderExactlyOneWritesEachPhoto) {
  std::vector<std::string> photos;
  for (int i = 0; i < 40; ++i) {
    photos.push_back(
        photo("p" + std::to_string(i) + ".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(i))));
  }
  std::vector<std::string> arguments = {"--output-dir", scratch_.file("out")};
  arguments.insert(arguments.end(), photos.begin(), photos.end());
  const std::string command = tool_command(models_->path(), arguments);
  const std::string o1 = scratch_.file("o1"), o2 = scratch_.file("o2");
  const std::string both = "(" + command + " >" + shell_quote(o1) + " 2>/dev/null </dev/null & " +
                           command + " >" + shell_quote(o2) + " 2>/dev/null </dev/null & wait)";
  ASSERT_EQ(std::system(both.c_str()), 0);
  auto lines_of = [](const std::string& path) {
    std::vector<json> objects;
    std::istringstream stream(read_text(path));
    for (std::string line; std::getline(stream, line);) objects.push_back(json::parse(line));
    return objects;
  };
  const std::vector<json> first = lines_of(o1), second = lines_of(o2);
  ASSERT_EQ(first.size(), photos.size());
  ASSERT_EQ(second.size(), photos.size());
  for (std::size_t i = 0; i < photos.size(); ++i) {
    SCOPED_TRACE(photos[i]);
    const bool first_won = !first[i].contains("error"), second_won = !second[i].contains("error");
    EXPECT_NE(first_won, second_won);
    const json& loser = first_won ? second[i] : first[i];
    EXPECT_NE(loser.value("error", "").find("output file exists (use --force to overwrite)"),
              std::string::npos)
        << loser;
  }
}

TEST_F(VistrelLocate, ABrokenStdoutStopsTheRun) {
  // Photos large enough for a library call each, so that the batch lasts far longer than
  // the delivery of its first line.
  std::vector<std::string> arguments = {"-j", "1", "--output-dir", scratch_.file("out")};
  const int count = 40;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(
        photo("p" + std::to_string(i) + ".png", cv::Mat(96, 128, CV_8UC3, cv::Scalar::all(i))));
  }
  const std::string err_file = scratch_.file("stderr.txt");
  const std::string command =
      tool_command(models_->path(), arguments) + " 2>" + shell_quote(err_file) + " </dev/null";
  int status = 0;
  ASSERT_NO_FATAL_FAILURE(run_with_stdout_gone(command, &status));
  EXPECT_EQ(status, 1);
  EXPECT_NE(read_text(err_file).find("cannot write standard output: Broken pipe"),
            std::string::npos)
      << read_text(err_file);
  // The photo whose line failed, and the few the worker had begun: not the whole batch.
  int written = 0;
  for (const auto& entry : fs::directory_iterator(scratch_.file("out"))) {
    written += entry.path().extension() == ".json" ? 1 : 0;
  }
  EXPECT_LT(written, count / 2);
}

// A board's confidence is in every line; an outline below --min-confidence is shown as a
// candidate and gets no pictures, and a board above it is also cut out at its proportions.
TEST(VistrelLocateDefaultNetworks, WeakOutlinesAreCandidatesAndBoardsAreCutOut) {
  const std::string models = VISTREL_BUILD_MODELS_DIR;
  if (!fs::exists(models + "/backbone.pt")) GTEST_SKIP() << "no default networks in " << models;
  testing_support::TempDir scratch;
  const testing_support::RenderedScene scene = rendered_board();
  const std::string board = scratch.file("board.png");
  cv::imwrite(board, scene.photo);
  // The same board with its top edge drawn on across the whole photo: the outline's top no
  // longer ends at its corners, which lowers its confidence below 1.
  cv::Mat lined = scene.photo.clone();
  const cv::Point2f run = (scene.corners[1] - scene.corners[0]) * 2.0f;
  cv::line(lined, scene.corners[0] - run, scene.corners[1] + run, cv::Scalar::all(20), 6);
  const std::string weak = scratch.file("weak.png");
  cv::imwrite(weak, lined);

  const std::string out = scratch.file("out"), debug = scratch.file("debug");
  const ToolRun r =
      run_tool({"--output-dir", out, "--debug-dir", debug, "--min-confidence", "0.9", board, weak},
               scratch.path());
  ASSERT_EQ(r.status, 0) << r.describe();
  const std::vector<json> lines = r.lines();
  ASSERT_EQ(lines.size(), 2u) << r.describe();

  const json& found = lines[0];
  ASSERT_EQ(found["found"], true) << found;
  EXPECT_GE(found["confidence"].get<double>(), 0.9);
  EXPECT_FALSE(found.contains("candidate"));
  const cv::Mat cut = cv::imread(out + "/board.board.png");
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(found["board_size"], json({cut.cols, cut.rows}));
  // The rendered board's face is 360 x 160.
  EXPECT_NEAR(static_cast<double>(cut.cols) / cut.rows, 360.0 / 160.0, 0.15);

  const json& rejected = lines[1];
  ASSERT_EQ(rejected["found"], false) << rejected;
  EXPECT_EQ(rejected["contour"], json::array());
  EXPECT_EQ(rejected["matrix"], json::array());
  EXPECT_EQ(rejected["board_size"], json::array());
  const double confidence = rejected["confidence"].get<double>();
  EXPECT_LT(confidence, 0.9);
  EXPECT_GT(confidence, 0.0);
  ASSERT_TRUE(rejected.contains("candidate")) << rejected;
  EXPECT_EQ(rejected["candidate"]["confidence"], rejected["confidence"]);
  EXPECT_EQ(rejected["candidate"]["contour"].size(), 5u);
  for (const char* suffix : {".unwarped.png", ".contour.jpg", ".board.png"}) {
    EXPECT_FALSE(fs::exists(out + "/weak" + suffix)) << suffix;
  }
  EXPECT_EQ(json::parse(read_text(out + "/weak.json")), rejected);
  // The debug pictures tell the same verdict: the board outlined in green, the rejected
  // outline in orange, as a candidate, and nothing in green.
  // Counted in one pass (cv::Mat::forEach runs its calls in parallel).
  auto pixels_of = [](const cv::Mat& picture, const cv::Vec3b& colour) {
    cv::Mat same;
    cv::inRange(picture, colour, colour, same);
    return cv::countNonZero(same);
  };
  const cv::Vec3b green(0, 255, 0), orange(0, 140, 255);
  const cv::Mat found_picture = cv::imread(debug + "/board.5-outline.png");
  const cv::Mat candidate_picture = cv::imread(debug + "/weak.5-outline.png");
  ASSERT_FALSE(found_picture.empty());
  ASSERT_FALSE(candidate_picture.empty());
  EXPECT_GT(pixels_of(found_picture, green), 200);
  EXPECT_EQ(pixels_of(found_picture, orange), 0);
  EXPECT_GT(pixels_of(candidate_picture, orange), 200);
  EXPECT_EQ(pixels_of(candidate_picture, green), 0);

  // At 0 the library's own verdict stands: the same outline, found.
  const ToolRun all = run_tool({"--min-confidence", "0", weak}, scratch.path());
  const json kept = all.lines().at(0);
  EXPECT_EQ(kept["found"], true);
  EXPECT_EQ(kept["contour"], rejected["candidate"]["contour"]);
  EXPECT_EQ(kept["confidence"], rejected["confidence"]);
}

}  // namespace
