#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <ATen/Parallel.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "command_run.h"
#include "debug_pictures.h"
#include "error_message.h"
#include "job_runner.h"
#include "json_output.h"
#include "output_files.h"
#include "photo_list.h"
#include "photo_reader.h"
#include "progress_bar.h"
#include "thread_budget.h"
#include "tiny_modules.h"

using namespace vistrel_locate;

namespace {

std::vector<std::uint8_t> encode(const std::string& extension, const cv::Mat& image) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(extension, image, bytes));
  return bytes;
}

// `bytes` with `more` inserted before its byte `at`.
std::vector<std::uint8_t> inserted(std::vector<std::uint8_t> bytes, std::size_t at,
                                   const std::vector<std::uint8_t>& more) {
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
  return bytes;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  const std::string text = testing_support::read_text(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A JPEG whose EXIF block holds only the orientation tag.
std::vector<std::uint8_t> jpeg_with_orientation(const cv::Mat& image, std::uint8_t orientation) {
  const std::vector<std::uint8_t> tiff = {
      'I',         'I',  0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,  // little-endian header, IFD at 8
      0x01,        0x00,                                      // one entry
      0x12,        0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
      orientation, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // no next IFD
  std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0x00, 0x00, 'E', 'x', 'i', 'f', 0x00, 0x00};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  const std::size_t length = app1.size() - 2;
  app1[2] = static_cast<std::uint8_t>(length >> 8);
  app1[3] = static_cast<std::uint8_t>(length & 0xFF);
  return inserted(encode(".jpg", image), 2, app1);
}

}  // namespace

TEST(PhotoReader, ConvertsEveryKindToEightBitBgr) {
  cv::Mat grey(12, 20, CV_8UC1, cv::Scalar(90));
  cv::Mat grey16(12, 20, CV_16UC1, cv::Scalar(200 * 257));
  cv::Mat colour16(12, 20, CV_16UC3, cv::Scalar(10 * 257, 20 * 257, 30 * 257));
  cv::Mat bgra(12, 20, CV_8UC4, cv::Scalar(40, 50, 60, 0));
  std::vector<std::uint8_t> webp;
  ASSERT_TRUE(cv::imencode(".webp", cv::Mat(12, 20, CV_8UC3, cv::Scalar(7, 8, 9)), webp,
                           {cv::IMWRITE_WEBP_QUALITY, 101}));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    cv::Vec3b expected;
  };
  const Case cases[] = {
      {"grey png", encode(".png", grey), {90, 90, 90}},
      {"16-bit grey png", encode(".png", grey16), {200, 200, 200}},
      {"16-bit colour png", encode(".png", colour16), {10, 20, 30}},
      {"bgra png, alpha dropped", encode(".png", bgra), {40, 50, 60}},
      {"16-bit tiff", encode(".tiff", grey16), {200, 200, 200}},
      {"signed 16-bit tiff",
       encode(".tiff", cv::Mat(12, 20, CV_16SC1, cv::Scalar(100))),
       {100, 100, 100}},
      {"float tiff, 0 ... 1",
       encode(".tiff", cv::Mat(12, 20, CV_32FC1, cv::Scalar(0.4))),
       {102, 102, 102}},
      {"lossless webp", webp, {7, 8, 9}},
      {"bmp", encode(".bmp", cv::Mat(12, 20, CV_8UC3, cv::Scalar(1, 2, 3))), {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat photo = decode_photo(c.bytes);
    ASSERT_EQ(photo.type(), CV_8UC3);
    EXPECT_EQ(photo.size(), cv::Size(20, 12));
    EXPECT_EQ(photo.at<cv::Vec3b>(5, 7), c.expected);
  }
}

TEST(PhotoReader, AppliesExifOrientation) {
  // 40 x 20 with a red left half; orientation 6 means "rotate 90 degrees clockwise to view",
  // which puts the left half on top.
  cv::Mat image(20, 40, CV_8UC3, cv::Scalar(255, 0, 0));
  image(cv::Rect(0, 0, 20, 20)).setTo(cv::Scalar(0, 0, 255));
  const cv::Mat plain = decode_photo(jpeg_with_orientation(image, 1));
  EXPECT_EQ(plain.size(), cv::Size(40, 20));
  const cv::Mat turned = decode_photo(jpeg_with_orientation(image, 6));
  ASSERT_EQ(turned.size(), cv::Size(20, 40));
  const cv::Vec3b top = turned.at<cv::Vec3b>(8, 10), bottom = turned.at<cv::Vec3b>(32, 10);
  EXPECT_GT(top[2], 200);
  EXPECT_LT(top[0], 60);
  EXPECT_GT(bottom[0], 200);
  EXPECT_LT(bottom[2], 60);
}

TEST(PhotoReader, RejectsFilesThatAreNoCompleteImage) {
  testing_support::TempDir dir;
  const std::vector<std::uint8_t> jpeg = encode(".jpg", cv::Mat(64, 64, CV_8UC3, {1, 2, 3}));
  const std::vector<std::uint8_t> png = encode(".png", cv::Mat(64, 64, CV_8UC3, {1, 2, 3}));
  std::vector<std::uint8_t> changed_first_byte(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
  changed_first_byte[0] = 0x00;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;  // how the error begins
  };
  const Case cases[] = {
      {"empty", {}, "empty file"},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not an image"},
      {"jpeg cut in its data",
       {jpeg.begin(), jpeg.begin() + jpeg.size() / 2},
       "truncated JPEG file"},
      {"jpeg without its end marker", {jpeg.begin(), jpeg.end() - 2}, "truncated JPEG file"},
      {"jpeg cut in its header", {jpeg.begin(), jpeg.begin() + 30}, "truncated JPEG file"},
      {"png cut in half", {png.begin(), png.begin() + png.size() / 2}, "truncated PNG file"},
      // Only a file that starts as a JPEG is walked as one.
      {"the first two bytes of a jpeg", {0xFF, 0xD8}, "not an image"},
      {"jpeg cut in its data, first byte changed", changed_first_byte, "not an image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("photo.jpg");
    write_bytes(path, c.bytes);
    try {
      read_photo(path);
      ADD_FAILURE() << "read as a photo";
    } catch (const PhotoError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  try {
    read_photo(dir.file("missing.jpg"));
    ADD_FAILURE() << "a missing file was read";
  } catch (const PhotoError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open: No such file or directory");
  }
  EXPECT_THROW(read_photo(dir.path()), PhotoError);
}

TEST(PhotoReader, TruncationChecksPassCompleteFilesOnly) {
  cv::Mat image(48, 64, CV_8UC3);
  cv::randu(image, 0, 255);
  std::vector<std::uint8_t> jpeg = encode(".jpg", image);
  EXPECT_FALSE(is_truncated_jpeg(jpeg));
  // Cut just after its first whole segment, so that the file ends between two segments.
  const std::size_t first_end = 4 + ((std::size_t{jpeg[4]} << 8) | jpeg[5]);
  EXPECT_TRUE(is_truncated_jpeg({jpeg.begin(), jpeg.begin() + first_end}));
  EXPECT_TRUE(is_truncated_jpeg({jpeg.begin(), jpeg.begin() + first_end + 10}));  // in the next
  // Cut in the scan just after a 0xFF whose stuffed zero is lost.
  std::size_t last_stuffed = jpeg.size() - 2;
  while (last_stuffed > first_end && !(jpeg[last_stuffed] == 0xFF && jpeg[last_stuffed + 1] == 0))
    --last_stuffed;
  ASSERT_GT(last_stuffed, first_end) << "no stuffed byte in the noise's scan";
  EXPECT_TRUE(is_truncated_jpeg({jpeg.begin(), jpeg.begin() + last_stuffed + 1}));
  // ... or in fill bytes before the next marker.
  const std::vector<std::uint8_t> filled =
      inserted({jpeg.begin(), jpeg.begin() + first_end}, first_end, {0xFF, 0xFF});
  // Checked on an exact-size copy, whose end the address sanitizer guards.
  EXPECT_TRUE(is_truncated_jpeg(std::vector<std::uint8_t>(filled)));
  // Markers without a length (TEM, RST0 ... RST7) between segments are passed over, as
  // decoders pass them, and so is a segment with no data (a length of 2).
  EXPECT_FALSE(is_truncated_jpeg(
      inserted(jpeg, 2, {0xFF, 0x01, 0xFF, 0xD0, 0xFF, 0xD7, 0xFF, 0xFE, 0x00, 0x02})));
  // A fill byte before the end marker, in the scan.
  EXPECT_FALSE(is_truncated_jpeg(inserted(jpeg, jpeg.size() - 2, {0xFF})));
  // Stray bytes between two segments are skipped, as decoders skip them.
  EXPECT_FALSE(is_truncated_jpeg(inserted(jpeg, first_end, {0x00, 0x00})));
  // A thumbnail's end marker inside EXIF must not end the walk; the EXIF block is skipped
  // by its length. Cut, the file is truncated whatever the thumbnail holds.
  EXPECT_FALSE(is_truncated_jpeg(jpeg_with_orientation(image, 3)));
  const std::vector<std::uint8_t> thumbnail = inserted(
      jpeg, 2, {0xFF, 0xE1, 0x00, 0x0C, 'E', 'x', 'i', 'f', 0x00, 0x00, 0xFF, 0xD8, 0xFF, 0xD9});
  EXPECT_FALSE(is_truncated_jpeg(thumbnail));
  EXPECT_TRUE(is_truncated_jpeg({thumbnail.begin(), thumbnail.end() - 40}));
  // Cameras append data after the image (motion photos, maker blobs).
  EXPECT_FALSE(is_truncated_jpeg(inserted(jpeg, jpeg.size(), {0x00, 0x11, 0xFF, 0xDA, 0x12})));
  std::vector<std::uint8_t> progressive;
  ASSERT_TRUE(cv::imencode(".jpg", image, progressive, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
  EXPECT_FALSE(is_truncated_jpeg(progressive));
  EXPECT_TRUE(is_truncated_jpeg({progressive.begin(), progressive.end() - 40}));
  EXPECT_FALSE(is_truncated_jpeg(encode(".png", image)));
  // Only a start of image followed by a marker makes a JPEG to check.
  EXPECT_FALSE(is_truncated_jpeg({0xFF, 0xD9, 0xFF, 0x00}));
  EXPECT_TRUE(is_truncated_jpeg({0xFF, 0xD8, 0xFF}));        // a JPEG's first three bytes
  EXPECT_TRUE(is_truncated_jpeg({0xFF, 0xD8, 0xFF, 0xE0}));  // a marker without its length
  // A segment length below 2 (which counts its own two bytes) is damage, whatever follows.
  EXPECT_TRUE(is_truncated_jpeg({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xD9}));
  // A segment of the largest length, 0xFFFF, as embedded colour profiles fill them: both
  // bytes of its length count.
  std::vector<std::uint8_t> comment(2 + 0xFFFF, 'c');
  comment[0] = 0xFF;
  comment[1] = 0xFE;
  comment[2] = 0xFF;
  comment[3] = 0xFF;
  const std::vector<std::uint8_t> commented = inserted(jpeg, 2, comment);
  EXPECT_FALSE(is_truncated_jpeg(commented));
  EXPECT_TRUE(is_truncated_jpeg({commented.begin(), commented.end() - 40}));
  // Restart markers (0xFFD0 ... 0xFFD7) inside the scan do not end it.
  std::vector<std::uint8_t> restarts;
  ASSERT_TRUE(cv::imencode(".jpg", image, restarts, {cv::IMWRITE_JPEG_RST_INTERVAL, 1}));
  EXPECT_FALSE(is_truncated_jpeg(restarts));
  EXPECT_TRUE(is_truncated_jpeg({restarts.begin(), restarts.begin() + restarts.size() / 2}));

  const std::vector<std::uint8_t> png = encode(".png", image);
  EXPECT_FALSE(is_truncated_png(png));
  EXPECT_TRUE(is_truncated_png({png.begin(), png.end() - 1}));
  EXPECT_TRUE(is_truncated_png({png.begin(), png.begin() + 20}));
  EXPECT_TRUE(is_truncated_png({png.begin(), png.begin() + 8}));       // the signature alone
  EXPECT_TRUE(is_truncated_png({png.begin(), png.begin() + 8 + 25}));  // cut after IHDR
  // A chunk longer than 65535 bytes: every byte of its length counts.
  const std::uint32_t text_length = 70000;
  // Length, type, data, CRC.
  std::vector<std::uint8_t> text_chunk(8 + text_length + 4, 'x');
  for (int i = 0; i < 4; ++i)
    text_chunk[i] = static_cast<std::uint8_t>(text_length >> (24 - 8 * i));
  std::copy_n("tEXt", 4, text_chunk.begin() + 4);
  const std::vector<std::uint8_t> large = inserted(png, 8 + 25, text_chunk);  // after IHDR
  EXPECT_FALSE(is_truncated_png(large));
  EXPECT_TRUE(is_truncated_png({large.begin(), large.begin() + 8 + 25 + 1000}));
  EXPECT_FALSE(is_truncated_png(jpeg));
}

TEST(PhotoList, DirectoriesStandForTheirImagesSortedByName) {
  testing_support::TempDir dir;
  for (const char* name : {"b.JPG", "a.png", "c.Tiff", "d.webp", "e.jpeg", "f.bmp", "g.tif",
                           "notes.txt", "noext", "h.jpg.bak"}) {
    std::ofstream(dir.file(name)) << "x";
  }
  std::filesystem::create_directory(dir.file("sub.jpg"));
  std::filesystem::create_symlink(dir.file("gone.png"), dir.file("h.png"));  // reports its error
  testing_support::TempDir empty;

  std::vector<std::string> notes;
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

TEST(ThreadBudget, WorkersTimesThreadsStayWithinTheCores) {
  struct Case {
    int jobs, photos, cores, workers, torch, opencv;
  };
  const Case cases[] = {
      {8, 50, 15, 8, 1, 1}, {3, 50, 15, 3, 2, 5}, {8, 2, 15, 2, 2, 7}, {1, 50, 15, 1, 2, 15},
      {32, 50, 4, 4, 1, 1}, {4, 0, 4, 1, 2, 4},   {1, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.jobs << " jobs, " << c.photos << " photos, " << c.cores << " cores");
    const ThreadBudget budget = plan_threads(c.jobs, c.photos, c.cores);
    EXPECT_EQ(budget.workers, c.workers);
    EXPECT_EQ(budget.torch_threads, c.torch);
    EXPECT_EQ(budget.opencv_threads, c.opencv);
    EXPECT_LE(budget.workers * budget.torch_threads, c.cores);
    EXPECT_LE(budget.workers * budget.opencv_threads, c.cores);
  }
}

TEST(ThreadBudget, CoresAreTheOnesThisThreadMayRunOn) {
  // Pinned to one CPU (as `taskset -c 0` pins a run), one core, not the machine's count.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &before)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int cores = available_cores();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(cores, 1);
  EXPECT_EQ(available_cores(), CPU_COUNT(&before));
}

// The workers rely on this: the limits are set once, on the main thread, and every thread
// started afterwards works within them without setting them itself.
TEST(ThreadBudget, LimitsSetOnceHoldOnThreadsStartedLater) {
  const int torch_before = at::get_num_threads();
  const int opencv_before = cv::getNumThreads();
  ThreadBudget budget;
  budget.workers = 2;
  budget.torch_threads = 1;
  budget.opencv_threads = 3;
  apply_thread_limit(budget);
  int torch_seen = 0;
  int opencv_seen = 0;
  std::thread worker([&] {
    torch_seen = at::get_num_threads();
    opencv_seen = cv::getNumThreads();
  });
  worker.join();
  at::set_num_threads(torch_before);
  cv::setNumThreads(opencv_before);
  EXPECT_EQ(torch_seen, 1);
  EXPECT_EQ(opencv_seen, 3);
}

TEST(JobRunner, DeliversInInputOrderWhateverFinishesFirst) {
  const int count = 40;
  // A task that throws still has its place in the output: its message.
  const int throwing = 13;
  std::vector<int> delivered;
  std::vector<int> progress;
  JobCallbacks callbacks;
  callbacks.task = [](int index, int) {
    // Early indices take longest, so completion order is far from input order.
    std::this_thread::sleep_for(std::chrono::milliseconds((count - index) % 7));
    if (index == throwing) throw std::runtime_error("task failed");
    return std::to_string(index);
  };
  callbacks.deliver = [&](int index, const std::string& text) {
    EXPECT_EQ(text, index == throwing ? "task failed" : std::to_string(index));
    delivered.push_back(index);
  };
  callbacks.progress = [&](int done) { progress.push_back(done); };
  EXPECT_EQ(run_jobs(count, 3, callbacks), count);
  std::vector<int> expected(count);
  for (int i = 0; i < count; ++i) expected[i] = i;
  EXPECT_EQ(delivered, expected);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), count);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(JobRunner, AWorkerThatCannotStartLeavesItsShareToTheOthers) {
  std::atomic<int> worker1_tasks{0};
  std::vector<int> failed_workers;
  int delivered = 0;
  JobCallbacks callbacks;
  callbacks.setup = [](int worker) {
    if (worker == 1) throw std::runtime_error("no memory");
  };
  callbacks.setup_failed = [&](int worker, const std::string& message) {
    failed_workers.push_back(worker);
    EXPECT_EQ(message, "no memory");
  };
  callbacks.task = [&](int, int worker) {
    if (worker == 1) ++worker1_tasks;
    return std::string("x");
  };
  callbacks.deliver = [&](int, const std::string&) { ++delivered; };
  EXPECT_EQ(run_jobs(10, 2, callbacks), 10);
  EXPECT_EQ(delivered, 10);
  EXPECT_EQ(worker1_tasks, 0);
  EXPECT_EQ(failed_workers, std::vector<int>{1});

  // Nobody left: the run ends instead of waiting forever.
  callbacks.setup = [](int) { throw std::runtime_error("no memory"); };
  failed_workers.clear();
  EXPECT_EQ(run_jobs(5, 2, callbacks), 0);
  EXPECT_EQ(failed_workers.size(), 2u);

  // Workers that fail only once worker 0 has done everything are each reported once all
  // the same.
  std::atomic<int> done_by_first{0};
  callbacks.setup = [&](int worker) {
    if (worker == 0) return;
    while (done_by_first < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    throw std::runtime_error("no memory");
  };
  callbacks.task = [&](int, int) {
    ++done_by_first;
    return std::string("x");
  };
  failed_workers.clear();
  EXPECT_EQ(run_jobs(3, 3, callbacks), 3);
  std::sort(failed_workers.begin(), failed_workers.end());
  EXPECT_EQ(failed_workers, (std::vector<int>{1, 2}));
}

TEST(JsonOutput, FollowsTheDocumentedSchema) {
  Transformation::StructOutput result;
  result.found = true;
  result.contour = {{1, 90}, {2, 3}, {80, 4}, {79, 91}, {1, 90}};
  result.transformation_matrix = (cv::Mat_<double>(3, 3) << 1, 0.5, -3, 0, 1, 0, 1e-3, 0, 1);
  const std::string line = to_json_line(result_json("dir/a b.jpg", result, {100, 120}, 0.25));
  EXPECT_EQ(line,
            "{\"file\":\"dir/a b.jpg\",\"found\":true,"
            "\"contour\":[[1,90],[2,3],[80,4],[79,91],[1,90]],"
            "\"matrix\":[[1.0,0.5,-3.0],[0.0,1.0,0.0],[0.001,0.0,1.0]],"
            "\"width\":100,\"height\":120,\"seconds\":0.25}");

  const std::string none = to_json_line(result_json("x.png", {}, {10, 12}, 0.0));
  EXPECT_EQ(none,
            "{\"file\":\"x.png\",\"found\":false,\"contour\":[],\"matrix\":[],"
            "\"width\":10,\"height\":12,\"seconds\":0.0}");

  // A file name that is not UTF-8 still gives valid JSON.
  const std::string error = to_json_line(error_json("bad\xff.jpg", "truncated JPEG file"));
  EXPECT_EQ(error, "{\"file\":\"bad\xEF\xBF\xBD.jpg\",\"error\":\"truncated JPEG file\"}");
}

TEST(JsonOutput, TheVerdictFieldsFollowTheDocumentedSchema) {
  // No outline: confidence null, no board. A kept board: its confidence and picture size.
  // A rejected outline: found false, its contour and confidence under "candidate".
  nlohmann::ordered_json none = result_json("a.png", {}, {10, 12}, 0.0);
  add_verdict_json(none, std::nullopt, {}, nullptr);
  EXPECT_EQ(to_json_line(none),
            "{\"file\":\"a.png\",\"found\":false,\"contour\":[],\"matrix\":[],"
            "\"width\":10,\"height\":12,\"seconds\":0.0,\"confidence\":null,\"board_size\":[]}");
  nlohmann::ordered_json kept;
  add_verdict_json(kept, 0.875, {300, 150}, nullptr);
  EXPECT_EQ(to_json_line(kept), "{\"confidence\":0.875,\"board_size\":[300,150]}");
  const std::vector<cv::Point> contour = {{1, 90}, {2, 3}, {80, 4}, {79, 91}, {1, 90}};
  nlohmann::ordered_json rejected;
  add_verdict_json(rejected, 0.25, {}, &contour);
  EXPECT_EQ(to_json_line(rejected),
            "{\"confidence\":0.25,\"board_size\":[],\"candidate\":{"
            "\"contour\":[[1,90],[2,3],[80,4],[79,91],[1,90]],\"confidence\":0.25}}");
}

// The output folder's names in it, the staging files included.
static std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFiles, APhotoIsWrittenWholeOrNotAtAll) {
  testing_support::TempDir folder;
  Transformation::StructOutput result;
  result.found = true;
  result.unwarped_image = cv::Mat(20, 30, CV_8UC3, cv::Scalar(10, 200, 30));
  result.contour_image = cv::Mat(20, 30, CV_8UC3, cv::Scalar(60, 70, 80));
  const nlohmann::ordered_json object = error_json("a.png", "stand-in object");

  // The JSON's name is taken by a folder: the pictures, written first, must not stay.
  const OutputFiles blocked(folder.path(), "a");
  std::filesystem::create_directory(blocked.json);
  EXPECT_THROW(write_outputs(blocked, object, &result), std::runtime_error);
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"a.json"});

  // A link at a final name is replaced; the file it points to is left as it was.
  const std::string outside = folder.file("outside.txt");
  std::ofstream(outside) << "keep";
  const OutputFiles linked(folder.path(), "b");
  std::filesystem::create_symlink(outside, linked.json);
  write_outputs(linked, object, &result);
  EXPECT_EQ(testing_support::read_text(outside), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(linked.json));
  EXPECT_EQ(nlohmann::ordered_json::parse(std::ifstream(linked.json)), object);
  EXPECT_EQ(cv::imread(linked.unwarped).size(), cv::Size(30, 20));
  EXPECT_EQ(cv::imread(linked.contour).size(), cv::Size(30, 20));
  // Written to their last byte, and with the permissions a new file gets here.
  EXPECT_FALSE(is_truncated_png(read_bytes(linked.unwarped)));
  EXPECT_FALSE(is_truncated_jpeg(read_bytes(linked.contour)));
  EXPECT_EQ(read_bytes(linked.json).back(), '\n');
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const std::string& path : {linked.json, linked.unwarped, linked.contour}) {
    EXPECT_EQ(static_cast<mode_t>(std::filesystem::status(path).permissions()), 0666 & ~mask)
        << path;
  }
  EXPECT_EQ(folder_names(folder.path()),
            (std::vector<std::string>{"a.json", "b.contour.jpg", "b.json", "b.unwarped.png",
                                      "outside.txt"}));

  // Rewritten over an earlier run while a folder holds one picture's name: nothing of the
  // earlier run is replaced, so its JSON and its other picture still belong together.
  const OutputFiles again(folder.path(), "b");
  std::filesystem::remove(again.contour);
  std::filesystem::create_directories(again.contour + "/inside");
  const nlohmann::ordered_json newer = error_json("b.png", "a later run");
  EXPECT_THROW(write_outputs(again, newer, &result), std::runtime_error);
  EXPECT_EQ(nlohmann::ordered_json::parse(std::ifstream(again.json)), object);
  EXPECT_EQ(cv::imread(again.unwarped).size(), cv::Size(30, 20));
  EXPECT_EQ(folder_names(folder.path()),
            (std::vector<std::string>{"a.json", "b.contour.jpg", "b.json", "b.unwarped.png",
                                      "outside.txt"}));
}

TEST(ProgressBar, TimeLeftIsRoundedToTheSecond) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0:00"},       {0.49, "0:00"},        {59.4, "0:59"},          {59.5, "1:00"},
      {61.0, "1:01"},      {754.0, "12:34"},      {3599.4, "59:59"},       {3599.5, "1:00:00"},
      {3661.0, "1:01:01"}, {45296.0, "12:34:56"}, {360000.0, "100:00:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}

TEST(ErrorMessage, DropsLibTorchBacktraces) {
  EXPECT_EQ(user_message("Error loading model: open file failed, file path: m/backbone.pt\n"
                         "Exception raised from RAIIFile at file_adapter.cc:21\nframe #0: ..."),
            "Error loading model: open file failed, file path: m/backbone.pt");
  EXPECT_EQ(user_message("Error: plain message"), "Error: plain message");
  EXPECT_EQ(user_message("Error: trailing space and newline \n"),
            "Error: trailing space and newline");
}

TEST(DebugPictures, GroupsSegmentsAsTheLocatorDoes) {
  const cv::Size size(400, 300);  // centre (200, 150); central square 150 ... 249 x 100 ... 199
  const std::vector<cv::Vec4f> segments = {
      {10, 20, 390, 30},     // above
      {10, 280, 390, 270},   // below
      {380, 10, 370, 290},   // right: steep, both ends right of 200
      {20, 290, 30, 10},     // left
      {10, 10, 50, 10},      // exactly 40 long: short
      {10, 10, 60, 10},      // exactly 50: short as well
      {100, 150, 300, 152},  // crosses the central square
      {10, 120, 120, 180},   // horizontal, ends on both sides of row 150, clear of the square
      {60, 60, 10, 10},      // 45 degrees drawn leftward: vertical, left of the centre
      {151, 99, 51, 149},    // drawn leftward, its left-to-right raster touches the square
      // One end on the centre's row or column: the comparisons are strict, so these
      // straddle (clear of the square).
      {10, 140, 120, 150},
      {10, 150, 120, 160},
      {10, 160, 120, 150},
      {200, 290, 190, 210},
      {190, 210, 200, 290},
      {210, 210, 200, 290},
      {200, 210, 210, 290},
      // Vertical, ends on both sides of column 200, stopping one row short of the square.
      {190, 30, 205, 99},
      // Into the square's first pixel: its raster touches the square at its last pixel only.
      {60, 55, 150, 100},
  };
  const SegmentGroups groups = group_segments(segments, size);
  EXPECT_EQ(groups.above, std::vector<cv::Vec4f>{segments[0]});
  EXPECT_EQ(groups.below, std::vector<cv::Vec4f>{segments[1]});
  EXPECT_EQ(groups.right, std::vector<cv::Vec4f>{segments[2]});
  EXPECT_EQ(groups.left, (std::vector<cv::Vec4f>{segments[3], segments[8]}));
  EXPECT_EQ(groups.short_lines, (std::vector<cv::Vec4f>{segments[4], segments[5]}));
  EXPECT_EQ(groups.central, (std::vector<cv::Vec4f>{segments[6], segments[9], segments[18]}));
  EXPECT_EQ(groups.straddling, (std::vector<cv::Vec4f>{segments[7], segments[10], segments[11],
                                                       segments[12], segments[13], segments[14],
                                                       segments[15], segments[16], segments[17]}));

  // One segment at a time, placed by the right coordinates: the slope by its own rise over
  // run, above and below by its ends' y, right and left by their x. In each, a coordinate of
  // the other kind lies on the wrong side of the centre, which must not matter.
  struct Single {
    cv::Vec4f segment;
    std::vector<cv::Vec4f> SegmentGroups::*group;
  };
  const Single singles[] = {
      {{25, 20, 390, 30}, &SegmentGroups::above},  // rise 10 over 365; its end's y near 25
      {{390, 280, 140, 270}, &SegmentGroups::below},
      {{380, 10, 370, 190}, &SegmentGroups::right},
      {{20, 10, 30, 290}, &SegmentGroups::left},
      {{10, 20, 65, 20}, &SegmentGroups::above},  // 55 long: just over the 50 of a short one
  };
  for (const Single& c : singles) {
    SCOPED_TRACE(testing::PrintToString(c.segment));
    EXPECT_EQ(group_segments({c.segment}, size).*c.group, std::vector<cv::Vec4f>{c.segment});
  }
  // A group is ranked longest first, whatever the order of detection.
  const cv::Vec4f short_left(20, 100, 30, 200), long_left(20, 10, 30, 290);
  EXPECT_EQ(group_segments({short_left, long_left}, size).left,
            (std::vector<cv::Vec4f>{long_left, short_left}));

  const std::vector<Candidate> candidates = longest_line_candidates(groups, 3, 5);
  ASSERT_EQ(candidates.size(), 2u);  // 1 x 1 x 1 x 2 combinations
  EXPECT_EQ(candidates[0].rank_sum, 0);
  EXPECT_EQ(candidates[1].rank_sum, 1);
  // BL, TL, TR, BR of the frame closed by the four long sides.
  EXPECT_NEAR(candidates[0].corners[1].x, 29.6, 0.5);
  EXPECT_NEAR(candidates[0].corners[1].y, 20.5, 0.5);
  EXPECT_LT(candidates[0].corners[0].y, 290.0f);
  EXPECT_GT(candidates[0].corners[2].x, 370.0f);
}

TEST(DebugPictures, CandidatesRankByTheSumOfTheirLinesPlaces) {
  // One line above and left, two below and to the right: four candidates, ranked by the sum
  // of their lines' places, each closed by the lines it names.
  SegmentGroups groups;
  groups.above = {{10, 20, 390, 20}};
  groups.below = {{10, 280, 390, 280}, {30, 250, 370, 250}};
  groups.right = {{370, 10, 370, 290}, {340, 40, 340, 260}};
  groups.left = {{30, 10, 30, 290}};
  const std::vector<Candidate> candidates = longest_line_candidates(groups, 3, 5);
  ASSERT_EQ(candidates.size(), 4u);
  const int rank_sums[] = {0, 1, 1, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(candidates[i].rank_sum, rank_sums[i]);
    ASSERT_EQ(candidates[i].corners.size(), 4u);
  }
  // Of the two with a rank sum of 1, the one with more line length comes first, though it is
  // built later: the second bottom line (340) with the first right one (280), against the
  // first bottom line (380) with the second right one (220).
  EXPECT_NEAR(candidates[1].corners[0].y, 250.0f, 1e-3f);  // BL on the second bottom line
  EXPECT_NEAR(candidates[1].corners[2].x, 370.0f, 1e-3f);  // TR on the first right line
  EXPECT_NEAR(candidates[2].corners[0].y, 280.0f, 1e-3f);
  EXPECT_NEAR(candidates[2].corners[2].x, 340.0f, 1e-3f);
  EXPECT_NEAR(candidates[2].corners[3].x, 340.0f, 1e-3f);  // BR: first bottom, second right
  EXPECT_NEAR(candidates[2].corners[3].y, 280.0f, 1e-3f);
  // At most `count`, and none from past the `per_group` longest of a group.
  EXPECT_EQ(longest_line_candidates(groups, 3, 1).size(), 1u);
  EXPECT_EQ(longest_line_candidates(groups, 1, 5).size(), 1u);
}

namespace {

// How many columns (along) or rows (across) of a band of the picture hold a pixel of the
// colour.
int count_in_band(const cv::Mat& picture, const cv::Vec3b& colour, const cv::Rect& band,
                  bool along) {
  int count = 0;
  const int lanes = along ? band.width : band.height;
  for (int lane = 0; lane < lanes; ++lane) {
    bool seen = false;
    for (int step = 0; step < (along ? band.height : band.width) && !seen; ++step) {
      const int x = band.x + (along ? lane : step), y = band.y + (along ? step : lane);
      seen = picture.at<cv::Vec3b>(y, x) == colour;
    }
    count += seen ? 1 : 0;
  }
  return count;
}

}  // namespace

TEST(DebugPictures, DrawsFiveStagesOfThePhotoSize) {
  cv::Mat photo(300, 400, CV_8UC3, cv::Scalar(120, 130, 125));
  cv::rectangle(photo, {60, 40, 280, 220}, cv::Scalar(30, 30, 30), -1);
  const std::vector<cv::Vec4f> segments = {{58, 40, 342, 42},   {60, 262, 340, 258},
                                           {340, 40, 342, 260}, {60, 262, 58, 40},
                                           {10, 10, 30, 12},    {100, 150, 300, 150}};
  Transformation::StructOutput found;
  found.found = true;
  found.contour = {{59, 261}, {58, 41}, {341, 41}, {341, 259}, {59, 261}};
  // Corners of nearly parallel sides, saturated to the limits of int: drawing them must
  // neither fault nor take seconds.
  Transformation::StructOutput far = found;
  far.contour = {{INT_MIN, INT_MIN}, {0, 0}, {126, INT_MIN}, {220, 220}, {INT_MIN, INT_MIN}};
  const std::vector<StagePicture> with_board = draw_stage_pictures(photo, photo, segments, found);
  const std::vector<StagePicture> unfound =
      draw_stage_pictures(photo, photo, segments, Transformation::StructOutput());
  for (const std::vector<StagePicture>& pictures :
       {with_board, draw_stage_pictures(photo, photo, segments, far), unfound}) {
    std::vector<std::string> suffixes;
    for (const StagePicture& p : pictures) {
      suffixes.push_back(p.suffix);
      EXPECT_EQ(p.image.size(), photo.size()) << p.suffix;
      EXPECT_EQ(p.image.type(), CV_8UC3) << p.suffix;
    }
    EXPECT_EQ(suffixes,
              (std::vector<std::string>{".1-enhanced.png", ".2-segments.png", ".3-groups.png",
                                        ".4-candidates.png", ".5-outline.png"}));
  }
  // Segments longer than 50 px are drawn whole in yellow: the middle one along row 150, the
  // right side down columns 340 to 342.
  const cv::Vec3b yellow(0, 255, 255), white(255, 255, 255), green(0, 255, 0);
  EXPECT_GT(count_in_band(with_board[1].image, yellow, cv::Rect(110, 150, 180, 1), true), 170);
  EXPECT_GT(count_in_band(with_board[1].image, yellow, cv::Rect(336, 60, 11, 180), false), 170);
  // The locator's choice is drawn over the stand-in candidates in white: along the middle
  // of its top side (row 41), under the legend's panel too.
  EXPECT_GT(count_in_band(with_board[3].image, white, cv::Rect(100, 41, 200, 1), true), 150);
  // Without a choice, the best stand-in candidate shows in its own green, its outline
  // closed: all four sides show. And the groups picture outlines the central square, whose
  // corner is at (150, 100).
  const cv::Mat& best = unfound[3].image;
  EXPECT_GT(count_in_band(best, green, cv::Rect(100, 41, 200, 1), true), 150);
  EXPECT_GT(count_in_band(best, green, cv::Rect(100, 250, 200, 20), true), 150);
  EXPECT_GT(count_in_band(best, green, cv::Rect(50, 90, 20, 140), false), 120);
  EXPECT_GT(count_in_band(best, green, cv::Rect(330, 90, 20, 140), false), 120);
  EXPECT_EQ(unfound[2].image.at<cv::Vec3b>(100, 150), white);
  EXPECT_EQ(unfound[2].image.at<cv::Vec3b>(199, 249), white);
  // The last picture outlines the found board in green along its top side too.
  EXPECT_GT(count_in_band(with_board[4].image, green, cv::Rect(100, 41, 200, 1), true), 150);
}

TEST(DebugPictures, CornerNamesStayInsideThePicture) {
  const cv::Size picture(400, 300), text(30, 12);
  const cv::Point2f middle(200, 150);
  struct Case {
    const char* name;
    cv::Point2f corner;
  };
  const Case cases[] = {{"inside", {60, 40}},           {"above", {250, -41}},
                        {"right", {1e6f, 100}},         {"below", {100, 5000}},
                        {"far corner", {-1e6f, -1e6f}}, {"on the middle", {200, 150}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Point origin = corner_label_origin(c.corner, middle, text, picture);
    // The text box spans x ... x + width and y - height ... y.
    EXPECT_GE(origin.x, 0);
    EXPECT_LE(origin.x + text.width, picture.width);
    EXPECT_GE(origin.y - text.height, 0);
    EXPECT_LE(origin.y, picture.height);
  }
  // Inside, the name sits beside its corner, on the side away from the middle.
  const cv::Point inside = corner_label_origin({60, 40}, middle, text, picture);
  EXPECT_LT(inside.x, 60);
  EXPECT_LT(inside.y - text.height, 40);
  EXPECT_LT(cv::norm(cv::Point2f(inside) - cv::Point2f(60, 40)), 40.0);
}
