/* A plain main() program of the tests' own, packed with
 * example/main_wrapper/run_code_main.c. It uses only the ANSI calls that
 * such programs use. Output, one "key=value" line each:
 *   acp=<GetACP()>
 *   arg<i>=<hex of argv[i]'s bytes>    for every argument
 *   argv_end=<"null" when argv[argc] is a null pointer>
 * then, in order, what the arguments after argv[0] ask:
 *   --cat NAME         fopen(NAME, "rb"): "cat=<content>" or "cat_failed=<errno>"
 *   --write NAME TEXT  fopen(NAME, "wb") and writes TEXT: "write=ok" or "write_failed=<errno>"
 *   --exit-call N      ends at once through exit(N)
 *   --return N         main returns N (default 0) */
#include <windows.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void print_hex(const char *key, int index, const char *text)
{
    printf("%s%d=", key, index);
    for (const unsigned char *c = (const unsigned char *)text; *c != 0; ++c) {
        printf("%02x", *c);
    }
    printf("\n");
}

int main(int argc, char **argv)
{
    printf("acp=%u\n", GetACP());
    for (int i = 0; i < argc; ++i) {
        print_hex("arg", i, argv[i]);
    }
    printf("argv_end=%s\n", argv[argc] == NULL ? "null" : "set");
    int code = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--cat") == 0 && i + 1 < argc) {
            FILE *file = fopen(argv[++i], "rb");
            if (file == NULL) {
                printf("cat_failed=%d\n", errno);
                continue;
            }
            char content[256];
            size_t got = fread(content, 1, sizeof content - 1, file);
            content[got] = 0;
            fclose(file);
            printf("cat=%s\n", content);
        } else if (strcmp(argv[i], "--write") == 0 && i + 2 < argc) {
            FILE *file = fopen(argv[i + 1], "wb");
            if (file == NULL) {
                printf("write_failed=%d\n", errno);
            } else {
                fputs(argv[i + 2], file);
                fclose(file);
                printf("write=ok\n");
            }
            i += 2;
        } else if (strcmp(argv[i], "--exit-call") == 0 && i + 1 < argc) {
            exit((int)strtoul(argv[i + 1], NULL, 10));
        } else if (strcmp(argv[i], "--return") == 0 && i + 1 < argc) {
            code = (int)strtoul(argv[++i], NULL, 10);
        }
    }
    return code;
}
