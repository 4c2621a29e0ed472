// UI-thread CPU of one frame of the window with large lists, drawn headless
// (the toolkit needs no window or renderer to build a frame): the files
// page with 100000 files and the preview page with 100000 change rows.
//
//   build/bench/tw_bench_ui_frame
//
// The figure is the CPU time per iteration: NewFrame, the whole View
// (sidebar, bars, the page with its virtualised table) and Render, which
// builds the draw lists. Uploading them to the GPU is the renderer's part.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <string>

#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/view.h"
#include "app/ui/widgets.h"
#include "app/workspace/workspace.h"
#include "headless_frame.h"

namespace tw::app {

namespace {

constexpr int kRows = 100000;

using bench::frame;
using bench::setUpToolkit;

void fillScan(Workspace& ws) {
  workspaceScan scan;
  scan.ScanID = "bench";
  scan.Sources = {"/data/bench"};
  scan.Total = kRows;
  scan.Valid = kRows;
  scan.Studies = 2;
  scan.Series = 8;
  scan.Files.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    workspaceFile f;
    f.ID = "file-" + std::to_string(i);
    char name[32];
    std::snprintf(name, sizeof name, "IMG%06d.dcm", i);
    f.FileName = name;
    f.Path = "/data/bench/study1/series1/" + f.FileName;
    f.Size = 525000 + i;
    f.Valid = true;
    f.Status = "ok";
    f.Modality = "CT";
    f.PatientID = "BENCH1";
    f.PatientName = "Bench^Patient";
    f.SeriesDescription = "AXIAL " + std::to_string(i % 8);
    scan.Files.push_back(std::move(f));
  }
  ws.imports.scan = std::move(scan);
}

void settle(Workspace& ws, ViewContext& ctx, benchmark::State& state) {
  for (int i = 0; i < 5; ++i) frame(ws, ctx);
  // What one frame drew, so a figure of an empty frame cannot pass unnoticed.
  state.counters["texts"] = double(frameRecord().texts.size());
  state.counters["widgets"] = double(frameRecord().widgets.size());
}

void BM_FilesPage100k(benchmark::State& state) {
  setUpToolkit();
  Workspace ws;
  ViewContext ctx;
  fillScan(ws);
  ws.page = Page::Files;
  ws.imports.fileIndex = -1;
  settle(ws, ctx, state);
  for (auto _ : state) frame(ws, ctx);
}
BENCHMARK(BM_FilesPage100k)->Unit(benchmark::kMillisecond);

// The same page while the search text changes every frame: the 100000 rows
// are filtered again each time.
void BM_FilesPage100kWhileTyping(benchmark::State& state) {
  setUpToolkit();
  Workspace ws;
  ViewContext ctx;
  fillScan(ws);
  ws.page = Page::Files;
  settle(ws, ctx, state);
  bool flip = false;
  for (auto _ : state) {
    ws.query = flip ? "img0" : "img00";
    flip = !flip;
    frame(ws, ctx);
  }
}
BENCHMARK(BM_FilesPage100kWhileTyping)->Unit(benchmark::kMillisecond);

void BM_PreviewPage100k(benchmark::State& state) {
  setUpToolkit();
  Workspace ws;
  ViewContext ctx;
  fillScan(ws);
  workspacePreview preview;
  preview.ChangedFiles = kRows / 2;
  preview.ChangeCount = kRows;
  preview.Changes.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    workspaceChange c;
    c.ID = "change-" + std::to_string(i);
    c.FileID = "file-" + std::to_string(i / 2);
    c.FileName = ws.imports.scan->Files[std::size_t(i / 2)].FileName;
    c.Tag = i % 2 == 0 ? "00100020" : "0020000D";
    c.Keyword = i % 2 == 0 ? "PatientID" : "StudyInstanceUID";
    c.Before = i % 2 == 0 ? std::string("BENCH1") : "1.2.826.0.1.3680043.10.999.1." + std::to_string(i);
    c.After = i % 2 == 0 ? std::string("ANON-001") : "2.25.31415926535897932384626433832795" + std::to_string(i);
    c.Status = "changed";
    preview.Changes.push_back(std::move(c));
  }
  ws.batch.preview = std::move(preview);
  ws.page = Page::Preview;
  settle(ws, ctx, state);
  for (auto _ : state) frame(ws, ctx);
}
BENCHMARK(BM_PreviewPage100k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw::app

BENCHMARK_MAIN();
