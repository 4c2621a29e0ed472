// Process entry: options, application identity, updater, workspace, the
// remembered output directory, the window, and the start-up screenshot.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/new_workspace.h"
#include "app/options.h"
#include "app/platform/desktop.h"
#include "app/platform/png_decode.h"
#include "app/script/script_driver.h"
#include "app/ui/icons.h"
#include "app/ui/theme.h"
#include "app/window/window_sdl.h"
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

  // Command-line options; a bad one prints the usage and ends here.
  std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedOptions parsed = parseOptions(args);
  if (parsed.exitStatus >= 0) {
    if (!parsed.message.empty()) std::fprintf(stderr, "%s\n", parsed.message.c_str());
    std::fputs(usageText().c_str(), stderr);
    return parsed.exitStatus;
  }
  const Options& options = parsed.options;

  // A UI script is read and checked before anything opens.
  std::vector<ScriptCommand> script;
  if (!options.script.empty()) {
    std::ifstream in(options.script, std::ios::binary);
    std::stringstream text;
    if (!in || !(text << in.rdbuf())) {
      std::fprintf(stderr, "script line 0: cannot read %s\n", options.script.c_str());
      return 3;
    }
    auto parsedScript = parseScript(text.str());
    if (!parsedScript) {
      std::fprintf(stderr, "%s\n", parsedScript.error().c_str());
      return 3;
    }
    script = std::move(*parsedScript);
  }

  // Identity, updater and the light theme (the window never follows a dark
  // system appearance: the theme is fixed). The menu is drawn by the view.
  auto updater = newNoReleaseUpdater(std::string(kAppVersion));
  if (auto registered = registerUpdater(updater); !registered) {
    logLine(registered.error());
    return 1;
  }

  // The workspace, with the remembered output directory; the demonstration
  // loads after it, so its display text replaces the restored directory.
  std::unique_ptr<Workspace> ws = NewWorkspace();
  ws->notices.updater = updater;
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
  ws->viewers.copyText = [&window](const std::string& text) { window.setClipboardText(text); };
  setDialogParent(window.nativeWindowId());
  ws->SetWindow(&window);

  // Paths given after the options arrive as one drop once the loop runs.
  const bool importAtStart = !options.paths.empty();
  if (importAtStart) {
    window.post([w = ws.get(), paths = options.paths] { w->importPaths(paths); });
  }

  std::unique_ptr<ScriptDriver> driver;
  if (!options.script.empty()) {
    ScriptHost host;
    host.drop = [&window](std::vector<std::string> paths) { window.pushDrop(paths); };
    host.readFrame = [&window] { return window.readFrame(); };
    host.quit = [&window] { window.requestQuit(); };
    host.resize = [&window](int width, int height) { window.resize(width, height); };
    driver = std::make_unique<ScriptDriver>(std::move(script), *ws, std::move(host));
    window.setScriptDriver(driver.get());
  }

  if (!options.screenshot.empty()) {
    const std::string path = options.screenshot;
    const bool quit = options.quitAfterCapture;
    ws->jobs.runTask([&window, w = ws.get(), path, quit, importAtStart] {
      // The capture of a window opened with paths shows their import: its
      // 900 ms start once the import has finished.
      while (importAtStart) {
        auto idle = std::make_shared<std::promise<bool>>();
        auto answer = idle->get_future();
        window.post([idle, w] { idle->set_value(w->jobs.busy.empty()); });
        try {
          if (answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready && answer.get()) break;
        } catch (const std::future_error&) {
          break;  // the window closed
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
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
  if (driver) driver->windowClosed();
  const int status = driver ? driver->exitStatus() : 0;
  window.setScriptDriver(nullptr);
  if (runningTasks() == 0) {
    ws->SetWindow(nullptr);
    delete &window;
  } else {
    (void)ws.release();
  }
  return status;
}

}  // namespace
}  // namespace tw::app

int main(int argc, char** argv) { tw::app::leave(tw::app::run(argc, argv)); }
