// Import of dropped or chosen sources.
#include "app/workspace/workspace.h"

namespace tw::app {

void Workspace::importFolder() { importSources(true); }

void Workspace::importSources(bool folder) { (void)folder; }

void Workspace::importPaths(const std::vector<std::string>& paths) { (void)paths; }

}  // namespace tw::app

namespace tw::app {

// Stand-in until the demonstration workspace lands in its own file.
void Workspace::LoadDemo() {}

}  // namespace tw::app
