// Test-only: a launcher that holds its directories but none of the folders
// above them, to show the checks that stand behind those holds. Linked with
// --wrap for the three calls below, every hold of a way to a directory holds
// nothing and every way counts as leading where it should.
#include "files/directory_chain.h"

extern "C" chain_result __wrap__Z20hold_directory_chainPKwyP15directory_chain(const wchar_t *, size_t,
                                                                              directory_chain *chain)
{
    release_directory_chain(chain);
    return chain_held;
}

extern "C" bool __wrap__Z14chain_leads_toPK15directory_chainPKwPv(const directory_chain *, const wchar_t *, HANDLE)
{
    return true;
}

extern "C" bool __wrap__Z16hold_chain_abovePKwPvP15directory_chain(const wchar_t *, HANDLE, directory_chain *chain)
{
    release_directory_chain(chain);
    return true;
}
