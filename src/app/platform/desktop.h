// The desktop's own helpers: the system's file dialog and the file manager.
//
// The file dialogs are shown by kdialog or zenity (probeDialogProgram), the
// file manager by xdg-open. Each starts its program directly (no shell; a
// path travels as one argument, so no character in it can change what
// runs) and waits for it, so they are called from background tasks, never
// from the UI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/workspace/workspace.h"

namespace tw::app {

// Shows the system's open dialog and returns the chosen paths, an empty
// list when the user cancelled, or a message when no dialog could be shown
// (for instance when no dialog program is installed).
AppResult<std::vector<std::string>> showOpenDialog(const OpenDialogOptions& options);

// Shows the system's save dialog: the chosen path, an empty path when the
// user cancelled, or a message when no dialog could be shown.
AppResult<std::string> showSaveDialog(const SaveDialogOptions& options);

// Opens a folder in the file manager (xdg-open).
AppStatus openInFileManager(const std::string& path);

// The X11 window the dialogs are attached to; 0 = none. Set once the main
// window exists.
void setDialogParent(unsigned long windowId);

// The outcome of a helper program: its exit status (or -1 when it did not
// end normally) and what it wrote to standard output.
struct ProgramRun {
  int status = -1;
  std::string out;
};

// Runs `argv[0]` found on PATH with the given arguments, standard input from
// /dev/null, standard output captured, standard error passed through.
// Fails with a message when the program cannot be started; the message says
// when it is not installed.
AppResult<ProgramRun> runProgram(const std::vector<std::string>& argv);

// ---- Which program shows the file dialogs ------------------------------------------

// The helper programs that can show a file dialog. Their options differ by
// program and by version, so the one found is probed once and its argument
// lists are built for it.
enum class DialogTool { None, Zenity, Kdialog };

struct DialogProgram {
  DialogTool tool = DialogTool::None;
  std::string path;  // where it was found
  // zenity's version from "zenity --version"; 0.0 when it could not be read.
  int major = 0;
  int minor = 0;
};

// What the probe and the dialogs see of the system: the program search path
// (in PATH's form), the desktop session's names (in XDG_CURRENT_DESKTOP's
// form) and the way programs are run.
struct DialogSystem {
  std::string searchPath;
  std::string desktop;
  std::function<AppResult<ProgramRun>(const std::vector<std::string>&)> run = runProgram;

  // The process's own PATH and XDG_CURRENT_DESKTOP.
  static DialogSystem current();
};

// The executable file `name` in the first folder of `searchPath` that holds
// one; empty when none does.
std::string findProgram(const std::string& name, const std::string& searchPath);

// kdialog in a KDE session, else zenity, else kdialog; zenity's version is
// asked for.
DialogProgram probeDialogProgram(const DialogSystem& system);

// The dialogs shown by a given program; `parent` is the X11 window to attach
// to, 0 for none.
AppResult<std::vector<std::string>> showOpenDialogWith(const DialogSystem& system, const DialogProgram& program,
                                                       const OpenDialogOptions& options, unsigned long parent);
AppResult<std::string> showSaveDialogWith(const DialogSystem& system, const DialogProgram& program,
                                          const SaveDialogOptions& options, unsigned long parent);

}  // namespace tw::app
