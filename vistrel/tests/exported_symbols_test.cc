// The shared libraries export their public headers' API and nothing else of their own.
//
// `nm -D --defined-only -C` lists every symbol a library exports. Besides the API there are
// the linker's section markers and what the compiler emits for templates and classes of the
// standard library and of the libraries ours use (instantiations, typeinfo, vtables, guard
// variables): weak symbols of those namespaces, which the dynamic linker merges with every
// other copy. Any other symbol is an internal function or object leaking out.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "command_run.h"

namespace {

struct Symbol {
  char type;
  std::string name;  // demangled
};

// Exported symbols of the library at `path`, as nm lists them.
std::vector<Symbol> exported_symbols(const std::string& path) {
  const testing_support::CommandRun run = testing_support::run_command(
      "nm", {"-D", "--defined-only", "-C", path}, ::testing::TempDir() + "nm_stderr.txt");
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<Symbol> symbols;
  size_t begin = 0;
  while (begin < run.out.size()) {
    size_t end = run.out.find('\n', begin);
    if (end == std::string::npos) end = run.out.size();
    const std::string line = run.out.substr(begin, end - begin);
    begin = end + 1;
    // "<address> <type> <name>"
    const size_t first = line.find(' ');
    if (first == std::string::npos || first + 3 > line.size()) continue;
    symbols.push_back({line[first + 1], line.substr(first + 3)});
  }
  return symbols;
}

// The qualified name of the entity a demangled symbol names: its type for "typeinfo for T"
// and the like, its function's name for a function (without the return type of a template
// and without the parameters), the name itself for an object.
std::string entity(const std::string& symbol) {
  for (const char* prefix : {"typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ",
                             "construction vtable for ", "guard variable for "}) {
    if (symbol.rfind(prefix, 0) == 0) return entity(symbol.substr(std::string(prefix).size()));
  }
  // Cut at the first parenthesis outside template arguments and take the last word before
  // it at that depth (a template function's return type comes first).
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < symbol.size(); ++i) {
    const char c = symbol[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (depth == 0 && c == ' ') start = i + 1;
    if (depth == 0 && c == '(') return symbol.substr(start, i - start);
  }
  return symbol.substr(start);
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// What the compiler emits for other libraries' templates and classes.
bool foreign(const Symbol& s) {
  if (s.type != 'W' && s.type != 'V' && s.type != 'u') return false;
  const std::string e = entity(s.name);
  for (const char* space :
       {"std::", "__gnu_cxx::", "cv::", "c10::", "at::", "torch::", "caffe2::"}) {
    if (starts_with(e, space)) return true;
  }
  return false;
}

bool linker_marker(const Symbol& s) {
  static const std::set<std::string> markers = {"_edata", "_end", "__bss_start", "_init", "_fini"};
  return markers.count(s.name) > 0;
}

// Every symbol that is neither foreign nor a marker must be one of `api`: a class whose
// members (and typeinfo) may all be exported, or a free function's qualified name.
std::vector<std::string> leaks(const std::string& path, const std::vector<std::string>& classes,
                               const std::set<std::string>& functions) {
  std::vector<std::string> found;
  for (const Symbol& s : exported_symbols(path)) {
    if (linker_marker(s) || foreign(s)) continue;
    const std::string e = entity(s.name);
    bool ours = functions.count(e) > 0;
    for (const std::string& c : classes) ours = ours || e == c || starts_with(e, c + "::");
    if (!ours) found.push_back(std::string(1, s.type) + " " + s.name);
  }
  return found;
}

}  // namespace

TEST(ExportedSymbols, EntityNamesWhatASymbolDefines) {
  EXPECT_EQ(entity("gaussian_filter(cv::Mat const&, int, float)"), "gaussian_filter");
  EXPECT_EQ(entity("Transformation::length(cv::Vec<float, 4> const&) const"),
            "Transformation::length");
  EXPECT_EQ(entity("void std::vector<float, std::allocator<float> >::_M_realloc_insert<float>("
                   "__gnu_cxx::__normal_iterator<float*, std::vector<float> >, float&&)"),
            "std::vector<float, std::allocator<float> >::_M_realloc_insert<float>");
  EXPECT_EQ(entity("typeinfo name for c10::Error"), "c10::Error");
  EXPECT_EQ(entity("Transformation::PAIRS_AREA"), "Transformation::PAIRS_AREA");
  EXPECT_EQ(entity("Transformation::operator=(Transformation const&)"),
            "Transformation::operator=");
}

TEST(ExportedSymbols, VistrelExportsItsPublicHeadersOnly) {
  // vistrel/include/vistrel: transformation.h (the class, with its private operations and
  // constants), enhancement.h, line_geometry.h, and outline_confidence.h, board_proportions.h
  // and board_cutout.h (in namespace vistrel).
  const std::set<std::string> functions = {"enhance_image",
                                           "multi_scale_retinex",
                                           "single_scale_retinex",
                                           "gaussian_filter",
                                           "color_balance",
                                           "line_length",
                                           "longer_line_first",
                                           "extend_line",
                                           "intersect_lines",
                                           "vistrel::outline_evidence",
                                           "vistrel::outline_confidence",
                                           "vistrel::contour_corners",
                                           "vistrel::estimate_board_proportions",
                                           "vistrel::board_cutout_size",
                                           "vistrel::cut_out_board"};
  const std::vector<std::string> found = leaks(VISTREL_LIBRARY, {"Transformation"}, functions);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

TEST(ExportedSymbols, SegmoraExportsItsPublicHeaderOnly) {
  // segmora/include/segmora/line_detector.h: the detector and its settings record.
  const std::vector<std::string> found =
      leaks(SEGMORA_LIBRARY, {"LineDetector", "LineDetectorConfig"}, {});
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}
