#include "board_locator/stage_observer.h"

namespace vistrel {

// Defined here so that the class has one vtable, in the library's objects.
StageObserver::~StageObserver() = default;

}  // namespace vistrel
