/*
 * Forwards progress calls to the one installed box through a shared pointer, and drops them while
 * none is installed.
 */
#include "mProgress.h"

namespace mProgress {
namespace {
Box *current = nullptr;
}

void SetBox(Box *box) { current = box; }

void OpenProgress(const QString &text, int steps)
{
    if (current)
        current->open(text, steps);
}

void StepProgress(const QString &text, int position)
{
    if (current)
        current->step(text, position);
}

void CloseProgress()
{
    if (current)
        current->close();
}
}
