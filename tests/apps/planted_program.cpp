// What an attacker would plant in place of a packed program: it only shows
// that it ran ("planted=1" on stdout) and ends with 66.
#include <stdio.h>

int main(void)
{
    puts("planted=1");
    fflush(stdout);
    return 66;
}
