// The stop state that the unpacking, the leftover sweep and the clean-up
// share (parent role): whether a stop event came, whether the clean-up is
// armed, and the lock under which the launch's end is decided. It sits below
// all three, so the unpacking asks it without reaching into the clean-up.
//
// arm_cleanup / cleanup_armed: the unpacking (payload/entry_sink.h) arms the clean-up once the
//   target directory is this run's; the clean-up reads it, also on the
//   console handler's thread. disarm_cleanup: the run's target directory
//   is gone (moved into place as the cache, or deleted) and another is to
//   be made, whose first entry arms it again; main thread only, with no
//   target directory held, so a handler that reads either value deletes
//   nothing.
// halt_if_stopping(open_file): a stop point while unpacking or sweeping.
//   Once a stop event has been seen it closes open_file (unless NULL) and
//   does not return; otherwise it returns at once.
// close_on_halt(held): held names a handle that the main thread keeps on a
//   file of the target directory across stop points (the program's file,
//   from its writing to its start); whenever the main thread halts, it is
//   closed first (unless NULL), so that the handler can
//   delete the file. Main thread only.
//
// The clean-up's side (cleanup.h), between lock_stop_state and
// unlock_stop_state; the clean-up keeps its own state under the same lock:
//   note_stop_event(): a stop event came; from now on stop_seen is true.
//   stop_seen(): a stop event has come.
//   halt_main_thread(): the main thread stops for good (the handler ends the
//     process) and lets the waiting handler go on; releases the lock.
//   wait_for_main_thread_halt(timeout_ms): waits, the lock released while it
//     waits, until the main thread has halted or timeout_ms have passed.
//
// The one-line steps are inline, over the state that stop_state.cpp
// defines: out of line each would cost an unwind record in the image.
#pragma once
#include <windows.h>

// Process-wide, not the run record's: the console handler and the
// end-of-session window run on threads the system makes, with nothing
// handed to them. Written only through the steps below. stop_requested is
// written under stop_lock and also read without it (halt_if_stopping); it
// only ever goes from 0 to 1, and clean_up_armed back to 0 only through
// disarm_cleanup.
extern SRWLOCK stop_lock;
extern volatile LONG stop_requested;
extern volatile bool clean_up_armed;

inline void arm_cleanup(void) { clean_up_armed = true; }
inline void disarm_cleanup(void) { clean_up_armed = false; }
inline bool cleanup_armed(void) { return clean_up_armed; }

void halt_if_stopping(HANDLE open_file);
void close_on_halt(HANDLE *held);

inline void lock_stop_state(void) { AcquireSRWLockExclusive(&stop_lock); }
inline void unlock_stop_state(void) { ReleaseSRWLockExclusive(&stop_lock); }
inline void note_stop_event(void) { InterlockedExchange(&stop_requested, 1); }
inline bool stop_seen(void) { return stop_requested != 0; }
[[noreturn]] void halt_main_thread(void);
void wait_for_main_thread_halt(DWORD timeout_ms);
