// The POSIX entry point: the attached data and the real system, then the main sequence.
#include <span>

#include "child.h"
#include "launcher_main.h"
#include "payload_data.h"

int main(int argc, char **argv) {
  using namespace veskar::launcher;
  remember_arguments(argc, argv);
  Text argv0 = argc > 0 ? Text(argv[0]) : Text();
  return launcher_main(system_env(), std::span(veskar_payload, veskar_payload_length), argv0);
}
