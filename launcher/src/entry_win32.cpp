// The Windows entry point (windowed subsystem, wide arguments): the attached data and the real
// system, then the main sequence.
#include <windows.h>

#include <cstdlib>
#include <span>

#include "launcher_main.h"
#include "payload_data.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace veskar::launcher;
  // The runtime's parsed argument 0, as typed (possibly relative or without extension).
  Text argv0 = (__argc > 0 && __wargv && __wargv[0]) ? Text(__wargv[0]) : Text();
  return launcher_main(system_env(), std::span(veskar_payload, veskar_payload_length), argv0);
}
