#pragma once

#include "app/service/failures.h"

namespace corvalix::app {

// One failure type for the whole App: screens recognise a failure the user must read by this type
// alone, whichever part raised it.
using corvalix::NativeFailure;

}  // namespace corvalix::app
