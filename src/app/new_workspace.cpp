// The one place where the model meets the desktop: the workspace's
// operations wired to the engine and to the system's dialogs.
#include "app/new_workspace.h"

#include "app/platform/desktop.h"
#include "app/workspace/engine_binding.h"
#include "app/workspace/preferences.h"
#include "dicomcore/rules/profile.h"

namespace tw::app {

std::unique_ptr<Workspace> NewWorkspace() {
  auto ws = std::make_unique<Workspace>();
  ws->engine = std::make_shared<Engine>();
  ws->engineOps = bindEngine(ws->engine);
  ws->openDialog = [](const OpenDialogOptions& options) { return showOpenDialog(options); };
  ws->openOutputPath = [](const std::string& path) { return openInFileManager(path); };
  ws->saveDialog = [](const SaveDialogOptions& options) { return showSaveDialog(options); };
  ws->preferencesPath = outputPreferencesPath;
  wireViewerOperations(*ws, ws->saveDialog);
  for (const ProfileOption& option : profileOptions())
    ws->rulebook.profileChoices.push_back(
        {std::string(option.name), std::string(option.label), std::string(option.description)});
  return ws;
}

}  // namespace tw::app
