// The keys a dialog of the workspace answers.
#pragma once

namespace tw::app {

// A key that a dialog answers: Escape closes, Enter confirms.
enum class DialogKey { Escape, Enter };

}  // namespace tw::app
