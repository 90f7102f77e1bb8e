#include "main/commandtable.h"

#include "main/commandsettings.h"

const std::map<int32_t, std::string>& CommandTable()
{
    static const std::map<int32_t, std::string> s_Table = {
        {1, "/usr/sbin/service"},         {2, kDefaultHostCommandProgram},
        {3, "/usr/bin/su"},               {4, "/bin/chmod"},
        {5, "/usr/bin/tar"},              {6, "/usr/sbin/jexec"},
        {7, "/sbin/umount"},              {8, "/sbin/mount"},
        {9, "/sbin/camcontrol"},          {10, "/sbin/geom"},
        {11, "/sbin/glabel"},             {12, "/sbin/gpart"},
        {13, "/usr/local/bin/sg_ses"},    {14, "/usr/local/sbin/smartctl"},
        {15, "/sbin/zfs"},                {16, "/sbin/zpool"},
        {17, "/bin/date"},                {18, "/usr/bin/find"},
        {19, "/sbin/ifconfig"},           {20, "/sbin/ping"},
        {21, "/sbin/kldload"},            {22, "/bin/hostname"},
        {23, "/sbin/route"},              {24, "/usr/bin/netstat"},
        {25, "/sbin/dhclient"},           {26, "/bin/cp"},
        {27, "/sbin/sysctl"},             {28, "/usr/sbin/pw"},
        {29, "/bin/echo"},                {30, "/usr/local/sbin/slapadd"},
        {31, "/bin/ln"},                  {32, "/usr/sbin/ntpdate"},
        {33, "/usr/bin/uname"},           {34, "/usr/local/sbin/dmidecode"},
        {35, "/usr/bin/grep"},            {36, "/usr/bin/sed"},
        {37, "/usr/bin/awk"},             {38, "/usr/bin/tr"},
        {39, "/usr/bin/sort"},            {40, "/bin/sh"},
    };
    return s_Table;
}
