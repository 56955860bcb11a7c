// vistrel._core: the board locator for Python, and the per-photo parts of vistrel-locate
// that vistrel.batch runs on its workers, so that both print the same lines.

#include <malloc.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <vistrel/board_cutout.h>

#include "array_conversion.h"
#include "confidence_threshold.h"
#include "error_message.h"
#include "json_output.h"
#include "locator.h"
#include "locator_flags.h"
#include "module_location.h"
#include "photo_job.h"
#include "photo_list.h"
#include "photo_reader.h"
#include "progress_bar.h"
#include "protected_inputs.h"
#include "shared_stems.h"
#include "thread_budget.h"

namespace py = pybind11;
using vistrel_python::Locator;

namespace {

// What Locator.locate returns. Every array field is None when no board was found.
struct Result {
  bool found = false;
  py::object contour = py::none();        // 4 x 2 int32: TL, TR, BR, BL
  py::object matrix = py::none();         // 3 x 3 float64: photo -> rectified
  py::object unwarped = py::none();       // the rectified photo, H x W x 3 uint8
  py::object contour_image = py::none();  // the photo with the outline drawn
  py::object confidence = py::none();     // float in [0, 1]; None without an outline
  py::object candidate = py::none();      // 4 x 2 int32: an outline below min_confidence
  py::object board = py::none();          // the board cut out at its true proportions
  // The size is set for a photo without a board too, when the fields above stay None.
  int width = 0;
  int height = 0;
};

// The library's closed outline is BL, TL, TR, BR, BL; Python gets the four corners
// clockwise from the top left, the order cv2.getPerspectiveTransform users expect.
py::array_t<std::int32_t> corner_array(const std::vector<cv::Point>& outline) {
  // Each row holds the x and y of one corner. The array owns its memory, so it stays valid after
  // the library's outline is gone.
  py::array_t<std::int32_t> contour({4, 2});
  auto corners = contour.mutable_unchecked<2>();
  // Index of the outline point that fills each row: row 0 takes point 1 (TL) and row 3 takes point
  // 0 (BL). The closing point 4 is never read. With fewer than four points, at() throws
  // std::out_of_range, which pybind11 raises as IndexError.
  const int from[4] = {1, 2, 3, 0};
  for (int i = 0; i < 4; ++i) {
    corners(i, 0) = outline.at(from[i]).x;
    corners(i, 1) = outline.at(from[i]).y;
  }
  return contour;
}

// The result as vistrel-locate reports it: an outline below `min_confidence` is no board
// (its corners stay visible as `candidate`), and a board is also cut out.
Result make_result(const Transformation::Location& location, const cv::Mat& photo,
                   double min_confidence) {
  // Python objects are built from here on, so the caller must hold the GIL. The integer
  // output.contour only feeds the corner arrays, while judging and cutting out work on the float
  // location.corners and so keep the fractions.
  const Transformation::StructOutput& output = location.result;
  Result result;
  result.width = photo.cols;
  result.height = photo.rows;
  // Confidence stays None here, which lets a caller tell a photo without any outline from one
  // whose outline was rejected, where confidence is a number.
  if (!output.found) return result;
  const vistrel_locate::OutlineVerdict verdict =
      vistrel_locate::judge_outline(photo, location.corners, min_confidence);
  // Stored before the verdict is tested, so that a rejected outline reports its score as well. A
  // score of 0.3 that is not accepted gives found False, confidence 0.3, a candidate and no
  // contour.
  result.confidence = py::float_(verdict.confidence);
  if (!verdict.accepted) {
    result.candidate = corner_array(output.contour);
    return result;
  }
  result.found = true;
  result.contour = corner_array(output.contour);
  // The images go to Python without a copy: each array holds on to the buffer of its cv::Mat, so
  // the temporary from cut_out_board and the caller's `location` may be destroyed afterwards. Only
  // the matrix is copied.
  result.board = vistrel_python::array_from_image(vistrel::cut_out_board(photo, location.corners));
  result.matrix = vistrel_python::array_from_matrix(output.transformation_matrix);
  result.unwarped = vistrel_python::array_from_image(output.unwarped_image);
  result.contour_image = vistrel_python::array_from_image(output.contour_image);
  return result;
}

// Paths travel as bytes so that names which are not UTF-8 reach the file system unchanged.
std::string file_system_bytes(const py::object& path) {
  // os.fsencode takes str, bytes or os.PathLike and raises TypeError for anything else, which
  // passes through here as py::error_already_set. The cast copies the bytes into a C++ string, so
  // the result can be used after the GIL is released; the call itself needs the GIL.
  return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

// The way back from file_system_bytes: passing the resulting str through os.fsencode again gives
// the same bytes.
py::str display_path(const std::string& path) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

// vistrel.PhotoError: both an OSError and a ValueError, since a photo fails to read for
// either kind of reason (a missing file, a damaged image) and callers catch either.
py::handle photo_error_type() {
  // The type is created once, on the first call, and kept for the life of the process, because
  // py::handle never drops the reference it was given. Sharing one type matters: an except clause
  // naming PhotoError matches only if the raised type is the very object the module exports.
  static py::handle type = [] {
    py::tuple bases = py::make_tuple(py::handle(PyExc_OSError), py::handle(PyExc_ValueError));
    return py::handle(PyErr_NewExceptionWithDoc(
        "vistrel.PhotoError",
        "A photo that cannot be read: missing, unreadable, truncated or not an image.", bases.ptr(),
        nullptr));
  }();
  return type;
}

// Sets Python's error indicator and then throws error_already_set, which picks that error up and
// carries it through the C++ frames to pybind11. Both steps need the GIL, so code that has
// released it must take it back before calling this.
[[noreturn]] void raise_photo_error(const std::string& path, const std::string& reason) {
  const std::string message = py::str(display_path(path)).cast<std::string>() + ": " + reason;
  PyErr_SetString(photo_error_type().ptr(), message.c_str());
  throw py::error_already_set();
}

// The tool's per-photo settings from keyword options; each option of vistrel-locate that
// changes a photo's job is one entry here and one in vistrel.batch's arguments.
vistrel_locate::PhotoSettings photo_settings(const py::dict& options) {
  // An option that is absent from the dict keeps the default of PhotoSettings. The values are
  // copied into plain C++ types, so the settings can be used without the GIL.
  vistrel_locate::PhotoSettings settings;
  for (const auto& [key, value] : options) {
    const std::string name = py::str(key);
    if (name == "output_dir") {
      // None means the same as leaving output_dir out. The dict iterator yields a borrowed handle,
      // so a counted reference is taken for the conversion.
      if (!value.is_none())
        settings.output_dir = file_system_bytes(py::reinterpret_borrow<py::object>(value));
    } else if (name == "force") {
      settings.force = value.cast<bool>();
    } else if (name == "max_pixels") {
      settings.max_pixels = value.cast<std::uint64_t>();
    } else if (name == "min_confidence") {
      settings.min_confidence = value.cast<double>();
    } else {
      // An unknown name is an error instead of being skipped, so that a misspelt option cannot
      // quietly run with its default.
      throw py::value_error("unknown photo option: " + name);
    }
  }
  return settings;
}

// The JSON line becomes a str and therefore has to be valid UTF-8, or the conversion raises. The
// problem text stays bytes, as it can carry a file name in any encoding.
py::tuple outcome_tuple(const vistrel_locate::PhotoOutcome& outcome) {
  return py::make_tuple(py::str(vistrel_locate::to_json_line(outcome.object)), outcome.failed,
                        py::bytes(outcome.problem));
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The vistrel board locator (extension module; use the vistrel package).";
  // This first call creates the exception type while the module is imported, before any method
  // that could raise it can run.
  m.attr("PhotoError") = photo_error_type();

  // There is no constructor here, so Python code gets a Result only from a locator. The fields
  // cannot be rebound, but each read returns the same array object, so writing into an array shows
  // in later reads of that field.
  py::class_<Result>(m, "Result",
                     "Where the board is in one photo. When found is False, contour, matrix, "
                     "unwarped, contour_image and board are None.")
      .def_readonly("found", &Result::found,
                    "True when a four-sided board candidate was found (plausible or not).")
      .def_readonly("contour", &Result::contour,
                    "Board corners, a 4 x 2 int32 array of (x, y) pixels in the order top-left, "
                    "top-right, bottom-right, bottom-left (y down, truncated toward zero); "
                    "None when not found.")
      .def_readonly("matrix", &Result::matrix,
                    "3 x 3 float64 perspective matrix from photo pixels to the rectified "
                    "image; None when not found.")
      .def_readonly("unwarped", &Result::unwarped,
                    "The photo warped with matrix, H x W x 3 uint8 BGR like the photo; None "
                    "when not found.")
      .def_readonly("contour_image", &Result::contour_image,
                    "A copy of the photo with the outline drawn in green; None when not found.")
      .def_readonly("confidence", &Result::confidence,
                    "How well the photo's edges support the outline, 0 to 1 (float); None "
                    "when the locator found no outline.")
      .def_readonly("candidate", &Result::candidate,
                    "The corners (as contour) of an outline whose confidence is below the "
                    "locator's min_confidence, reported as not found; None otherwise.")
      .def_readonly("board", &Result::board,
                    "The board alone, upright, at its estimated true width-to-height ratio, "
                    "its longer side as long as in the photo (H x W x 3 uint8); None when not "
                    "found.")
      .def_readonly("width", &Result::width, "Width of the photo in pixels.")
      .def_readonly("height", &Result::height, "Height of the photo in pixels.")
      .def("__repr__", [](const Result& r) {
        // A found board prints its corners as nested lists, for example <vistrel.Result found=True
        // contour=[[10, 12], [90, 11], [92, 70], [8, 71]] 100x80>; without a board the contour
        // part is left out, since None has no tolist.
        std::string text = "<vistrel.Result found=" + std::string(r.found ? "True" : "False");
        if (r.found) text += " contour=" + py::repr(r.contour.attr("tolist")()).cast<std::string>();
        return text + " " + std::to_string(r.width) + "x" + std::to_string(r.height) + ">";
      });

  py::class_<Locator>(m, "Locator",
                      "A board locator with its networks loaded. Copies (copy.copy) share the "
                      "networks and take turns: one call at a time runs on a locator and its "
                      "copies, other threads wait. Make one Locator per thread to work in "
                      "parallel.")
      .def(py::init([](const py::object& models, const py::object& validation,
                       const py::object& max_side, const py::object& max_working_pixels,
                       const py::object& refine_corners, const py::object& min_confidence) {
             // All arguments are turned into C++ values while the GIL is held, because each
             // conversion touches Python objects. The loading further down then works on `folder`,
             // `options` and `threshold` alone.
             std::string folder = models.is_none() ? vistrel_python::module_default_model_dir()
                                                   : file_system_bytes(models);
             // vistrel-locate's settings unless told otherwise, so that both give one result.
             LocatorOptions options = vistrel_locate::default_tool_options();
             if (!validation.is_none()) {
               const std::string name = py::str(validation);
               if (name == "image") {
                 options.validation = LocatorOptions::Validation::image;
               } else if (name == "fields") {
                 options.validation = LocatorOptions::Validation::fields;
               } else {
                 throw py::value_error("validation must be \"image\" or \"fields\", not \"" + name +
                                       "\"");
               }
             }
             // A None leaves the tool's default in `options` untouched, whereas 0 is a real value
             // and is passed on. The same holds for the other keywords, which is why None and not
             // 0 is their default.
             if (!max_side.is_none()) options.max_side = max_side.cast<int>();
             if (!max_working_pixels.is_none()) {
               options.max_working_pixels = max_working_pixels.cast<std::int64_t>();
             }
             if (!refine_corners.is_none()) options.refine_corners = refine_corners.cast<bool>();
             const double threshold = min_confidence.is_none()
                                          ? vistrel_locate::kDefaultMinConfidence
                                          : min_confidence.cast<double>();
             // Written as a negated range test so that NaN is refused too: both comparisons are
             // false for NaN, and the negation turns that into the error. The plain form,
             // threshold < 0 || threshold > 1, would let it through.
             if (!(threshold >= 0.0 && threshold <= 1.0)) {
               throw py::value_error("min_confidence must lie in 0 ... 1");
             }
             // Loading may take long, so other Python threads run meanwhile. If the constructor
             // throws, unwinding destroys `release` and so takes the GIL back before pybind11
             // turns the exception into a Python one.
             py::gil_scoped_release release;
             Locator locator(folder, options);
             // The class gives Python no access to this field, so the threshold stays as set here
             // for the locator's whole life, and copies inherit it.
             locator.min_confidence = threshold;
             return locator;
           }),
           py::arg("models") = py::none(), py::kw_only(), py::arg("validation") = py::none(),
           py::arg("max_side") = py::none(), py::arg("max_working_pixels") = py::none(),
           py::arg("refine_corners") = py::none(), py::arg("min_confidence") = py::none(),
           "Loads backbone.pt, df_head.pt and angle_head.pt from the folder `models` (str, "
           "bytes or os.PathLike; None: the default networks of the installation or of the "
           "build tree, as vistrel-locate uses). The keywords are vistrel-locate's --validate "
           "(\"image\" or \"fields\"), --max-side (pixels, 0: the photo's own size), "
           "--max-working-pixels (pixels, 0: no bound), --refine (bool) and "
           "--min-confidence (0 ... 1; 0 keeps the library's own verdict); None takes the "
           "tool's default. Raises RuntimeError(\"Error loading model: ...\") when a network "
           "is missing or unreadable.")
      .def_property_readonly(
          "models", [](const Locator& l) { return display_path(l.model_dir()); },
          "The folder the networks were loaded from.")
      .def(
          "locate",
          [](Locator& self, const py::object& image) {
            // `input` must outlive the block below, as its array owns the pixels that its cv::Mat
            // only points to. It is also declared outside that block because dropping the array's
            // reference needs the GIL.
            vistrel_python::ArrayPhoto input = vistrel_python::photo_from_array(image);
            Transformation::Location output;
            {
              // The GIL is released before locate waits for the networks' lock, and taken back
              // only after that lock is free. A thread waiting its turn therefore does not stop
              // the rest of the interpreter, and no thread waits for the GIL while holding the
              // networks.
              py::gil_scoped_release release;
              output = self.locate(input.photo);
            }
            // Runs with the GIL held again, outside the networks' lock: judging and cutting out
            // the board need only the photo and the corners, so another thread can already be
            // locating.
            return make_result(output, input.photo, self.min_confidence);
          },
          py::arg("image"),
          "Finds the board in a photo: an H x W x 3 uint8 NumPy array in BGR order (what "
          "cv2.imread returns), of any strides (views whose pixels are not packed are "
          "copied first); it is never modified. Returns a Result; a photo with a side under "
          "16 pixels gives found=False without a search. Releases the GIL while it works. "
          "Raises TypeError for an object that is not a uint8 array, ValueError for another "
          "shape, an empty array or more than 2^31 - 1 pixels, and RuntimeError for an "
          "error of the library (\"Error detecting lines: ...\").")
      .def(
          "locate_file",
          [](Locator& self, const py::object& path) {
            const std::string file = file_system_bytes(path);
            cv::Mat photo;
            // Carries a read failure out of the block without the GIL, where no Python exception
            // can be built. Being optional, it tells success from failure even if the message were
            // empty.
            std::optional<std::string> unreadable;
            Transformation::Location output;
            {
              py::gil_scoped_release release;
              // Only PhotoError is caught here. Any other exception leaves the lambda and reaches
              // Python through pybind11's own translation, not as vistrel.PhotoError.
              try {
                photo = vistrel_locate::read_photo(file);
              } catch (const vistrel_locate::PhotoError& e) {
                unreadable = e.what();
              }
              // After a failed read `photo` is still empty, so the search is skipped and the wait
              // for the networks with it.
              if (!unreadable) output = self.locate(photo);
            }
            // Does not return when it raises, so make_result below sees only photos that were
            // read.
            if (unreadable) raise_photo_error(file, *unreadable);
            return make_result(output, photo, self.min_confidence);
          },
          py::arg("path"),
          "Reads a photo as vistrel-locate does (EXIF orientation applied; grey, 16-bit and "
          "4-channel images converted to 8-bit BGR) and locates the board in it. Raises "
          "vistrel.PhotoError (an OSError and a ValueError) when the file is missing, "
          "unreadable, truncated or not an image; otherwise as locate().")
      .def(
          "__copy__", [](const Locator& self) { return Locator(self); },
          "A locator sharing these networks (and taking turns with this one).")
      .def(
          "__deepcopy__", [](const Locator& self, const py::object&) { return Locator(self); },
          py::arg("memo"), "As __copy__: the networks are shared, never loaded again.")
      .def("__repr__", [](const Locator& l) {
        // repr() adds the quotes and escapes unusual characters in the folder name.
        return "<vistrel.Locator models=" +
               py::repr(display_path(l.model_dir())).cast<std::string>() + ">";
      });

  m.def("default_model_dir", &vistrel_python::module_default_model_dir,
        "The folder Locator(models=None) loads: build/models in a build tree, "
        "<prefix>/share/vistrel/models once installed.");
  m.def(
      "set_num_threads",
      [](int torch_threads, int opencv_threads) {
        // Both counts are checked before either is applied, so a refused call changes nothing.
        if (torch_threads < 1 || opencv_threads < 1) {
          throw py::value_error("thread counts must be at least 1");
        }
        vistrel_locate::ThreadBudget budget;
        budget.torch_threads = torch_threads;
        budget.opencv_threads = opencv_threads;
        vistrel_locate::apply_thread_limit(budget);
      },
      py::arg("torch_threads"), py::arg("opencv_threads"),
      "Sets LibTorch's intra-op threads and OpenCV's thread pool for the whole process. "
      "Call it before locating, never while another thread is locating.");

  // The tool's own parts, for vistrel.batch. Paths and messages are bytes.
  m.def(
      "_process_photo",
      [](Locator& self, const py::bytes& file, const py::bytes& path, const py::dict& options) {
        // The assignments copy the bytes into std::string, so the job does not depend on Python's
        // memory once the GIL is released.
        vistrel_locate::PhotoEntry entry;
        entry.file = file;
        entry.path = path;
        // Reads a Python dict and may raise, so it comes before the GIL is released. A wrong
        // option is therefore an exception for the caller and not a failed photo.
        const vistrel_locate::PhotoSettings settings = photo_settings(options);
        vistrel_locate::PhotoOutcome outcome;
        {
          py::gil_scoped_release release;
          // The lock is held for the whole of process_photo, not just for the search, so jobs on
          // one locator and its copies run strictly one after another. To run photos side by side,
          // each worker needs a locator of its own.
          outcome = self.with_networks([&](Transformation& locator) {
            // An error in one photo becomes an outcome with a message, so that a batch can report
            // it and go on to the next photo. The outcome is plain C++ data; its tuple is built
            // below, once the GIL is back.
            try {
              return vistrel_locate::process_photo(entry, settings, locator, nullptr);
            } catch (const std::exception& e) {
              return vistrel_locate::failed_photo(entry.file,
                                                  vistrel_locate::user_message(e.what()));
            }
          });
        }
        return outcome_tuple(outcome);
      },
      py::arg("locator"), py::arg("file"), py::arg("path"), py::arg("options"),
      "vistrel-locate's job for one photo named `file` (as the user gave it) and read from "
      "`path`: returns (JSON line, failed, problem for stderr).");
  m.def(
      "_refuse_photo",
      [](const py::bytes& file, const py::bytes& error, const py::dict& options) -> py::object {
        // Only the name and an error found earlier are filled in. No locator is involved, so a
        // batch can sort out such photos before it loads any networks.
        vistrel_locate::PhotoEntry entry;
        entry.file = file;
        entry.error = error;
        std::optional<vistrel_locate::PhotoOutcome> refused =
            vistrel_locate::refuse_photo(entry, photo_settings(options));
        // The lambda spells out py::object as its return type because its two returns, None and a
        // tuple, have different types.
        if (!refused) return py::none();
        return outcome_tuple(*refused);
      },
      py::arg("file"), py::arg("error"), py::arg("options"),
      "The (JSON line, failed, problem) of a photo refused before any work, or None.");
  m.def(
      "_failed_photo",
      [](const py::bytes& file, const py::bytes& message) {
        return outcome_tuple(vistrel_locate::failed_photo(file, message));
      },
      py::arg("file"), py::arg("message"),
      "The (JSON line, failed, problem) of a photo that failed with `message`.");
  m.def(
      "_expand_inputs",
      [](const std::vector<std::string>& arguments) {
        // pybind11 takes bytes items into std::string as they are, so file names are not decoded
        // on the way in; py::bytes below keeps them unchanged on the way out. expand_inputs
        // receives `notes` to fill in.
        std::vector<std::string> notes;
        std::vector<vistrel_locate::PhotoEntry> entries =
            vistrel_locate::expand_inputs(arguments, notes);
        py::list expanded;
        // The order of the entries is kept, and each pair has the form that _refuse_shared_stems
        // takes, so one result can be passed straight to the other.
        for (const auto& entry : entries) {
          expanded.append(py::make_tuple(py::bytes(entry.file), py::bytes(entry.error)));
        }
        py::list note_list;
        for (const auto& note : notes) note_list.append(py::bytes(note));
        return py::make_tuple(expanded, note_list);
      },
      py::arg("arguments"),
      "vistrel-locate's expansion of its arguments (bytes): ([(file, error)], notes).");
  m.def("_protect_inputs", &vistrel_locate::protect_inputs, py::arg("paths"),
        "Records the run's input photos (bytes), which no output file may replace.");
  // Exported so that Python code can use the tool's values without a second copy that could drift.
  // The confidence value is the same one Locator takes for min_confidence=None.
  m.attr("_DEFAULT_MAX_PIXELS") = vistrel_locate::kDefaultMaxPixels;
  m.attr("_DEFAULT_MIN_CONFIDENCE") = vistrel_locate::kDefaultMinConfidence;
  m.def(
      "_refuse_shared_stems",
      [](const std::vector<std::pair<std::string, std::string>>& pairs) {
        std::vector<vistrel_locate::PhotoEntry> entries;
        // Rebuilds entries from the pairs, with the remaining field left empty.
        // refuse_shared_stems then edits the vector in place, so the list returned below shows the
        // entries as they stand after it.
        for (const auto& [file, error] : pairs) entries.push_back({file, error, ""});
        vistrel_locate::refuse_shared_stems(entries);
        py::list result;
        for (const auto& entry : entries) {
          result.append(py::make_tuple(py::bytes(entry.file), py::bytes(entry.error)));
        }
        return result;
      },
      py::arg("entries"),
      "The entries with an error for every photo whose output name an earlier one uses.");
  m.def(
      "_keep_freed_memory",
      [] {
        // Dask's nannies start workers with MALLOC_TRIM_THRESHOLD_=65536, which also fixes
        // the mmap threshold at 128 KiB: every image buffer of every photo is then mapped
        // and faulted in afresh (eight times the page faults, two to three times the time
        // per photo). These are the thresholds glibc's own rule reaches after the first
        // large buffer is freed, which a process without that variable runs with.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        // Up to 64 MiB of free memory may stay at the top of the heap before it goes back to the
        // system. That is twice the limit above, so freeing one heap buffer of the largest size
        // does not by itself trigger a trim.
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
      },
      "Lets the process reuse freed image buffers instead of returning them to the system.");
  m.def("_available_cores", &vistrel_locate::available_cores, "CPUs this process may run on.");
  m.def("_progress_wanted", &vistrel_locate::progress_wanted, py::arg("count"),
        "True when stderr is a terminal and there is more than one photo.");
  // The methods are bound without releasing the GIL, as each is a short write to the terminal.
  py::class_<vistrel_locate::ProgressBar>(m, "_ProgressBar",
                                          "vistrel-locate's progress line on stderr.")
      .def(py::init<int, bool>(), py::arg("total"), py::arg("enabled"))
      .def("update", &vistrel_locate::ProgressBar::update, py::arg("done"), "Shows `done` photos.")
      .def("message", &vistrel_locate::ProgressBar::message, py::arg("text"),
           "Prints a line of its own above the bar.")
      .def("hide", &vistrel_locate::ProgressBar::hide, "Takes the bar off its line.")
      .def("show", &vistrel_locate::ProgressBar::show, "Draws the bar again.")
      .def("finish", &vistrel_locate::ProgressBar::finish, "Removes the bar for good.");
}
