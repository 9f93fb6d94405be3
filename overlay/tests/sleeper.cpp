// Stands in for the launcher in the tests: a process that only waits until it is killed.
#include <chrono>
#include <thread>

int main() {
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}
