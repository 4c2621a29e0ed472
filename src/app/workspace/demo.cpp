// The synthetic demonstration: a CT series, its common tags and one rule,
// all made here. Nothing of it reaches the engine or the disk; its preview
// is computed in memory on the UI thread.
#include <cstdio>

#include "app/workspace/workspace.h"

namespace tw::app {
namespace {

constexpr const char* kDemoOutput = "合成演示 · 不会写入文件";
// One fixed value for every file, so the files still share a study after their StudyInstanceUID is
// regenerated.
constexpr const char* kDemoNewUID = "2.25.900001";

// A row feeds two places: the common tag list, and through `sample` the tag values of every
// synthetic file.
struct demoTag {
  const char* tag;
  const char* keyword;
  const char* name;
  const char* vr;
  bool editable;
  const char* sample;
};

constexpr demoTag kDemoTags[] = {
    {"0010,0010", "PatientName", "患者姓名", "PN", true, "DEMO^PATIENT"},
    {"0010,0020", "PatientID", "患者编号", "LO", true, "DEMO-001"},
    {"0008,0060", "Modality", "检查类型", "CS", true, "CT"},
    {"0008,1030", "StudyDescription", "检查描述", "LO", true, "Synthetic chest study"},
    {"0008,103E", "SeriesDescription", "序列描述", "LO", true, "Synthetic axial series"},
    {"0008,0080", "InstitutionName", "机构名称", "LO", true, "DEMO HOSPITAL"},
    {"0008,0020", "StudyDate", "检查日期", "DA", true, "20260101"},
    {"0020,000D", "StudyInstanceUID", "检查实例 UID", "UI", true, "2.25.100001"},
    {"0028,0010", "Rows", "图像行数", "US", false, "512"},
    {"0028,0011", "Columns", "图像列数", "US", false, "512"},
};

constexpr int kDemoFiles = 12;

// Replaces matches from left to right without overlap and never searches the replacement again:
// "aaa" with "aa" replaced by "b" gives "ba", and replacing "a" by "aa" still ends.
std::string replaceAll(std::string text, const std::string& search, const std::string& replacement) {
  // An empty search text would match at `from` without moving it forward, and the loop would never
  // end.
  if (search.empty()) return text;
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(search, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out += replacement;
    from = at + search.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

void Workspace::LoadDemo() {
  // Everything derived from earlier work goes, as for an import.
  invalidateDerived();
  viewers.resetSourceView();

  // Loading twice keeps the user's directory, not the demonstration text.
  if (!imports.demo) batch.outputBeforeDemo = batch.output;
  // Set only after the test above, which needs the earlier state. importPaths reads the flag to
  // put the saved directory back.
  imports.demo = true;
  page = Page::Files;
  imports.fileIndex = 0;
  batch.output = kDemoOutput;
  err.clear();
  query.clear();
  viewers.tagQuery.clear();

  std::vector<workspaceTag>& tags = imports.tags;
  // Loading the demonstration again would otherwise append the same tags a second time.
  tags.clear();
  fileTags samples;
  for (const demoTag& t : kDemoTags) {
    workspaceTag tag;
    tag.Tag = t.tag;
    tag.Keyword = t.keyword;
    tag.Name = t.name;
    tag.VR = t.vr;
    tag.Editable = t.editable;
    tag.Sample = t.sample;
    tags.push_back(std::move(tag));
    samples.set(t.tag, t.sample);
  }

  workspaceScan demoScan;
  demoScan.ScanID = "synthetic-demo";
  demoScan.Sources = {"合成演示/CT"};
  demoScan.Total = kDemoFiles;
  demoScan.Valid = kDemoFiles;
  demoScan.Studies = 1;
  demoScan.Series = 1;
  for (int n = 1; n <= kDemoFiles; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "CT_%04d.dcm", n);
    workspaceFile file;
    // IDs count from zero and names from one: the first file is "demo-0" with CT_0001.dcm, the
    // last "demo-11" with CT_0012.dcm.
    file.ID = "demo-" + std::to_string(n - 1);
    file.FileName = name;
    file.Path = std::string("synthetic/") + name;
    file.Size = 526336;
    file.Valid = true;
    file.Status = "valid";
    file.Modality = "CT";
    file.PatientName = "DEMO^PATIENT";
    file.PatientID = "DEMO-001";
    file.SeriesDescription = "Synthetic axial series";
    file.Tags = samples;
    demoScan.Files.push_back(std::move(file));
  }
  imports.scan = std::move(demoScan);

  // Replaces whatever rules were there. With it alone, demoPreview turns PatientID from DEMO-001
  // into RESEARCH-001 in all 12 files: 12 changes, 12 changed files, none skipped.
  Rule rule;
  rule.ID = "demo-rule";
  rule.Enabled = true;
  rule.TargetTag = "0010,0020";
  rule.TargetKeyword = "PatientID";
  rule.Action = "set";
  rule.Value = "RESEARCH-001";
  rule.VR = "LO";
  rule.MissingBehavior = "add";
  rulebook.rules = {rule};
}

// Applies the enabled rules in list order to each file and records one change per file and rule,
// including those that alter nothing. The scan itself is left as it is; without one the preview is
// empty.
workspacePreview Workspace::demoPreview() const {
  workspacePreview out;
  if (!imports.scan) return out;
  for (const workspaceFile& file : imports.scan->Files) {
    // Rules work on this copy, so each sees what earlier ones did. After the demo rule, a prefix
    // rule "X-" on the same tag has RESEARCH-001 as its before value and X-RESEARCH-001 as its
    // after value.
    std::map<std::string, std::string> working;
    file.Tags.forEach([&](std::string_view tag, std::string_view value) { working.emplace(tag, value); });
    bool changed = false;
    for (const Rule& rule : rulebook.rules) {
      if (!rule.Enabled) continue;
      auto found = working.find(rule.TargetTag);
      // Kept apart from the value, because a missing tag and an empty one both read as an empty
      // string below.
      const bool existed = found != working.end();
      const std::string before = existed ? found->second : std::string();
      std::string after = before;
      bool existsAfter = true;
      if (rule.Action == "set") {
        after = rule.Value.value_or("");
      } else if (rule.Action == "copy") {
        // Reads the working copy, so a source tag changed by an earlier rule gives its new value;
        // a missing source gives empty text.
        auto source = working.find(rule.SourceTag.value_or(""));
        after = source != working.end() ? source->second : std::string();
      } else if (rule.Action == "clear") {
        after.clear();
      } else if (rule.Action == "prefix") {
        after = rule.Value.value_or("") + before;
      } else if (rule.Action == "suffix") {
        after = before + rule.Value.value_or("");
      } else if (rule.Action == "remove") {
        after.clear();
        existsAfter = false;
      } else if (rule.Action == "replace") {
        after = replaceAll(before, rule.Search.value_or(""), rule.Replace.value_or(""));
      } else if (rule.Action == kActionGenerateUid) {
        after = kDemoNewUID;
      } else if (rule.Action == kActionPseudonymize && !before.empty()) {
        // Every synthetic file is of one patient, so one pseudonym.
        after = rule.Value.value_or("") + std::string(kPseudonymDigits - 1, '0') + "1";
      } else if (rule.Action == kActionShiftDate && !before.empty()) {
        // One patient, one offset: the low end of the range, so the demo
        // shows the same dates on every run.
        auto days = parseDayRange(rule.Value.value_or(""));
        auto tag = parseTag(rule.TargetTag);
        // If the range or the tag does not parse, or the shift fails, the value stays as it was
        // and the record ends up "skipped" instead of reporting an error.
        auto shifted = days && tag ? shiftDates(*tag, rule.VR.value_or(""), before, days->first) : Result<std::string>(before);
        if (shifted) after = *shifted;
      }
      if (existsAfter) {
        working[rule.TargetTag] = after;
      } else {
        working.erase(rule.TargetTag);
      }
      workspaceChange change;
      // The first and last of these IDs form the key by which Batch::changeRows notices a new
      // preview.
      change.ID = file.ID + rule.ID;
      change.FileID = file.ID;
      change.FileName = file.FileName;
      change.Tag = rule.TargetTag;
      change.Keyword = rule.TargetKeyword;
      // Before and After stay unset for an absent tag, which changeText words differently from an
      // empty value.
      if (existed) change.Before = before;
      if (existsAfter) change.After = after;
      // Presence counts as well as text: removing an empty tag is a change, while removing a
      // missing one, or setting the value already there, is "skipped".
      const bool differs = existed != existsAfter || before != after;
      change.Status = differs ? "changed" : "skipped";
      if (differs) {
        ++out.ChangeCount;
        changed = true;
      }
      // Skipped records are listed too, so Changes can be longer than ChangeCount.
      out.Changes.push_back(std::move(change));
    }
    // A file counts once however many rules changed it, so the two file counts add up to the files
    // of the scan. With no enabled rule, every file is skipped.
    if (changed) {
      ++out.ChangedFiles;
    } else {
      ++out.SkippedFiles;
    }
  }
  return out;
}

}  // namespace tw::app
