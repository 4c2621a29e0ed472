// The bridge to the system facility that resolves macOS file references
// (paths of the form "/.file/id=…" that some applications drop instead of
// the real path). Kept behind this one interface: systems without that
// facility have an implementation that always fails to load.
#pragma once

#include <optional>
#include <string>

#include "app/workspace/records.h"

namespace tw::app {

class FileReferences {
 public:
  virtual ~FileReferences() = default;
  // Loads the facility; the first outcome is kept and returned every time.
  virtual AppStatus load() = 0;
  // Resolves the file URL text of a reference: nullopt when the facility
  // does not recognise it as a file reference, else the path it points to
  // (empty when it no longer resolves).
  virtual std::optional<std::string> resolve(const std::string& url) = 0;
};

// The facility of this system.
FileReferences& systemFileReferences();

}  // namespace tw::app
