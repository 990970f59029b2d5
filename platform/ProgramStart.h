#pragma once

namespace vesk {

// What a windowed program settles before its first window and its first
// socket, so that reaching the task limit later (no thread can be started)
// neither crashes nor freezes it:
// - device traffic goes straight to the devices: the application proxy is
//   none, so no socket asks the system for a proxy (that look-up runs on a
//   thread of its own, and Qt crashes when it cannot start one);
// - where the platform has an accessibility bridge (X11, Wayland), the
//   session bus is reached now, beside the start and bounded: the first
//   window asks the bridge, which asks the bus, whose connection runs on a
//   thread of its own; at the task limit that thread is never made, and the
//   window would wait for it for good;
// - the threads of the shared pool, on which painting splits large images,
//   are started now (a few, not one per core) and never expire, so that no
//   paint needs a new thread (a piece handed to a thread that could not
//   start was lost, and the window waited for it for good); the start goes
//   on while they come up.
// Call it once, on the application's thread, after the application object
// is made. False when the program cannot show a window: it has said why on
// its standard error, and ends.
bool prepareProgram();

// The longest wait for the session bus at the start.
inline int SessionBusStartMs = 10000;

} // namespace vesk
