// What the removable-media export puts into a set description: the values
// of the set's root directory description, rearranged.  The cookies come
// from the database and are the caller's to fill.
#pragma once

#include <cstdint>

class CDirDesc;
struct CQvSetDesc;

// Fills desc from the root description dir and the set id: Attribute the
// low 8 bits of headerValue3; Values the trailer values 2, 3, 5, 4, 1 (in
// that order); Text1 = text1, Text2 = text3, Text3 = text2; Version 7.
// Leaves the cookies as they are.
void FillSetDescFromDirDesc(const CDirDesc& dir, int64_t nSetId, CQvSetDesc& desc);
