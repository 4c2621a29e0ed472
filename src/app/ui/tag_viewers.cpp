#include "app/ui/viewers.h"

namespace tw::app {

void fileInspector(Workspace& ws) { (void)ws; }

void outputTagView(Workspace& ws) { (void)ws; }

void viewerDialogs(Workspace& ws) { (void)ws; }

void singleFileEditButton(Workspace& ws, const std::string& path) {
  (void)ws;
  (void)path;
}

}  // namespace tw::app
