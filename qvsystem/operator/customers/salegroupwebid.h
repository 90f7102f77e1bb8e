// Web ids of sales groups: "V" and nine decimal digits, unused by any group.
#pragma once

#include <string>

class CApiError;

// Draws candidates from the system's random source until one is found that
// no row of sale_groups holds as web_sid, and gives it in sWebId (10
// characters).  False with sWebId unchanged when the random source cannot
// be read (type 0x301, number -1, the source's text) or the look-up fails
// (the database error, 0x304): a number whose use was never checked is not
// handed out.  No lock of its own: a caller that inserts the group holds
// its own lock across the draw and the insert.
bool NewSaleGroupWebId(std::string& sWebId, CApiError& error);
