// The script driver: runs a UI script against the real window, one command
// a line, then ends the program (status 0, or 3 on the first failing line
// with "script line N: reason" on standard error).
//
//   drop PATH...         the paths arrive as one real drop
//   click LABEL          presses and releases the mouse on a control
//   type LABEL TEXT      replaces the text of an input
//   select LABEL CHOICE  picks a choice of a combo box or drop-down
//   key Escape|Enter|Alt presses and releases a key
//   answer [PATH...]     the next system file dialog returns these (none: cancel)
//   wait                 until no background work runs (at most 600 s)
//   expect TEXT          fails unless TEXT is drawn in the current frame
//   shot PATH            writes the frame as a PNG (mode 0600)
//   sleep MS             lets the window run MS milliseconds (input from outside)
//   size W H             resizes the window (it keeps its minimum size)
//   quit
//
// Controls are found by the labels the widgets record each frame
// (widgets.h). Mouse and keys are fed to the UI toolkit between the
// platform's input step and the frame, so a script click travels the same
// way through the toolkit as a real one.
#pragma once

#include <imgui.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/workspace.h"
#include "dicomcore/color/color.h"

namespace tw::app {

struct ScriptCommand {
  int line = 0;
  std::string name;
  std::vector<std::string> args;
};

// Parses a script. The error reads "script line N: reason".
AppResult<std::vector<ScriptCommand>> parseScript(std::string_view text);

// Splits one line into its arguments: separated by spaces, double quotes
// around an argument that holds spaces, \" and \\ escaped inside quotes.
AppResult<std::vector<std::string>> splitScriptLine(std::string_view line);

// What the driver needs from the window around it.
struct ScriptHost {
  // Delivers the paths as one drop, through the same path as a real drop.
  std::function<void(std::vector<std::string>)> drop;
  // The frame just rendered, as RGBA.
  std::function<AppResult<Bitmap>()> readFrame;
  std::function<void()> quit;
  // Sets the window's size.
  std::function<void(int width, int height)> resize;
};

// Answers for the system file dialogs, handed out in order; thread-safe,
// because the dialogs run on background tasks.
class DialogAnswers {
 public:
  void push(std::vector<std::string> paths);
  std::optional<std::vector<std::string>> take();

 private:
  std::mutex mu_;
  std::deque<std::vector<std::string>> answers_;
};

class ScriptDriver {
 public:
  ScriptDriver(std::vector<ScriptCommand> commands, Workspace& ws, ScriptHost host);

  // Before each frame, after the platform's input step: feeds the mouse and
  // keys of the command in hand to the UI toolkit.
  void beforeFrame();
  // After each frame was rendered: checks and advances the script.
  void afterFrame();

  bool running() const { return !done_; }
  // How long the main loop may wait for events before the next frame.
  int frameDelayMs() const;
  // 0 after the script ran to its end or quit, 3 after a failing line.
  int exitStatus() const { return status_; }
  // The window closed under a running script: its current line fails.
  void windowClosed();

 private:
  void fail(const std::string& reason);
  void finish(int status);
  // Starts the current command; returns false when it has to run over
  // several frames.
  bool begin(const ScriptCommand& command);
  bool step();
  void next();

  std::vector<ScriptCommand> commands_;
  Workspace& ws_;
  ScriptHost host_;
  std::shared_ptr<DialogAnswers> answers_;
  std::size_t index_ = 0;
  bool started_ = false;
  bool done_ = false;
  int status_ = 0;
  int settle_ = 3;  // frames drawn before the next command starts

  enum class Phase { Ready, Click, Key, Wait, Sleep };
  Phase phase_ = Phase::Ready;
  int frame_ = 0;
  ImVec2 target_{};
  int keyIndex_ = -1;
  bool keyAlt_ = false;
  int idleFrames_ = 0;
  std::chrono::steady_clock::time_point until_{};
};

}  // namespace tw::app
