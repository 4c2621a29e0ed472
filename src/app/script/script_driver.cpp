/*
 * Parses a UI script into checked commands and plays them against the running window, driven by
 * the main loop's calls around a frame. afterFrame() starts a command through begin(), which
 * either completes it at once or sets a phase; beforeFrame() then feeds input for that phase and
 * step() decides when it is over. Between commands a few frames pass so the interface can react. A
 * failure or the end of the script goes through finish(), which records the exit status and asks
 * the host to quit. Scripted dialog answers travel through a queue shared with the wrapped dialog
 * functions.
 */
#include "app/script/script_driver.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>

#include "app/ui/widgets.h"
#include "dicomcore/image/png_writer.h"

namespace tw::app {
namespace {

// The timeout message in step() spells out 600 s, so change both together.
constexpr auto kWaitLimit = std::chrono::seconds(600);

// The bounds are inclusive and count the arguments after the command name.
struct Arity {
  std::string_view name;
  std::size_t min;
  std::size_t max;
};
// A name listed here also needs a branch in begin(); without one it passes parsing and fails when
// it is run.
constexpr Arity kCommands[] = {
    {"drop", 1, SIZE_MAX}, {"click", 1, 1}, {"type", 2, 2},   {"select", 2, 2}, {"key", 1, 1}, {"answer", 0, SIZE_MAX},
    {"wait", 0, 0},        {"expect", 1, 1}, {"shot", 1, 1}, {"sleep", 1, 1},  {"quit", 0, 0},
    {"size", 2, 2},
};

std::string lineError(int line, const std::string& reason) {
  return "script line " + std::to_string(line) + ": " + reason;
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The save dialog of the single-file editor answers from the script too; the
// answer arrives through the main loop, as the real dialog's does.
void wrapSaveDialog(Workspace& ws, const std::shared_ptr<DialogAnswers>& answers) {
  // The init capture copies the current chooser before the assignment replaces it, so the fallback
  // below calls the earlier function and not this wrapper. The workspace is held by reference and
  // has to outlive the callback.
  ws.editor.chooseSingleDestination = [&ws, answers, real = ws.editor.chooseSingleDestination](
                                          const std::string& path, DestinationCallback done) {
    if (auto answer = answers->take()) {
      // An answer without paths becomes an empty path with an empty error, which is how a
      // cancelled dialog is reported.
      std::string chosen = answer->empty() ? std::string() : answer->front();
      if (ws.jobs.win != nullptr) {
        ws.jobs.win->post([done = std::move(done), chosen = std::move(chosen)] { done(chosen, std::string()); });
      } else {
        // With no window to post to, the callback runs inside this call.
        done(chosen, std::string());
      }
      return;
    }
    if (real) {
      real(path, std::move(done));
    } else {
      done(std::string(), std::string("系统文件对话框无法显示"));
    }
  };
}

}  // namespace

// Walks the line once, taking a quoted or a bare argument after each run of blanks. For example,
// type "Patient name" x gives three arguments, and "" gives an empty one. A blank line gives an
// empty list.
AppResult<std::vector<std::string>> splitScriptLine(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash before any other character stays as it is, so "a\b" keeps all three
        // characters. Outside quotes it has no special meaning at all.
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          arg.push_back(line[i++]);
          continue;
        }
        arg.push_back(c);
      }
      if (!closed) return std::unexpected(std::string("unterminated quote"));
      // Without this check, "a"b would silently split into two arguments.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        return std::unexpected(std::string("text right after a closing quote"));
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        if (line[i] == '"') return std::unexpected(std::string("quote inside an unquoted argument"));
        arg.push_back(line[i++]);
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

// Checks the whole script before anything runs, so a bad last line stops the script before its
// first command. begin() relies on these checks: it indexes the arguments and converts numbers
// without testing them again.
AppResult<std::vector<ScriptCommand>> parseScript(std::string_view text) {
  std::vector<ScriptCommand> commands;
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // Accepts scripts saved with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t first = line.find_first_not_of(" \t");
    // Blank and comment lines are skipped after the counter has moved, so reported numbers match
    // the script's text.
    if (first == std::string_view::npos || line[first] == '#') continue;
    auto words = splitScriptLine(line);
    if (!words) return std::unexpected(lineError(number, words.error()));
    ScriptCommand command;
    command.line = number;
    // The line holds a non-blank character here, so a successful split has at least one word.
    command.name = words->front();
    command.args.assign(words->begin() + 1, words->end());
    const Arity* arity = nullptr;
    for (const Arity& a : kCommands) {
      if (a.name == command.name) arity = &a;
    }
    if (arity == nullptr) return std::unexpected(lineError(number, "unknown command " + inQuotes(command.name)));
    if (command.args.size() < arity->min || command.args.size() > arity->max) {
      return std::unexpected(lineError(number, "wrong number of arguments for " + command.name));
    }
    if (command.name == "key" && command.args[0] != "Escape" && command.args[0] != "Enter" &&
        command.args[0] != "Alt") {
      return std::unexpected(lineError(number, "key must be Escape, Enter or Alt"));
    }
    if (command.name == "sleep") {
      char* endp = nullptr;
      const long ms = std::strtol(command.args[0].c_str(), &endp, 10);
      // The first test catches text with no digits, the second catches trailing text such as
      // "12x".
      if (endp == command.args[0].c_str() || *endp != 0 || ms < 0 || ms > 600000) {
        return std::unexpected(lineError(number, "sleep takes milliseconds from 0 to 600000"));
      }
    }
    if (command.name == "size") {
      for (const std::string& arg : command.args) {
        char* endp = nullptr;
        const long v = std::strtol(arg.c_str(), &endp, 10);
        if (endp == arg.c_str() || *endp != 0 || v < 1 || v > 16384) {
          return std::unexpected(lineError(number, "size takes a width and a height in pixels"));
        }
      }
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

void DialogAnswers::push(std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(paths));
}

// No value means that no answer is queued and the real dialog should open; an empty list is a real
// answer that stands for cancel. The order is first in, first out.
std::optional<std::vector<std::string>> DialogAnswers::take() {
  std::lock_guard lock(mu_);
  if (answers_.empty()) return std::nullopt;
  auto paths = std::move(answers_.front());
  answers_.pop_front();
  return paths;
}

// Replaces the workspace's three dialog functions with wrappers that try the script's answers
// first. The wrappers share ownership of the queue, so it stays valid for them even if the driver
// is destroyed first.
ScriptDriver::ScriptDriver(std::vector<ScriptCommand> commands, Workspace& ws, ScriptHost host)
    : commands_(std::move(commands)), ws_(ws), host_(std::move(host)), answers_(std::make_shared<DialogAnswers>()) {
  // The system's open dialog answers from the script when an answer is
  // waiting, and opens as usual otherwise.
  ws_.openDialog = [answers = answers_, real = ws_.openDialog](
                       const OpenDialogOptions& options) -> AppResult<std::vector<std::string>> {
    if (auto answer = answers->take()) return *answer;
    if (real) return real(options);
    return std::unexpected(std::string("系统文件对话框无法显示"));
  };
  wrapSaveDialog(ws_, answers_);
  // The workspace's own save dialog (rule sets, new projects) likewise.
  ws_.saveDialog = [answers = answers_, real = ws_.saveDialog](const SaveDialogOptions& options) -> AppResult<std::string> {
    if (auto answer = answers->take()) return answer->empty() ? std::string() : answer->front();
    if (real) return real(options);
    return std::unexpected(std::string("系统文件对话框无法显示"));
  };
}

// Waiting and sleeping merely watch the clock or background work, so they can idle longer; other
// phases need frames to pass quickly.
int ScriptDriver::frameDelayMs() const {
  if (phase_ == Phase::Wait || phase_ == Phase::Sleep) return 15;
  return 1;
}

// Needs a current command: index_ must be below commands_.size(), which callers check first.
void ScriptDriver::fail(const std::string& reason) {
  const ScriptCommand& command = commands_[index_];
  std::fprintf(stderr, "%s\n", lineError(command.line, reason).c_str());
  std::fflush(stderr);
  finish(3);
}

void ScriptDriver::windowClosed() {
  if (done_) return;
  // The last command has already completed and just the settling frames were left, so this counts
  // as success.
  if (index_ >= commands_.size()) {
    finish(0);
    return;
  }
  fail("the window closed before the script ended");
}

void ScriptDriver::finish(int status) {
  // Set before the host is asked to quit, so a windowClosed() call arising from that returns early
  // and cannot overwrite the status.
  done_ = true;
  status_ = status;
  phase_ = Phase::Ready;
  if (host_.quit) host_.quit();
}

void ScriptDriver::next() {
  phase_ = Phase::Ready;
  frame_ = 0;
  started_ = false;
  ++index_;
  // Three calls of afterFrame() count this down, and the fourth starts the next command. That
  // gives the interface time to draw the result and refresh the recorded controls.
  settle_ = std::max(settle_, 3);  // a command may ask for more (size)
}

void ScriptDriver::beforeFrame() {
  if (done_) return;
  ImGuiIO& io = ImGui::GetIO();
  if (phase_ == Phase::Click) {
    // Hover, press, release, leave: one frame each, as a real click arrives.
    io.MousePos = frame_ < 3 ? target_ : ImVec2(-FLT_MAX, -FLT_MAX);
    // Pressed in the second frame alone; the release one frame later happens with the pointer
    // still on the target.
    io.MouseDown[0] = frame_ == 1;
  } else if (phase_ == Phase::Key) {
    const bool down = frame_ == 0;
    if (keyAlt_) {
      io.KeyAlt = down;
    } else if (keyIndex_ >= 0) {
      // Frame 0 sets the key down and frame 1 lets it go, matching the two steps counted in
      // step().
      io.KeysDown[keyIndex_] = down;
    }
  }
}

// One call does at most one thing: count a settling frame, end the script, begin a command or step
// it. A command that needs more frames has its phase set here, and the following beforeFrame()
// acts on it.
void ScriptDriver::afterFrame() {
  if (done_) return;
  if (settle_ > 0) {
    --settle_;
    return;
  }
  if (index_ >= commands_.size()) {
    finish(0);
    return;
  }
  if (!started_) {
    started_ = true;
    if (begin(commands_[index_])) {
      // A failure or quit also returns true from begin(), but has already finished the script;
      // index_ then stays on that command.
      if (!done_) next();
      return;
    }
    return;
  }
  if (step()) {
    if (!done_) next();
  }
}

bool ScriptDriver::begin(const ScriptCommand& c) {
  const FrameRecord& record = frameRecord();
  // Prefers an enabled control when several share a label. A disabled one is still returned if
  // nothing better exists, so the caller can report it as disabled instead of absent.
  auto findWidget = [&](const std::string& label) -> const RecordedWidget* {
    const RecordedWidget* found = nullptr;
    for (const RecordedWidget& w : record.widgets) {
      if (w.label != label) continue;
      if (w.enabled) return &w;
      if (found == nullptr) found = &w;
    }
    return found;
  };

  if (c.name == "drop") {
    host_.drop(c.args);
    return true;
  }
  if (c.name == "click") {
    const RecordedWidget* w = findWidget(c.args[0]);
    if (w == nullptr) {
      fail("no control " + inQuotes(c.args[0]));
      return true;
    }
    if (!w->enabled) {
      fail("control " + inQuotes(c.args[0]) + " is disabled");
      return true;
    }
    // Aims at the centre: corners (10, 20) and (110, 40) give (60, 30). The point is fixed here
    // and does not follow a control that moves during the click.
    target_ = ImVec2((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2);
    phase_ = Phase::Click;
    frame_ = 0;
    return false;
  }
  if (c.name == "type" || c.name == "select") {
    const RecordedWidget* w = findWidget(c.args[0]);
    const WidgetKind kind = c.name == "type" ? WidgetKind::Input : WidgetKind::Choice;
    if (w == nullptr || w->kind != kind || !w->set) {
      fail(std::string(c.name == "type" ? "no input " : "no combo box ") + inQuotes(c.args[0]));
      return true;
    }
    if (!w->enabled) {
      fail("control " + inQuotes(c.args[0]) + " is disabled");
      return true;
    }
    std::string value = c.args[1];
    if (kind == WidgetKind::Choice) {
      // The exact choice text, or else the one choice that contains the text.
      const std::vector<std::string> choices = w->choices ? w->choices() : std::vector<std::string>{};
      // These pointers refer into the local choices list, so the text is copied into value before
      // that list goes away. With choices CT, CTA and MR, "CT" matches exactly although two
      // contain it, "M" finds MR, and "C" is refused as ambiguous.
      const std::string* exact = nullptr;
      std::vector<const std::string*> partial;
      for (const std::string& choice : choices) {
        if (choice == value) exact = &choice;
        if (choice.find(value) != std::string::npos) partial.push_back(&choice);
      }
      if (exact == nullptr && partial.size() != 1) {
        fail(partial.empty() ? "no choice " + inQuotes(value) + " in " + inQuotes(c.args[0])
                             : "more than one choice contains " + inQuotes(value));
        return true;
      }
      value = exact != nullptr ? *exact : *partial.front();
    }
    if (!w->set(value)) fail("cannot set " + inQuotes(c.args[0]));
    return true;
  }
  if (c.name == "key") {
    ImGuiIO& io = ImGui::GetIO();
    keyAlt_ = c.args[0] == "Alt";
    keyIndex_ = c.args[0] == "Escape" ? io.KeyMap[ImGuiKey_Escape]
                : c.args[0] == "Enter"  ? io.KeyMap[ImGuiKey_Enter]
                                        : -1;
    // beforeFrame() uses this index on KeysDown unchecked, so an unmapped or out-of-range key has
    // to be stopped here.
    if (!keyAlt_ && (keyIndex_ < 0 || keyIndex_ >= int(IM_ARRAYSIZE(io.KeysDown)))) {
      fail("the key " + c.args[0] + " is not mapped");
      return true;
    }
    phase_ = Phase::Key;
    frame_ = 0;
    return false;
  }
  if (c.name == "answer") {
    // Queued for a later dialog, so the answer line has to come before the command that opens one.
    answers_->push(c.args);
    return true;
  }
  if (c.name == "wait") {
    phase_ = Phase::Wait;
    idleFrames_ = 0;
    until_ = std::chrono::steady_clock::now() + kWaitLimit;
    return false;
  }
  if (c.name == "sleep") {
    phase_ = Phase::Sleep;
    until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(c.args[0].c_str()));
    return false;
  }
  if (c.name == "expect") {
    // Matches a substring, case included, within a single recorded text; a phrase split over two
    // recorded texts is not found.
    for (const std::string& text : record.texts) {
      if (text.find(c.args[0]) != std::string::npos) return true;
    }
    for (const RecordedWidget& w : record.widgets) {
      if (w.text.find(c.args[0]) != std::string::npos) return true;
    }
    fail(inQuotes(c.args[0]) + " is not drawn");
    return true;
  }
  if (c.name == "shot") {
    auto frame = host_.readFrame ? host_.readFrame() : AppResult<Bitmap>(std::unexpected(std::string("no renderer")));
    if (!frame) {
      fail("cannot read the frame: " + frame.error());
      return true;
    }
    if (auto written = writePng(c.args[0], *frame, PngWriteMode::Replace); !written) {
      fail("cannot write " + c.args[0] + ": " + std::string(written.error().message()));
    }
    return true;
  }
  if (c.name == "quit") {
    finish(0);
    return true;
  }
  if (c.name == "size") {
    if (!host_.resize) {
      fail("the window cannot be resized");
      return true;
    }
    host_.resize(std::atoi(c.args[0].c_str()), std::atoi(c.args[1].c_str()));
    // The new size reaches the toolkit through the window's events; the
    // frames drawn before the next command settle it.
    settle_ = 6;
    return true;
  }
  fail("unknown command " + inQuotes(c.name));
  return true;
}

bool ScriptDriver::step() {
  switch (phase_) {
    case Phase::Click:
      // begin() leaves frame_ at 0; four frames then use the values 0 to 3 for hover, press,
      // release and leave, and the fourth step reaches 4.
      return ++frame_ >= 4;
    case Phase::Key:
      return ++frame_ >= 2;
    case Phase::Wait: {
      const bool idle = ws_.jobs.busy.empty() && runningTasks() == 0;
      // Idle frames must be consecutive: a busy frame resets the count, so a short gap between two
      // tasks does not end the wait.
      idleFrames_ = idle ? idleFrames_ + 1 : 0;
      if (idleFrames_ >= 3) return true;
      // Tested after the idle count, so work that has settled by the deadline still passes.
      if (std::chrono::steady_clock::now() > until_) {
        fail("background work still runs after 600 s");
        return true;
      }
      return false;
    }
    case Phase::Sleep:
      return std::chrono::steady_clock::now() >= until_;
    case Phase::Ready:
      return true;
  }
  return true;
}

}  // namespace tw::app
