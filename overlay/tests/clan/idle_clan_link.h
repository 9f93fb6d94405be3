// A clan link for tests of what shows the link (panels, settings sections, frontends): every call does
// nothing and every question has the answer of an unlinked PC. A test overrides what it shows.
#pragma once

#include <cstdint>
#include <string>

#include "core/clan_seam.h"

namespace veskar::overlay::test {

struct IdleClanLink : ClanLinkApi {
  void start() override {}
  void stop() override {}
  void on_view(const PluginView &) override {}
  void refresh() override {}
  bool player_unmute(std::uint32_t) override { return false; }
  bool held(std::uint32_t) const override { return false; }
  std::string label(std::uint32_t) const override { return {}; }
  std::string quiet_notice() const override { return {}; }
  ClanStatus status() const override { return {}; }
  void link(const std::string &, const std::string &) override {}
  void cancel_linking() override {}
  void unlink() override {}
};

}  // namespace veskar::overlay::test
