// Event-log rows of requests that a listener's connection answered with an
// error (client and group listeners).
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;

// "ApiMsg: %d Ver: %d Op: %d" with the request's id and version and the
// operation.
std::string RequestText(const Abstract_Api_Structure& request, int nOperation);

// Writes the error to the event log as the connection's: type and category
// from its type word, user = the dispatcher's first identity text, extra
// number = nConnectionNumber, extra text = the third identity text.
void LogConnectionError(const CApiError& error, Api_Server_Manager& dispatcher,
                        int64_t nConnectionNumber);

// A copy of the response's error with RequestText added, logged as above;
// the response itself is not changed.
void LogFailedRequest(const Abstract_Api_Structure& request,
                      const Abstract_Api_Structure& response, int nOperation,
                      Api_Server_Manager& dispatcher, int64_t nConnectionNumber);
