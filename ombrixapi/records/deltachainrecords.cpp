// Layouts of the delta-chain information records.
#include "ombrixapi/records/deltachainrecords.h"

QV_RECORD_FIELDS(DeltaChainInfoList, QV_INT32(m_lBackupType), QV_INT32(m_lChainLength));
