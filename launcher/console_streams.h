// Connects the standard streams and the process's standard handles to the
// console of the process that started the launcher, if it has one, and makes
// stdout and stderr unbuffered in every case. Runs once, first of all; never
// reports or fails: without a console the streams stay where they lead.
// The console handles it opens are inheritable, for the child process.
#pragma once

void setup_console_streams(void);
