// An object that wants to know when a connection closes: a manager calls
// OnConnectionClosed on every resource added with
// Api_Manager::AddConnectionResource when its connection goes down.
#pragma once

#include <cstdint>
#include <memory>

class Api_Manager;

class CApiConnectionResource {
public:
    // Takes the next id of the process-wide counter (the first object gets 1).
    CApiConnectionResource();
    CApiConnectionResource(const CApiConnectionResource&) = delete;
    CApiConnectionResource& operator=(const CApiConnectionResource&) = delete;
    virtual ~CApiConnectionResource();

    // Does nothing in the base.
    virtual void OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager);

    int64_t GetResourceId() const { return m_nResourceId; }

private:
    int64_t m_nResourceId;
};
