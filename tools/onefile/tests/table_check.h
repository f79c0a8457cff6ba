// The tables' way of failing a row: check prints the row's text when it
// does not hold and counts it; the table's main exits with
// table_result(), 1 when any row failed.
#pragma once

#include <cstdio>
#include <string>

inline int& table_failures()
{
    static int failures = 0;
    return failures;
}

inline void check(bool ok, const std::string& what)
{
    if (!ok) {
        ++table_failures();
        std::printf("FAIL: %s\n", what.c_str());
    }
}

inline int table_result()
{
    std::printf("%s\n", table_failures() == 0 ? "all rows passed" : "some rows failed");
    return table_failures() == 0 ? 0 : 1;
}
