// System error texts made fit for one message line; see system_text.h.
#include "launcher/system_text.h"
#include "launcher/abnormal_end.h"
#include "launcher/bounded_text.h"

#include <string.h>

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

static bool is_line_break(char c)
{
    return c == '\r' || c == '\n';
}

// Length of the insert sequence at text, or 0 when none starts there;
// *first tells whether it is "%1".
static size_t insert_length(const char *text, bool *first)
{
    if (text[0] != '%' || !is_digit(text[1]) || text[1] == '0') {
        return 0;
    }
    size_t length = is_digit(text[2]) ? 3 : 2;
    *first = length == 2 && text[1] == '1';
    if (text[length] == '!') {
        size_t end = length + 1;
        while (text[end] != 0 && text[end] != '!') {
            ++end;
        }
        if (text[end] == '!') {
            length = end + 1;
        }
    }
    return length;
}

static bool ends_a_word(char c)
{
    return c == 0 || c == ' ' || c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' ||
           c == ')' || is_line_break(c);
}

// The text is written unit by unit. Spaces wait until something else comes,
// so that an insert dropped after them can take one back and those at the
// end are never written.
struct fitted {
    char *out;
    size_t capacity, used;
    size_t spaces;  // waiting
};

static void put(fitted *f, char c)
{
    if (f->used + 1 >= f->capacity) {
        abnormal_end("system text past its buffer");
    }
    f->out[f->used++] = c;
    f->out[f->used] = 0;
}

static void put_text(fitted *f, char c)
{
    for (; f->spaces > 0; --f->spaces) {
        put(f, ' ');
    }
    put(f, c);
}

void fit_system_text(char *out, size_t capacity, const char *text, const wchar_t *first)
{
    if (capacity == 0) {
        abnormal_end("system text past its buffer");
    }
    fitted f = {out, capacity, 0, 0};
    out[0] = 0;
    for (size_t in = 0; text[in] != 0;) {
        if (text[in] == '%' && text[in + 1] == '%') {
            put_text(&f, text[in++]);  // an escaped percent sign is no insert
            put_text(&f, text[in++]);
            continue;
        }
        if (is_line_break(text[in])) {
            while (is_line_break(text[in])) {
                ++in;
            }
            if (f.used > 0 && f.spaces == 0) {
                f.spaces = 1;
            }
            continue;
        }
        if (text[in] == ' ') {
            if (f.used > 0) {
                ++f.spaces;  // none at the start
            }
            ++in;
            continue;
        }
        bool is_first = false;
        size_t length = insert_length(text + in, &is_first);
        if (length == 0) {
            put_text(&f, text[in++]);
            continue;
        }
        in += length;
        if (is_first && first != NULL) {
            for (; f.spaces > 0; --f.spaces) {
                put(&f, ' ');
            }
            append_narrowed_wide(out, capacity, first);
            f.used = strlen(out);
        } else if (f.spaces > 0 && ends_a_word(text[in])) {
            --f.spaces;
        }
    }
}
