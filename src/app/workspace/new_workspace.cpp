/*
 * Builds a Workspace around a new Engine and gives it the desktop's open dialog, file manager and
 * preferences path; wireViewerOperations comes last, when those members are already set.
 */
#include <memory>

#include "app/platform/desktop.h"
#include "app/workspace/engine_binding.h"
#include "app/workspace/preferences.h"
#include "app/workspace/workspace.h"

namespace tw::app {

std::unique_ptr<Workspace> NewWorkspace() {
  auto ws = std::make_unique<Workspace>();
  ws->engine = std::make_shared<Engine>();
  ws->engineOps = bindEngine(ws->engine);
  ws->openDialog = [](const OpenDialogOptions& options) { return showOpenDialog(options); };
  ws->openOutputPath = [](const std::string& path) { return openInFileManager(path); };
  ws->preferencesPath = outputPreferencesPath;
  wireViewerOperations(*ws);
  return ws;
}

}  // namespace tw::app
