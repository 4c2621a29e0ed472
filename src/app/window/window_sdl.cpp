/*
 * Opens the program's one window and turns SDL events, closures from other threads and script
 * steps into drawn frames. open() must succeed before run(), which then stays on the UI thread
 * until quit_ is set. Each turn of the loop waits or polls for events, gathers drops, runs the
 * posted closures, refreshes the font atlas and draws once. Other threads get in through post(),
 * whose queue mu_ guards; quit requests and frame captures take that same path. A capture is
 * answered inside drawFrame(), between rendering and the buffer swap, the only time the frame can
 * be read back.
 */
#include "app/window/window_sdl.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "app/platform/gl_texture.h"
#include "app/script/script_driver.h"
#include "app/ui/fonts.h"
#include "app/ui/theme.h"
#include "app/window/drop_items.h"

namespace tw::app {
namespace {

// Frames drawn after an event, so hover and press states settle.
constexpr int kSettleFrames = 3;

// The default clock counts the calling thread alone; the process clock adds the other threads. A
// reading of 2 s and 500,000,000 ns gives 2000 + 500 = 2500.
double cpuMilliseconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

// Needs a GL context current on the calling thread and gives null without one. The GL name itself
// is packed into the returned id, so deleting the texture means casting it back, and that is left
// to the caller. The new texture stays bound on return.
ImTextureID createTexture(int width, int height, const std::uint8_t* rgba) {
  if (SDL_GL_GetCurrentContext() == nullptr) return nullptr;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would treat the
  // texture as incomplete, so a plain linear filter has to be set.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 0x812F);  // GL_CLAMP_TO_EDGE
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 0x812F);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
}

SdlWindow::SdlWindow() = default;

SdlWindow::~SdlWindow() {
  {
    // closed_ is set under the same lock post() takes, so a closure is either queued before this
    // point and dropped here, or refused. Captures still waiting for a frame get an error, which
    // frees the threads blocked on them.
    std::lock_guard lock(mu_);
    closed_ = true;
    posted_.clear();
    for (auto& capture : captures_) capture.set_value(std::unexpected(std::string("window closed")));
    captures_.clear();
  }
  if (gl_ != nullptr) {
    // The order matters: the renderer backend deletes its GL objects while the context still
    // exists, both backends go before the toolkit context that holds their state, and the window
    // outlives its GL context.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl_);
  }
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  SDL_Quit();
}

AppStatus SdlWindow::open(const WindowOptions& options) {
  // Keeps SDL from asking the window manager to turn compositing off for this window. Hints are
  // read during start-up and window creation, so they come first.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_APP_NAME, "Tagwright");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return std::unexpected(std::string(SDL_GetError()));
  // A private event type that carries no data; post() pushes it only to end a wait in the loop.
  userEvent_ = SDL_RegisterEvents(1);
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  SDL_EventState(SDL_DROPTEXT, SDL_ENABLE);
  SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
  SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);

  const char* glsl = "#version 330 core";
  // SDL reads these attributes when it creates the window and the context, so they must be set
  // before both. The UI is painted back to front and needs neither a depth nor a stencil buffer.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  // The window starts hidden and is shown as the last step, so a failure on the way never flashes
  // an empty window.
  const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
                             options.height, flags);
  if (window_ == nullptr) return std::unexpected(std::string(SDL_GetError()));
  SDL_SetWindowMinimumSize(window_, options.minWidth, options.minHeight);
  gl_ = SDL_GL_CreateContext(window_);
  if (gl_ == nullptr) {
    // An older driver without a core 3.3 profile: a 3.0 context draws the same.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    // The shader version has to match the context: GLSL 1.30 belongs to GL 3.0.
    glsl = "#version 130";
    gl_ = SDL_GL_CreateContext(window_);
  }
  if (gl_ == nullptr) return std::unexpected(std::string(SDL_GetError()));
  SDL_GL_MakeCurrent(window_, gl_);
  // Swaps wait for the display's refresh where the driver allows it. That paces the loop while it
  // has frames left to draw, since it then only polls for events.
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the program keeps no settings besides its preferences file
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  if (!ImGui_ImplSDL2_InitForOpenGL(window_, gl_)) return std::unexpected(std::string("UI platform backend failed"));
  if (!ImGui_ImplOpenGL3_Init(glsl)) return std::unexpected(std::string("UI renderer backend failed"));
  applyTheme(workspaceTheme());
  if (auto loaded = fonts().load(); !loaded) return loaded;

  const ImU32 bg = decodeColour(options.background);
  // Each channel is a byte of the packed colour, scaled to 0..1: 0x80 becomes 128 / 255, about
  // 0.502.
  glClearColor(float((bg >> IM_COL32_R_SHIFT) & 0xFF) / 255.f, float((bg >> IM_COL32_G_SHIFT) & 0xFF) / 255.f,
               float((bg >> IM_COL32_B_SHIFT) & 0xFF) / 255.f, 1.f);
  SDL_ShowWindow(window_);
  return {};
}

AppStatus SdlWindow::setIcon(const RgbaImage& icon) {
  if (icon.width <= 0 || icon.pixels.empty()) return std::unexpected(std::string("empty icon"));
  // Window managers take icons as a property of the window; 256 pixels keep
  // it well under any request size limit.
  const RgbaImage small = scaleImage(icon, 256, 256);
  // The surface borrows the pixels of `small` and does not copy them, so `small` must live until
  // the surface is freed. The row pitch is width × 4 bytes, 1024 for a 256-pixel row.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(small.pixels.data()),
                                                            small.width, small.height, 32, small.width * 4,
                                                            SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) return std::unexpected(std::string(SDL_GetError()));
  SDL_SetWindowIcon(window_, surface);
  SDL_FreeSurface(surface);
  return {};
}

// Callable from any thread; the closure runs later on the UI thread. After the window has closed
// it is dropped without a word.
void SdlWindow::post(std::function<void()> closure) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    posted_.push_back(std::move(closure));
  }
  // Pushed after the closure is queued: a wake that came first could find the queue empty and let
  // the loop go back to sleep.
  SDL_Event wake{};
  wake.type = userEvent_;
  SDL_PushEvent(&wake);
}

void SdlWindow::requestQuit() {
  // quit_ is a plain bool read by the loop, so it is changed on the loop's own thread. The wake
  // from post() also makes a sleeping loop notice it.
  post([this] { quit_ = true; });
}

void SdlWindow::resize(int width, int height) {
  if (window_ != nullptr) SDL_SetWindowSize(window_, width, height);
}

std::future<AppResult<Bitmap>> SdlWindow::captureFrame() {
  // std::function needs a copyable closure and a promise can only be moved, hence the shared
  // pointer. drawFrame() fulfils the promise, so waiting for it on the UI thread would never end.
  // If the closure is dropped unrun, the future reports a broken promise.
  auto promise = std::make_shared<std::promise<AppResult<Bitmap>>>();
  auto future = promise->get_future();
  post([this, promise] { captures_.push_back(std::move(*promise)); });
  return future;
}

void SdlWindow::setClipboardText(const std::string& text) { SDL_SetClipboardText(text.c_str()); }

unsigned long SdlWindow::nativeWindowId() const {
  SDL_SysWMinfo info;
  // SDL checks this version to know the layout of the structure, so it must be filled in before
  // the query.
  SDL_VERSION(&info.version);
  if (window_ == nullptr || !SDL_GetWindowWMInfo(window_, &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) return static_cast<unsigned long>(info.info.x11.window);
#endif
  return 0;
}

bool SdlWindow::runPosted() {
  std::deque<std::function<void()>> batch;
  {
    // The queue is swapped out and the closures run without the lock, so a closure may call post()
    // itself. What it posts waits for the next turn, and its wake event keeps the loop from
    // sleeping through it.
    std::lock_guard lock(mu_);
    batch.swap(posted_);
  }
  for (auto& closure : batch) closure();
  return !batch.empty();
}

AppResult<Bitmap> SdlWindow::readFrame() {
  // After a swap the back buffer's contents are undefined, so reading is allowed only while
  // drawFrame() holds this flag up.
  if (!frameReadable_) return std::unexpected(std::string("no frame has been rendered"));
  int w = 0;
  int h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  Bitmap bitmap;
  bitmap.width = std::uint32_t(w);
  bitmap.height = std::uint32_t(h);
  bitmap.channels = 4;
  std::vector<std::uint8_t> raw(std::size_t(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  bitmap.pixels.resize(raw.size());
  // GL rows run bottom to top; the frame is opaque whatever the buffer's alpha.
  for (int y = 0; y < h; ++y) {
    // With h = 3, output row 0 comes from GL row 2, row 1 from row 1 and row 2 from row 0.
    std::memcpy(&bitmap.pixels[std::size_t(y) * w * 4], &raw[std::size_t(h - 1 - y) * w * 4], std::size_t(w) * 4);
  }
  for (std::size_t i = 3; i < bitmap.pixels.size(); i += 4) bitmap.pixels[i] = 255;
  return bitmap;
}

void SdlWindow::pushDrop(const std::vector<std::string>& paths) {
  auto push = [this](Uint32 type, const std::string* text) {
    SDL_Event e{};
    e.type = type;
    e.drop.windowID = SDL_GetWindowID(window_);
    // run() releases the text with SDL_free, so it must be a copy from SDL's own allocator.
    e.drop.file = text != nullptr ? SDL_strdup(text->c_str()) : nullptr;
    SDL_PushEvent(&e);
  };
  // The begin and complete events bracket the paths, so run() gathers them into a single import.
  push(SDL_DROPBEGIN, nullptr);
  for (const std::string& path : paths) push(SDL_DROPFILE, &path);
  push(SDL_DROPCOMPLETE, nullptr);
}

void SdlWindow::drawFrame(Workspace& ws, ViewContext& ctx) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  // The driver acts before the toolkit starts its frame, so input it hands over counts for this
  // frame and not the next.
  if (driver_ != nullptr) driver_->beforeFrame();
  ImGui::NewFrame();
  View(ws, ctx);
  ImGui::Render();
  int w = 0;
  int h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  glViewport(0, 0, w, h);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  frameReadable_ = true;
  if (!captures_.empty()) {
    auto bitmap = readFrame();
    // One readback serves every waiting capture; each gets a copy of the same result, an error
    // included.
    for (auto& capture : captures_) capture.set_value(bitmap);
    captures_.clear();
  }
  // Runs before the swap, while readFrame() still works for the script.
  if (driver_ != nullptr) driver_->afterFrame();
  frameReadable_ = false;
  SDL_GL_SwapWindow(window_);
}

void SdlWindow::run(Workspace& ws, std::chrono::steady_clock::time_point processStart) {
  const auto started = processStart;
  ViewContext ctx;
  ctx.quit = [this] { quit_ = true; };
  ctx.minimise = [this] { SDL_MinimizeWindow(window_); };
  ctx.zoom = [this] {
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) {
      SDL_RestoreWindow(window_);
    } else {
      SDL_MaximizeWindow(window_);
    }
  };
  ctx.toggleFullScreen = [this] {
    // The desktop full-screen flag includes the ordinary full-screen bit, so this is true in
    // either mode.
    const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  };
  ctx.editShortcut = [](char key) {
    // Replays the shortcut as key presses, as the keyboard would send them.
    for (Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
      SDL_Event e{};
      e.type = type;
      e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
      // SDL's key codes for letters are their lower-case ASCII values, so 'c' is the C key. The
      // events are only queued here; the loop delivers them on its next turn.
      e.key.keysym.sym = SDL_Keycode(key);
      e.key.keysym.scancode = SDL_GetScancodeFromKey(SDL_Keycode(key));
      e.key.keysym.mod = KMOD_LCTRL;
      SDL_PushEvent(&e);
    }
  };

  // Counts the frames still owed. An event sets it to 3, three turns draw and bring it to 0, and
  // the next turn sleeps.
  int framesToDraw = kSettleFrames;
#ifdef TW_APP_FRAME_STATS
  int statFrames = 0;
  double statCpu = 0;
  double statProcessCpu = 0;
  double firstFrameProcessCpu = 0;
  constexpr int kStatFrames = 300;
#endif
  while (!quit_) {
    SDL_Event event;
    bool have = false;
    if (driver_ != nullptr && driver_->running()) {
      // A script keeps the frames coming, at a gentle pace while it waits.
      have = SDL_WaitEventTimeout(&event, driver_->frameDelayMs()) != 0;
      framesToDraw = std::max(framesToDraw, 1);
    } else if (framesToDraw > 0) {
      have = SDL_PollEvent(&event) != 0;
    } else {
      // Nothing to draw: sleep until something happens. A focused text field
      // wakes twice a second for its blinking cursor.
      have = ImGui::GetIO().WantTextInput ? SDL_WaitEventTimeout(&event, 500) != 0 : SDL_WaitEvent(&event) != 0;
      framesToDraw = 1;
    }
    // Drains the whole queue before drawing, so a burst of mouse moves costs one frame.
    while (have) {
      framesToDraw = kSettleFrames;
      if (event.type == SDL_QUIT) quit_ = true;
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
          event.window.windowID == SDL_GetWindowID(window_)) {
        quit_ = true;
      }
      if (event.type == SDL_DROPBEGIN) {
        dropping_ = true;
        drops_.clear();
      } else if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) {
        if (event.drop.file != nullptr) {
          if (event.type == SDL_DROPTEXT) {
            for (std::string& item : dropTextItems(event.drop.file)) drops_.push_back(std::move(item));
          } else {
            drops_.emplace_back(event.drop.file);
          }
          SDL_free(event.drop.file);
        }
        // Turning the event into a completion makes the test below import it at once, since no
        // completion event would follow.
        if (!dropping_) event.type = SDL_DROPCOMPLETE;  // a lone drop without begin/complete
      }
      if (event.type == SDL_DROPCOMPLETE) {
        dropping_ = false;
        // One drop, all its items in one import.
        // Drops are refused while a job runs or a dialog is open.
        if (!drops_.empty() && ws.canImportSources()) ws.importPaths(drops_);
        // Cleared even when the import was refused, so these items cannot slip into a later drop.
        drops_.clear();
      }
      ImGui_ImplSDL2_ProcessEvent(&event);
      have = SDL_PollEvent(&event) != 0;
    }
    // Closures may have changed what is shown, so they count like input. They run before the quit
    // test, which lets a posted quit end the loop without another frame.
    if (runPosted()) framesToDraw = kSettleFrames;
    if (quit_) break;
    // Must happen between frames: the toolkit locks the atlas while a frame is being built, and
    // the GPU copy has to be replaced before text is drawn from the new one.
    if (fonts().rebuildIfNeeded()) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
#ifdef TW_APP_FRAME_STATS
    const double cpuBefore = cpuMilliseconds();
    const double processBefore = cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
#endif
    drawFrame(ws, ctx);
#ifdef TW_APP_FRAME_STATS
    // The first frame is left out of the averages because it carries start-up work. Until 300
    // frames are counted, 2 frames are owed, so after the decrement below one remains and the loop
    // polls and does not sleep. The counter runs on past 300, so the line is printed once.
    if (statFrames > 0 || firstFrameMs_ > 0) {
      statCpu += cpuMilliseconds() - cpuBefore;
      statProcessCpu += cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
      if (++statFrames < kStatFrames) framesToDraw = 2;
      if (statFrames == kStatFrames) {
        std::fprintf(stderr,
                     "frame stats: first frame %.1f ms after start (%.1f ms process CPU); per frame over %d frames: "
                     "%.3f ms UI-thread CPU, %.3f ms process CPU (renderer threads included)\n",
                     firstFrameMs_, firstFrameProcessCpu, kStatFrames, statCpu / kStatFrames,
                     statProcessCpu / kStatFrames);
      }
    } else {
      firstFrameProcessCpu = cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
    }
#endif
    if (firstFrameMs_ == 0) {
      // Taken after the swap, so the figure includes handing over the first frame.
      firstFrameMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    --framesToDraw;
    // Characters noted while drawing need one more frame with the new atlas.
    if (framesToDraw <= 0 && fonts().hasPending()) framesToDraw = 1;
  }
  (void)cpuMilliseconds;
}

}  // namespace tw::app
