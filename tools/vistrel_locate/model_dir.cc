#include "model_dir.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace vistrel_locate {

std::string default_model_dir() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  fs::path exe_dir = error ? fs::path(".") : exe.parent_path();
  fs::path build_tree = exe_dir / "models";
  if (fs::exists(build_tree / "backbone.pt", error)) return build_tree.string();
  const fs::path installed = (exe_dir / VISTREL_BIN_TO_MODELS).lexically_normal();
  // A build tree whose networks are not written yet: name the folder they belong in, so the
  // loading error points at the right place.
  if (!fs::exists(installed, error) && fs::exists(exe_dir / "CMakeCache.txt", error)) {
    return build_tree.string();
  }
  return installed.string();
}

}  // namespace vistrel_locate
