// The generated serialisers and the runtime's process-wide namespace table
// in one object: the (static) runtime library requires the table, and an
// object of its own would be left out of programs whose link pulls the
// serialisers in after it.
//
// The table holds the four standard prefixes only: every client and every
// test peer installs a table of its own (with the service's namespace)
// before it reads or writes a message, so this one never reaches the wire.
#include "qvsoaploginC.cpp"

SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {nullptr, nullptr, nullptr, nullptr}};
