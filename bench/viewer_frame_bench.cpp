// The tag viewers' cost on the UI thread, drawn headless:
//
//   build/bench/tw_bench_viewer_frame
//
// - one frame of the files page with a file selected whose tag list holds
//   100000 rows (the inspector's limit), idle and while the search changes;
// - one frame of the output tag view on a copy with 100000 rows;
// - selecting a 512 × 512 CT file until its first frame is drawn: the frame
//   that starts the loads, the tag inspection and the first-frame render
//   (run one after the other here; the window runs them on two background
//   tasks at once), the posted answers, and the frame that shows them.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>

#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/view.h"
#include "app/ui/viewers.h"
#include "app/ui/widgets.h"
#include "app/workspace/workspace.h"
#include "headless_frame.h"
#include "support/dicom_builder.h"

namespace tw::app {

namespace {

constexpr int kRows = 100000;

using bench::frame;
using bench::setUpToolkit;

class QueuedLoop final : public MainLoop {
 public:
  void post(std::function<void()> closure) override { closures.push_back(std::move(closure)); }
  void drain() {
    while (!closures.empty()) {
      auto next = std::move(closures.front());
      closures.pop_front();
      next();
    }
  }
  std::deque<std::function<void()>> closures;
};

workspaceScan oneFileScan(const std::string& path) {
  workspaceScan scan;
  scan.ScanID = "bench";
  scan.Sources = {std::filesystem::path(path).parent_path().string()};
  scan.Total = 1;
  scan.Valid = 1;
  workspaceFile f;
  f.ID = "file-0";
  f.Path = path;
  f.FileName = std::filesystem::path(path).filename().string();
  f.Valid = true;
  f.Status = "valid";
  f.Modality = "CT";
  scan.Files.push_back(f);
  return scan;
}

TagPreview bigPreview() {
  TagPreview p;
  p.Path = "/data/bench/big.dcm";
  p.FileName = "big.dcm";
  p.Rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    TagValue row;
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08X", 0x00400000u + unsigned(i % 4096));
    row.Tag = tag;
    row.Depth = i % 3;
    row.Path = row.Depth == 0 ? row.Tag : "00400275[" + std::to_string(i) + "]/" + row.Tag;
    row.Keyword = "RequestAttributesSequenceItem";
    row.VR = "LO";
    row.Value = i % 10 == 0 ? std::string(200, 'x') : "Value " + std::to_string(i);
    p.Rows.push_back(std::move(row));
  }
  return p;
}

// A file selected whose 100000 rows are already loaded.
struct LoadedInspector {
  LoadedInspector() {
    setUpToolkit();
    ws.imports.scan = oneFileScan("/data/bench/big.dcm");
    ws.imports.fileIndex = 0;
    ws.page = Page::Files;
    ws.viewers.inspectSource = [](const std::string&, TagPreviewCallback) {};
    ws.viewers.inspectImage = [](const std::string&, ImageCallback) {};
    ws.viewers.sourceTags.key = ws.viewers.sourceFileKey(ws.imports.scan->Files[0]);
    ws.viewers.sourceTags.preview = bigPreview();
  }
  Workspace ws;
  ViewContext ctx;
};

void BM_InspectorWith100kTags(benchmark::State& state) {
  LoadedInspector f;
  for (int i = 0; i < 5; ++i) frame(f.ws, f.ctx);
  // What one frame drew, so a figure of an empty inspector cannot pass unnoticed.
  int rows = 0;
  for (const std::string& text : frameRecord().texts) rows += text == "RequestAttributesSequenceItem" ? 1 : 0;
  state.counters["texts"] = double(frameRecord().texts.size());
  state.counters["rows"] = double(rows);
  for (auto _ : state) frame(f.ws, f.ctx);
}
BENCHMARK(BM_InspectorWith100kTags)->Unit(benchmark::kMillisecond);

// The search text changes every frame: the rows are filtered again each time.
void BM_InspectorWith100kTagsWhileSearching(benchmark::State& state) {
  LoadedInspector f;
  for (int i = 0; i < 5; ++i) frame(f.ws, f.ctx);
  bool flip = false;
  for (auto _ : state) {
    f.ws.viewers.tagQuery = flip ? "0040,0001" : "0040,000";
    flip = !flip;
    frame(f.ws, f.ctx);
  }
}
BENCHMARK(BM_InspectorWith100kTagsWhileSearching)->Unit(benchmark::kMillisecond);

// The result page's output tag view on a written copy with 100000 rows.
void BM_OutputViewWith100kTags(benchmark::State& state) {
  setUpToolkit();
  Workspace ws;
  ViewContext ctx;
  ws.imports.scan = oneFileScan("/data/bench/big.dcm");
  workspaceResult result;
  result.OutputDir = "/out";
  result.Succeeded = 1;
  result.Files = {{"file-0", "big.dcm", "/out/big.dcm"}};
  ws.batch.result = result;
  ws.page = Page::Result;
  ws.viewers.inspectOutput = [](const std::string& path, TagPreviewCallback done) {
    TagPreview preview = bigPreview();
    preview.Path = path;
    done(std::move(preview), {});
  };
  ws.viewers.inspectImage = [](const std::string&, ImageCallback) {};
  ws.viewers.showOutputTags();
  for (int i = 0; i < 5; ++i) frame(ws, ctx);
  int rows = 0;
  for (const std::string& text : frameRecord().texts) rows += text == "RequestAttributesSequenceItem" ? 1 : 0;
  state.counters["rows"] = double(rows);
  for (auto _ : state) frame(ws, ctx);
}
BENCHMARK(BM_OutputViewWith100kTags)->Unit(benchmark::kMillisecond);

std::string writeCt512() {
  using namespace tw::test;
  const auto path = std::filesystem::temp_directory_path() / "tw-bench-ct512.dcm";
  Bytes pixels;
  pixels.reserve(512 * 512 * 2);
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 512; ++x) put16(pixels, std::uint16_t((x * 7 + y * 3) % 4096));
  }
  writeFile(path, DicomBuilder(kExplicit)
                      .el(0x00080060, "CS", "CT")
                      .el(0x00100010, "PN", "BENCH^CT")
                      .elBytes(0x00280002, "US", le16s({1}))
                      .el(0x00280004, "CS", "MONOCHROME2")
                      .elBytes(0x00280010, "US", le16s({512}))
                      .elBytes(0x00280011, "US", le16s({512}))
                      .elBytes(0x00280100, "US", le16s({16}))
                      .elBytes(0x00280101, "US", le16s({12}))
                      .elBytes(0x00280102, "US", le16s({11}))
                      .elBytes(0x00280103, "US", le16s({0}))
                      .el(0x00281050, "DS", "40")
                      .el(0x00281051, "DS", "400")
                      .el(0x00281052, "DS", "-1024")
                      .el(0x00281053, "DS", "1")
                      .elBytes(0x7FE00010, "OW", pixels)
                      .bytes());
  return path.string();
}

void BM_SelectCt512UntilFirstFrameDrawn(benchmark::State& state) {
  setUpToolkit();
  const std::string path = writeCt512();
  Workspace ws;
  ViewContext ctx;
  QueuedLoop loop;
  ws.jobs.runTask = [](std::function<void()> task) { task(); };
  wireViewerOperations(ws);
  ws.SetWindow(&loop);
  ws.imports.scan = oneFileScan(path);
  ws.page = Page::Files;
  ws.imports.fileIndex = 0;
  frame(ws, ctx);
  loop.drain();
  frame(ws, ctx);
  for (auto _ : state) {
    ws.viewers.resetSourceView();  // as if another file had been selected before
    frame(ws, ctx);        // starts the tag and image loads
    loop.drain();          // their answers reach the UI thread
    frame(ws, ctx);        // the image is uploaded and drawn
    if (ws.viewers.sourceImage.bitmap == nullptr || ws.viewers.sourceImage.bitmap->texture == 0) {
      state.SkipWithError("first frame not drawn");
      break;
    }
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_SelectCt512UntilFirstFrameDrawn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw::app

BENCHMARK_MAIN();
