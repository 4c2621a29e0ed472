// tagwright-cli edit FILE --set TAG=VALUE [--set TAG=VALUE ...]
//                    (--in-place | --save-as DEST)
// Changes existing text tags of one file, either into a new file or over the
// file itself after a verified backup.
#include <map>
#include <span>
#include <string>

#include "cli/cli.h"
#include "dicomcore/single_file/single_file.h"

namespace tw::cli {
namespace {

constexpr std::string_view kUsage = "edit FILE --set TAG=VALUE [--set TAG=VALUE ...] (--in-place | --save-as DEST)";

int runEdit(std::span<const std::string> args) {
  std::string file, destination;
  bool haveFile = false, inPlace = false, saveAs = false, optionsEnded = false;
  std::map<std::string, std::string> values;
  bool repeated = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || !a.starts_with("-")) {
      if (haveFile) return usageError("edit", "edit takes exactly one FILE");
      file = a;
      haveFile = true;
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--set") {
      if (i + 1 >= args.size()) return usageError("edit", "--set needs TAG=VALUE");
      const std::string& pair = args[++i];
      auto eq = pair.find('=');
      if (eq == std::string::npos) return usageError("edit", "--set needs TAG=VALUE");
      // The same tag text twice would silently keep only the last value.
      if (!values.emplace(pair.substr(0, eq), pair.substr(eq + 1)).second) repeated = true;
    } else if (a == "--in-place") {
      inPlace = true;
    } else if (a == "--save-as") {
      if (i + 1 >= args.size()) return usageError("edit", "--save-as needs a destination file");
      destination = args[++i];
      saveAs = true;
    } else {
      return usageError("edit", "unknown option " + a);
    }
  }
  if (!haveFile) return usageError("edit", "no FILE given");
  if (inPlace == saveAs) return usageError("edit", "give exactly one of --in-place and --save-as");
  if (values.empty()) return usageError("edit", "give at least one --set TAG=VALUE");
  if (repeated) return fail(Error{ErrorCode::SingleFileDuplicateTag});

  auto snapshot = OpenSingleFileEdit(file);
  if (!snapshot) return fail(snapshot.error());
  for (const auto& [tag, value] : values)
    if (auto st = ValidateSingleFileValue(&*snapshot, tag, value); !st) return fail(st.error());

  SingleFileSaveRequest request;
  request.SourcePath = file;
  request.SourceHash = snapshot->SourceHash;
  request.Values = std::move(values);
  request.DestinationPath = destination;
  request.OverwriteSource = inPlace;
  SingleFileSaveOutcome outcome = SaveSingleFile(request);
  if (!outcome.result) return fail(outcome.error.value_or(Error{ErrorCode::SingleFileInternal}));

  const SingleFileSaveResult& result = *outcome.result;
  nlohmann::json doc = nlohmann::json::object();
  doc["path"] = result.Path;
  doc["backupPath"] = result.BackupPath;
  doc["changedTags"] = result.ChangedTags;
  doc["verified"] = !outcome.error && result.Preview.has_value();
  printJson(doc);
  // Saved but not verified: the record says where the content went, the
  // message why it is not trusted.
  if (outcome.error) return fail(*outcome.error);
  return kExitOk;
}

CommandRegistration reg("edit", kUsage, &runEdit);

}  // namespace
}  // namespace tw::cli
