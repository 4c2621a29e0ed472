// The tag viewers' model: loads through fake inspectors whose answers the
// test releases in any order, so stale answers are shown to be dropped
// without any timing.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/dicom_builder.h"
#include "fake_platform.h"

namespace tw::app {
namespace {

using testing::WorkspaceFixture;

// Inspectors that keep every request until the test answers it.
struct PendingInspectors {
  // The path is stored by value so a test can check later which file was asked for, and the moved
  // callback lets it answer by index, e.g. tags[1] before tags[0].
  struct TagCall {
    std::string path;
    TagPreviewCallback done;
  };
  struct ImageCall {
    std::string path;
    ImageCallback done;
  };
  // Calls are appended and stay here after being answered, so an index is the order of asking and
  // size() counts each read started so far, finished or not.
  std::vector<TagCall> tags;
  std::vector<ImageCall> images;

  // The lambdas hold this, so the struct must stay at one address and live as long as the
  // workspace may call them. Source and output tag reads go into the same list; a test that used
  // both would have to tell them apart by path.
  void install(Workspace& ws) {
    auto inspect = [this](const std::string& path, TagPreviewCallback done) { tags.push_back({path, std::move(done)}); };
    ws.viewers.inspectSource = inspect;
    ws.viewers.inspectOutput = inspect;
    ws.viewers.inspectImage = [this](const std::string& path, ImageCallback done) {
      images.push_back({path, std::move(done)});
    };
  }
};

// Builds a preview with a single row, whose value is what a test looks for to tell which answer
// was kept. FileName is the last component of the path, so "/data/1.dcm" gives "1.dcm".
TagPreview previewOf(const std::string& path, std::string patientName) {
  TagPreview p;
  p.Path = path;
  p.FileName = std::filesystem::path(path).filename().string();
  p.Rows = {{"00100010", "00100010", "PatientName", "PN", std::move(patientName), 0, false}};
  return p;
}

// The width serves as the picture's mark: tests give each answer another width and then read it
// back. With one row and one channel a pixel takes one byte, so width 3 needs exactly 3 bytes.
previewBitmapPtr pictureOf(std::uint32_t width) {
  Bitmap b;
  b.width = width;
  b.height = 1;
  b.channels = 1;
  b.pixels.assign(width, 7);
  return makePreviewBitmap(b);
}

struct ScannedWorkspace : WorkspaceFixture {
  // The inspectors member is already constructed when this body runs, which is why install can
  // safely be called here with its address.
  ScannedWorkspace() {
    workspaceScan s;
    s.ScanID = "scan-1";
    // The index runs through all names, so file(1) has ID "f1", Path "/data/1.dcm" and FileName
    // "1.dcm".
    for (int i = 0; i < 2; ++i) {
      workspaceFile f;
      f.ID = "f" + std::to_string(i);
      f.Path = "/data/" + std::to_string(i) + ".dcm";
      f.FileName = std::to_string(i) + ".dcm";
      s.Files.push_back(f);
    }
    ws.imports.scan = s;
    inspectors.install(ws);
  }
  // Returns a reference into the current scan, so it needs a scan to be set and must not be held
  // across a change of that scan.
  const workspaceFile& file(int i) { return ws.imports.scan->Files[std::size_t(i)]; }
  // What the inspector column does every frame for the selected file.
  void drawInspector(int i) {
    ws.viewers.ensureSourceTags(file(i));
    ws.viewers.loadFileImage(file(i));
  }
  PendingInspectors inspectors;
};

TEST(SourceViewer, OnlyTheLastSelectedFilesAnswersAreKept) {
  ScannedWorkspace f;
  f.drawInspector(0);
  f.drawInspector(0);  // redrawing the same selection starts nothing
  // Both drawing calls are made each frame, so without this guard a selected file would be read
  // again on every redraw.
  ASSERT_EQ(f.inspectors.tags.size(), 1u);
  ASSERT_EQ(f.inspectors.images.size(), 1u);
  f.drawInspector(1);
  ASSERT_EQ(f.inspectors.tags.size(), 2u);
  ASSERT_EQ(f.inspectors.images.size(), 2u);
  EXPECT_TRUE(f.ws.viewers.tagsList.scrollToTop);

  // The second file answers first, then the first file's late answers come.
  f.inspectors.tags[1].done(previewOf("/data/1.dcm", "SECOND"), "");
  f.inspectors.images[1].done(pictureOf(2), "");
  // This answer is a good preview without an error, so nothing but its age can be the reason to
  // drop it.
  f.inspectors.tags[0].done(previewOf("/data/0.dcm", "FIRST"), "");
  f.inspectors.images[0].done(pictureOf(3), "");

  ASSERT_TRUE(f.ws.viewers.sourceTags.preview.has_value());
  EXPECT_EQ(f.ws.viewers.sourceTags.preview->Rows[0].Value, "SECOND");
  EXPECT_FALSE(f.ws.viewers.sourceTags.loading);
  ASSERT_NE(f.ws.viewers.sourceImage.bitmap, nullptr);
  // Width 2 came with the second file's answer; 3 would mean that the late picture had replaced
  // it.
  EXPECT_EQ(f.ws.viewers.sourceImage.bitmap->width, 2u);
  EXPECT_FALSE(f.ws.viewers.sourceImage.loading);

  // Going back to the first file reads it again.
  f.drawInspector(0);
  // The third read shows that earlier previews are not cached by path: the model remembers the
  // current file only, and its first answer was dropped anyway.
  EXPECT_EQ(f.inspectors.tags.size(), 3u);
}

TEST(SourceViewer, ReloadReadsTagsAndImageAgainAndAResetDropsAnswersInFlight) {
  ScannedWorkspace f;
  f.drawInspector(0);
  f.inspectors.tags[0].done(previewOf("/data/0.dcm", "A"), "");
  f.inspectors.images[0].done(pictureOf(2), "");

  f.ws.viewers.loadSourceTags(f.file(0));  // "重新读取源文件 Tag"
  // The redraw after the reload must join the reads under way. Together the two calls add one tag
  // read and one image read, taking both counts from 1 to 2.
  f.drawInspector(0);
  ASSERT_EQ(f.inspectors.tags.size(), 2u);
  ASSERT_EQ(f.inspectors.images.size(), 2u);
  EXPECT_TRUE(f.ws.viewers.sourceTags.loading);
  EXPECT_TRUE(f.ws.viewers.sourceImage.loading);

  // The reset has to make the open requests stale as well as empty the view. If it only cleared
  // the fields, the two answers below would fill it again with what was read before the reset.
  f.ws.viewers.resetSourceView();  // an import or a save in place
  f.inspectors.tags[1].done(previewOf("/data/0.dcm", "B"), "");
  f.inspectors.images[1].done(pictureOf(4), "");
  EXPECT_FALSE(f.ws.viewers.sourceTags.preview.has_value());
  EXPECT_EQ(f.ws.viewers.sourceImage.bitmap, nullptr);
}

TEST(SourceViewer, FailuresBecomeTheirTexts) {
  // A missing preview has two meanings: with an error text that text is put behind a prefix, and
  // with an empty one the file simply had no tags to show.
  struct Case {
    std::optional<TagPreview> preview;
    std::string error;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "文件不存在", "无法读取文件的完整 Tag：文件不存在"},
      {std::nullopt, "", "文件没有可读取的 Tag。"},
  };
  for (const Case& c : cases) {
    // A new workspace for each case keeps index 0 pointing at that case's own request.
    ScannedWorkspace f;
    f.drawInspector(0);
    f.inspectors.tags[0].done(c.preview, c.error);
    // The image error is shown as it came, without the prefix the tag error gets, and each of the
    // two is kept in its own field.
    f.inspectors.images[0].done(nullptr, "此压缩格式暂不支持图像预览");
    EXPECT_EQ(f.ws.viewers.sourceTags.err, c.expected);
    EXPECT_FALSE(f.ws.viewers.sourceTags.loading);
    EXPECT_EQ(f.ws.viewers.sourceImage.err, "此压缩格式暂不支持图像预览");
  }
}

TEST(SourceViewer, DemonstrationReadsNothingAndListsItsFieldsSortedByPath) {
  ScannedWorkspace f;
  // The fake inspectors are still installed after this, so any read the demonstration started
  // would be recorded and fail the test.
  f.ws.LoadDemo();
  const workspaceFile& file = f.ws.imports.scan->Files[0];
  f.ws.viewers.ensureSourceTags(file);
  f.ws.viewers.loadFileImage(file);
  // Even the explicit reload, which skips the check for an unchanged file, must not read here,
  // since the demonstration's rows come from the scan's own data.
  f.ws.viewers.loadSourceTags(file);
  EXPECT_TRUE(f.inspectors.tags.empty());
  EXPECT_TRUE(f.inspectors.images.empty());
  const std::vector<TagValue> rows = f.ws.viewers.sourceTagRows(file);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.front().Path, "00080020");
  EXPECT_EQ(rows.front().Keyword, "StudyDate");
  EXPECT_EQ(rows.front().VR, "DA");
  EXPECT_EQ(rows.back().Path, "00280011");
  // Paths begin with fixed-width hexadecimal digits, so comparing them as text gives tag order.
  // Equal neighbours would pass, as the comparison is strictly less.
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                             [](const TagValue& a, const TagValue& b) { return a.Path < b.Path; }));
}

TEST(TagSearch, FindsATagWrittenAnyWayAndByCommonName) {
  std::vector<TagValue> rows = {
      {"00080060", "00080060", "Modality", "CS", "CT", 0, false},
      {"00100010", "00100010", "PatientName", "PN", "DOE^JOHN", 0, false},
      {"00081140[1]/00081150", "00081150", "ReferencedSOPClassUID", "UI", "1.2", 1, false},
  };
  // Rows without a common name give an empty string, which must not count as a match; otherwise
  // the queries below would find rows 0 and 2 too.
  auto name = [](const TagValue& row) { return row.Tag == "00100010" ? std::string("患者姓名") : std::string(); };
  // The forms cover punctuation and blanks inside a tag, letter case, the common name, part of a
  // value, text running from keyword into VR, and blanks around the query.
  for (const char* query : {"(0010,0010)", "0010,0010", "00100010", "0010 0010", "patientname", "患者姓名", "doe^",
                            "PatientName PN", " DOE^john "}) {
    // The result holds indices into rows, not copies, so it is valid only for the same list in the
    // same order.
    EXPECT_EQ(matchingTagRows(rows, query, name), std::vector<std::size_t>{1}) << query;
  }
  // A query of blanks is trimmed to nothing and therefore filters nothing, leaving all 3 rows.
  EXPECT_EQ(matchingTagRows(rows, "  ", name).size(), 3u);
  // The tag of row 2 is 00081150; 00081140 appears only in its path, as the sequence that contains
  // it.
  EXPECT_EQ(matchingTagRows(rows, "00081140", name), std::vector<std::size_t>{2});  // by path
  EXPECT_TRUE(matchingTagRows(rows, "nothing", name).empty());
}

TEST(TagSearch, NarrowingTheLastResultAsTheQueryGrowsFindsTheSameRows) {
  std::vector<TagValue> rows = {
      {"00080060", "00080060", "Modality", "CS", "CT", 0, false},
      {"00100010", "00100010", "PatientName", "PN", "DOE^JOHN", 0, false},
      {"00100020", "00100020", "PatientID", "LO", "P-0010", 0, false},
      {"00081140[1]/00081150", "00081150", "ReferencedSOPClassUID", "UI", "1.2", 1, false},
  };
  // Each query contains the one before it, as while the user types.
  std::vector<std::size_t> last = matchingTagRows(rows, "");
  // Narrowing is right only if a row that fails a query also fails every longer one. Punctuation
  // puts that to the test: "(0010," must not find a row that "(0010" had already removed.
  for (const char* query : {"0", "00", "0010", "(0010", "(0010,", "(0010,00", "(0010,0010", "(0010,0010)"}) {
    // last is both the list to narrow and the target of the assignment. That works because the
    // function returns a new vector, which replaces the old one after the call. The empty braces
    // mean that no common names are searched.
    last = matchingTagRows(rows, query, {}, &last);
    EXPECT_EQ(last, matchingTagRows(rows, query)) << query;
  }
  // "p" does not contain the previous query, so the narrowing has to start again from all rows;
  // the old result could lack matches.
  last = matchingTagRows(rows, "");
  // The last step goes past the end of the keyword into the VR, so narrowing must hold across
  // fields as well.
  for (const char* query : {"p", "pa", "pat", "pati", "patient", "patientid", "patientid lo"}) {
    last = matchingTagRows(rows, query, {}, &last);
    EXPECT_EQ(last, matchingTagRows(rows, query)) << query;
  }
}

TEST(FullValue, ButtonOnlyForLongMultiLineOrCutValues) {
  struct Case {
    std::string value;
    bool truncated;
    bool button;
    bool cut;  // "超长值已截断"
  };
  // 64 digits are 32 bytes at two digits each, the full length of a dump before it stops.
  const std::string dump(64, 'A');
  // The limit is 64 characters: 64 need no button and 65 do. A line break of either kind asks for
  // one at any length. The last case shows that the truncated flag alone does not, as its text is
  // short and on one line.
  const Case cases[] = {
      {std::string(64, 'a'), false, false, false},
      {std::string(65, 'a'), false, true, false},
      {"a\nb", false, true, false},
      {"a\rb", false, true, false},
      // Cut at the display limit: the text ends with the cut-off suffix.
      {"short" + std::string(kTruncatedSuffix), true, true, true},
      // Byte summaries are "truncated" because the dump stops after 32
      // bytes; nothing of the text was cut.
      {"二进制 · 40 字节 · " + dump + "…", true, true, false},
      {"二进制 · 40 字节 · 00…", true, false, false},
  };
  for (const Case& c : cases) {
    TagValue row;
    row.Value = c.value;
    row.Truncated = c.truncated;
    EXPECT_EQ(needsFullValue(row), c.button) << c.value;
    // Being cut depends on the suffix in the text, not on the flag: three cases have the flag set,
    // but just one of them counts as cut.
    EXPECT_EQ(valueWasCut(row), c.cut) << c.value;
  }
  // Code points, not bytes: 64 Chinese characters are 192 bytes.
  std::string chinese;
  for (int i = 0; i < 64; ++i) chinese += "值";
  // Counting bytes would give 192, well over the limit, and offer a button for a value that is
  // shown whole.
  EXPECT_FALSE(needsFullValue(TagValue{"", "", "", "", chinese, 0, false}));
}

TEST(FullValue, CopyPassesTheShownValueToTheClipboard) {
  WorkspaceFixture f;
  std::vector<std::string> copied;
  f.ws.viewers.copyText = [&](const std::string& text) { copied.push_back(text); };
  TagValue row{"00081030", "00081030", "StudyDescription", "LO", "a long value…（值过长，已截断）", 0, true};
  f.ws.viewers.openFullTag("a.dcm", row);
  EXPECT_TRUE(f.ws.viewers.fullTag.open);
  // An open full value counts as a dialog, so imports are refused until closeFullTag below.
  EXPECT_FALSE(f.ws.canImportSources());
  f.ws.viewers.copyFullTag();
  // The text is passed on unchanged, with its cut-off suffix, because the row holds nothing beyond
  // what is shown.
  EXPECT_EQ(copied, std::vector<std::string>{row.Value});
  EXPECT_TRUE(f.ws.viewers.fullTag.copied);
  f.ws.viewers.closeFullTag();
  EXPECT_TRUE(f.ws.canImportSources());
}

struct WrittenWorkspace : WorkspaceFixture {
  WrittenWorkspace() {
    workspaceResult r;
    r.OutputDir = "/out";
    r.Succeeded = 2;
    // The three entries differ on purpose: the first has a relative path to use as its label, the
    // second has only blanks as its output path, and the third must be labelled from its output
    // path.
    r.Files = {{"f0", "ct/a.dcm", "/out/ct/a.dcm"}, {"f1", "", "  "}, {"f2", "", "/out/b.dcm"}};
    ws.batch.result = r;
    inspectors.install(ws);
  }
  PendingInspectors inspectors;
};

TEST(OutputViewer, StartsOnTheFirstFileAndSwitchesAndDropsTheEarlierAnswer) {
  WrittenWorkspace f;
  ASSERT_EQ(f.ws.viewers.outputFiles().size(), 2u);  // the blank output path is not offered
  // The number counts from 1 over the offered files, not over the results: the third entry becomes
  // "2" once the blank one is left out. Without a relative path the label falls back to the file
  // name.
  EXPECT_EQ(outputFileChoice(0, f.ws.viewers.outputFiles()[0]), "1 · ct/a.dcm");
  EXPECT_EQ(outputFileChoice(1, f.ws.viewers.outputFiles()[1]), "2 · b.dcm");

  f.ws.viewers.showOutputTags();
  EXPECT_TRUE(f.ws.viewers.outputTags.visible);
  EXPECT_EQ(f.ws.viewers.outputTags.choice, "1 · ct/a.dcm");
  ASSERT_EQ(f.inspectors.tags.size(), 1u);
  EXPECT_EQ(f.inspectors.tags[0].path, "/out/ct/a.dcm");
  ASSERT_EQ(f.inspectors.images.size(), 1u);

  // The choice is made by its label, so labels must be unique; the leading number ensures that
  // even for files of the same name.
  f.ws.viewers.chooseOutputFile("2 · b.dcm");
  ASSERT_EQ(f.inspectors.tags.size(), 2u);
  EXPECT_EQ(f.ws.viewers.outputTags.path, "/out/b.dcm");

  f.inspectors.tags[0].done(previewOf("/out/ct/a.dcm", "OLD"), "");
  f.inspectors.images[0].done(pictureOf(9), "");
  // Still loading, because the answer that came belonged to the first file. Clearing the flag on a
  // stale answer would show an empty view as finished.
  EXPECT_TRUE(f.ws.viewers.outputTags.loading);
  EXPECT_EQ(f.ws.viewers.outputTags.image.bitmap, nullptr);

  // Tags and image are answered separately: the failed tag read sets the error but does not keep
  // the picture from being shown.
  f.inspectors.tags[1].done(std::nullopt, "文件不存在");
  f.inspectors.images[1].done(pictureOf(5), "");
  EXPECT_EQ(f.ws.viewers.outputTags.err, "无法读取输出文件：文件不存在");
  ASSERT_NE(f.ws.viewers.outputTags.image.bitmap, nullptr);
  EXPECT_EQ(f.ws.viewers.outputTags.image.bitmap->width, 5u);

  // Showing the view again keeps the chosen file.
  f.ws.viewers.outputTags.visible = false;
  f.ws.viewers.showOutputTags();
  EXPECT_EQ(f.ws.viewers.outputTags.path, "/out/b.dcm");
  // No new read is started even though the tag read for this file failed, so showing the view
  // again is not a retry.
  EXPECT_EQ(f.inspectors.tags.size(), 2u);
}

TEST(OutputViewer, AResetOfResultsHidesTheViewAndDropsAnswers) {
  WrittenWorkspace f;
  f.ws.viewers.showOutputTags();
  // The view's requests are still open here, and the answer released below must find itself out of
  // date.
  f.ws.invalidateDerived();
  EXPECT_FALSE(f.ws.viewers.outputTags.visible);
  f.inspectors.tags[0].done(previewOf("/out/ct/a.dcm", "X"), "");
  EXPECT_FALSE(f.ws.viewers.outputTags.preview.has_value());
  // A path that is not an output file is never read.
  f.ws.batch.result->Succeeded = 2;
  f.ws.viewers.loadOutputTags("/etc/passwd");
  // The count is still 1, from showOutputTags above: a path is checked against the output files
  // before an inspector is called.
  EXPECT_EQ(f.inspectors.tags.size(), 1u);
}

TEST(OutputViewer, NoViewWithoutSucceededFilesOrInTheDemonstration) {
  WrittenWorkspace none;
  // The file list is left filled, so the count of succeeded files alone must keep the view closed.
  none.ws.batch.result->Succeeded = 0;
  none.ws.viewers.showOutputTags();
  EXPECT_FALSE(none.ws.viewers.outputTags.visible);
  EXPECT_TRUE(none.inspectors.tags.empty());

  WrittenWorkspace demo;
  demo.ws.imports.demo = true;
  demo.ws.viewers.showOutputTags();
  EXPECT_FALSE(demo.ws.viewers.outputTags.visible);
}

TEST(ViewerOperations, WithoutAWindowEachAnswersAtOnceWithItsText) {
  Workspace ws;
  // No main loop exists here, so the callbacks must run before each call returns. That is also why
  // local strings can be captured by reference and compared right away.
  wireViewerOperations(ws);
  std::string tagsError, imageError, openError, saveError, pickError;
  ws.viewers.inspectSource("/x.dcm", [&](std::optional<TagPreview>, std::string e) { tagsError = e; });
  ws.viewers.inspectImage("/x.dcm", [&](previewBitmapPtr, std::string e) { imageError = e; });
  ws.editor.openSingleFile("/x.dcm", [&](std::optional<SingleFileEditSnapshot>, std::string e) { openError = e; });
  ws.editor.saveSingleFile(SingleFileSaveRequest{},
                           [&](std::optional<SingleFileSaveResult>, std::string e) { saveError = e; });
  ws.editor.chooseSingleDestination("/x.dcm", [&](std::string, std::string e) { pickError = e; });
  EXPECT_EQ(tagsError, "输出预览窗口尚未就绪");
  EXPECT_EQ(imageError, "图像预览窗口尚未就绪");
  EXPECT_EQ(openError, "编辑窗口尚未就绪");
  EXPECT_EQ(saveError, "保存窗口尚未就绪");
  EXPECT_EQ(pickError, "保存窗口尚未就绪");
}

TEST(ViewerOperations, ReadATagListAndAFirstFrameThroughTheMainLoop) {
  using namespace tw::test;
  const auto dir = std::filesystem::path(::testing::TempDir()) / "viewer-ops";
  std::filesystem::create_directories(dir);
  const auto path = dir / "ct.dcm";
  Bytes pixels;
  // Four 16-bit pixels, 0, 100, 200 and 300, fill the image of 2 by 2 declared below and fit in
  // its 12 stored bits.
  for (int i = 0; i < 4; ++i) put16(pixels, std::uint16_t(i * 100));
  writeFile(path, DicomBuilder(kExplicit)
                      .el(0x00080060, "CS", "CT")
                      .el(0x00100010, "PN", "DOE^JANE")
                      .elBytes(0x00280002, "US", le16s({1}))
                      .el(0x00280004, "CS", "MONOCHROME2")
                      .elBytes(0x00280010, "US", le16s({2}))
                      .elBytes(0x00280011, "US", le16s({2}))
                      .elBytes(0x00280100, "US", le16s({16}))
                      .elBytes(0x00280101, "US", le16s({12}))
                      .elBytes(0x00280102, "US", le16s({11}))
                      .elBytes(0x00280103, "US", le16s({0}))
                      .elBytes(0x7FE00010, "OW", pixels)
                      .bytes());
  WorkspaceFixture f;
  wireViewerOperations(f.ws);
  std::optional<TagPreview> preview;
  previewBitmapPtr bitmap;
  // A successful read also answers with an empty error, so the start value tells success apart
  // from a callback that never ran.
  std::string imageError = "unset";
  f.ws.viewers.inspectSource(path.string(), [&](std::optional<TagPreview> p, std::string) { preview = std::move(p); });
  f.ws.viewers.inspectImage(path.string(), [&](previewBitmapPtr b, std::string e) {
    bitmap = std::move(b);
    imageError = e;
  });
  EXPECT_FALSE(preview.has_value());  // nothing before the main loop runs
  // The callbacks write to the locals above, so the loop must be drained before this scope ends as
  // well as before the checks.
  f.loop.drain();
  ASSERT_TRUE(preview.has_value());
  EXPECT_TRUE(std::any_of(preview->Rows.begin(), preview->Rows.end(),
                          [](const TagValue& r) { return r.Tag == "00100010" && r.Value == "DOE^JANE"; }));
  EXPECT_EQ(imageError, "");
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->width, 2u);
  // The grey picture is expanded to four bytes per pixel, 2 x 2 x 4 = 16 bytes.
  EXPECT_EQ(bitmap->rgba.size(), 2u * 2u * 4u);
}

}  // namespace
}  // namespace tw::app
