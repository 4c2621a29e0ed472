// tagwright-cli project export DIR OUT.csv
// tagwright-cli project import DIR IN.csv|PROJECT
// tagwright-cli project create DIR --keyed | --key-file KEY
// tagwright-cli project key DIR OUT.key
//
// The link table of a de-identification project: written at 0600 and never
// over an existing file; merged only when nothing in it conflicts. The
// printed record holds counts only, never the project's content or path.
// A keyed project's key leaves the folder only on request (project key),
// and is named elsewhere only by its fingerprint.
#include <sys/stat.h>

#include <cstdio>
#include <span>
#include <string>

#include "cli/cli.h"
#include "dicomcore/document/document.h"
#include "dicomcore/durable/durable.h"
#include "dicomcore/project/keyed.h"
#include "dicomcore/project/project.h"

namespace tw::cli {
namespace {

constexpr std::uint64_t kTableLimit = 1ull << 30;

nlohmann::json countsJson(const project::TableCounts& counts) {
  return {{"uids", counts.uids}, {"pseudonyms", counts.pseudonyms}, {"offsets", counts.offsets}};
}

// A refused import: the refused row goes on the line before the fixed
// message.
int failImport(const Error& error) {
  if (error.offset > 0) std::fprintf(stderr, "对照表第 %llu 行\n", static_cast<unsigned long long>(error.offset));
  return fail(error);
}

int runCreate(std::span<const std::string> args) {
  if (args.size() < 2) return usageError("project", "project create needs a folder and --keyed or --key-file KEY");
  const std::string& dir = args[1];
  std::optional<ProjectKey> key;
  if (args.size() == 3 && args[2] == "--keyed") {
  } else if (args.size() == 4 && args[2] == "--key-file" && !args[3].empty()) {
    auto bytes = readWholeFile(args[3], 1024);
    if (!bytes) return fail(Error{ErrorCode::ProjectKeyRead});
    auto parsed = project::parseKey(asText(ByteView(*bytes)));
    if (!parsed) return fail(parsed.error());
    key = *parsed;
  } else {
    return usageError("project", "project create needs --keyed or --key-file KEY");
  }
  if (dir.empty()) return usageError("project", "empty path");
  auto located = project::locate(dir, {}, "");
  if (!located) return fail(located.error());
  auto fingerprint = project::createKeyed(*located, key, durable::realFileSystem());
  if (!fingerprint) return fail(fingerprint.error());
  printJson({{"created", dir}, {"keyFingerprint", *fingerprint}});
  return kExitOk;
}

int runProject(std::span<const std::string> args) {
  if (!args.empty() && args[0] == "create") return runCreate(args);
  if (args.size() != 3) return usageError("project", "project needs export, import or key, a project and a file");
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
  if (verb == "key") {
    if (auto exported = project::exportKey(dir, table, durable::realFileSystem()); !exported)
      return fail(exported.error());
    auto derivation = project::openKeyed(dir);
    printJson({{"exportedKey", table}, {"keyFingerprint", derivation && *derivation ? (*derivation)->fingerprint() : ""}});
    return kExitOk;
  }
  if (verb == "import") {
    // Another project's folder (a shard's project): its pairs.
    struct stat st;
    if (::stat(table.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      auto counts = project::importProject(dir, table, durable::realFileSystem());
      if (!counts) return failImport(counts.error());
      printJson({{"imported", countsJson(*counts)}});
      return kExitOk;
    }
    auto bytes = readWholeFile(table, kTableLimit);
    if (!bytes)
      return fail(Error{bytes.error() == FileReadFailure::NotRegular ? ErrorCode::ReadNotRegular
                                                                      : ErrorCode::ProjectImportRead});
    auto counts = project::importTable(dir, asText(ByteView(*bytes)), durable::realFileSystem());
    if (!counts) return failImport(counts.error());
    printJson({{"imported", countsJson(*counts)}});
    return kExitOk;
  }
  return usageError("project", "unknown project command " + verb);
}

CommandRegistration reg("project",
                        "project export DIR TABLE.csv | import DIR TABLE.csv|PROJECT | create DIR --keyed|--key-file KEY "
                        "| key DIR OUT.key",
                        &runProject);

}  // namespace
}  // namespace tw::cli
