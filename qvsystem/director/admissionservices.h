// What the director's client admission needs of the program above it: the
// outside login check, the event log, the weekly bandwidth schedules and
// the storage work that follows a new client.
// The server attaches its implementation at start-up
// (CLocalQvDirector::AttachAdmissionServices, InstallServerHooks) before
// any client can connect; tests attach their own.
//
// Every call is made with the director's customer cache mutex held, except
// ClientCreated; none may call the director's admission back.  No call
// receives a cookie or a hardware description; CheckClientLogin receives
// the login data and must keep it out of every log and error text.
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
    // After a client made from a template was committed: its storage group
    // and directories.  Failures are the implementation's to log.
    virtual void ClientCreated(int64_t nAccountId, int64_t nClientId) = 0;
    // Rewrite the information file of the client or the customer in
    // storage after its cookie changed; failures are ignored.
    virtual void RewriteClientInfoFile(int64_t nClientId) = 0;
    virtual void RewriteCustomerInfoFile(const std::string& sAccountNumber) = 0;
};
