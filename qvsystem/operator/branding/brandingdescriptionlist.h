// The branding folders of the upgrade directory that have a display name:
// each sub-directory (followed through a link, as stat does) holding a
// "description" file with a "BrandingName" entry (keys compared ignoring
// case), mapped from its folder name to that value, ordered by folder name
// in byte order.  A folder is always one entry of the upgrade directory's
// own listing, never a path taken from outside.  A missing upgrade
// directory gives an empty list, without error.
//
// Built for one request and discarded afterwards; the first call loads the
// list, once.  Its mutex (not recursive) is held by each call.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

class CBrandingDescriptionList {
public:
    // Empties names, then appends every folder name in ascending order.
    void ListBrandingDirectories(std::vector<std::string>& names);
    // The folder's display name, or "" when it is not listed.
    std::string GetBrandingName(const std::string& sFolder);

private:
    // Reads the upgrade directory; the caller holds m_mutex.
    void Load();

    std::mutex m_mutex;
    std::map<std::string, std::string> m_names;
    bool m_bLoaded = false;
};
