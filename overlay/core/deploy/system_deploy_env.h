// The real DeployEnv, declared once for every platform: each platform's deploy_env_*.cpp defines its
// members, and system_env() hands out its one instance. It keeps no state, so any thread may use it.
#pragma once

#include "deploy/deploy_env.h"

namespace veskar::deploy {

class SystemDeployEnv final : public DeployEnv {
 public:
  MumbleFolders mumble_folders() override;
  bool is_file(const fs::path &path) override;
  bool is_dir(const fs::path &path) override;
  Result<void> copy_over(const fs::path &from, const fs::path &to) override;
  Result<void> move_file(const fs::path &from, const fs::path &to, bool replace) override;
  Result<void> remove_file(const fs::path &path) override;
  Result<void> create_dirs(const fs::path &path) override;
  Result<std::string> read_file(const fs::path &path) override;
  Result<void> write_file(const fs::path &path, std::string_view bytes, const fs::path &like) override;
  std::int64_t find_process(std::string_view name) override;
  fs::path canonical_path(const fs::path &path) override;
};

}  // namespace veskar::deploy
