// The Workspace's commands for de-identification batches: the project and
// the output names of the output settings, and rule sets kept in files.
#include <memory>
#include <set>

#include "app/workspace/rule_sets.h"
#include "app/workspace/workspace.h"

namespace tw::app {

// ---- Output settings ------------------------------------------------------------------

void Workspace::openOutputSettings() {
  if (!canImportSources()) return;
  outputSettingsOpen = true;
}

// The dialog and the folder check run in the step handed to start, which works on copies taken
// here and changes no model itself. Only the Apply it returns touches the batch, through
// useProject.
void Workspace::chooseProject() {
  if (!canChangeOutputSettings() || !openDialog || !engineOps.openProject) return;
  OpenDialog dialog = openDialog;
  auto open = engineOps.openProject;
  // Without a scan the list is empty, so the folder is then checked against the output directory
  // alone, and against nothing when that is empty too.
  std::vector<std::string> sources = imports.scan ? imports.scan->Sources : std::vector<std::string>{};
  start("选择去标识化项目",
        [this, dialog, open, sources = std::move(sources), output = batch.output]() -> AppResult<Apply> {
          OpenDialogOptions options;
          options.title = "选择去标识化项目";
          options.buttonLabel = "使用此项目";
          options.message = "项目文件夹保存 UID、假名与日期偏移的对应关系，须在源目录与输出目录之外。";
          options.directories = true;
          auto chosen = dialog(options);
          if (!chosen) return std::unexpected(chosen.error());
          // Closing the dialog without a choice is no failure: an empty Apply ends the job and the
          // project in force stays.
          if (chosen->empty() || chosen->front().empty()) return Apply();
          // What comes back is the project's canonical folder, which may be spelled differently
          // from the chosen path; that form is the one kept.
          auto dir = open(chosen->front(), sources, output);
          if (!dir) return std::unexpected(dir.error().text());
          return Apply([this, project = *dir] { useProject(project); });
        });
}

// Runs like chooseProject, but the save dialog gives a single path, and the folder is created
// rather than looked up.
void Workspace::createProject() {
  if (!canChangeOutputSettings() || !saveDialog || !engineOps.createProject) return;
  SaveDialog dialog = saveDialog;
  auto create = engineOps.createProject;
  std::vector<std::string> sources = imports.scan ? imports.scan->Sources : std::vector<std::string>{};
  start("新建去标识化项目",
        [this, dialog, create, sources = std::move(sources), output = batch.output]() -> AppResult<Apply> {
          SaveDialogOptions options;
          options.title = "新建去标识化项目";
          options.buttonLabel = "新建项目";
          options.message = "输入新项目文件夹的名称；须在源目录与输出目录之外。";
          options.suggested = "tagwright-project";
          auto chosen = dialog(options);
          if (!chosen) return std::unexpected(chosen.error());
          if (chosen->empty()) return Apply();
          // The folder and its empty database are on disk once this succeeds, before the Apply
          // selects the project. A path that already exists is refused, so an existing project is
          // never overwritten here.
          auto dir = create(*chosen, sources, output);
          if (!dir) return std::unexpected(dir.error().text());
          return Apply([this, project = *dir] { useProject(project); });
        });
}

// Both project commands end here. Choosing the project already in force returns early and so keeps
// the current preview; any other choice changes what jobRequest would send, so derived results
// have to go.
void Workspace::useProject(const std::string& dir) {
  if (dir == batch.projectDir) return;
  batch.projectDir = dir;
  invalidateDerived();
}

void Workspace::clearProject() {
  if (!canChangeOutputSettings() || batch.projectDir.empty()) return;
  batch.projectDir.clear();
  invalidateDerived();
}

// An empty nameBy means the usual output names. Setting the state already in force does nothing,
// which spares the derived results.
void Workspace::setNameByUid(bool on) {
  if (!canChangeOutputSettings() || on == nameByUid()) return;
  batch.nameBy = on ? std::string(kNameByUid) : std::string();
  invalidateDerived();
}

// ---- Rule sets ----------------------------------------------------------------------------

void Workspace::saveRuleSet() {
  if (!canSaveRuleSet()) return;
  SaveDialog dialog = saveDialog;
  // The rules are copied when the command starts, so the file holds the list as it was then,
  // whatever is edited while the dialog is open.
  start("保存规则集", [this, dialog, rules = rulebook.rules]() -> AppResult<Apply> {
    SaveDialogOptions options;
    options.title = "保存规则集";
    options.buttonLabel = "保存";
    options.message = "规则保存为 JSON，可用 tagwright-cli apply --rules 在命令行中使用。";
    options.suggested = std::string(kRuleSetFileName);
    auto chosen = dialog(options);
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->empty()) return Apply();
    if (auto written = writeRuleSet(*chosen, rules); !written) return std::unexpected(written.error());
    return Apply([this, path = *chosen] { notices.showNotice("规则集已保存：" + path); });
  });
}

void Workspace::loadRuleSet() {
  if (!canLoadRuleSet()) return;
  OpenDialog dialog = openDialog;
  auto check = rulebook.validate;
  // The error type is workFailure rather than plain text, because a refused rule also reports its
  // position in the set as a second line.
  start("载入规则集", [this, dialog, check]() -> std::expected<Apply, workFailure> {
    OpenDialogOptions options;
    options.title = "载入规则集";
    options.buttonLabel = "载入";
    options.message = "选择规则 JSON 文件；载入后替换当前的规则列表。";
    auto chosen = dialog(options);
    if (!chosen) return std::unexpected(workFailure(chosen.error()));
    if (chosen->empty() || chosen->front().empty()) return Apply();
    auto rules = readRuleSet(chosen->front());
    if (!rules) return std::unexpected(workFailure(rules.error().text()));
    // Every rule passes the checks a rule of the dialog passes, or nothing
    // is loaded; the line under the message says which one failed.
    std::set<std::string> ids;
    for (std::size_t i = 0; i < rules->size(); ++i) {
      Rule& rule = (*rules)[i];
      // The rulebook's own validator is used when one is set, else the engine's Validate.
      // Positions in the message count from one.
      if (auto valid = check ? check(rule) : Validate(rule); !valid)
        return std::unexpected(workFailure(valid.error().text(), "规则集第 " + std::to_string(i + 1) + " 条规则"));
      // The rows and the change records are keyed by rule ID; a
      // hand-written file may leave it out or repeat it.
      if (rule.ID.empty() || !ids.insert(rule.ID).second) {
        // A third rule without an ID becomes "rule-set-3"; if an earlier rule holds that,
        // "rule-set-3-1", then "rule-set-3-1-1". The insert in the loop condition also reserves
        // the name, so a later rule that carries it literally is renamed in turn.
        rule.ID = "rule-set-" + std::to_string(i + 1);
        while (!ids.insert(rule.ID).second) rule.ID += "-1";
      }
    }
    // The list sits behind a shared pointer because a value captured by this lambda would be const
    // and could not be moved out. The move empties it, so the Apply is good for one run.
    return Apply([this, loaded = std::make_shared<std::vector<Rule>>(std::move(*rules))] {
      // Taken before the move below, after which the size of the list can no longer be relied on.
      const std::size_t count = loaded->size();
      rulebook.replaceRules(std::move(*loaded));
      notices.showNotice("已载入 " + std::to_string(count) + " 条规则");
    });
  });
}

}  // namespace tw::app
