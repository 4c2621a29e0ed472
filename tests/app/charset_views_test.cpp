// Every view shows a text value decoded with its file's Specific Character
// Set, as the inspector does: the files page's columns and search, the
// rule dialog's sample, the rule rows, the preview's before and after, and
// the output tag view. Driven without a window, through the real engine on
// files built in code.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/workspace/engine_binding.h"
#include "fake_platform.h"
#include "support/dicom_builder.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;
using testing::WorkspaceFixture;

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/tw-charset-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

struct CharsetCase {
  const char* name;
  std::string charset;
  std::string nameBytes;         // Patient's Name as the file holds it
  std::string seriesBytes;       // Series Description as the file holds it
  std::string shownName;         // what every view shows for the name
  std::string shownSeries;
  std::string query;             // a search that must find the file
  std::string newName;           // what the rule writes (non-ASCII only into UTF-8 files)
};

// A workspace on the real engine whose viewers read files at once.
struct EngineWorkspace : WorkspaceFixture {
  EngineWorkspace() {
    ws.engine = std::make_shared<Engine>();
    ws.engineOps = bindEngine(ws.engine);
    auto inspect = [](const std::string& path, TagPreviewCallback done) {
      auto preview = InspectFile(path);
      preview ? done(std::move(*preview), {}) : done(std::nullopt, std::string(preview.error().message()));
    };
    ws.viewers.inspectSource = inspect;
    ws.viewers.inspectOutput = inspect;
  }
};

const TagValue* rowOf(const std::optional<TagPreview>& preview, std::string_view tag) {
  if (!preview) return nullptr;
  for (const TagValue& row : preview->Rows) {
    if (row.Path == tag) return &row;
  }
  return nullptr;
}

TEST(CharsetViews, EveryViewDecodesWithTheFilesCharacterSet) {
  const std::vector<CharsetCase> cases = {
      {"latin1", "ISO_IR 100", "M\xFCller^J\xE9r\xF4me", "Sch\xE4" "del", "Müller^Jérôme", "Schädel", "Müller", "ANON"},
      {"gb18030", "GB18030", "\xD5\xC5\xC8\xFD", "\xCD\xB7\xB2\xBF", "张三", "头部", "张三", "ANON"},
      {"gbk", "GBK", "\xD5\xC5\xC8\xFD", "\xCD\xB7\xB2\xBF", "张三", "头部", "张三", "ANON"},
      {"utf8", "ISO_IR 192", "张三", "头部", "张三", "头部", "张三", "李四"},
  };
  for (const CharsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path source = tmp.path / "source";
    fs::create_directories(source);
    writeFile(source / "a.dcm", DicomBuilder(kExplicit)
                                    .el(0x00080005, "CS", c.charset)              // Specific Character Set
                                    .el(0x00080060, "CS", "MR")                   // Modality
                                    .el(0x00080090, "PN", c.nameBytes)            // Referring Physician's Name
                                    .el(0x0008103E, "LO", c.seriesBytes)          // Series Description
                                    .el(0x00100010, "PN", c.nameBytes)            // Patient's Name
                                    .el(0x00100020, "LO", "P1")                   // Patient ID
                                    .bytes());
    EngineWorkspace f;
    Workspace& ws = f.ws;
    ws.importPaths({source.string()});
    f.loop.drain();
    ASSERT_EQ(ws.err, "");
    ASSERT_TRUE(ws.imports.scan.has_value());
    ASSERT_EQ(ws.imports.scan->Files.size(), 1u);

    // Files page: the summary columns and the search.
    const workspaceFile& file = ws.imports.scan->Files[0];
    EXPECT_EQ(file.PatientName, c.shownName);
    EXPECT_EQ(file.SeriesDescription, c.shownSeries);
    ws.query = c.query;
    EXPECT_EQ(ws.fileRows().size(), 1u) << "file search";
    ws.query = c.shownSeries;
    EXPECT_EQ(ws.fileRows().size(), 1u) << "file search by series";
    ws.query.clear();

    // Rule dialog: the sample of the chosen tag.
    const std::optional<workspaceTag> nameTag = ws.imports.tagByID("00100010");
    ASSERT_TRUE(nameTag.has_value());
    ws.rulebook.openRule(-1);
    ws.rulebook.draft.tag = tagChoice(*nameTag);
    EXPECT_EQ(ws.rulebook.draftSampleLine(), "PN   原值示例：" + c.shownName);
    ws.rulebook.draft.value = c.newName;
    ws.rulebook.saveRule();
    ASSERT_EQ(ws.rulebook.ruleError, "");
    ASSERT_EQ(ws.rulebook.rules.size(), 1u);

    // Rules page: the rule row's current value.
    EXPECT_EQ(ws.rulebook.ruleCurrentValue(ws.rulebook.rules[0]), c.shownName);

    // Preview: before and after.
    ws.batch.output = (tmp.path / "out").string();
    ws.runPreview();
    f.loop.drain();
    ASSERT_EQ(ws.err, "");
    ASSERT_TRUE(ws.batch.preview.has_value());
    ASSERT_EQ(ws.batch.preview->Changes.size(), 1u);
    EXPECT_EQ(ws.batch.preview->Changes[0].Before, c.shownName);
    EXPECT_EQ(ws.batch.preview->Changes[0].After, c.newName);
    ws.query = c.query;
    EXPECT_EQ(ws.changeRows().size(), 1u) << "preview search";
    ws.query.clear();

    // Output tag view: the written file read back.
    ws.runExecute();
    f.loop.drain();
    ASSERT_EQ(ws.err, "");
    ASSERT_TRUE(ws.batch.result.has_value());
    ASSERT_EQ(ws.batch.result->Succeeded, 1);
    ws.viewers.showOutputTags();
    ASSERT_EQ(ws.viewers.outputTags.err, "");
    const TagValue* unchanged = rowOf(ws.viewers.outputTags.preview, "00080090");
    const TagValue* written = rowOf(ws.viewers.outputTags.preview, "00100010");
    ASSERT_NE(unchanged, nullptr);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(unchanged->Value, c.shownName);
    EXPECT_EQ(written->Value, c.newName);
  }
}

}  // namespace
}  // namespace tw::app
