// Under Wine the transport tests' peer is the host-side loopback_server.py, started by the CTest
// fixture before the tests; it wrote "<port>\n" to the file named at build time.
#include <fstream>
#include <stdexcept>

#include "tests/clan/loopback_server.h"

namespace veskar::overlay::clan::test {

std::string loopback_base() {
  std::ifstream in(VESKAR_CLAN_PORT_FILE);
  int port = 0;
  if (!(in >> port) || port <= 0) throw std::runtime_error("the loopback server's port file is missing");
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace veskar::overlay::clan::test
