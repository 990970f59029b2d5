#pragma once

namespace vesk {

// What a windowed program settles before its first window and its first
// socket, so that reaching the task limit later (no thread can be started)
// neither crashes nor freezes it:
// - device traffic goes straight to the devices: the application proxy is
//   none, so no socket asks the system for a proxy (that look-up runs on a
//   thread of its own, and Qt crashes when it cannot start one);
// - the threads of the shared pool, on which painting splits large images,
//   are started now (a few, not one per core) and never expire, so that no
//   paint needs a new thread (a piece handed to a thread that could not
//   start was lost, and the window waited for it for good); the start goes
//   on while they come up.
// Call it once, on the application's thread, after the application object
// is made.
void prepareProgram();

} // namespace vesk
