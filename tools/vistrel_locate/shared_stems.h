#pragma once

#include <vector>

#include "photo_list.h"

namespace vistrel_locate {

// Two photos of one run would write the same <stem>.* files: every later photo whose stem
// an earlier one uses gets an error instead ("output name ... is already used by ...").
void refuse_shared_stems(std::vector<PhotoEntry>& entries);

}  // namespace vistrel_locate
