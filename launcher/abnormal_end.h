// The silent abnormal end, below both the bounded text operations and the
// reporting routines, which both end through it.
//
// abnormal_end([reason]) writes nothing the user sees and ends the process
// with the platform's abort status (3). Before the end it sends one line to
// the debugger channel (OutputDebugStringW: a debugger or debug-output viewer
// shows it; Wine 8 prints it on its own error output with WINEDEBUG=warn+seh):
//   "abnormal end at <folder>/<file>:<line>: <reason>"
// so that a developer or the fuzzer can tell the silent ends apart. The
// reason is a fixed text; abnormal_end() without one gives "no reason".
// abnormal_end_at takes the place explicitly: abnormal_end passes its own;
// the bounded text operations pass their caller's. It formats the line
// itself, into a fixed buffer that cuts a longer one.
#pragma once

[[noreturn]] void abnormal_end_at(const char *file, int line, const char *reason);

// Lets abnormal_end be written with or without a reason.
inline const char *abnormal_end_reason(void) { return "no reason"; }
inline const char *abnormal_end_reason(const char *reason) { return reason; }

#define abnormal_end(...) abnormal_end_at(__FILE__, __LINE__, abnormal_end_reason(__VA_ARGS__))
