// Stands in for the installer in the hand-over test: writes the arguments it was given, one per line,
// to "args.txt" in the folder named by its "/D=" argument. On Windows it reads "/D=" as the installer
// does: from the raw command line, to its end, blanks and all.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  std::vector<std::string> args;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("/D=", 0) == 0) {
      dir = a.substr(3);
      break;
    }
    args.push_back(a);
  }
#ifdef _WIN32
  const std::string line = GetCommandLineA();
  const auto at = line.find(" /D=");
  dir = at == std::string::npos ? std::string() : line.substr(at + 4);
#endif
  if (dir.empty()) return 2;
  args.push_back("/D=" + dir);
  {
    std::ofstream out(dir + "/args.txt.tmp", std::ios::binary);
    for (const auto &a : args) out << a << "\n";
  }
  std::rename((dir + "/args.txt.tmp").c_str(), (dir + "/args.txt").c_str());
  return 0;
}
