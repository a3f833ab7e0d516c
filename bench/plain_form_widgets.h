#pragma once
// The tool's main window as plain Qt code: the same widgets with the same texts,
// font, sizes, places and window icon (from the :/icons resources that
// quillet_window_icon builds in), and its context menu, and nothing else (no
// form file, no hot keys, no handlers). The floors of the start-up and the
// press -> prompt benchmarks show it as their main window, so that what the
// tool takes beyond them is its own doing.

class QWidget;

namespace quillet::bench {

// Fills the empty top-level `form` (titled "Morvane"); the menu belongs to it.
void BuildPlainForm(QWidget& form);

} // namespace quillet::bench
