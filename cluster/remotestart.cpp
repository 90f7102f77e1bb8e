#include "cluster/remotestart.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

std::mutex s_Lock;   // a leaf
std::map<int, RemoteStartMaker> s_Makers;

} // namespace

void RegisterRemoteStart(int nActivityType, RemoteStartMaker maker)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (maker)
        s_Makers[nActivityType] = std::move(maker);
    else
        s_Makers.erase(nActivityType);
}

RemoteStartMaker FindRemoteStart(int nActivityType)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    auto it = s_Makers.find(nActivityType);
    return it != s_Makers.end() ? it->second : RemoteStartMaker();
}
