#pragma once
#include <array>

// The main window's layout as the per-user section UserGUI keeps it: read at
// start-up, written at exit. Sizes and places are in twips.
namespace MainLayout {

struct Stored {
    double VerticalBar = 2600; // the splitter's left edge
    // The list's columns in display order; a width read below 0 stays as shown.
    std::array<double, 8> ColumnTwips{};
    std::array<bool, 8> ColumnStored{}; // false: the width is the default

    int WindowState = 0; // 0 normal, 1 minimised, 2 maximised
    double WindowHeight = 0, WindowWidth = 0, WindowTop = 0, WindowLeft = 0;
    int SortColumn = 1; // 1-based
    int SortOrder = 0;  // 0 ascending, 1 descending
    bool ToolBarVisible = true, SetupBubbleVisible = true, StatusBarVisible = true;
};

// The splitter's stored place alone (the window sizes its panes first).
double ReadVerticalBar();

// Every stored value, a missing one at its default; a sort column outside
// 1..8 sorts on column 1 ascending.
Stored Read();

// 0, or an errno-style code (vesk::settings::lastWriteFailure says why).
int Write(const Stored &layout);

} // namespace MainLayout
