/*
 * Turns one snapshot text into a Snapshot in a single pass, without building a JSON tree.
 * parse_snapshot hands a SnapshotBuilder to the parser, which calls back for each key, value and
 * bracket in text order. The builder tracks its place by nesting depth, the last top-level key and
 * the section being filled, and writes straight into the caller's Snapshot. A wrong-typed value is
 * absorbed as a default, while a handler that returns false ends the parse and the half-filled
 * result is dropped. person_key derives the preferences key from a parsed user.
 */
#include "core/plugin_view.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace veskar::overlay {
namespace {

using nlohmann::json;

// Decimal text of a 32-bit id, digits only: the plugin writes ids no other way.
bool parse_id(std::string_view text, std::uint32_t &out) {
  // The whole text must be digits and fit 32 bits: "4294967295" passes, "4294967296" fails because
  // from_chars reports it out of range. Leading zeros are accepted, so "007" and "7" give the same
  // id.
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
  // Keys absent from the text are never touched, so out must arrive default-constructed for
  // missing keys to read as defaults. It must also outlive the builder, which keeps references
  // into it.
  explicit SnapshotBuilder(Snapshot &out) : out_(out), v_(out.view) {}

  std::string error;

  // A default Scalar has kind null_value and truth false, so null takes the same path as a value
  // of the wrong type.
  bool null() override { return scalar(Scalar{}); }
  bool boolean(bool b) override {
    Scalar s;
    s.kind = Scalar::boolean;
    s.b = b;
    return scalar(s);
  }
  // The parser reports negative integers here and the others through number_unsigned. A separate
  // kind keeps -5 from ever being taken for an id, while truth still records that it is not zero.
  bool number_integer(json::number_integer_t n) override {
    Scalar s;
    s.kind = Scalar::number;
    s.truth = n != 0;
    return scalar(s);
  }
  bool number_unsigned(json::number_unsigned_t n) override {
    Scalar s;
    s.kind = Scalar::unsigned_number;
    s.truth = n != 0;
    s.u = n;
    return scalar(s);
  }
  bool number_float(json::number_float_t d, const json::string_t &) override {
    Scalar s;
    s.kind = Scalar::number;
    s.truth = d != 0.0;
    return scalar(s);
  }
  // The text belongs to the parser and is only lent for this call. The interface allows it to be
  // moved from, so scalar() can take long names without a copy; the pointer must not be kept
  // afterwards.
  bool string(json::string_t &text) override {
    Scalar s;
    s.kind = Scalar::text_value;
    s.text = &text;
    s.truth = !text.empty();
    return scalar(s);
  }
  // JSON text has no binary values; the interface demands the handler, so it counts as null.
  bool binary(json::binary_t &) override { return scalar(Scalar{}); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // Only remembers what the next value belongs to. Depth 1 is the root object, depth 2 an entry of
  // "users" or "channels", depth 3 a member of one user. Keys anywhere else are ignored, so
  // unknown nested data passes through without effect.
  bool key(json::string_t &k) override {
    if (depth_ == 1) {
      top_ = top_key(k);
    } else if (depth_ == 2 && (section_ == Top::users || section_ == Top::channels)) {
      if (!parse_id(k, id_)) {
        error = section_ == Top::users ? "snapshot names a user by a bad id"
                                       : "snapshot names a channel by a bad id";
        return false;
      }
      if (section_ == Top::users) {
        // The entry is made as soon as the id is read, so a user whose value is not an object
        // still exists with defaults. The reset lets a repeated id start afresh. The pointer stays
        // good while other users are added because std::map does not move its nodes.
        user_ = &v_.users[id_];
        *user_ = PluginUser{};
        member_ = Member::other;
      }
    } else if (depth_ == 3 && section_ == Top::users) {
      member_ = user_key(k);
    }
    return true;
  }

  // Called for syntax errors, including extra text after the root object. When a handler returns
  // false the parser stops without coming here, so the more exact message set by key() or
  // fail_root() survives.
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    error = "snapshot is not valid JSON";
    return false;
  }

  bool seen_object() const { return seen_root_object_; }

 private:
  enum class Top {
    other,
    local_sess,
    local_ch,
    talking,
    whisper_shout,
    users,
    channels,
    local_audio,
    path,
    version
  };
  enum class Member { other, name, ch, self_mute, self_deaf, hash, local_mute };
  // One value of any simple type, so that scalar() can hold all placement rules. For a boolean
  // only b is set and truth stays false; a reader must look at kind first.
  struct Scalar {
    enum Kind { null_value, boolean, number, unsigned_number, text_value } kind = null_value;
    bool b = false;
    bool truth = false;
    std::uint64_t u = 0;
    json::string_t *text = nullptr;
  };

  static Top top_key(const std::string &k) {
    if (k == "local_sess") return Top::local_sess;
    if (k == "local_ch") return Top::local_ch;
    if (k == "talking") return Top::talking;
    if (k == "whisper_shout") return Top::whisper_shout;
    if (k == "users") return Top::users;
    if (k == "channels") return Top::channels;
    if (k == "local_audio") return Top::local_audio;
    if (k == "plugin_path") return Top::path;
    if (k == "plugin_version") return Top::version;
    return Top::other;
  }
  static Member user_key(const std::string &k) {
    if (k == "name") return Member::name;
    if (k == "ch") return Member::ch;
    if (k == "self_mute") return Member::self_mute;
    if (k == "self_deaf") return Member::self_deaf;
    if (k == "hash") return Member::hash;
    if (k == "local_mute") return Member::local_mute;
    return Member::other;
  }
  // Anything but a non-negative integer of at most 32 bits becomes 0: 12 gives 12, while -1, 1.5,
  // "12" and 4294967296 all give 0.
  static std::uint32_t id_of(const Scalar &s) {
    return s.kind == Scalar::unsigned_number && s.u <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(s.u) : 0;
  }

  // Uses the depth before the bracket, then raises it. For {"users":{"7":{"name":"Anna"}}} the
  // root opens at 0, "users" at 1 and sets section_, and user 7 at 2, so "name" arrives at depth
  // 3. Changing where depth_ is raised shifts every depth test in the class.
  bool open(bool object) {
    if (depth_ == 0) {
      if (!object) return fail_root();
      seen_root_object_ = true;
    } else if (depth_ == 1) {
      section_ = Top::other;
      // A section is entered only when the container has the expected shape; otherwise section_
      // stays other and the contents are skipped. Clearing on entry makes the last of two equal
      // keys win instead of merging them.
      switch (top_) {
        case Top::talking:
          if (!object) (section_ = Top::talking, v_.talking.clear());
          break;
        case Top::whisper_shout:
          if (!object) (section_ = Top::whisper_shout, v_.whisper_shout.clear());
          break;
        case Top::users:
          if (object) (section_ = Top::users, v_.users.clear());
          break;
        case Top::channels:
          if (object) (section_ = Top::channels, v_.channels.clear());
          break;
        case Top::local_audio:
          section_ = Top::local_audio;
          v_.local_audio = false;  // an empty container is false; any element makes it true
          break;
        default:
          set_top_default();
          break;
      }
    } else if (depth_ == 2) {
      if (section_ == Top::local_audio) v_.local_audio = true;
      // A user given as an object fills his members; any other value leaves him with the defaults.
      if (section_ == Top::users && !object) user_ = nullptr;
      if (section_ == Top::channels) v_.channels[id_].clear();
    }
    ++depth_;
    return true;
  }

  // Back at depth 1 the section is over. Without the reset, entries of a later unknown container
  // could land in the previous section.
  bool close() {
    --depth_;
    if (depth_ == 1) section_ = Top::other;
    return true;
  }

  bool fail_root() {
    error = "snapshot is not a JSON object";
    return false;
  }

  // A value of the wrong type for a known key leaves the key at its default.
  void set_top_default() {
    switch (top_) {
      case Top::local_sess:
        v_.local_sess = 0;
        break;
      case Top::local_ch:
        v_.local_ch = 0;
        break;
      case Top::path:
        v_.plugin_path.clear();
        break;
      case Top::version:
        out_.plugin_version.clear();
        break;
      case Top::talking:
        v_.talking.clear();
        break;
      case Top::whisper_shout:
        v_.whisper_shout.clear();
        break;
      case Top::users:
        v_.users.clear();
        break;
      case Top::channels:
        v_.channels.clear();
        break;
      case Top::local_audio:
        v_.local_audio = false;
        break;
      case Top::other:
        break;
    }
  }

  // A bare value as the whole text, such as 5 or "x", is refused here, just as open() refuses an
  // array.
  bool scalar(const Scalar &s) {
    if (depth_ == 0) return fail_root();
    if (depth_ == 1) {
      switch (top_) {
        case Top::local_sess:
          v_.local_sess = id_of(s);
          break;
        case Top::local_ch:
          v_.local_ch = id_of(s);
          break;
        // Read as a truth value: false, 0, "", null and empty containers are false.
        case Top::local_audio:
          v_.local_audio = s.kind == Scalar::boolean ? s.b : s.truth;
          break;
        case Top::path:
          if (s.kind == Scalar::text_value)
            v_.plugin_path = std::move(*s.text);
          else
            v_.plugin_path.clear();
          break;
        case Top::version:
          if (s.kind == Scalar::text_value)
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
        case Top::talking:
          if (s.kind == Scalar::unsigned_number) v_.talking.insert(id_of(s));
          break;
        case Top::whisper_shout:
          if (s.kind == Scalar::unsigned_number) v_.whisper_shout.insert(id_of(s));
          break;
        case Top::channels:
          v_.channels[id_] = s.kind == Scalar::text_value ? std::move(*s.text) : std::string();
          break;
        case Top::local_audio:
          v_.local_audio = true;
          break;
        default:
          break;
      }
      return true;
    }
    // user_ is null while the value of a user id is an array, whose elements also arrive at depth
    // 3 and must not be written as members.
    if (depth_ == 3 && section_ == Top::users && user_) {
      switch (member_) {
        case Member::name:
          user_->name = s.kind == Scalar::text_value ? std::move(*s.text) : std::string();
          break;
        case Member::hash:
          user_->hash = s.kind == Scalar::text_value ? std::move(*s.text) : std::string();
          break;
        case Member::ch:
          user_->ch = id_of(s);
          break;
        case Member::self_mute:
          // Strict, unlike "local_audio": only a JSON true sets the flag, so 1 or "yes" leaves it
          // false.
          user_->self_mute = s.kind == Scalar::boolean && s.b;
          break;
        case Member::self_deaf:
          user_->self_deaf = s.kind == Scalar::boolean && s.b;
          break;
        case Member::local_mute:
          user_->local_mute = s.kind == Scalar::boolean && s.b;
          break;
        case Member::other:
          break;
      }
    }
    return true;
  }

  Snapshot &out_;
  PluginView &v_;
  int depth_ = 0;
  bool seen_root_object_ = false;
  Top top_ = Top::other;
  Top section_ = Top::other;
  Member member_ = Member::other;
  std::uint32_t id_ = 0;
  // Points into v_.users at the entry named by the last user key. Clearing that map leaves it
  // dangling until key() sets it again, before the next member is read.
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
  // Set only after a full parse. A default PluginView has this false, which is how an emptied view
  // differs from a snapshot without users.
  snap.view.plugin_connected = true;
  return snap;
}

// The key follows the hash: a user called Anna is "name:Anna" while no hash is known and the bare
// hash once one is sent, so one person can be looked up under two keys.
std::string person_key(const PluginUser &user) {
  return user.hash.empty() ? "name:" + user.name : user.hash;
}

}  // namespace veskar::overlay
