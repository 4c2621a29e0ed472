// The program's workspace, put together from the engine, the model and the
// desktop.
#pragma once

#include <memory>

#include "app/workspace/workspace.h"

namespace tw::app {

// The workspace with a fresh engine and every operation wired to its real
// implementation.
std::unique_ptr<Workspace> NewWorkspace();

}  // namespace tw::app
