// Test-only: a cache launcher whose cache directory's path never leads to
// the directory it checked, so that every start that finds its cache ready
// goes on per run (the fallback of a path check that fails). Linked with
// --wrap for chain_leads_to: the answer is false for a cache directory's
// name ("<key>-<identity>", with "-admin" or not) and the system's for all
// else (a first start's private directory, the per-run directories), whose
// holds stay as they are.
#include "files/directory_chain.h"

#include <wchar.h>

extern "C" bool __real__Z14chain_leads_toPK15directory_chainPKwPv(const directory_chain *chain, const wchar_t *name,
                                                                 HANDLE object);

extern "C" bool __wrap__Z14chain_leads_toPK15directory_chainPKwPv(const directory_chain *chain, const wchar_t *name,
                                                                 HANDLE object)
{
    if (wcschr(name, L'-') != NULL && wcschr(name, L'.') == NULL) {
        return false;
    }
    return __real__Z14chain_leads_toPK15directory_chainPKwPv(chain, name, object);
}
