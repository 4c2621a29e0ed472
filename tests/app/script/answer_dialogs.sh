#!/bin/sh
# Runs a program and answers the system file dialogs it opens, in order,
# the way a user would: with X input sent by xdotool to the dialog itself.
#
#   answer_dialogs.sh XDOTOOL DIALOGS PROGRAM [ARG]...
#
# DIALOGS is a file with one line per dialog: its title, a tab, the path to
# enter (nothing after the tab: cancel). For each line, waits (at most 60 s)
# for a visible window of exactly that title, focuses it and either types
# the path into its location field and presses Enter, or presses Escape;
# then waits (at most 30 s) for the window to be destroyed. Leaves with the program's
# status, or with 4 after ending the program when a dialog did not come or
# did not go (or the program's failing status when it ended before).
#
# With TW_X_CAPTURE (tests/app/script/x_capture.cpp) and TW_DIALOG_SHOTS set,
# the screen is kept as TW_DIALOG_SHOTS-N.png just before the N-th dialog is
# answered, the dialog and what was typed into it in view.
#
# Typing works on the GTK file chooser of zenity: Alt+Home leaves the
# "Recent" view (where no folder can be accepted), Ctrl+L opens the
# location field and Ctrl+A selects what is in it. While a path is typed
# the field completes each name in place and selects what it added; the
# typing overwrites it, and Delete removes what was added after the last
# name (the "/" of a folder, which would make Enter open the folder's
# completion instead of accepting). The names of a folder are completed as
# soon as the folder is read, long before the last name is typed; the short
# pause before Delete only covers a slow read.
set -u
xdotool=$1
dialogs=$2
shift 2
# No accessibility bus on a bare X server: GTK would wait for it.
export NO_AT_BRIDGE=1
# The typing is for zenity's chooser, which a KDE session would not get.
unset XDG_CURRENT_DESKTOP

"$@" &
app=$!

fail() {
  echo "answer_dialogs: $1" >&2
  kill "$app" 2>/dev/null
  wait "$app"
  exit 4
}

# The program ended with dialogs still to answer (a failing script line,
# say): its own status tells why, else 4.
ended() {
  wait "$app"
  status=$?
  echo "answer_dialogs: the program ended before dialog \"$1\" was answered" >&2
  [ "$status" -ne 0 ] && exit "$status"
  exit 4
}

capture() {
  if [ -n "${TW_X_CAPTURE:-}" ] && [ -n "${TW_DIALOG_SHOTS:-}" ]; then
    "$TW_X_CAPTURE" "$TW_DIALOG_SHOTS-$1.png" || echo "answer_dialogs: no picture of dialog $1" >&2
  fi
}

tab=$(printf '\t')
n=0
while IFS="$tab" read -r title path <&3; do
  [ -n "$title" ] || continue
  # A search fails outright when a window goes while it looks, so it is
  # repeated rather than left to wait on its own.
  win=""
  i=0
  while [ -z "$win" ]; do
    win=$("$xdotool" search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    kill -0 "$app" 2>/dev/null || ended "$title"
    i=$((i + 1))
    [ "$i" -lt 600 ] || fail "no dialog \"$title\" within 60 s"
    sleep 0.1
  done
  "$xdotool" windowfocus --sync "$win" || fail "cannot focus \"$title\""
  n=$((n + 1))
  if [ -z "$path" ]; then
    capture "$n"
    "$xdotool" key --clearmodifiers Escape
  else
    "$xdotool" key --clearmodifiers alt+Home ctrl+l ctrl+a
    "$xdotool" type --clearmodifiers --delay 25 "$path"
    sleep 0.5
    "$xdotool" key --clearmodifiers Delete
    capture "$n"
    "$xdotool" key --clearmodifiers Return
  fi
  # Gone: the program ended and its window no longer exists.
  i=0
  while "$xdotool" getwindowname "$win" >/dev/null 2>&1; do
    i=$((i + 1))
    [ "$i" -lt 300 ] || fail "dialog \"$title\" still open 30 s after the answer"
    sleep 0.1
  done
done 3<"$dialogs"

wait "$app"
