// The seam between the application and its link to the clan service. The portable core knows only this
// interface; the link itself (core/clan/clan_link.h, with its transport) is built by the program and
// handed to the application, which owns it. Every call of ClanLinkApi and every service below but
// `post` happens on the interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clan/clan_tree.h"
#include "core/plugin_view.h"

namespace veskar::overlay {

// The account keys of the settings file: the hub's address, the protected token's settings value (never
// the token itself), and who the hub last said the token belongs to.
struct ClanAccount {
  std::string hub_address;
  std::string token_value;
  std::string clan;
  std::string member;
  bool operator==(const ClanAccount &) const = default;
};

// What the settings window shows of the link.
struct ClanStatus {
  enum class Link { unlinked, linking, linked };
  Link link = Link::unlinked;
  bool connected = false;  // the WebSocket is up and the hub greeted us
  std::string hub_address;
  std::string member, clan;
  // While linking: the code to confirm and the page to confirm it on.
  std::string user_code, verification_uri, verification_uri_complete;
  std::string message;  // one line: what is going on now
  std::string notice;   // "This PC is no longer linked to <clan>", until the next link
  bool operator==(const ClanStatus &) const = default;
};

// What the application offers the link.
struct ClanServices {
  // Any thread: runs fn on the interface thread, soon; dropped once the window is gone.
  std::function<void(std::function<void()>)> post;
  // A pushed mute or its lift, sent as the plugin's "mute" command; never stored as the player's.
  std::function<void(std::uint32_t session, bool mute)> mute;
  // Whether the player's own stored preference mutes this person (his LocalAudio choice).
  std::function<bool(const std::string &person_key)> own_mute;
  std::function<ClanAccount()> account;
  std::function<void(const ClanAccount &)> save_account;  // written into the settings file and saved
  // The link's texts changed (a card's "Muted by", the quiet notice, the status): the window looks again.
  std::function<void()> changed;
  std::function<void(const std::string &line)> log;
  // The channel's music rides on the link's connection (core/music/clan_music.h); each may be left
  // empty. hub_connection: the hub greeted the link (with the device token the audio is fetched with)
  // or the connection ended (nothing). hub_text: every message of the hub while greeted, `hello`
  // first. channel: the player's channel as the presence names it to the hub, at every plugin view
  // (nothing while Mumble is on no server).
  std::function<void(std::optional<std::string> bearer)> hub_connection;
  std::function<void(const std::string &text)> hub_text;
  std::function<void(std::optional<std::string> channel)> channel;
};

class ClanLinkApi {
 public:
  virtual ~ClanLinkApi() = default;
  // Connects when the settings hold an address and a token; keeps at it until stop().
  virtual void start() = 0;
  // Closes the connection and ends the link's threads; nothing calls back afterwards.
  virtual void stop() = 0;

  virtual void on_view(const PluginView &view) = 0;
  // The local session changed under the plugin reader: presence goes out again at once.
  virtual void refresh() = 0;
  // The player unmuted this person himself; true when a push held him.
  virtual bool player_unmute(std::uint32_t session) = 0;
  // Whether a push holds this session (its mute is not the player's choice).
  virtual bool held(std::uint32_t session) const = 0;
  // "Muted by <officer>" for a person a push holds, else empty.
  virtual std::string label(std::uint32_t session) const = 0;
  // "Quiet: <officer> is briefing" while a deafen is in force, else empty.
  virtual std::string quiet_notice() const = 0;

  // The settings window's "Clan" section.
  virtual ClanStatus status() const = 0;
  virtual void link(const std::string &hub_address, const std::string &device_name) = 0;
  virtual void cancel_linking() = 0;
  virtual void unlink() = 0;

  // The clan's channel tree panel opened or closed: while it is open the link asks the hub for the tree
  // (again after every reconnection) and keeps the latest; closed, it stops asking and forgets it.
  virtual void watch_tree(bool open) { (void)open; }
  // The latest tree, the player's channel first; nothing while none came since the panel opened or the
  // connection came back.
  virtual std::optional<clan::ClanTree> tree() const { return std::nullopt; }

  // A message of another feature (the music's clock samples and skips) over the hub's WebSocket;
  // dropped while the hub has not greeted the link.
  virtual void send_hub(std::string /*text*/) {}
};

using ClanLinkFactory = std::function<std::unique_ptr<ClanLinkApi>(ClanServices services)>;

}  // namespace veskar::overlay
