// System error texts without their inserts; see system_text.h.
#include "launcher/system_text.h"

#include <stddef.h>

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of the insert sequence at text, or 0 when none starts there.
static size_t insert_length(const char *text)
{
    if (text[0] != '%' || !is_digit(text[1]) || text[1] == '0') {
        return 0;
    }
    size_t length = is_digit(text[2]) ? 3 : 2;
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
           c == ')' || c == '\r' || c == '\n';
}

void drop_message_inserts(char *text)
{
    size_t out = 0;
    for (size_t in = 0; text[in] != 0;) {
        if (text[in] == '%' && text[in + 1] == '%') {
            text[out++] = text[in++];  // an escaped percent sign is no insert
            text[out++] = text[in++];
            continue;
        }
        size_t length = insert_length(text + in);
        if (length == 0) {
            text[out++] = text[in++];
            continue;
        }
        in += length;
        if (out > 0 && text[out - 1] == ' ' && ends_a_word(text[in])) {
            --out;
        } else if (out == 0 && text[in] == ' ') {
            ++in;  // at the start: the text begins with the word after it
        }
    }
    text[out] = 0;
}
