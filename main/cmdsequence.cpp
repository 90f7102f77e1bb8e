#include "main/cmdsequence.h"

CQvSequence g_Sequence;
