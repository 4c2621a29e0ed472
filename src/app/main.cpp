// Process entry: options, application identity, updater, workspace, the
// remembered output directory, the window, and the start-up screenshot.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "app/platform/desktop.h"
#include "app/platform/png_decode.h"
#include "app/platform/window_sdl.h"
#include "app/ui/icons.h"
#include "app/ui/theme.h"
#include "app/workspace/workspace.h"
#include "dicomcore/image/png_writer.h"

namespace tw::app {
namespace {

// Start-up log lines: standard error, date and time first.
void logLine(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
}

// Leaves the process without running static destructors while background
// tasks may still be inside the engine; they hold nothing that needs saving
// (every write is staged and renamed or linked atomically).
[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (runningTasks() > 0) std::_Exit(status);
  std::exit(status);
}

int run(int argc, char** argv) {
  const auto processStart = std::chrono::steady_clock::now();

  // Process initialisation: the embedded icon, the colours, the drawings.
  auto icon = decodePng(appIconPng());
  if (!icon || icon->width != 1024 || icon->height != 1024) {
    std::fprintf(stderr, "embedded application icon is invalid\n");
    return 1;
  }
  (void)colours();
  if (const std::string failed = loadIcons(); !failed.empty()) logLine("Line icon could not be parsed: " + failed);

  // 1. Options.
  std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedOptions parsed = parseOptions(args);
  if (parsed.exitStatus >= 0) {
    if (!parsed.message.empty()) std::fprintf(stderr, "%s\n", parsed.message.c_str());
    std::fputs(usageText().c_str(), stderr);
    return parsed.exitStatus;
  }
  const Options& options = parsed.options;

  // 2.-4. Identity, updater, light theme (the window never follows a dark
  // system appearance: the theme is fixed). 5. The menu is drawn by the view.
  auto updater = newNoReleaseUpdater(std::string(kAppVersion));
  if (auto registered = registerUpdater(updater); !registered) {
    logLine(registered.error());
    return 1;
  }

  // 6.-8. Workspace, remembered output directory, demonstration.
  std::unique_ptr<Workspace> ws = NewWorkspace();
  ws->updater = updater;
  ws->restoreOutputDirectory();
  if (options.demo) ws->LoadDemo();

  // Ready: the window.
  // The window and the workspace outlive run() while a background task might
  // still post to them; the process ends right after.
  SdlWindow& window = *new SdlWindow;
  if (auto opened = window.open(WindowOptions{}); !opened) {
    logLine("Application could not start: " + opened.error());
    return 1;
  }
  setAppIconPixels(icon->width, icon->height, icon->pixels.data());
  if (auto set = window.setIcon(*icon); !set) logLine("Application icon could not be updated: " + set.error());
  ws->copyText = [&window](const std::string& text) { window.setClipboardText(text); };
  setDialogParent(window.nativeWindowId());
  ws->SetWindow(&window);

  if (!options.screenshot.empty()) {
    const std::string path = options.screenshot;
    const bool quit = options.quitAfterCapture;
    ws->runTask([&window, path, quit] {
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
      auto frame = window.captureFrame();
      std::string failure;
      if (frame.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        failure = "no frame was drawn";
      } else if (auto bitmap = frame.get(); !bitmap) {
        failure = bitmap.error();
      } else if (auto written = writePng(path, *bitmap, PngWriteMode::Replace); !written) {
        failure = std::string(written.error().message());
      }
      if (!failure.empty()) logLine("Window capture failed: " + failure);
      if (quit) window.requestQuit();
    });
  }

  window.run(*ws, processStart);
  if (runningTasks() == 0) {
    ws->SetWindow(nullptr);
    delete &window;
  } else {
    (void)ws.release();
  }
  return 0;
}

}  // namespace
}  // namespace tw::app

int main(int argc, char** argv) { tw::app::leave(tw::app::run(argc, argv)); }
