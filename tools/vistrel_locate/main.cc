// vistrel-locate: finds and rectifies the display board in each of a list of photos, and
// prints one JSON object per photo on stdout.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vistrel/transformation.h>
#include <CLI/CLI.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "board_locator/working_memory.h"
#include "confidence_threshold.h"
#include "debug_pictures.h"
#include "error_message.h"
#include "image_header.h"
#include "job_runner.h"
#include "json_output.h"
#include "locator_flags.h"
#include "model_dir.h"
#include "output_files.h"
#include "photo_job.h"
#include "photo_list.h"
#include "photo_reader.h"
#include "progress_bar.h"
#include "protected_inputs.h"
#include "shared_stems.h"
#include "temporary_names.h"
#include "terminal_text.h"
#include "thread_budget.h"

namespace fs = std::filesystem;
using namespace vistrel_locate;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitPhotoFailed = 1;
constexpr int kExitUsage = 2;

// Messages carry file names, whose control characters must not reach the terminal.
void print_error(const std::string& message) {
  std::fprintf(stderr, "vistrel-locate: %s\n", printable(message).c_str());
}

// Standard output carries the results: when it cannot be written (a full disk, a closed
// descriptor), the run must not end as if they had been delivered.
bool stdout_failed(int error) {
  if (error == 0) return false;
  print_error(std::string("cannot write standard output: ") + std::strerror(error));
  return true;
}

// The status of a run that printed text through std::cout and nothing else.
int finish_cout() {
  errno = 0;
  std::cout.flush();
  if (std::cout) return kExitOk;
  return stdout_failed(errno != 0 ? errno : EIO) ? kExitPhotoFailed : kExitOk;
}

// Creates the directory of an option and removes what killed runs left in it; false (with
// a message) when it cannot be created.
bool prepare_directory(const std::string& option, const std::string& directory) {
  std::error_code code;
  fs::create_directories(directory, code);
  if (code || !fs::is_directory(directory)) {
    print_error(option + " " + directory + ": cannot create directory" +
                (code ? ": " + code.message() : ""));
    return false;
  }
  remove_leftover_temporaries(directory);
  return true;
}

// A whole positive number within [1, high] (as CLI11 validators answer: "" when it is;
// CLI11 puts the option's name before the message).
CLI::Validator whole_number(std::uint64_t high) {
  return CLI::Validator(
      [high](std::string& text) -> std::string {
        const bool digits = !text.empty() && text.size() <= 19 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) return "\"" + text + "\" is not a number";
        const std::uint64_t value = std::stoull(text);
        if (value < 1 || value > high) {
          return text + " is out of range (1 to " + std::to_string(high) + ")";
        }
        return "";
      },
      "", "");
}

// An argument that is no option of the tool but begins with '-', like a photo "-dash.jpg".
std::string unknown_dash_argument(int argc, char** argv, const CLI::App& app) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") break;
    if (argument.size() < 2 || argument[0] != '-') continue;
    const std::string name = argument.substr(0, argument.find('='));
    bool known = false;
    for (const CLI::Option* option : app.get_options()) {
      known = known || option->check_name(name);
    }
    if (!known && name.rfind("--", 0) != 0) {
      // A short option glued to its value (-j4) is CLI11's to read.
      known = app.get_option_no_throw(name.substr(0, 2)) != nullptr;
    }
    if (!known) return argument;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // OpenCV's own warnings would mix with the tool's messages; failures reach us as results.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // A reader that goes away (`| head`) must not kill the run between a photo's files and
  // their renames: the write then fails with EPIPE, is reported, and the run ends with 1.
  std::signal(SIGPIPE, SIG_IGN);

  const int cores = available_cores();
  std::vector<std::string> inputs;
  std::string model_dir;
  std::optional<std::string> output_dir;
  std::optional<std::string> debug_dir;
  bool force = false;
  int jobs = std::min(cores, 8);
  std::uint64_t max_pixels = kDefaultMaxPixels;
  LocatorOptions locator_options = default_tool_options();
  double min_confidence = kDefaultMinConfidence;

  CLI::App app{
      "Finds the rectangular display board in each photo and rectifies it.\n"
      "Prints one JSON object per photo on stdout, in input order."};
  app.name("vistrel-locate");
  app.set_version_flag("--version", "vistrel-locate " VISTREL_LOCATE_VERSION);
  app.add_option("photos", inputs,
                 "Photos, or directories standing for the images in them (jpg, jpeg, png, bmp, "
                 "tif, tiff, webp; any case; sorted by name). A photo named itself is read "
                 "whatever its name ends with; only a directory's listing goes by the "
                 "extension. Either way the content decides: JPEG, PNG, BMP, TIFF or WebP. "
                 "Write -- before a photo whose name begins with '-' (or ./-name.jpg)")
      ->required()
      ->type_name("PHOTO|DIR");
  app.add_option("--models", model_dir,
                 "Directory with backbone.pt, df_head.pt and angle_head.pt (default: the "
                 "networks of the build tree or of the installation)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return text.empty() ? "the directory name is empty" : "";
          },
          "", ""))
      ->type_name("DIR");
  app.add_option("--output-dir", output_dir,
                 "Write <stem>.unwarped.png, <stem>.contour.jpg, <stem>.board.png (the board "
                 "alone, upright, at its true proportions) and <stem>.json for each photo")
      ->type_name("DIR");
  app.add_flag("--force", force, "Overwrite existing files in --output-dir");
  app.add_option("--debug-dir", debug_dir,
                 "Write pictures of the stages (enhanced image, segments, groups, candidates, "
                 "outline) for each photo; the outline is green when reported as found, "
                 "orange when its confidence is below --min-confidence")
      ->type_name("DIR");
  app.add_option("--min-confidence", min_confidence,
                 "Report \"found\": false (the outline as \"candidate\") when the outline's "
                 "confidence is below this; 0 keeps every outline the locator finds")
      ->check(CLI::Range(0.0, 1.0))
      ->default_val(kDefaultMinConfidence)
      ->type_name("C");
  app.add_option("--jobs,-j", jobs,
                 "Photos processed in parallel (default: cores, at most 8); fewer run at once "
                 "where their memory (about 80 MB per megapixel) would not fit in the memory "
                 "available, and a photo too large for it runs alone")
      ->check(whole_number(1024))
      ->type_name("N");
  app.add_option("--max-pixels", max_pixels,
                 "Refuse photos of more pixels than this, from the file's header before "
                 "decoding (default: 100000000)")
      ->check(whole_number(UINT64_MAX / 2))
      ->type_name("N");
  add_locator_flags(app, locator_options);
  app.footer(
      "Exit status: 0 when every photo was processed (board found or not), 1 when at least\n"
      "one photo failed, 2 for a usage error or networks that cannot be loaded.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return finish_cout();
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return finish_cout();
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return finish_cout();
  } catch (const CLI::ParseError& e) {
    const std::string dash = unknown_dash_argument(argc, argv, app);
    if (!dash.empty()) {
      print_error("unknown option " + dash + "; for a photo whose name begins with '-', write -- " +
                  dash + " or ./" + dash);
    } else {
      print_error(e.what());
    }
    std::fprintf(stderr, "Run with --help for more information.\n");
    return kExitUsage;
  }

  if (model_dir.empty()) model_dir = default_model_dir();
  if (output_dir && !prepare_directory("--output-dir", *output_dir)) return kExitUsage;
  if (debug_dir && !prepare_directory("--debug-dir", *debug_dir)) return kExitUsage;

  std::vector<std::string> notes;
  std::vector<PhotoEntry> entries = expand_inputs(inputs, notes);
  for (const std::string& note : notes) print_error(note);
  if (entries.empty()) print_error("no photos to process");
  // Nothing this run writes may replace one of the photos it reads.
  std::vector<std::string> input_paths;
  for (const PhotoEntry& entry : entries) input_paths.push_back(entry.file);
  protect_inputs(input_paths);
  // Debug pictures are named after the stem too.
  if (output_dir || debug_dir) refuse_shared_stems(entries);
  const int count = static_cast<int>(entries.size());

  // Each photo's memory, from its header: photos of more pixels than the limit, or of no
  // readable header, are refused before decoding and cost nothing.
  std::vector<std::uint64_t> costs(count, 0);
  for (int i = 0; i < count; ++i) {
    const std::optional<ImageSize> size = image_file_header_size(entries[i].file);
    // The library's documented cost, taken at the photo's full size whatever the working
    // size: the decoded photo and the output pictures are full-size too.
    if (size && size->pixels() <= max_pixels) {
      costs[i] = vistrel::working_memory_bytes(size->pixels());
    }
  }
  const std::uint64_t memory_budget = photo_memory_budget(vistrel::available_memory_bytes());
  const ThreadBudget budget =
      plan_threads(std::min(jobs, photos_fitting(costs, memory_budget)), count, cores);
  apply_thread_limit(budget);

  // The rectified photo and the outlined copy are written only into --output-dir; without
  // one the locator does not make them (the printed results are the same).
  locator_options.result_images = output_dir.has_value();

  // Worker 0's networks are loaded here, before any output, so that unusable networks end
  // the run at once with the library's message.
  std::vector<std::unique_ptr<Transformation>> locators(budget.workers);
  std::vector<std::unique_ptr<DebugPictures>> debuggers(budget.workers);
  try {
    locators[0] = std::make_unique<Transformation>(model_dir, locator_options);
    if (debug_dir) debuggers[0] = std::make_unique<DebugPictures>(*debug_dir);
  } catch (const std::exception& e) {
    print_error(user_message(e.what()));
    std::fprintf(stderr, "Networks are read from %s; choose another directory with --models DIR.\n",
                 printable(model_dir).c_str());
    return kExitUsage;
  }

  PhotoSettings settings;
  settings.output_dir = output_dir;
  settings.force = force;
  settings.max_pixels = max_pixels;
  settings.min_confidence = min_confidence;

  ProgressBar progress(count, progress_wanted(count));
  std::vector<char> failed(count, 0);
  std::vector<std::string> error_lines(count);

  JobCallbacks callbacks;
  // The thread limits were set once, above: workers must not set them again, since OpenCV
  // rebuilds its pool when told, under the loops other workers may already be running.
  callbacks.setup = [&](int worker) {
    if (worker == 0) return;
    // One detector serves one call at a time, so each worker loads its own networks.
    locators[worker] = std::make_unique<Transformation>(model_dir, locator_options);
    if (debug_dir) debuggers[worker] = std::make_unique<DebugPictures>(*debug_dir);
  };
  callbacks.setup_failed = [&](int worker, const std::string& message) {
    progress.message(printable("vistrel-locate: worker " + std::to_string(worker) +
                               " not started: " + user_message(message)));
  };
  callbacks.task = [&](int index, int worker) {
    PhotoOutcome outcome;
    try {
      outcome = process_photo(entries[index], settings, *locators[worker], debuggers[worker].get());
    } catch (const std::exception& e) {
      // process_photo reports its own failures; only an allocation can fail outside them.
      outcome = failed_photo(entries[index].file, exception_message(e));
    }
    if (outcome.failed) {
      failed[index] = 1;
      error_lines[index] = entries[index].file + ": " + outcome.problem;
    }
    return to_json_line(outcome.object);
  };
  // On one terminal with the bar, a result line would be glued to the end of the bar.
  const bool stdout_under_bar = isatty(STDOUT_FILENO) == 1;
  // Set by the main thread, read by the workers: once the results cannot be delivered, no
  // further photo is started.
  std::atomic<int> stdout_error{0};
  callbacks.deliver = [&](int index, const std::string& line) {
    if (stdout_under_bar) progress.hide();
    if (stdout_error == 0) {
      errno = 0;
      if (std::fputs((line + "\n").c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
        stdout_error = errno != 0 ? errno : EIO;
      }
    }
    if (failed[index]) {
      progress.message(printable("vistrel-locate: " + error_lines[index]));
    } else if (stdout_under_bar) {
      progress.show();
    }
  };
  callbacks.progress = [&](int done) { progress.update(done); };
  callbacks.stop = [&] { return stdout_error != 0; };
  callbacks.cost = [&](int index) { return costs[index]; };

  const int delivered = run_jobs(count, budget.workers, callbacks, memory_budget);
  progress.finish();
  if (stdout_failed(stdout_error)) return kExitPhotoFailed;
  if (delivered < count) return kExitUsage;

  for (char f : failed) {
    if (f) return kExitPhotoFailed;
  }
  return kExitOk;
}
