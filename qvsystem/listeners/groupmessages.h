// The group protocol's message table lives with the group code
// (group/groupmessages.h): the listener and the outgoing links share it.
#pragma once

#include "group/groupmessages.h"
