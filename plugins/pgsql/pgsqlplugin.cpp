// The plug-in's two exported entry points, looked up by name by the
// database manager.  Everything else travels through ApiDatabase.
#include "plugins/pgsql/pgsqldatabase.h"

#define QV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// The version of the ApiDatabase interface this plug-in implements.
QV_PLUGIN_EXPORT const char* GetAPIVersion()
{
    return "1.6";
}

// A new, unconnected connection object reporting to pErrorHandler (may be
// null).  The caller owns it and deletes it through the virtual destructor;
// a failed allocation throws.
QV_PLUGIN_EXPORT ApiDatabase* CreateDatabaseObject(DBErrorHandler* pErrorHandler)
{
    return new CPgSQLDatabase(pErrorHandler);
}
