// ClanLink: the overlay's live link to the clan's hub. While the settings hold a hub address and a
// protected token it keeps the one WebSocket to /ws/overlay up (reconnecting with Backoff), reports
// presence from the plugin view (PresenceReporter), lays the pushes it receives over the player's own
// mutes (PushLayer), keeps the clan's channel tree while its panel is open (ClanTree) and links the PC
// by device code (DeviceFlow). A token the hub refuses, or an unlink on the hub's page, unlinks the PC
// with a notice. The channel's music rides on the same connection: the link hands its state, the hub's
// texts and the player's channel to the application (ClanServices) and sends what the music sends
// (send_hub).
// Threading: every public call is made on the interface thread, which alone touches the state. The
// transport's callbacks and the link's own worker (the token store, which may wait on the session bus,
// and the one timer) only post to the interface thread; a post that arrives after stop() is dropped, and
// after stop() every call does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clan/backoff.h"
#include "core/clan/clan_tree.h"
#include "core/clan/device_flow.h"
#include "core/clan/presence.h"
#include "core/clan/pushes.h"
#include "core/clan/token_store.h"
#include "core/clan/transport.h"
#include "core/clan_seam.h"

namespace veskar::overlay::clan {

class ClanWorker;

struct ClanLinkOptions {
  TokenStoreOptions token_store;
  Backoff::Random random = system_random();
  // Unix seconds, for the pushes' ends.
  std::function<std::int64_t()> unix_now;
};

class ClanLink : public ClanLinkApi {
 public:
  ClanLink(ClanServices services, std::unique_ptr<Transport> transport, ClanLinkOptions options = {});
  ~ClanLink() override;

  void start() override;
  void stop() override;
  void on_view(const PluginView &view) override;
  void refresh() override;
  bool player_unmute(std::uint32_t session) override;
  bool held(std::uint32_t session) const override { return pushes_.held(session); }
  std::string label(std::uint32_t session) const override { return pushes_.label(session); }
  std::string quiet_notice() const override { return pushes_.notice(); }

  ClanStatus status() const override;
  void link(const std::string &hub_address, const std::string &device_name) override;
  void cancel_linking() override;
  void unlink() override;
  void watch_tree(bool open) override;
  std::optional<ClanTree> tree() const override;
  void send_hub(std::string text) override;

  PresenceReporter::State presence_state() const { return presence_.state(); }

 private:
  using Time = std::chrono::steady_clock::time_point;

  void post(std::function<void()> fn);
  void tick();      // a deadline came
  void schedule();  // tells the worker the next deadline
  void changed();

  void connect();
  void disconnect();
  void on_open(std::uint64_t gen);
  void on_text(std::uint64_t gen, const std::string &text);
  void on_closed(std::uint64_t gen, const WebSocketEnd &end);
  void lost();  // the hub says the token is no longer good: unlinked, with the notice
  void forget_token();
  void revoke_on_hub();  // the unlink told to the hub, answer not awaited
  void apply_pushes();
  void send_presence();
  void hub_down();  // the music and the other riders of the connection hear that it ended

  void flow_step(const DeviceFlow::Step &step);
  void flow_request(const HttpRequest &request);
  void on_flow_answer(std::uint64_t gen, const HttpResponse &response);
  void on_token_stored(std::uint64_t gen, std::optional<std::string> value, const std::string &token,
                       const std::string &error);

  ClanServices services_;
  ClanLinkOptions options_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  const std::weak_ptr<int> weak_alive_ = alive_;  // copied by other threads; never changed
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<TokenStore> store_;  // the worker's alone
  std::unique_ptr<ClanWorker> worker_;

  std::string hub_address_;
  bool linked_ = false;  // the settings hold a token (it may still be loading)
  std::optional<std::string> token_;
  std::string member_, clan_;
  std::string notice_, message_;

  std::unique_ptr<WebSocket> ws_;
  std::uint64_t ws_gen_ = 0;
  bool greeted_ = false;
  Time opened_at_{};
  Backoff backoff_;
  std::optional<Time> reconnect_at_;

  DeviceFlow flow_;
  std::uint64_t flow_gen_ = 0;
  std::optional<DeviceFlow::Step> flow_pending_;
  std::optional<Time> flow_at_;

  PresenceReporter presence_;
  PushLayer pushes_;
  PluginView view_;
  bool view_seen_ = false;  // view_ is a view the plugin sent, not the default
  bool tree_open_ = false;
  std::optional<ClanTree> tree_;  // as the hub sent it; ordered for the player when asked for
  bool stopped_ = false;
};

// The program's link: the platform's transport and token store.
std::unique_ptr<ClanLinkApi> make_clan_link(ClanServices services);

}  // namespace veskar::overlay::clan
