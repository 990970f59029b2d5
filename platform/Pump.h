#pragma once
#include <functional>

// Long network waits run on the window thread in short rounds; between rounds
// they call the pump so that the window stays alive. Programs set it to
// QCoreApplication::processEvents; tests and services leave it empty.
namespace vesk {
using PumpFn = std::function<void()>;
void setPump(PumpFn fn);
void pump();
}
