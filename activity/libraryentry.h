// The library entry (public_files row) behind a link that was proven to
// lead nowhere, marked invalid as the library worker does it.
#pragma once

#include <cstdint>

class CApiErrorHolder;

// Sets status 0 and pub_date now on public_files row nPublicId (bound), on
// a pooled connection; a database failure goes to holder (type 0x304, the
// driver's number or -2).  Any thread.
void MarkLibraryEntryInvalid(CApiErrorHolder& holder, int64_t nPublicId);
