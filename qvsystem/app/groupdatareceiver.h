// The program's receiver of the data messages that a partner sends over an
// outgoing group link (group/groupconnection.h): the activity registered
// under the link's activity id is asked for its group file checker
// (IGroupCheckerOwner), and the checker takes the message.  No such
// activity, an activity without a checker, or a checker that declines: -1,
// so the link sends no response and nothing changes.
#pragma once

#include <cstdint>

#include "group/groupconnection.h"

class CActivityManager;

int DeliverGroupData(CActivityManager& activities, int64_t nActivityId, const Api_Manager* pLink,
                     Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
// DeliverGroupData over the manager, as SetGroupDataReceiver takes it.
GroupDataReceiver MakeGroupDataReceiver(CActivityManager& activities);
