// Connects the standard streams and the process's standard handles to the
// console of the process that started the launcher, if it has one, and makes
// stdout and stderr unbuffered in every case, so that the launcher's own
// messages are complete even when it ends abnormally. Runs once, first of
// all; never reports or fails: without a console the streams stay where
// they lead. The console handles it opens are inheritable, for the child.
//
// hand_streams_to_application (child role, right before run_code) flushes
// stdout and stderr and puts them back in the state the C runtime starts a
// program with: no buffer of their own yet, so that the runtime decides at
// the first write as it does for any console program (a pipe or file fully
// buffered, a console as the console behaves).
#pragma once

void setup_console_streams(void);
void hand_streams_to_application(void);
