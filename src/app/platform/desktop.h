// The desktop's own helpers: the system's file dialog and the file manager.
//
// Both start a helper program directly (no shell; the path travels as one
// argument, so no character in it can change what runs) and wait for it,
// so they are called from background tasks, never from the UI thread.
#pragma once

#include <string>
#include <vector>

#include "app/workspace/workspace.h"

namespace tw::app {

// Shows the system's open dialog (zenity) and returns the chosen paths, an
// empty list when the user cancelled, or a message when no dialog could be
// shown (for instance when zenity is not installed).
AppResult<std::vector<std::string>> showOpenDialog(const OpenDialogOptions& options);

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

}  // namespace tw::app
