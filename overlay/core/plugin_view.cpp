#include "core/plugin_view.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace veskar::overlay {
namespace {

using nlohmann::json;

// Decimal text of a 32-bit id, digits only: the plugin writes ids no other way.
bool parse_id(std::string_view text, std::uint32_t &out) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Builds the view straight from the parser's events: a snapshot of a large server is parsed ten times a
// second, and a document tree of it would cost more than everything else the application does with it.
class SnapshotBuilder : public json::json_sax_t {
 public:
  explicit SnapshotBuilder(Snapshot &out) : out_(out), v_(out.view) {}

  std::string error;

  bool null() override { return scalar(Scalar{}); }
  bool boolean(bool b) override {
    Scalar s;
    s.kind = Scalar::Bool;
    s.b = b;
    return scalar(s);
  }
  bool number_integer(json::number_integer_t n) override {
    Scalar s;
    s.kind = Scalar::Number;
    s.truth = n != 0;
    return scalar(s);
  }
  bool number_unsigned(json::number_unsigned_t n) override {
    Scalar s;
    s.kind = Scalar::Unsigned;
    s.truth = n != 0;
    s.u = n;
    return scalar(s);
  }
  bool number_float(json::number_float_t d, const json::string_t &) override {
    Scalar s;
    s.kind = Scalar::Number;
    s.truth = d != 0.0;
    return scalar(s);
  }
  bool string(json::string_t &text) override {
    Scalar s;
    s.kind = Scalar::String;
    s.text = &text;
    s.truth = !text.empty();
    return scalar(s);
  }
  bool binary(json::binary_t &) override { return scalar(Scalar{}); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(json::string_t &k) override {
    if (depth_ == 1) {
      top_ = top_key(k);
    } else if (depth_ == 2 && (section_ == Top::Users || section_ == Top::Channels)) {
      if (!parse_id(k, id_)) {
        error = section_ == Top::Users ? "snapshot names a user by a bad id"
                                       : "snapshot names a channel by a bad id";
        return false;
      }
      if (section_ == Top::Users) {
        user_ = &v_.users[id_];
        *user_ = PluginUser{};
        member_ = Member::Other;
      }
    } else if (depth_ == 3 && section_ == Top::Users) {
      member_ = user_key(k);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    error = "snapshot is not valid JSON";
    return false;
  }

  bool seen_object() const { return seen_root_object_; }

 private:
  enum class Top {
    Other,
    LocalSess,
    LocalCh,
    Talking,
    WhisperShout,
    Users,
    Channels,
    LocalAudio,
    Path,
    Version
  };
  enum class Member { Other, Name, Ch, SelfMute, SelfDeaf, Hash, LocalMute };
  struct Scalar {
    enum Kind { Null, Bool, Number, Unsigned, String } kind = Null;
    bool b = false;
    bool truth = false;
    std::uint64_t u = 0;
    json::string_t *text = nullptr;
  };

  static Top top_key(const std::string &k) {
    if (k == "local_sess") return Top::LocalSess;
    if (k == "local_ch") return Top::LocalCh;
    if (k == "talking") return Top::Talking;
    if (k == "whisper_shout") return Top::WhisperShout;
    if (k == "users") return Top::Users;
    if (k == "channels") return Top::Channels;
    if (k == "local_audio") return Top::LocalAudio;
    if (k == "plugin_path") return Top::Path;
    if (k == "plugin_version") return Top::Version;
    return Top::Other;
  }
  static Member user_key(const std::string &k) {
    if (k == "name") return Member::Name;
    if (k == "ch") return Member::Ch;
    if (k == "self_mute") return Member::SelfMute;
    if (k == "self_deaf") return Member::SelfDeaf;
    if (k == "hash") return Member::Hash;
    if (k == "local_mute") return Member::LocalMute;
    return Member::Other;
  }
  static std::uint32_t id_of(const Scalar &s) {
    return s.kind == Scalar::Unsigned && s.u <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(s.u) : 0;
  }

  bool open(bool object) {
    if (depth_ == 0) {
      if (!object) return fail_root();
      seen_root_object_ = true;
    } else if (depth_ == 1) {
      section_ = Top::Other;
      switch (top_) {
        case Top::Talking:
          if (!object) (section_ = Top::Talking, v_.talking.clear());
          break;
        case Top::WhisperShout:
          if (!object) (section_ = Top::WhisperShout, v_.whisper_shout.clear());
          break;
        case Top::Users:
          if (object) (section_ = Top::Users, v_.users.clear());
          break;
        case Top::Channels:
          if (object) (section_ = Top::Channels, v_.channels.clear());
          break;
        case Top::LocalAudio:
          section_ = Top::LocalAudio;
          v_.local_audio = false;  // an empty container is false; any element makes it true
          break;
        default:
          set_top_default();
          break;
      }
    } else if (depth_ == 2) {
      if (section_ == Top::LocalAudio) v_.local_audio = true;
      // A user given as an object fills his members; any other value leaves him with the defaults.
      if (section_ == Top::Users && !object) user_ = nullptr;
      if (section_ == Top::Channels) v_.channels[id_].clear();
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) section_ = Top::Other;
    return true;
  }

  bool fail_root() {
    error = "snapshot is not a JSON object";
    return false;
  }

  // A value of the wrong type for a known key leaves the key at its default.
  void set_top_default() {
    switch (top_) {
      case Top::LocalSess:
        v_.local_sess = 0;
        break;
      case Top::LocalCh:
        v_.local_ch = 0;
        break;
      case Top::Path:
        v_.plugin_path.clear();
        break;
      case Top::Version:
        out_.plugin_version.clear();
        break;
      case Top::Talking:
        v_.talking.clear();
        break;
      case Top::WhisperShout:
        v_.whisper_shout.clear();
        break;
      case Top::Users:
        v_.users.clear();
        break;
      case Top::Channels:
        v_.channels.clear();
        break;
      case Top::LocalAudio:
        v_.local_audio = false;
        break;
      case Top::Other:
        break;
    }
  }

  bool scalar(const Scalar &s) {
    if (depth_ == 0) return fail_root();
    if (depth_ == 1) {
      switch (top_) {
        case Top::LocalSess:
          v_.local_sess = id_of(s);
          break;
        case Top::LocalCh:
          v_.local_ch = id_of(s);
          break;
        // Read as a truth value: false, 0, "", null and empty containers are false.
        case Top::LocalAudio:
          v_.local_audio = s.kind == Scalar::Bool ? s.b : s.truth;
          break;
        case Top::Path:
          if (s.kind == Scalar::String)
            v_.plugin_path = std::move(*s.text);
          else
            v_.plugin_path.clear();
          break;
        case Top::Version:
          if (s.kind == Scalar::String)
            out_.plugin_version = std::move(*s.text);
          else
            out_.plugin_version.clear();
          break;
        default:
          set_top_default();
          break;
      }
      return true;
    }
    if (depth_ == 2) {
      switch (section_) {
        case Top::Talking:
          if (s.kind == Scalar::Unsigned) v_.talking.insert(id_of(s));
          break;
        case Top::WhisperShout:
          if (s.kind == Scalar::Unsigned) v_.whisper_shout.insert(id_of(s));
          break;
        case Top::Channels:
          v_.channels[id_] = s.kind == Scalar::String ? std::move(*s.text) : std::string();
          break;
        case Top::LocalAudio:
          v_.local_audio = true;
          break;
        default:
          break;
      }
      return true;
    }
    if (depth_ == 3 && section_ == Top::Users && user_) {
      switch (member_) {
        case Member::Name:
          user_->name = s.kind == Scalar::String ? std::move(*s.text) : std::string();
          break;
        case Member::Hash:
          user_->hash = s.kind == Scalar::String ? std::move(*s.text) : std::string();
          break;
        case Member::Ch:
          user_->ch = id_of(s);
          break;
        case Member::SelfMute:
          user_->self_mute = s.kind == Scalar::Bool && s.b;
          break;
        case Member::SelfDeaf:
          user_->self_deaf = s.kind == Scalar::Bool && s.b;
          break;
        case Member::LocalMute:
          user_->local_mute = s.kind == Scalar::Bool && s.b;
          break;
        case Member::Other:
          break;
      }
    }
    return true;
  }

  Snapshot &out_;
  PluginView &v_;
  int depth_ = 0;
  bool seen_root_object_ = false;
  Top top_ = Top::Other;
  Top section_ = Top::Other;
  Member member_ = Member::Other;
  std::uint32_t id_ = 0;
  PluginUser *user_ = nullptr;
};

}  // namespace

std::optional<Snapshot> parse_snapshot(std::string_view text, std::string *error) {
  Snapshot snap;
  SnapshotBuilder builder(snap);
  const bool ok = json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                  json::input_format_t::json, /*strict=*/true);
  if (!ok || !builder.seen_object()) {
    if (error) *error = builder.error.empty() ? "snapshot is not valid JSON" : builder.error;
    return std::nullopt;
  }
  snap.view.plugin_connected = true;
  return snap;
}

std::string person_key(const PluginUser &user) {
  return user.hash.empty() ? "name:" + user.name : user.hash;
}

}  // namespace veskar::overlay
