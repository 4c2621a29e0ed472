#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "app/workspace/source_paths.h"
#include "fake_platform.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::WorkspaceFixture;

// A scratch folder holding folders whose names need quoting, escaping or
// percent-decoding, and a fake home directory.
struct SourceTree {
  SourceTree() {
    // The process id separates test programs running at the same time, and the object's address
    // separates trees alive within one program.
    root = fs::temp_directory_path() / ("tw-import-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(root / "with space");
    fs::create_directories(root / "pct%20dir");
    fs::create_directories(root / "home" / "studies");
    fs::create_directories(root / "ct");
  }
  ~SourceTree() {
    // The overload with an error code reports failure without throwing, and an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // Joins plain text without checking that the result exists, so tests can also build spellings
  // such as "with%20space" that name no real folder.
  std::string at(const std::string& name) const { return (root / name).string(); }
  fs::path root;
};

// Resolves one known reference, does not recognise another, and answers the
// rest with what `answer` holds.
struct FakeReferences final : FileReferences {
  AppStatus load() override { return {}; }
  // Gives the same answer whatever the URL is; the URL is recorded so that a test can check how it
  // was encoded.
  std::optional<std::string> resolve(const std::string& url) override {
    asked.push_back(url);
    return answer;
  }
  std::optional<std::string> answer;
  std::vector<std::string> asked;
};

// The home value is copied into the lambda and outlives this call. The references are kept as a
// bare pointer and must outlive the context; null means that macOS references cannot be resolved.
sourcePathContext contextWithHome(std::optional<std::string> home, FileReferences* references = nullptr) {
  sourcePathContext context;
  context.home = [home] { return home; };
  context.references = references;
  return context;
}

TEST(SourcePaths, AcceptedItemsNormaliseToTheRealFolder) {
  SourceTree tree;
  const std::string space = tree.at("with space");
  const auto context = contextWithHome(tree.at("home"));
  struct Case {
    std::string item;
    std::string expected;
  };
  const Case cases[] = {
      {space, space},
      {space + "/", space},
      {tree.at("ct") + "//./", tree.at("ct")},
      {"file://" + tree.at("with%20space"), space},
      {"file://localhost" + tree.at("with%20space"), space},
      {"FILE://LocalHost" + tree.at("with%20space"), space},
      {"file:" + tree.at("ct"), tree.at("ct")},  // one slash: not opaque
      {"file://" + tree.at("ct") + "/../ct/", tree.at("ct")},
      {"'" + space + "'", space},
      {"\"" + space + "\"", space},
      {tree.at("with\\ space"), space},
      {"'" + tree.at("with\\ space") + "'", space},  // quoted, then unescaped
      {"~/studies", tree.at("home/studies")},
      {"~", tree.at("home")},
      {tree.at("pct%20dir"), tree.at("pct%20dir")},  // literal percent in a plain path
      {tree.at("missing/../absent"), tree.at("absent")},  // does not exist: made absolute, left to the scan
  };
  for (const Case& c : cases) {
    auto path = normalizeSourcePath(c.item, context);
    ASSERT_TRUE(path.has_value()) << c.item << ": " << path.error();
    EXPECT_EQ(*path, c.expected) << c.item;
  }
  // A relative path and a name after "~" are taken against the current directory.
  const std::string cwd = fs::current_path().string();
  // The ".." is resolved in the text alone: "no/such/../dir" becomes "no/dir" although "no/such"
  // does not exist.
  EXPECT_EQ(normalizeSourcePath("no/such/../dir", context).value(), cwd + "/no/dir");
  EXPECT_EQ(normalizeSourcePath("~someone/x", context).value(), cwd + "/~someone/x");
}

TEST(SourcePaths, RefusedItemsGiveTheirMessage) {
  const auto context = contextWithHome("/home/u");
  struct Case {
    std::string item;
    std::string message;
  };
  // The explicit length 7 keeps the zero byte inside the string: five characters of "/data", the
  // zero and the "x". Without it the string would end at "/data" and be accepted. In a URL the
  // same byte arrives as "%00" and is refused after the same fashion as a broken escape such as
  // "%zz" or "%2".
  const Case cases[] = {
      {"", "文件路径为空或含无效字符"},
      {std::string("/data\0x", 7), "文件路径为空或含无效字符"},
      {"file://server/share/ct", "请使用本机文件地址"},
      {"file://user@localhost/ct", "请使用本机文件地址"},
      {"file:///data/ct?x=1", "请使用本机文件地址"},
      {"file:///data/ct#top", "请使用本机文件地址"},
      {"file:data/ct", "请使用本机文件地址"},
      {"file:///data/c%zzt", "请使用本机文件地址"},
      {"file:///data/ct%2", "请使用本机文件地址"},
      {"file:///data/c%00t", "请使用本机文件地址"},
      {"file:///data/c\tt", "请使用本机文件地址"},
      {"file:", "文件地址必须包含绝对路径"},
      {"file://localhost", "文件地址必须包含绝对路径"},
      {"https://example.org/ct", "仅支持本机 DICOM 文件或文件夹"},
      {"smb://server/ct", "仅支持本机 DICOM 文件或文件夹"},
      {"/.file/id=6571367.2773272", "无法解析 macOS 文件引用，请使用选择文件夹重新导入"},
      {"file:///.file/id=6571367.2773272", "无法解析 macOS 文件引用，请使用选择文件夹重新导入"},
  };
  for (const Case& c : cases) {
    auto path = normalizeSourcePath(c.item, context);
    ASSERT_FALSE(path.has_value()) << c.item << " gave " << *path;
    EXPECT_EQ(path.error(), c.message) << c.item;
  }
  const auto homeless = contextWithHome(std::nullopt);
  // A home that is missing and one that is empty must give the same message, for "~" alone and
  // with a path after it.
  for (const char* item : {"~", "~/ct"}) {
    EXPECT_EQ(normalizeSourcePath(item, homeless).error(), "无法确定用户目录，请拖入文件夹或使用绝对路径");
    EXPECT_EQ(normalizeSourcePath(item, contextWithHome("")).error(), "无法确定用户目录，请拖入文件夹或使用绝对路径");
  }
}

TEST(SourcePaths, FileReferencesResolveOnlyToARealPath) {
  FakeReferences references;
  const auto context = contextWithHome("/home/u", &references);
  references.answer = "/Users/u/ct";
  EXPECT_EQ(normalizeSourcePath("/.file/id=65 71", context).value(), "/Users/u/ct");
  ASSERT_EQ(references.asked.size(), 1u);
  // A plain reference is turned into a file URL before it is asked for, so the space in "65 71"
  // arrives as "%20".
  EXPECT_EQ(references.asked[0], "file:///.file/id=65%2071");

  // No answer means that the reference is invalid. An answer that is empty, relative, again a
  // reference, or holds a zero byte means that it has expired, since none of these is a usable
  // path.
  const std::pair<std::optional<std::string>, std::string> answers[] = {
      {std::nullopt, "macOS 文件引用无效，请在 Finder 中重新拖入"},
      {"", "macOS 文件引用已失效，请在 Finder 中重新拖入或使用选择文件夹"},  // the file was deleted
      {"relative/ct", "macOS 文件引用已失效，请在 Finder 中重新拖入或使用选择文件夹"},
      {"/.file/id=1.2", "macOS 文件引用已失效，请在 Finder 中重新拖入或使用选择文件夹"},
      {std::string("/Users/u\0x", 10), "macOS 文件引用已失效，请在 Finder 中重新拖入或使用选择文件夹"},
  };
  for (const auto& [answer, message] : answers) {
    // The context points at this object, so changing the answer here is enough and no new context
    // is needed.
    references.answer = answer;
    EXPECT_EQ(normalizeSourcePath("/.file/id=1.2", context).error(), message);
  }
  // Shorter than the prefix, or another path: not a reference.
  EXPECT_EQ(resolveNativeSourcePath("/.file/id", references).value(), "/.file/id");
}

// ---- Import through the workspace ----------------------------------------------------------

ScanSummary scanRecord(int files) {
  ScanSummary summary;
  summary.scanId = "scan-9";
  summary.sources = {"/data/ct"};
  summary.total = summary.valid = files;
  for (int i = 0; i < files; ++i) {
    auto row = std::make_shared<FileSummary>();
    row->id = "f" + std::to_string(i);
    row->path = "/data/ct/a.dcm";
    summary.files.push_back(row);
  }
  return summary;
}

struct ImportWorkspace : WorkspaceFixture {
  ImportWorkspace() {
    ws.engineOps.scan = [this](const std::vector<std::string>& paths,
                               const jobControl& control) -> Result<ScanSummary> {
      scanned.push_back(paths);
      // The paths are recorded before this point, so a scan that fails is counted too. With onScan
      // unset, the scan finds two files.
      if (onScan) return onScan(control);
      return scanRecord(2);
    };
    ws.engineOps.commonTags = [](const std::string& scanId) -> Result<std::vector<CommonTag>> {
      // Shows that the tags are requested for the scan just made, whose id comes from scanRecord.
      EXPECT_EQ(scanId, "scan-9");
      return std::vector<CommonTag>{{.tag = 0x00100010, .keyword = "PatientName", .editable = true}};
    };
  }
  std::vector<std::vector<std::string>> scanned;
  std::function<Result<ScanSummary>(const jobControl&)> onScan;
};

TEST(SourceImport, OneDropIsScannedOnceWithDuplicatesRemoved) {
  SourceTree tree;
  ImportWorkspace f;
  const std::string ct = tree.at("ct");
  // Duplicates are removed after normalising: the four spellings of ct become one path and the two
  // of "with space" another, while the empty item is skipped. Seven items leave two, in the order
  // of their first appearance.
  f.ws.importPaths({ct, "", ct, ct + "/", "file://" + ct, tree.at("with space"), "'" + tree.at("with space") + "'"});
  EXPECT_EQ(f.ws.jobs.busy, "正在扫描 DICOM 文件");
  f.loop.drain();
  ASSERT_EQ(f.scanned.size(), 1u);
  EXPECT_EQ(f.scanned[0], (std::vector<std::string>{ct, tree.at("with space")}));
  EXPECT_EQ(f.ws.jobs.busy, "");
  EXPECT_EQ(f.ws.err, "");
  ASSERT_TRUE(f.ws.imports.scan.has_value());
  EXPECT_EQ(f.ws.imports.scan->Files.size(), 2u);
  ASSERT_EQ(f.ws.imports.tags.size(), 1u);
  EXPECT_EQ(f.ws.page, Page::Files);
  EXPECT_EQ(f.ws.imports.fileIndex, 0);
}

TEST(SourceImport, AnImportReplacesTheScanAndKeepsRulesAndOutput) {
  ImportWorkspace f;
  f.ws.imports.scan = workspaceScan{};
  f.ws.imports.tags = {workspaceTag{}};
  f.ws.rulebook.rules = {Rule{}};
  f.ws.batch.output = "/out";
  f.ws.batch.preview = workspacePreview{};
  f.ws.batch.result = workspaceResult{};
  f.ws.page = Page::Result;
  f.ws.query = "x";
  f.ws.viewers.tagQuery = "y";
  f.ws.imports.fileIndex = 3;
  f.ws.err = "old";
  // Both counters must go up by one, so that tag requests made for the old scan can be told from
  // new ones when they answer late.
  const auto outputRequest = f.ws.viewers.outputTags.request.current();
  const auto sourceRequest = f.ws.viewers.sourceTags.request.current();
  f.ws.importPaths({"/data/ct"});
  // Everything derived from the old scan is gone before the new one arrives.
  EXPECT_FALSE(f.ws.imports.scan.has_value());
  EXPECT_TRUE(f.ws.imports.tags.empty());
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  EXPECT_FALSE(f.ws.batch.result.has_value());
  EXPECT_EQ(f.ws.viewers.outputTags.request.current(), outputRequest + 1);
  EXPECT_EQ(f.ws.viewers.sourceTags.request.current(), sourceRequest + 1);
  EXPECT_EQ(f.engineInvalidations, 1);
  EXPECT_EQ(f.ws.imports.fileIndex, -1);
  EXPECT_EQ(f.ws.query, "");
  EXPECT_EQ(f.ws.viewers.tagQuery, "");
  EXPECT_EQ(f.ws.err, "");
  f.loop.drain();
  EXPECT_TRUE(f.ws.imports.scan.has_value());
  EXPECT_EQ(f.ws.rulebook.rules.size(), 1u);
  EXPECT_EQ(f.ws.batch.output, "/out");
  EXPECT_EQ(f.ws.page, Page::Files);
}

TEST(SourceImport, ImportEndsTheDemonstrationAndRestoresTheOutputDirectory) {
  ImportWorkspace f;
  f.ws.imports.demo = true;
  f.ws.batch.output = "合成演示输出";
  f.ws.batch.outputBeforeDemo = "/home/u/out";
  f.ws.importPaths({"/data/ct"});
  // Checked without draining the loop, because the demonstration has to end within the call and
  // not when the scan arrives.
  EXPECT_FALSE(f.ws.imports.demo);
  EXPECT_EQ(f.ws.batch.output, "/home/u/out");
  EXPECT_EQ(f.ws.batch.outputBeforeDemo, "");
}

TEST(SourceImport, FailuresLeaveNoScanAndShowTheirMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    std::function<Result<ScanSummary>(const jobControl&)> scan;
    std::string err;
  };
  // One bad item refuses the whole import, and the message counts from 1, so the second of two
  // items is named as 2. A scan that succeeds with no files also counts as a failure, with a
  // message of its own.
  const Case cases[] = {
      {"bad second item", {"/data/ct", "file://server/ct"}, nullptr,
       "无法导入：第 2 个输入路径无效：请使用本机文件地址。请拖入可读取的 DICOM 文件或文件夹。"},
      {"other scheme", {"ftp://host/ct"}, nullptr,
       "无法导入：第 1 个输入路径无效：仅支持本机 DICOM 文件或文件夹。请拖入可读取的 DICOM 文件或文件夹。"},
      {"engine error", {"/data/ct"},
       [](const jobControl&) -> Result<ScanSummary> { return fail(ErrorCode::ScanWalk); },
       "无法导入：无法遍历输入文件。请拖入可读取的 DICOM 文件或文件夹。"},
      {"no files", {"/data/ct"}, [](const jobControl&) -> Result<ScanSummary> { return scanRecord(0); },
       "未找到 DICOM 文件。请拖入 DICOM 文件或包含影像的文件夹。"},
  };
  for (const Case& c : cases) {
    ImportWorkspace f;
    f.onScan = c.scan;
    // An earlier scan is in place, so the check below shows that a failed import does not bring it
    // back.
    f.ws.imports.scan = workspaceScan{};
    f.ws.importPaths(c.items);
    f.loop.drain();
    EXPECT_EQ(f.ws.err, c.err) << c.name;
    EXPECT_FALSE(f.ws.imports.scan.has_value()) << c.name;
    EXPECT_EQ(f.ws.jobs.busy, "") << c.name;
  }
}

TEST(SourceImport, WithoutAWindowTheImportFailsAtOnce) {
  ImportWorkspace f;
  f.ws.jobs.win = nullptr;
  f.ws.importPaths({"/data/ct"});
  EXPECT_EQ(f.ws.err, "无法导入：导入窗口尚未就绪。请拖入可读取的 DICOM 文件或文件夹。");
  EXPECT_EQ(f.ws.jobs.busy, "");
  EXPECT_TRUE(f.scanned.empty());
}

TEST(SourceImport, DropsAreIgnoredWhileADialogIsOpenOrWhileBusy) {
  const std::pair<const char*, std::function<void(Workspace&)>> blockers[] = {
      {"rule dialog", [](Workspace& ws) { ws.rulebook.ruleOpen = true; }},
      {"release notes", [](Workspace& ws) { ws.releaseNotesOpen = true; }},
      {"full value", [](Workspace& ws) { ws.viewers.fullTag.open = true; }},
      {"single-file editor", [](Workspace& ws) { ws.editor.state.mode = EditorMode::Edit; }},
      {"busy", [](Workspace& ws) { ws.jobs.busy = "正在验证并预览修改"; }},
  };
  for (const auto& [name, block] : blockers) {
    ImportWorkspace f;
    f.ws.imports.scan = workspaceScan{};
    f.ws.batch.preview = workspacePreview{};
    block(f.ws);
    const std::string busy = f.ws.jobs.busy;
    f.ws.importPaths({"/data/ct"});
    f.ws.importSources(true);
    f.loop.drain();
    EXPECT_TRUE(f.scanned.empty()) << name;
    // No task may start at all, which covers the open dialog as well as the scan.
    EXPECT_EQ(f.tasksStarted, 0) << name;
    EXPECT_TRUE(f.ws.imports.scan.has_value()) << name;
    EXPECT_TRUE(f.ws.batch.preview.has_value()) << name;
    EXPECT_EQ(f.ws.jobs.busy, busy) << name;
  }
  ImportWorkspace f;
  f.ws.importPaths({"", ""});  // nothing to import: nothing changes
  EXPECT_EQ(f.ws.jobs.busy, "");
  EXPECT_TRUE(f.scanned.empty());
}

TEST(SourceImport, TheOpenDialogImportsWhatWasChosen) {
  ImportWorkspace f;
  std::vector<OpenDialogOptions> asked;
  // The dialog function captures this by reference, so assigning to it later changes what the next
  // dialog returns.
  AppResult<std::vector<std::string>> answer = std::vector<std::string>{"/data/ct", "/data/mr"};
  f.ws.openDialog = [&](const OpenDialogOptions& options) {
    asked.push_back(options);
    return answer;
  };
  f.ws.importFolder();
  EXPECT_EQ(f.ws.jobs.busy, "选择要导入的文件");
  f.loop.drain();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "选择 DICOM 文件夹");
  EXPECT_EQ(asked[0].buttonLabel, "导入");
  EXPECT_EQ(asked[0].message, "文件仅在本机读取；批量修改写入独立目录。");
  EXPECT_TRUE(asked[0].directories);
  EXPECT_TRUE(asked[0].multiple);
  EXPECT_FALSE(asked[0].showHidden);
  EXPECT_FALSE(asked[0].createFolders);
  ASSERT_EQ(f.scanned.size(), 1u);
  EXPECT_EQ(f.scanned[0], (std::vector<std::string>{"/data/ct", "/data/mr"}));

  f.ws.importSources(false);
  // Read before the loop runs, so the dialog must have been asked within the call; only the scan
  // waits for the drain.
  EXPECT_EQ(asked.back().title, "选择 DICOM 文件");
  EXPECT_FALSE(asked.back().directories);
  f.loop.drain();

  // Cancelled: nothing happens, the scan stays.
  answer = std::vector<std::string>{};
  f.ws.importFolder();
  f.loop.drain();
  // The two scans are those of the folder and file imports above. An empty list means cancelled
  // and adds none.
  EXPECT_EQ(f.scanned.size(), 2u);
  EXPECT_TRUE(f.ws.imports.scan.has_value());
  EXPECT_EQ(f.ws.err, "");

  // The dialog's own error, and the scan stays.
  answer = std::unexpected(std::string("无法打开文件选择窗口"));
  f.ws.importFolder();
  f.loop.drain();
  // The dialog's text appears as it stands, without the prefix and advice that a failed import
  // puts around its reason.
  EXPECT_EQ(f.ws.err, "无法打开文件选择窗口");
  EXPECT_TRUE(f.ws.imports.scan.has_value());
}

TEST(SourceImport, TitleNamesTheFirstFolderOfTheScanAndCountsThem) {
  ImportWorkspace f;
  f.onScan = [](const jobControl&) -> Result<ScanSummary> {
    ScanSummary record = scanRecord(1);
    // The title takes its name and count from the sources in the scan: "/data/first" gives
    // "first", and two entries give the 2.
    record.sources = {"/data/first", "/data/second"};
    return record;
  };
  f.ws.importPaths({"/data/first", "/data/second"});
  f.loop.drain();
  EXPECT_EQ(f.ws.title(), "first 等 2 个文件夹");
}

}  // namespace
}  // namespace tw::app
