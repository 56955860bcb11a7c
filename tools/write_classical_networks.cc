// vistrel-write-networks DIR [DIR ...]: writes the classical field networks ("backbone.pt",
// "df_head.pt", "angle_head.pt") into each directory, creating it when needed.
#include <exception>
#include <filesystem>
#include <iostream>

#include "classical_networks.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT_DIR [OUTPUT_DIR ...]\n";
    return 2;
  }
  try {
    for (int i = 1; i < argc; ++i) {
      std::filesystem::create_directories(argv[i]);
      vistrel_tools::write_classical_networks(argv[i]);
    }
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
