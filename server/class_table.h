#pragma once
// The classes this server can create: one row for VYXEFSAgent and the end row.

#include "framework/server_module.h"

namespace vyx {

extern constinit ClassEntry ClassTable[];

} // namespace vyx
