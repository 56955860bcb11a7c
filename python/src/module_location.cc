#include "module_location.h"

#include <dlfcn.h>

#include <filesystem>

#include "model_dir.h"

namespace vistrel_python {

std::string module_default_model_dir() {
  // The interpreter is the process's program, so the module finds itself through the
  // loader instead of /proc/self/exe.
  Dl_info info{};
  std::filesystem::path module_dir(".");
  if (dladdr(reinterpret_cast<void*>(&module_default_model_dir), &info) != 0 &&
      info.dli_fname != nullptr) {
    module_dir = std::filesystem::absolute(info.dli_fname).parent_path();
  }
  return vistrel_locate::model_dir_beside(module_dir.string(), VISTREL_MODULE_TO_BUILD_MODELS,
                                          VISTREL_MODULE_TO_MODELS);
}

}  // namespace vistrel_python
