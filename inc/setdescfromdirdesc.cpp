#include "inc/setdescfromdirdesc.h"

#include "extendfs/dirdesc.h"
#include "inc/setdesc.h"

void FillSetDescFromDirDesc(const CDirDesc& dir, int64_t nSetId, CQvSetDesc& desc)
{
    desc.Attribute = dir.headerValue3 & 0xFF;
    desc.SetId = nSetId;
    desc.Text1 = dir.text1;
    desc.Values[0] = dir.trailerValues[1];
    desc.Values[1] = dir.trailerValues[2];
    desc.Values[2] = dir.trailerValues[4];
    desc.Values[3] = dir.trailerValues[3];
    desc.Values[4] = dir.trailerValues[0];
    desc.Text2 = dir.text3;
    desc.Text3 = dir.text2;
    desc.Version = 7;
}
