// The backup session's open and close of a set's directory store.
#include "system/stores/dirstore.h"

bool CDirStore::Load(CApiError& error, int nMode)
{
    return Open(error, nMode);
}

bool CDirStore::Rebuild(CApiError& error)
{
    return CloseAndCompact(error);
}
