// The application's update path as one small program, for the end-to-end test of an installed Veskar:
//   update_test_client release <installer> <version> <folder>
//       a throwaway release key; writes <folder>/manifest.json for the installer (already in <folder>)
//       and the key's public half as <folder>/release_key.pub
//   update_test_client update <source url> <public key hex> <running version> <download folder> <install
//   folder>
//       one update round; when an update is ready, hands over to its installer (which waits for this
//       process to end) and exits 0; exits 1 when the round ends without one
//   update_test_client check <same arguments>
//       the round alone: exits 0 when an update is ready, without handing over
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "core/platform.h"
#include "core/update/install_plan.h"
#include "core/update/update_crypto.h"
#include "core/update/updater.h"

using namespace veskar::overlay;
using namespace veskar::overlay::update;

namespace {

std::uint32_t own_pid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<std::uint32_t>(getpid());
#endif
}

int release(const std::string &installer, const std::string &version, const std::filesystem::path &folder) {
  const auto key = generate_signing_key();
  const auto v = parse_version(version);
  if (!key || !v) return 2;
  const std::filesystem::path file = path_from_utf8(installer);
  Manifest m;
  m.version = *v;
  m.installer = file.filename().string();
  m.size = std::filesystem::file_size(file);
  std::string error;
  const auto digest = sha256_file(file, error);
  if (!digest) return 2;
  m.sha256 = *digest;
  const auto sig = key->sign(signed_text(m));
  if (!sig) return 2;
  m.signature = *sig;
  std::ofstream(folder / "manifest.json", std::ios::binary) << manifest_json(m);
  std::ofstream(folder / "release_key.pub", std::ios::binary) << to_hex(key->public_key()) << "\n";
  std::cout << "released " << m.installer << " " << m.version.text() << std::endl;
  return 0;
}

int run_update(char **argv, bool hand_over) {
  UpdaterConfig config;
  config.source_url = argv[2];
  const auto current = parse_version(argv[4]);
  if (!current || !from_hex(argv[3], config.trusted_key.data(), config.trusted_key.size())) return 2;
  config.current = *current;
  config.folder = path_from_utf8(argv[5]);
  const auto transport = make_update_transport();
  Updater updater(config, *transport, [](std::string_view line) { std::cout << line << std::endl; });
  if (updater.check() != UpdateState::ready) return 1;
  std::string error;
  if (!updater.confirm_ready(error)) return 1;
  if (!hand_over) return 0;
  HandoverRequest request;
  request.installer = updater.ready()->installer;
  request.install_dir = path_from_utf8(argv[6]);
  request.program_pid = own_pid();
  const auto plan = plan_install(request, error);
  if (!plan || !start_installer(*plan, error)) {
    std::cout << "hand-over failed: " << error << std::endl;
    return 1;
  }
  std::cout << "handed over: " << command_line(*plan) << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "release" && argc == 5) return release(argv[2], argv[3], path_from_utf8(argv[4]));
  if ((mode == "update" || mode == "check") && argc == 7) return run_update(argv, mode == "update");
  std::cerr << "usage: update_test_client release <installer> <version> <folder>\n"
               "       update_test_client update|check <url> <key hex> <version> <download folder> <install "
               "folder>\n";
  return 2;
}
