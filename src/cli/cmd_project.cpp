// tagwright-cli project export DIR OUT.csv
// tagwright-cli project import DIR IN.csv
//
// The link table of a de-identification project: written at 0600 and never
// over an existing file; merged only when nothing in it conflicts. The
// printed record holds counts only, never the project's content or path.
#include <cstdio>
#include <span>
#include <string>

#include "cli/cli.h"
#include "dicomcore/document/document.h"
#include "dicomcore/durable/durable.h"
#include "dicomcore/project/project.h"

namespace tw::cli {
namespace {

constexpr std::uint64_t kTableLimit = 1ull << 30;

nlohmann::json countsJson(const project::TableCounts& counts) {
  return {{"uids", counts.uids}, {"pseudonyms", counts.pseudonyms}, {"offsets", counts.offsets}};
}

int runProject(std::span<const std::string> args) {
  if (args.size() != 3) return usageError("project", "project needs export or import, a project and a table");
  const std::string& verb = args[0];
  const std::string& dir = args[1];
  const std::string& table = args[2];
  if (dir.empty() || table.empty()) return usageError("project", "empty path");
  if (verb == "export") {
    auto counts = project::exportTo(dir, table, durable::realFileSystem());
    if (!counts) return fail(counts.error());
    printJson({{"exported", countsJson(*counts)}, {"path", table}});
    return kExitOk;
  }
  if (verb == "import") {
    auto bytes = readWholeFile(table, kTableLimit);
    if (!bytes)
      return fail(Error{bytes.error() == FileReadFailure::NotRegular ? ErrorCode::ReadNotRegular
                                                                      : ErrorCode::ProjectImportRead});
    auto counts = project::importTable(dir, asText(ByteView(*bytes)), durable::realFileSystem());
    if (!counts) {
      // The refused row goes on the line before the fixed message.
      if (counts.error().offset > 0)
        std::fprintf(stderr, "对照表第 %llu 行\n", static_cast<unsigned long long>(counts.error().offset));
      return fail(counts.error());
    }
    printJson({{"imported", countsJson(*counts)}});
    return kExitOk;
  }
  return usageError("project", "unknown project command " + verb);
}

CommandRegistration reg("project", "project export|import DIR TABLE.csv", &runProject);

}  // namespace
}  // namespace tw::cli
