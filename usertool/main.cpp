// qv_user_tool: manages the operator roles of a server's system users and
// groups, its snapshot storage and shows its cluster (toolrun.h).
#include <cstdlib>

#include "usertool/toolrun.h"

int main(int argc, char** argv)
{
    std::exit(RunUserTool(argc, argv));
}
