// Import of dropped or chosen sources and the demonstration workspace come
// with the pages that show their results. Until then these commands refuse,
// the way a command that is not allowed does: nothing happens.
#include "app/workspace/workspace.h"

namespace tw::app {

void Workspace::importFolder() { importSources(true); }

void Workspace::importSources(bool folder) { (void)folder; }

void Workspace::importPaths(const std::vector<std::string>& paths) { (void)paths; }

void Workspace::LoadDemo() {}

}  // namespace tw::app
