/*
 * Looks up common tags, filters the imported files by a search query and starts the background
 * scan of import sources. Tag lookups walk `tags` in order and compare either identities or whole
 * choice texts. The file list goes through filterRows, which keeps rows and search texts in the
 * Import object's cache, and selectedFile turns a filtered row back into a file.
 * inspectSourcePaths only builds a job for Jobs; the outcome reaches the caller through `done`.
 */
#include "app/workspace/import_model.h"

#include "app/workspace/source_paths.h"
#include "app/workspace/text.h"

namespace tw::app {

std::string tagIdentity(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '(' || c == ')' || c == ',' || c == ' ') continue;
    // Only ASCII a-z change, so "(0008,103e)" becomes "0008103E" in any locale and other bytes
    // pass through.
    out.push_back((c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c);
  }
  return out;
}

std::string tagChoice(const workspaceTag& tag) { return tag.Name + " · " + tag.Keyword + "  (" + tag.Tag + ")"; }

std::optional<workspaceTag> Import::tagByID(std::string_view id) const {
  const std::string wanted = tagIdentity(id);
  for (const workspaceTag& tag : tags) {
    if (tagIdentity(tag.Tag) == wanted) return tag;
  }
  return std::nullopt;
}

std::optional<workspaceTag> Import::tagOfChoice(std::string_view choice) const {
  for (const workspaceTag& tag : tags) {
    if (tagChoice(tag) == choice) return tag;
  }
  return std::nullopt;
}

void Import::clear() {
  // The row cache is left alone; the next fileRows call without a scan passes null data, which
  // empties its rows.
  scan.reset();
  tags.clear();
  fileIndex = -1;
}

const std::vector<int>& filterRows(Import::rowCache& cache, const void* data, std::size_t size, std::string key,
                                   const std::string& query, const std::function<std::string(std::size_t)>& textOf) {
  const bool sameList = cache.valid && cache.data == data && cache.size == size && cache.key == key;
  if (sameList && cache.query == query) return cache.rows;
  if (!sameList) cache.texts.clear();
  const std::string needle = searchNeedle(query);
  if (data != nullptr && !needle.empty() && cache.texts.size() != size) {
    cache.texts.clear();
    cache.texts.reserve(size);
    for (std::size_t i = 0; i < size; ++i) cache.texts.push_back(textOf(i));
  }
  const auto keep = [&](std::size_t i) { return needle.empty() || cache.texts[i].find(needle) != std::string::npos; };
  if (data == nullptr) {
    cache.rows.clear();
  } else if (sameList && needle.find(searchNeedle(cache.query)) != std::string::npos) {
    // Going from needle "ab" to "abc" can only lose rows, so the kept ones are enough to test.
    std::erase_if(cache.rows, [&](int i) { return !keep(std::size_t(i)); });
  } else {
    cache.rows.clear();
    cache.rows.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      if (keep(i)) cache.rows.push_back(int(i));
    }
  }
  // Stored last, because the narrowing test above still reads the previous query.
  cache.valid = true;
  cache.data = data;
  cache.size = size;
  cache.query = query;
  cache.key = std::move(key);
  return cache.rows;
}

const std::vector<int>& Import::fileRows(const std::string& query) {
  const std::vector<workspaceFile>* files = scan ? &scan->Files : nullptr;
  std::string key = scan ? scan->ScanID : std::string();
  return filterRows(fileCache_, files ? static_cast<const void*>(files->data()) : nullptr, files ? files->size() : 0,
                    std::move(key), query, [files](std::size_t i) {
                      const workspaceFile& f = (*files)[i];
                      return searchText({f.FileName, f.PatientID, f.PatientName, f.Modality, f.SeriesDescription});
                    });
}

const workspaceFile* Import::selectedFile(const std::string& query) {
  const std::vector<int>& rows = fileRows(query);
  // `fileIndex` counts filtered rows: with rows {2, 5}, index 1 means Files[5]. Without a scan the
  // rows are empty, so this returns before `scan` is dereferenced.
  if (fileIndex < 0 || fileIndex >= int(rows.size())) return nullptr;
  return &scan->Files[std::size_t(rows[std::size_t(fileIndex)])];
}

void inspectSourcePaths(Jobs& jobs, const EngineOperations& engine, const std::vector<std::string>& paths,
                        const jobControl& control, std::function<void(ImportResult)> done) {
  using Outcome = ImportResult;
  Job<Outcome> job;
  // Captures copies, because the worker may still run after this call has returned.
  job.work = [engine, control, paths](const JobContext&) -> Outcome {
    return readSourcePaths(paths, engine, control, systemSourcePaths());
  };
  job.failed = [](std::string what) -> Outcome {
    // Jobs::run passes an empty text when the thrown object is not a std::exception.
    if (what.empty()) return std::unexpected(importFailure{"后台任务意外失败"});
    return std::unexpected(importFailure{"后台任务意外失败：" + what});
  };
  // Copied, not moved, because `noWindow` needs `done` as well.
  job.apply = done;
  job.noWindow = [done] { done(std::unexpected(importFailure{"导入窗口尚未就绪"})); };
  jobs.run(std::move(job));
}

}  // namespace tw::app
