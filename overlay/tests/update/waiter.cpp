// Stands in for the running program in the installer's update test: writes its process id to the file
// given as argument 1, then lives for the seconds given as argument 2.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  {
    std::ofstream out(std::string(argv[1]) + ".tmp", std::ios::binary);
    out << pid;
  }
  std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]);
  std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
  return 0;
}
