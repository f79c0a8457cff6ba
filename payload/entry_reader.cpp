// The payload's entry stream; see entry_reader.h.
#include "payload/entry_reader.h"

enum { IN_NAME, IN_SIZE, IN_CONTENT, AT_END, FAILED };

void entry_reader_start(entry_reader *r)
{
    r->state = IN_NAME;
    r->name_length = 0;
    r->name[0] = 0;
    r->pending_count = 0;
    r->size = r->remaining = 0;
    r->fault = ENTRY_FAULT_NONE;
    r->name_fault = ENTRY_NAME_OK;
}

static entry_step fail(entry_reader *r, entry_fault fault)
{
    r->state = FAILED;
    r->fault = fault;
    return ENTRY_STEP_FAULT;
}

entry_step entry_reader_step(entry_reader *r, const unsigned char **input, size_t *input_size,
                             const unsigned char **content, size_t *content_size)
{
    for (;;) {
        switch (r->state) {
        case FAILED:
            return ENTRY_STEP_FAULT;
        case AT_END:
            return *input_size == 0 ? ENTRY_STEP_MORE : fail(r, ENTRY_FAULT_AFTER_END);
        case IN_CONTENT:
            if (r->remaining == 0) {
                r->state = IN_NAME;
                r->name_length = 0;
                r->name[0] = 0;
                return ENTRY_STEP_FILE_END;
            }
            if (*input_size == 0) {
                return ENTRY_STEP_MORE;
            } else {
                size_t take = *input_size < r->remaining ? *input_size : (size_t)r->remaining;
                *content = *input;
                *content_size = take;
                *input += take;
                *input_size -= take;
                r->remaining -= take;
                return ENTRY_STEP_CONTENT;
            }
        case IN_SIZE:
            while (r->pending_count < 8) {
                if (*input_size == 0) {
                    return ENTRY_STEP_MORE;
                }
                r->pending[r->pending_count++] = **input;
                ++*input;
                --*input_size;
            }
            r->size = 0;
            for (int i = 7; i >= 0; --i) {
                r->size = r->size << 8 | r->pending[i];
            }
            r->remaining = r->size;
            r->pending_count = 0;
            r->state = IN_CONTENT;
            return ENTRY_STEP_SIZE;
        case IN_NAME:
            while (*input_size > 0) {
                unsigned char byte = **input;
                ++*input;
                --*input_size;
                if (r->pending_count == 0) {
                    r->pending[0] = byte;
                    r->pending_count = 1;
                    continue;
                }
                r->pending_count = 0;
                entry_unit unit = (entry_unit)(r->pending[0] | byte << 8);
                if (unit != 0) {
                    if (r->name_length == ENTRY_NAME_LIMIT) {
                        return fail(r, ENTRY_FAULT_NAME_TOO_LONG);
                    }
                    r->name[r->name_length++] = unit;
                    continue;
                }
                r->name[r->name_length] = 0;
                if (r->name_length == 0) {
                    r->state = AT_END;
                    return ENTRY_STEP_END;
                }
                size_t at, count;
                r->name_fault = check_entry_name(r->name, r->name_length, &at, &count);
                if (r->name_fault != ENTRY_NAME_OK) {
                    return fail(r, ENTRY_FAULT_NAME);
                }
                r->state = IN_SIZE;
                return ENTRY_STEP_NAME;
            }
            return ENTRY_STEP_MORE;
        }
    }
}

uint64_t entry_reader_wanted(const entry_reader *r)
{
    switch (r->state) {
    case IN_NAME:
        return 2 - r->pending_count;
    case IN_SIZE:
        return 8 - r->pending_count;
    case IN_CONTENT:
        return r->remaining;
    default:
        return 0;
    }
}

bool entry_reader_ended(const entry_reader *r)
{
    return r->state == AT_END;
}

bool entry_reader_at_entry_start(const entry_reader *r)
{
    return r->state == IN_NAME && r->pending_count == 0 && r->name_length == 0;
}

bool entry_reader_in_content(const entry_reader *r, uint64_t *left)
{
    *left = r->remaining;
    return r->state == IN_CONTENT && r->remaining > 0;
}
