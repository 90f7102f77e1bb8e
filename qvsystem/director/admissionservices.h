// What the director's client admission needs of the program above it: the
// outside login check, the event log, the weekly bandwidth schedules and
// the storage work that follows a new client.
// The server attaches its implementation at start-up
// (CLocalQvDirector::AttachAdmissionServices, InstallServerHooks) before
// any client can connect; tests attach their own.
//
// CheckClientLogin, LogError and ScheduledLimit are called with the
// director's customer cache mutex held; ClientCreated and the record-file
// rewrites after a login's commit, with it released, in that order.  None
// may call the director's admission back.  No call receives a cookie or a
// hardware description; CheckClientLogin receives the login data and must
// keep it out of every log and error text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CApiError;

class IClientAdmissionServices {
public:
    virtual ~IClientAdmissionServices() = default;

    // The outside login check: false when it could not be made (error says
    // why); true with an empty reply when the login is accepted, with the
    // service's rejection text otherwise.
    virtual bool CheckClientLogin(const std::string& sClientNumber, const std::string& sAccountNumber,
                                  const std::string& sLoginData, std::string& sReply, CApiError& error) = 0;
    // Writes the error to the event log, with where it happened.
    virtual void LogError(const CApiError& error, const char* pszWhere) = 0;
    // The limit in force now of a weekly schedule of (minute of the week,
    // limit) entries sorted by minute: the limit of the last entry whose
    // minute is not after now, the week's last entry before the first one.
    virtual int64_t ScheduledLimit(const std::vector<std::pair<int64_t, int64_t>>& schedule) = 0;
    // After a client made from a template was committed: the storage-group
    // cache learns the new client's group, and the client's folder and its
    // client library folder are made in that group.  Failures are ignored
    // (a later backup makes the folders it needs).
    virtual void ClientCreated(int64_t nAccountId, int64_t nClientId) = 0;
    // After a login stored the client's (the customer's) cookie: the
    // client's (the customer's) record file in storage brought in line with
    // its row; failures are ignored.
    virtual void RewriteClientInfoFile(int64_t nAccountId, int64_t nClientId) = 0;
    virtual void RewriteCustomerInfoFile(int64_t nAccountId) = 0;
};
