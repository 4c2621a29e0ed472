// The one place where the workspace's engine operations meet the engine.
#pragma once

#include <memory>

#include "app/workspace/workspace.h"

namespace tw::app {

// Operations calling `engine`, its records and errors handed back as they
// are. The engine locks itself, so they may run on any thread.
EngineOperations bindEngine(std::shared_ptr<Engine> engine);

}  // namespace tw::app
