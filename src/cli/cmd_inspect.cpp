// tagwright-cli inspect FILE: the full, cross-checked tag list of one file.
#include <string>

#include "cli/cli.h"
#include "dicomcore/inspect/inspect.h"

namespace {

// Reads one file through InspectFile and turns its rows, in the order given, into a single JSON
// document. An error returns before anything is printed, so standard output never holds a partial
// list.
int runInspect(std::span<const std::string> args) {
  if (args.size() != 1) return tw::cli::usageError("inspect", "inspect takes exactly one FILE");
  auto preview = tw::InspectFile(args[0]);
  if (!preview) return tw::cli::fail(preview.error());
  // Starting from an explicit array makes a file without rows print [] rather than null.
  nlohmann::json rows = nlohmann::json::array();
  for (const tw::TagValue& row : preview->Rows) {
    rows.push_back({{"path", row.Path},
                    {"tag", row.Tag},
                    {"keyword", row.Keyword},
                    {"vr", row.VR},
                    {"value", row.Value},
                    {"depth", row.Depth},
                    {"truncated", row.Truncated}});
  }
  nlohmann::json doc = nlohmann::json::object();
  doc["path"] = preview->Path;
  doc["fileName"] = preview->FileName;
  doc["rows"] = std::move(rows);
  tw::cli::printJson(doc);
  return tw::cli::kExitOk;
}

tw::cli::CommandRegistration reg("inspect", "inspect FILE", &runInspect);

}  // namespace
