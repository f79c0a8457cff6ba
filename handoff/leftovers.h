// Leftovers of earlier runs: target directories whose run was killed, lost
// its machine's power or failed, swept by the parent before it unpacks.
//
// sweep_leftovers(path_template): reads nothing but the template the run's
// directory was expanded from (the build's, or the built-in one of a cache
// start that goes on per run), the clock, the process table and one
// directory listing. When the template
// names each run's directory by one {PID} and one {TIME} in its last
// component, it lists the directory that holds them (one level; links are
// neither entered nor deleted) and deletes at most SWEEP_DELETE_LIMIT
// directories whose run is certainly over: the name is exactly one the
// template makes (no leading zeros), no live process has that identifier and
// could have expanded that time, and open_own_leftover accepts the directory
// (this launcher's rights for the same owner, held open by no live run). The
// directory checked is the one deleted: one handle, opened without following
// links and sharing no deletion, serves the check, the walk below it and the
// deletion of the directory itself (delete_tree_through). It looks at no more
// than SWEEP_EXAMINE_LIMIT entries, so a crowded temporary directory costs
// little, and spends no more than the budget below on deleting, so a huge
// leftover costs one start little; what is left goes at later starts. A
// build that keeps its children sweeps nothing: its application may outlive
// the launcher and still use its files. Nothing is reported: what cannot be
// listed or deleted stays for a later run. Between directories it stops for
// a console stop event.
//
// The decisions without system calls, tested by tables:
//
// find_run_placeholders(template, found): true when the template holds
//   exactly one {PID} and one {TIME} (read with the expansion's grammar,
//   paths/template_grammar.h) and no "}" outside a name; found gets the spans
//   of the text before, between and after them and their order.
// make_leftover_pattern(head, middle, tail, pid_first, pattern): from the
//   three parts expanded: head = directory + "\" + start of the name. True
//   when the directory is absolute, middle and tail hold no separator, and
//   the two numbers can be told apart (middle starts with a non-digit, tail
//   is empty or starts with one). Each part must fit its buffer.
// match_leftover_name(pattern, name, pid, time): true when name is
//   start + number + middle + number + tail, the numbers in the pattern's
//   order, decimal without leading zeros, the identifier 1 to 2^32 - 1, the
//   time within 64 bits.
// run_certainly_over(owner, creation_time, run_time): owner is what the
//   process table says of the identifier; creation_time that process's
//   creation when owner is owner_alive. A time before EARLIEST_RUN_TIME is
//   no clock reading (QUARLE_ONEFILE_START handed in by whoever chose the
//   name, who may still be looking at it): never over. Otherwise over when
//   no such process exists or it has ended, or it was created more than
//   OWNER_CLOCK_SLACK after the time: a run expands {TIME} after its process
//   was created, so a later process got the identifier again.
#pragma once
#include "files/tree_delete.h"

#include <stddef.h>
#include <windows.h>

// Deleting a large tree takes a while; a few per start keep the start quick
// and still clear what a handful of killed runs left.
#define SWEEP_DELETE_LIMIT 4
// What one start spends on deleting leftovers' contents: at most this many
// entries, and none after SWEEP_TIME_LIMIT_MS from the sweep's start once the
// first SWEEP_UNTIMED_ENTRIES are done (so that a few small leftovers go at
// once however slow the machine). A larger leftover goes over later starts.
#define SWEEP_ENTRY_LIMIT 4096
#define SWEEP_UNTIMED_ENTRIES 64
#define SWEEP_TIME_LIMIT_MS 20
// Each entry costs a process look-up; live runs of other launchers with the
// same template come first in a listing.
#define SWEEP_EXAMINE_LIMIT 64
// An earlier run's directory is a target directory: it fits the same buffer.
#define LEFTOVER_PATH_CAPACITY 4096
#define LEFTOVER_NAME_CAPACITY 256
// 2020-01-01 in 100 ns units since 1601: no run of this launcher read its
// clock before.
#define EARLIEST_RUN_TIME 132223104000000000ULL
// Coarse clock ticks and small steps of the clock between a process's
// creation and its reading of the clock: 2 s.
#define OWNER_CLOCK_SLACK 20000000ULL

struct text_span {
    size_t start;
    size_t length;
};

struct run_placeholders {
    text_span head;    // before the first of {PID} and {TIME}
    text_span middle;  // between them
    text_span tail;    // after the second
    bool pid_first;
};

struct leftover_pattern {
    wchar_t directory[LEFTOVER_PATH_CAPACITY];
    wchar_t start[LEFTOVER_NAME_CAPACITY];
    wchar_t middle[LEFTOVER_NAME_CAPACITY];
    wchar_t tail[LEFTOVER_NAME_CAPACITY];
    bool pid_first;
};

enum owner_state { owner_absent, owner_ended, owner_alive, owner_unknown };

bool find_run_placeholders(const wchar_t *path_template, run_placeholders *found);
bool make_leftover_pattern(const wchar_t *head, const wchar_t *middle, const wchar_t *tail, bool pid_first,
                           leftover_pattern *pattern);
bool match_leftover_name(const leftover_pattern *pattern, const wchar_t *name, DWORD *pid,
                         unsigned long long *time);
bool run_certainly_over(owner_state owner, unsigned long long creation_time, unsigned long long run_time);
// What process pid is now; *creation_time is set when it is alive.
owner_state look_up_owner(DWORD pid, unsigned long long *creation_time);
unsigned long long filetime_value(FILETIME time);

// The budget above, its clock started now; the cache folder's sweep spends
// the same.
walk_budget sweep_budget(void);

void sweep_leftovers(const wchar_t *path_template);
