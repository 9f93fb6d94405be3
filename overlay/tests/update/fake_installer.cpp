// Stands in for the installer in the hand-over test: writes the arguments it was given, one per line,
// to "args.txt" in the folder named by its "/D=" argument, as the real installer would read them.
#include <fstream>
#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  std::string dir;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("/D=", 0) == 0) dir = std::string(argv[i]).substr(3);
  if (dir.empty()) return 2;
  std::ofstream out(dir + "/args.txt.tmp");
  for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  out.close();
  std::rename((dir + "/args.txt.tmp").c_str(), (dir + "/args.txt").c_str());
  return 0;
}
