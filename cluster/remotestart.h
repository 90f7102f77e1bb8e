// The activity types that another node may start on this node
// (ActivityManagement operation 3).  A type is started only when a maker is
// registered for it; none is yet, so every such request is refused.
#pragma once

#include <functional>
#include <memory>
#include <string>

class CGenericActivity;

// Makes the activity of one type from the request's parameter text; null
// refuses.
using RemoteStartMaker = std::function<std::shared_ptr<CGenericActivity>(const std::string& sParameters)>;

// Registers (or, with an empty maker, removes) the maker of a type.  At
// start-up, before the node links take requests; tests at any time.
void RegisterRemoteStart(int nActivityType, RemoteStartMaker maker);
// The maker of the type; empty when the type may not be started remotely.
RemoteStartMaker FindRemoteStart(int nActivityType);
