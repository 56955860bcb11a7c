// vistrel-render-sample, vistrel-evaluate and vistrel-outline-evidence run as a user runs them:
// what they print and the status they end with, on good input and on the mistakes a user makes.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_run.h"
#include "tiny_modules.h"

namespace {

using testing_support::CommandRun;

CommandRun run(const std::string& exe, const std::vector<std::string>& arguments,
               const testing_support::TempDir& scratch) {
  return testing_support::run_command(exe, arguments, scratch.file("stderr.txt"));
}

// A folder "models" in `dir` holding networks that find no line.
std::string flat_models(const testing_support::TempDir& dir) {
  const std::string models = dir.file("models");
  std::filesystem::create_directory(models);
  testing_support::write_flat_model_dir(models);
  return models;
}

// Renders board.png into `dir` and writes its manifest to `manifest`; the status of the
// render is checked by the caller through the returned run.
CommandRun render_sample(const testing_support::TempDir& dir, const std::string& manifest) {
  const CommandRun sample = run(VISTREL_RENDER_SAMPLE_EXE, {dir.file("board.png")}, dir);
  if (sample.status == 0) std::ofstream(manifest) << sample.out;
  return sample;
}

}  // namespace

TEST(RenderSample, WritesAPhotoAndItsManifestOrSaysWhyNot) {
  testing_support::TempDir dir;
  const CommandRun good = run(VISTREL_RENDER_SAMPLE_EXE, {dir.file("a\"b.png"), "7"}, dir);
  ASSERT_EQ(good.status, 0) << good.err;
  const nlohmann::json manifest = nlohmann::json::parse(good.out);
  EXPECT_EQ(manifest.at(0).at("file"), "a\"b.png");
  EXPECT_EQ(manifest.at(0).at("corners").size(), 4u);

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string says;  // part of the message
  };
  const std::string no_format = ": no image format for this file name";
  const Case mistakes[] = {
      {"no arguments", {}, 2, "usage"},
      {"an argument too many", {dir.file("s.png"), "7", "8"}, 2, "usage"},
      {"no image extension", {dir.file("out")}, 1, dir.file("out") + no_format},
      {"unknown extension", {dir.file("out.xyz")}, 1, dir.file("out.xyz") + no_format},
      {"folder missing", {dir.file("none/out.png")}, 1, dir.file("none/out.png")},
      {"seed not a number", {dir.file("s.png"), "abc"}, 2, "usage"},
      {"seed negative", {dir.file("s.png"), "-1"}, 2, "usage"},
      {"seed beyond 32 bits", {dir.file("s.png"), "4294967296"}, 2, "usage"},
  };
  for (const Case& c : mistakes) {
    SCOPED_TRACE(c.name);
    const CommandRun r = run(VISTREL_RENDER_SAMPLE_EXE, c.arguments, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // A file that cannot be written is named, after the program's own name.
    if (c.status == 1) {
      EXPECT_NE(r.err.find("vistrel-render-sample: cannot write " + c.arguments[0]),
                std::string::npos)
          << r.err;
    }
  }
}

TEST(WriteNetworks, WritesIntoFoldersItCreatesOrSaysWhyNot) {
  testing_support::TempDir dir;
  const std::vector<std::string> folders = {dir.file("a/b"), dir.file("c")};
  const CommandRun good = run(VISTREL_WRITE_NETWORKS_EXE, folders, dir);
  ASSERT_EQ(good.status, 0) << good.err;
  for (const std::string& folder : folders) {
    for (const char* name : {"backbone.pt", "df_head.pt", "angle_head.pt"}) {
      EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << folder << " " << name;
    }
  }
  const CommandRun none = run(VISTREL_WRITE_NETWORKS_EXE, {}, dir);
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("usage: "), std::string::npos) << none.err;
  // A folder below a file cannot be made.
  const CommandRun blocked =
      run(VISTREL_WRITE_NETWORKS_EXE, {dir.file("c/backbone.pt/inside")}, dir);
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("vistrel-write-networks: "), std::string::npos) << blocked.err;
}

TEST(Evaluate, ReportsEveryPhotoAndFailsOnWhatItCouldNotRead) {
  testing_support::TempDir dir;
  const std::string models = flat_models(dir);
  const std::string good = dir.file("good.json");
  const CommandRun sample = render_sample(dir, good);
  ASSERT_EQ(sample.status, 0) << sample.err;

  // The flat networks find no board, but every photo is evaluated.
  const CommandRun r = run(VISTREL_EVALUATE_EXE, {"--models", models, good}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("located 0 / 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 errors"), std::string::npos) << r.out;

  const std::string corners = "[[352, 193], [1036, 206], [1043, 533], [319, 470]]";
  struct Case {
    const char* name;
    std::string manifest;  // written to a file, unless empty: then the file is missing
    const char* message;   // part of what stdout or stderr says
  };
  const Case bad[] = {
      {"missing manifest", "", "cannot open manifest"},
      {"not JSON", "[{\"file\": ", "parse error"},
      {"one object, not a list", "{\"file\": \"board.png\", \"corners\": " + corners + "}",
       "expected a list"},
      {"empty list", "[]", "expected a list"},
      {"entry not an object", "[\"board.png\"]", "photo 0"},
      {"entry without a file", "[{\"corners\": " + corners + "}]", "photo 0: expected {"},
      {"file not a name", "[{\"file\": 5, \"corners\": " + corners + "}]", "photo 0: expected {"},
      {"three corners", "[{\"file\": \"board.png\", \"corners\": [[1, 2], [3, 4], [5, 6]]}]",
       "expected 4 corners"},
      {"corner of three numbers",
       "[{\"file\": \"board.png\", \"corners\": [[1, 2, 3], [3, 4], [5, 6], [7, 8]]}]", "[x, y]"},
      {"coordinate beyond float",
       "[{\"file\": \"board.png\", \"corners\": [[1e39, 2], [3, 4], [5, 6], [7, 8]]}]",
       "not a finite number"},
      // The count with the end of the median time before it: "s, -1 errors" is not a match.
      {"photo missing", "[{\"file\": \"gone.png\", \"corners\": " + corners + "}]", "s, 1 errors"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("bad.json");
    std::filesystem::remove(path);
    if (!c.manifest.empty()) std::ofstream(path) << c.manifest;
    const CommandRun b = run(VISTREL_EVALUATE_EXE, {"--models", models, path}, dir);
    EXPECT_EQ(b.status, 1);
    EXPECT_NE((b.out + b.err).find(c.message), std::string::npos) << b.out << b.err;
  }

  // Networks that load but fail on the photo: the photo's row reports the error.
  const std::string failing = dir.file("failing");
  std::filesystem::create_directory(failing);
  testing_support::write_model_dir(failing, testing_support::identity_forward(),
                                   "def forward(self, x):\n    assert x.size(0) == 0, \"the "
                                   "distance head failed\"\n    return x\n",
                                   testing_support::constant_forward(0.0));
  const CommandRun fails = run(VISTREL_EVALUATE_EXE, {"--models", failing, good}, dir);
  EXPECT_EQ(fails.status, 1);
  EXPECT_NE(fails.out.find("board.png"), std::string::npos) << fails.out;
  EXPECT_NE(fails.out.find("error: "), std::string::npos) << fails.out;
  EXPECT_NE(fails.out.find("the distance head failed"), std::string::npos) << fails.out;
  EXPECT_NE(fails.out.find("s, 1 errors"), std::string::npos) << fails.out;

  const CommandRun no_models =
      run(VISTREL_EVALUATE_EXE, {"--models", dir.file("nowhere"), good}, dir);
  EXPECT_EQ(no_models.status, 1);
  EXPECT_NE(no_models.err.find("Error loading model: "), std::string::npos) << no_models.err;
  EXPECT_EQ(no_models.err.find("frame #"), std::string::npos) << "backtrace shown";

  for (const std::vector<std::string>& usage :
       {std::vector<std::string>{}, std::vector<std::string>{"--bogus", good},
        std::vector<std::string>{"--models", models, good, "extra"}}) {
    const CommandRun u = run(VISTREL_EVALUATE_EXE, usage, dir);
    EXPECT_EQ(u.status, 2) << u.err;
    EXPECT_NE(u.err.find("vistrel-evaluate: "), std::string::npos) << u.err;  // what was wrong
  }
  const CommandRun help = run(VISTREL_EVALUATE_EXE, {"--help"}, dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--models2"), std::string::npos) << help.out;
}

TEST(Evaluate, ComparesTwoNetworkSetsAndMeasuresCorners) {
  // The default networks find the rendered board, with its corners where the sample says;
  // the flat networks of the second set find nothing.
  const std::string built =
      (std::filesystem::path(VISTREL_EVALUATE_EXE).parent_path() / "models").string();
  if (!std::filesystem::exists(built + "/backbone.pt")) GTEST_SKIP() << "no default networks";
  testing_support::TempDir dir;
  const std::string flat = flat_models(dir);
  const CommandRun sample = render_sample(dir, dir.file("one.json"));
  ASSERT_EQ(sample.status, 0) << sample.err;
  const nlohmann::json one = nlohmann::json::parse(sample.out);
  ASSERT_EQ(one.size(), 1u);
  // The board once and several times over: shares other than 1 / 1 too, and medians of an
  // odd and of an even count.
  for (const std::size_t count : {1u, 3u, 4u}) {
    SCOPED_TRACE(std::to_string(count) + " photos");
    const nlohmann::json manifest(count, one[0]);
    std::ofstream(dir.file("m.json")) << manifest.dump();
    const CommandRun r =
        run(VISTREL_EVALUATE_EXE, {"--models", built, "--models2", flat, dir.file("m.json")}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Each set's report is headed by the folder its networks came from.
    const std::size_t second = r.out.find("models: " + flat);
    EXPECT_LT(r.out.find("models: " + built), second) << r.out;
    EXPECT_NE(second, std::string::npos) << r.out;
    const std::string all = std::to_string(count);
    const std::size_t first = r.out.find("located " + all + " / " + all + " (100.0 %");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("located 0 / " + all + " (0.0 %", first), std::string::npos)
        << "second set missing";
    std::vector<double> seconds;
    double iou_sum = 0.0;
    for (std::size_t at = r.out.find("\nboard.png"); at < first;
         at = r.out.find("\nboard.png", at + 1)) {
      std::istringstream row(r.out.substr(at + 1));
      std::string name, found;
      double iou = 0, corner = 1, time = 0;
      row >> name >> found >> iou >> corner >> time;
      EXPECT_EQ(found, "yes");
      EXPECT_LT(corner, 0.05) << r.out;
      EXPECT_GT(time, 0.0) << "the locator's time is not measured: " << r.out;
      seconds.push_back(time);
      iou_sum += iou;
    }
    ASSERT_EQ(seconds.size(), count) << r.out;
    // The median of the rows' own times, as printed to the millisecond.
    std::sort(seconds.begin(), seconds.end());
    const double middle =
        count % 2 ? seconds[count / 2] : 0.5 * (seconds[count / 2 - 1] + seconds[count / 2]);
    const std::size_t mean = r.out.find("mean IoU ", first);
    ASSERT_NE(mean, std::string::npos) << r.out;
    EXPECT_NEAR(std::stod(r.out.substr(mean + 9)), iou_sum / count, 0.0011) << r.out;
    const std::size_t at = r.out.find("median ", first);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NEAR(std::stod(r.out.substr(at + 7)), middle, 0.0011) << r.out;
  }
}

TEST(OutlineEvidenceTool, MeasuresTheLocatedOutlineOfEachPhotoAndNamesWhatFailed) {
  // The default networks locate the rendered board: its float corners and the evidence for
  // them; the flat networks give no outline; a missing photo is an error line and status 1.
  const std::string built =
      (std::filesystem::path(VISTREL_OUTLINE_EVIDENCE_EXE).parent_path() / "models").string();
  if (!std::filesystem::exists(built + "/backbone.pt")) GTEST_SKIP() << "no default networks";
  testing_support::TempDir dir;
  ASSERT_EQ(render_sample(dir, dir.file("m.json")).status, 0);
  const std::string photo = dir.file("board.png");
  const CommandRun r =
      run(VISTREL_OUTLINE_EVIDENCE_EXE, {"--models", built, photo, dir.file("missing.png")}, dir);
  EXPECT_EQ(r.status, 1) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  const nlohmann::json found = nlohmann::json::parse(line);
  EXPECT_EQ(found.at("file"), photo);
  EXPECT_EQ(found.at("corners").size(), 4u);
  EXPECT_GT(found.at("confidence").get<double>(), 0.9);
  for (const char* key : {"side_support", "overshoot", "same_edge_overshoot", "side_score",
                          "alignment", "sign_agreement"}) {
    EXPECT_EQ(found.at(key).size(), 4u) << key;
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(nlohmann::json::parse(line).contains("error")) << line;

  const CommandRun flat =
      run(VISTREL_OUTLINE_EVIDENCE_EXE, {"--models", flat_models(dir), photo}, dir);
  ASSERT_EQ(flat.status, 0) << flat.err;
  const nlohmann::json none = nlohmann::json::parse(flat.out);
  EXPECT_EQ(none.at("corners"), nlohmann::json::array());
  EXPECT_FALSE(none.contains("confidence"));
  EXPECT_EQ(run(VISTREL_OUTLINE_EVIDENCE_EXE, {photo}, dir).status, 2);
}
