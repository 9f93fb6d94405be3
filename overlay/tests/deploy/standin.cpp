// Does nothing for two minutes. The deployment tests copy it under Mumble's process name, so that a
// "Mumble" shows up in the process list while they need one; they end it themselves.
#include <chrono>
#include <thread>

int main() {
  std::this_thread::sleep_for(std::chrono::seconds(120));
  return 0;
}
