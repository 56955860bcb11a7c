#include "segmora/line_detector.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <ATen/Parallel.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <torch/script.h>

#include "lsd_test_support.h"
#include "tiny_modules.h"

using testing_support::TempDir;

namespace {

std::string load_error(const LineDetector::Config& config, const std::string& dir) {
  try {
    LineDetector detector(config, dir);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TEST(LineDetectorConfig, DefaultsAreTheDocumentedOnes) {
  const LineDetector::Config config;
  EXPECT_TRUE(config.reserved);
  EXPECT_TRUE(config.filter_outliers);
  EXPECT_EQ(config.gradnorm_threshold, 3.0f);
  EXPECT_TRUE(config.nfa_on_image_gradient);
}

TEST(LineDetectorLoading, CompleteDirectoryLoads) {
  TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  EXPECT_NO_THROW(LineDetector(LineDetector::Config(), dir.path()));
}

TEST(LineDetectorLoading, TrailingSlashStillOpens) {
  TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  EXPECT_NO_THROW(LineDetector(LineDetector::Config(), dir.path() + "/"));
}

TEST(LineDetectorLoading, MissingHeadFailsAfterBackboneWasRead) {
  TempDir dir;
  testing_support::write_module(dir.file("backbone.pt"), testing_support::identity_forward());
  testing_support::write_module(dir.file("angle_head.pt"), testing_support::identity_forward());
  const std::string message = load_error(LineDetector::Config(), dir.path());
  EXPECT_TRUE(starts_with(message, "Error loading model: ")) << message;
  // The loader names the file it could not open: df_head, not backbone or angle_head.
  EXPECT_NE(message.find("df_head.pt"), std::string::npos) << message;
}

TEST(LineDetectorLoading, StopsAtTheFirstMissingFileInLoadOrder) {
  const struct {
    std::vector<std::string> present;
    const char* failing;
  } cases[] = {{{}, "/backbone.pt"},
               {{"backbone.pt"}, "/df_head.pt"},
               {{"backbone.pt", "df_head.pt"}, "/angle_head.pt"}};
  for (const auto& c : cases) {
    TempDir dir;
    for (const std::string& name : c.present) {
      testing_support::write_module(dir.file(name), testing_support::identity_forward());
    }
    const std::string message = load_error(LineDetector::Config(), dir.path());
    EXPECT_TRUE(starts_with(message, "Error loading model: ")) << message;
    EXPECT_NE(message.find(dir.path() + c.failing), std::string::npos) << message;
  }
}

TEST(LineDetectorLoading, TheDirectoryStringIsUsedUnchanged) {
  // A trailing slash is kept: the file names follow it with a second one.
  const std::string message = load_error(LineDetector::Config(), "/nonexistent-segmora-networks/");
  EXPECT_NE(message.find("/nonexistent-segmora-networks//backbone.pt"), std::string::npos)
      << message;
}

namespace {

// A network that refuses to run in training mode (TorchScript modules start in it).
void write_training_guarded(const std::string& path, const std::string& result) {
  torch::jit::Module m("Guarded");
  m.register_attribute("training", c10::BoolType::get(), true);
  m.define("def forward(self, x):\n    assert not self.training, 'training mode'\n    return " +
           result + "\n");
  m.save(path);
}

}  // namespace

TEST(LineDetectorLoading, AllThreeNetworksRunInEvaluationMode) {
  TempDir dir;
  write_training_guarded(dir.file("backbone.pt"), "x");
  write_training_guarded(dir.file("df_head.pt"), "torch.zeros_like(x)");
  write_training_guarded(dir.file("angle_head.pt"), "torch.zeros_like(x)");
  LineDetector detector(LineDetector::Config(), dir.path());
  EXPECT_NO_THROW(detector.detect(cv::Mat(8, 8, CV_8U, cv::Scalar(0))));
}

TEST(LineDetectorLoading, MalformedBackboneFails) {
  TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  {
    FILE* f = fopen(dir.file("backbone.pt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("this is not a TorchScript archive", f);
    fclose(f);
  }
  const std::string message = load_error(LineDetector::Config(), dir.path());
  EXPECT_TRUE(starts_with(message, "Error loading model: ")) << message;
}

// A network the TorchScript compiler rejects when the archive is loaded (saved by a newer
// PyTorch, or with damaged source) fails the load with the compiler's own message.
TEST(LineDetectorLoading, SourceTheCompilerRejectsFails) {
  const struct {
    const char* name;
    const char* replacement;
    const char* reason;  // a part of the compiler's message
  } cases[] = {{"an operator this LibTorch lacks", "return torch.segmora_no_such_operator(x)",
                "segmora_no_such_operator"},
               {"code that does not parse", "return x +", "expected"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing_support::write_flat_model_dir(dir.path());
    testing_support::write_module_with_edited_source(
        dir.file("df_head.pt"), testing_support::identity_forward(), "return x", c.replacement);
    const std::string message = load_error(LineDetector::Config(), dir.path());
    EXPECT_TRUE(starts_with(message, "Error loading model: ")) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

TEST(LineDetectorLoading, DefaultConstructedLooksAtTheRoot) {
  // The empty directory string plus the suffix: "/backbone.pt".
  try {
    LineDetector detector;
    FAIL() << "a network file at the file-system root is not expected";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_TRUE(starts_with(message, "Error loading model: ")) << message;
    EXPECT_NE(message.find("/backbone.pt"), std::string::npos) << message;
  }
}

TEST(LineDetectorLoading, ReservedFlagChangesNothing) {
  TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  LineDetector::Config config;
  config.reserved = false;
  EXPECT_NO_THROW(LineDetector(config, dir.path()));
}

namespace {

// LibTorch's count as a thread started now sees it: at::set_num_threads stores the count for
// threads to come, while a thread that already ran LibTorch code keeps its own.
int count_in_new_thread() {
  int count = 0;
  std::thread([&] { count = at::get_num_threads(); }).join();
  return count;
}

void build_detector() {
  TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  LineDetector detector(LineDetector::Config(), dir.path());
}

// Pins the calling thread to the CPU it runs on (pinning the main thread narrows what the
// process may run on); a failure ends the death test's process with status 2.
void pin_to_one_cpu() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof(one), &one) != 0) std::exit(2);
}

int allowed_cpus() {
  cpu_set_t allowed;
  return sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

// Only the first detector of a process looks at LibTorch's thread count, so every case runs
// in a process of its own: a death test in the style that starts the test binary afresh.
class LineDetectorThreads : public testing::Test {
 protected:
  void SetUp() override {
    lsd_testing::use_threadsafe_death_tests();
    if (std::getenv("OMP_NUM_THREADS") != nullptr || std::getenv("MKL_NUM_THREADS") != nullptr) {
      GTEST_SKIP() << "the environment already sets LibTorch's thread count";
    }
  }
};

}  // namespace

// A value of OMP_NUM_THREADS that LibTorch does not take leaves it at its default, which
// is lowered all the same.
class LineDetectorDefaultThreads : public LineDetectorThreads,
                                   public testing::WithParamInterface<const char*> {};

TEST_P(LineDetectorDefaultThreads, AreLoweredToTheProcessCpus) {
  if (at::intraop_default_num_threads() < 2) GTEST_SKIP() << "LibTorch defaults to one thread";
  const char* omp_value = GetParam();
  EXPECT_EXIT(
      {
        if (omp_value != nullptr) setenv("OMP_NUM_THREADS", omp_value, 1);
        pin_to_one_cpu();
        build_detector();
        std::exit(count_in_new_thread() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

std::string omp_case_name(const testing::TestParamInfo<const char*>& info) {
  static const char* const names[] = {"Unset", "Empty", "Zero", "NotANumber"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(OmpNumThreads, LineDetectorDefaultThreads,
                         testing::Values(nullptr, "", "0", "two"), omp_case_name);

// A valid count in OMP_NUM_THREADS or MKL_NUM_THREADS is the user's choice: it is kept even in
// a process pinned to one CPU. The variable is set before the death test starts the child,
// which inherits it; the child runs this test again and sees the value set here.
class LineDetectorEnvironmentThreads : public testing::TestWithParam<const char*> {};

TEST_P(LineDetectorEnvironmentThreads, AValidCountIsKept) {
  lsd_testing::use_threadsafe_death_tests();
  for (const char* name : {"OMP_NUM_THREADS", "MKL_NUM_THREADS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && std::string(value) != "3") {
      GTEST_SKIP() << "the environment already sets " << name;
    }
  }
  const char* variable = GetParam();
  setenv(variable, "3", 1);
  EXPECT_EXIT(
      {
        pin_to_one_cpu();
        // An error number left over from earlier calls must not void the count.
        errno = ERANGE;
        build_detector();
        std::exit(count_in_new_thread() == 3 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  unsetenv(variable);
}

INSTANTIATE_TEST_SUITE_P(Variables, LineDetectorEnvironmentThreads,
                         testing::Values("OMP_NUM_THREADS", "MKL_NUM_THREADS"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, 3);
                         });

TEST_F(LineDetectorThreads, ACountTheProgramSetIsKept) {
  EXPECT_EXIT(
      {
        // More threads than the process has CPUs, and not LibTorch's default either.
        const int chosen = std::max(at::intraop_default_num_threads(), allowed_cpus()) + 3;
        at::set_num_threads(chosen);
        build_detector();
        std::exit(at::get_num_threads() == chosen && count_in_new_thread() == chosen ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(LineDetectorThreads, AThreadPinnedToOneCpuDoesNotLowerTheProcessCount) {
  const int expected = std::min(at::intraop_default_num_threads(), allowed_cpus());
  if (expected < 2) GTEST_SKIP() << "the process may only use one thread";
  EXPECT_EXIT(
      {
        std::thread([] {
          pin_to_one_cpu();
          build_detector();
        }).join();
        std::exit(count_in_new_thread() == expected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
