// What the hub asks of the operating system beyond sockets: room for many open connections.
// Called once from main before serving.
#pragma once

namespace veskar::hub {

// Raises the soft limit of open files to the hard limit (thousands of overlays are thousands of
// sockets); answers the limit in force afterwards.
long raise_open_file_limit();

}  // namespace veskar::hub
