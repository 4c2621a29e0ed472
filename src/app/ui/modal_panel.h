// Modal panels: the dimmed backdrop, a centred white panel and its header
// row, and the keys and clicks that close a panel. The viewers' dialogs (the
// full value, the single-file editor and its question, the release notes)
// open through beginModalPanel instead of each setting up the toolkit's
// popup themselves.
#pragma once

#include <imgui.h>

#include "app/ui/layout.h"

namespace tw::app {

struct ModalPanel {
  float width;
  float height = 0;  // 0: fit the content
  float inset;       // on every side
  float backdropAlpha = kBackdropAlpha;
};

// Opens the toolkit's modal popup `id` while `open` holds, as a white panel
// with rounded corners centred in the window over a backdrop of
// backdropColour(panel.backdropAlpha). A panel that was open stays drawn for
// the frame in which `open` turned false, so endModalPanel can close it.
// Returns true when the panel's content is to be drawn; only then call
// endModalPanel.
bool beginModalPanel(const char* id, bool open, const ModalPanel& panel);
// Closes the popup unless `keepOpen`, and ends it.
void endModalPanel(bool keepOpen);

// The header row of a panel: `title` at 22 pt, weight 600, cut at
// `titleWidth`, and the close button (labelled `closeLabel`) at the right.
// Returns true when the close button was clicked.
bool modalHeader(const char* title, float titleWidth, const char* closeLabel, bool closeDisabled);

// Escape pressed while no text field is being edited (nor was at the end
// of the last frame).
bool escapePressed();
// Enter or the keypad's Enter pressed.
bool enterPressed();
// A click on the backdrop outside the current modal panel.
bool backdropClicked();

}  // namespace tw::app
