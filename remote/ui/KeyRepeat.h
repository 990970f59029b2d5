#pragma once
// A held key as a PC keyboard sends it: its make code again and again, and
// one release when it is let go. X sends a release before every repeat
// unless the client asks for detectable auto-repeat; the toolkit's guess of
// which releases belong to repeats fails on a busy machine, so the session
// windows ask the server instead.
namespace vesk::remote {
// Turns on detectable auto-repeat for the program's display connection: the
// server then sends the repeats of a held key as presses only and one
// release at the end, to every window of the program (a text box still
// repeats what is typed). True when the server does so; false on another
// platform or a server without the keyboard extension, where the window
// system's releases between repeats still come.
bool UseDetectableAutoRepeat();
}
