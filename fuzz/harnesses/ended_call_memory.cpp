// Memory of a launcher call that ended (launcher_ends.h): the launcher's
// process ends there and takes its allocations with it; a harness that runs
// many inputs in one process must release them itself, or it runs out of
// memory. Linked with -Wl,--wrap=malloc,--wrap=calloc,--wrap=free (the
// first-entry harness, whose reader holds a decoding context and its output
// buffer when it ends): every block allocated while a call is tracked and
// not freed by it is released by release_ended_call_memory.
#include "launcher_ends.h"

#include <stddef.h>
#include <stdlib.h>

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void __real_free(void *block);

static bool tracking = false;
static void *blocks[64];
static size_t block_count = 0;

static void *track(void *block)
{
    if (tracking && block != NULL && block_count < sizeof blocks / sizeof blocks[0]) {
        blocks[block_count++] = block;
    }
    return block;
}

extern "C" void *__wrap_malloc(size_t size) { return track(__real_malloc(size)); }
extern "C" void *__wrap_calloc(size_t count, size_t size) { return track(__real_calloc(count, size)); }

extern "C" void __wrap_free(void *block)
{
    if (tracking) {
        for (size_t i = 0; i < block_count; ++i) {
            if (blocks[i] == block) {
                blocks[i] = blocks[--block_count];
                break;
            }
        }
    }
    __real_free(block);
}

void track_call_memory(void)
{
    block_count = 0;
    tracking = true;
}

void release_ended_call_memory(bool ended)
{
    tracking = false;
    if (ended) {
        for (size_t i = 0; i < block_count; ++i) {
            __real_free(blocks[i]);
        }
    }
    block_count = 0;
}
