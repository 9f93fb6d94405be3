// Under Wine the transport tests' peer is the host-side loopback_server.py, started by the CTest
// fixture before the tests; it wrote "<port>\n" to the file named at build time.
#include <fstream>
#include <stdexcept>

#include "tests/clan/loopback_server.h"

namespace veskar::overlay::clan::test {

namespace {
// The file holds "<port> <pid> <tls port>".
int port_at(int index) {
  std::ifstream in(VESKAR_CLAN_PORT_FILE);
  int values[3] = {0, 0, 0};
  if (!(in >> values[0] >> values[1] >> values[2]) || values[index] <= 0)
    throw std::runtime_error("the loopback server's port file is missing");
  return values[index];
}
}  // namespace

std::string loopback_base() {
  return "http://127.0.0.1:" + std::to_string(port_at(0));
}
std::string loopback_untrusted_tls_base() {
  return "https://127.0.0.1:" + std::to_string(port_at(2));
}

}  // namespace veskar::overlay::clan::test
