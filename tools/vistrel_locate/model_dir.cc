#include "model_dir.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace vistrel_locate {

std::string default_model_dir() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  fs::path exe_dir = error ? fs::path(".") : exe.parent_path();
  return model_dir_beside(exe_dir.string(), "models", VISTREL_BIN_TO_MODELS);
}

std::string model_dir_beside(const std::string& dir, const std::string& build_tree,
                             const std::string& installed) {
  std::error_code error;
  const fs::path build_models = (fs::path(dir) / build_tree).lexically_normal();
  if (fs::exists(build_models / "backbone.pt", error)) return build_models.string();
  const fs::path installed_models = (fs::path(dir) / installed).lexically_normal();
  // A build tree whose networks are not written yet: name the folder they belong in, so the
  // loading error points at the right place.
  if (!fs::exists(installed_models, error) &&
      fs::exists(build_models.parent_path() / "CMakeCache.txt", error)) {
    return build_models.string();
  }
  return installed_models.string();
}

}  // namespace vistrel_locate
