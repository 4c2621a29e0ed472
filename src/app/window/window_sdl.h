// The one main window: SDL2 with an OpenGL 3.3 core context, the UI
// toolkit's SDL2 and OpenGL3 backends, and the main loop.
//
// The loop sleeps in SDL_WaitEvent while nothing happens; input, posted
// closures and missing glyphs wake it for a few frames, so an idle window
// uses no CPU.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/png_decode.h"
#include "app/ui/view.h"
#include "app/workspace/main_loop.h"
#include "dicomcore/color/color.h"

struct SDL_Window;

namespace tw::app {

// Window options. The title-bar settings only mean something where the
// window draws its own title bar (macOS: content under a transparent,
// inset title bar with the window buttons at trafficLightX/Y); on Linux the
// window manager draws the title bar and they are not used.
struct WindowOptions {
  std::string title = "Tagwright";
  int width = 1440;
  int height = 920;
  int minWidth = 1100;
  int minHeight = 760;
  const char* background = "#ffffff";
  // macOS only:
  const char* titleBarStyle = "hiddenInset";
  int trafficLightX = 20;
  int trafficLightY = 20;
  int titleBarHeight = 52;
  // Linux: the menu bar is drawn by the program and hidden until Alt.
  bool autoHideMenuBar = true;
};

class SdlWindow final : public MainLoop {
 public:
  SdlWindow();
  ~SdlWindow() override;

  // Creates the window, its GL context and the UI context (fonts, icons).
  AppStatus open(const WindowOptions& options);
  // The window icon, from the decoded application icon.
  AppStatus setIcon(const RgbaImage& icon);

  // Runs the main loop until quit; draws with View(ws, ctx). `processStart`
  // is the time the first-frame figure is measured from.
  void run(Workspace& ws, std::chrono::steady_clock::time_point processStart);

  void post(std::function<void()> closure) override;
  // Asks the loop to end (any thread).
  void requestQuit();
  // Sets the window's size (UI thread); the minimum size still holds.
  void resize(int width, int height);

  // The next drawn frame, read back from the renderer as RGBA (any thread
  // but the UI thread).
  std::future<AppResult<Bitmap>> captureFrame();

  void setClipboardText(const std::string& text);
  // The X11 window id for parenting dialogs; 0 when not on X11.
  unsigned long nativeWindowId() const;

  // Runs a UI script against this window (null: none). The loop then draws
  // frame after frame until the script ends.
  void setScriptDriver(class ScriptDriver* driver) { driver_ = driver; }
  // Delivers paths as one drop: the same events a file manager's drop sends.
  void pushDrop(const std::vector<std::string>& paths);
  // The frame rendered last, read back as RGBA (UI thread, between render
  // and swap: the script driver's afterFrame).
  AppResult<Bitmap> readFrame();

  // Milliseconds from the process start to the end of the first frame (0 until drawn).
  double firstFrameMilliseconds() const { return firstFrameMs_; }

 private:
  void drawFrame(Workspace& ws, ViewContext& ctx);
  bool runPosted();

  SDL_Window* window_ = nullptr;
  void* gl_ = nullptr;
  unsigned userEvent_ = 0;
  bool quit_ = false;
  std::mutex mu_;
  std::deque<std::function<void()>> posted_;
  bool closed_ = false;
  std::vector<std::promise<AppResult<Bitmap>>> captures_;
  std::vector<std::string> drops_;
  bool dropping_ = false;
  double firstFrameMs_ = 0;
  class ScriptDriver* driver_ = nullptr;
  bool frameReadable_ = false;
};

}  // namespace tw::app
