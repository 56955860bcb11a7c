#pragma once

#include <string>

namespace vistrel_python {

// The default networks as seen from the module's own file: build/models when the module is
// in a build tree (build/python/vistrel), the installed <prefix>/share/vistrel/models
// otherwise. The same rule as vistrel-locate's, from the module's folder instead of the
// program's.
std::string module_default_model_dir();

}  // namespace vistrel_python
