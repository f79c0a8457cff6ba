// The launcher's endings, as its parsing code meets them in a harness. In
// the launcher fatal_error and abnormal_end end the process; here they jump
// back to the harness's launcher_call, which tells how the call ended, so
// that one process runs many inputs. What an ended call allocated is not
// released by it (the process's end would have done it): a harness whose
// calls hold memory when they end links ended_call_memory.cpp, and leak
// checking is off in these harnesses.
#pragma once
#include <setjmp.h>

enum launcher_ending { LAUNCHER_RETURNED = 0, LAUNCHER_FATAL_ERROR = 1, LAUNCHER_ABNORMAL_END = 2 };

extern jmp_buf launcher_end_point;
// The message of the last fatal_error, the reason of the last abnormal end.
extern const char *launcher_end_text;

// Runs the statement; gives how it ended. Locals the statement changes are
// only to be read afterwards if they are volatile (setjmp's rule).
#define launcher_call(statement)                                      \
    (setjmp(launcher_end_point) == 0 ? ((statement), LAUNCHER_RETURNED) \
                                     : launcher_last_ending)

extern launcher_ending launcher_last_ending;

// ended_call_memory.cpp: track_call_memory() before the call,
// release_ended_call_memory(ended) after it.
void track_call_memory(void);
void release_ended_call_memory(bool ended);
