// The progress window: a small top-level window that a windows-subsystem
// launcher packed with --progress (build_progress) shows when its start
// takes longer than build_progress_delay_ms: the launcher's icon,
// "Starting <product>…" (the product text, else the launcher's file name
// without ".exe") and a bar of the bytes done (progress_bytes.h) against
// the work expected; or the splash image (splash_image.h), with the bar
// under it unless build_splash_no_bar. Parent role only.
//
// show_unpack_progress(checked_after): called before the payload is
// unpacked; the work expected grows by the payload's decoded size (and by
// the files of checked_after, a cache file list checked once the unpacking
// is done; NULL for none). show_cache_check_progress(list): called before a
// cache directory is checked against list; the work grows by its files.
// The first of these calls starts the clock of the delay, creates the
// event that closes the window and names it in QUARLE_ONEFILE_PROGRESS_EVENT
// for the application (removing a value that came in from outside first, so
// that the application never signals an event someone else named), and
// starts the window's thread; they return at once.
// progress_application_started(application): the start's work is over and
// the application runs, in the process `application` (its handle stays the
// caller's; NULL: in this process). A window still waiting out its delay
// then never shows.
//
// The thread waits out the delay; if the start is still going on it loads
// USER32, GDI32 and COMCTL32 (looked up, never imported: a launcher that
// shows no window loads none of them), makes itself per-monitor DPI aware
// (the thread only, where the system has it, so the application keeps its
// own setting), and shows the window without activating it. The window
// closes when a visible top-level window of the application appears (its
// process, or any process of the launch job), when the application's
// process ends, when the event is set, or build_progress_timeout_s after
// the application started. Closing it changes nothing else. Never shown
// for a console-subsystem launcher, nor under Wine with a piped standard
// error (launcher/wine_host.h). Nothing is reported: whatever fails, the
// launch goes on without the window.
//
// A launcher packed without --progress has none of this code in its image
// (progress_off.cpp: the same calls, doing nothing; a value of the variable
// that came in from outside is left as it is).
#pragma once
#include "cache/cache_list.h"

#include <windows.h>

void show_unpack_progress(const cache_list_view *checked_after);
void show_cache_check_progress(const cache_list_view *list);
void progress_application_started(HANDLE application);
