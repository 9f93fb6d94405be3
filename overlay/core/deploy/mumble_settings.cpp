/*
 * Turns the bytes of a JSON settings file into an ordered tree and back, and looks up or adds one
 * plugin's entry in between. parse_settings feeds the parser's events to Builder, which pairs each
 * number with the token text that number_tokens collected beforehand; write_settings walks the
 * tree and puts that text out again. The lookups and add_entry work on the tree alone, so a change
 * reaches the bytes only through write_settings.
 */
#include "deploy/mumble_settings.h"

#include <string>
#include <vector>

#include "deploy/deploy_env.h"
#include "json_tree.h"

namespace veskar::deploy {
namespace {

constexpr std::size_t MAX_DEPTH = 512;
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The text of every number token, in document order. Outside strings, digits and '-' only ever
// start numbers, so skipping strings is all the tokenising this needs.
std::vector<std::string_view> number_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // A backslash takes the next character with it, so the inner quote of "a\"1" does not end
        // the string and its 1 is not taken for a number. In a cut-off string this can carry i
        // past the end, which the loop conditions allow for.
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t start = i;
      // Takes the whole token in one go, so "1.5E+3" is one entry and not two.
      while (i < text.size() && std::string_view("0123456789+-.eE").find(text[i]) != std::string_view::npos)
        ++i;
      tokens.push_back(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
  return tokens;
}

SettingsJson verbatim(std::string_view text) {
  return SettingsJson::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Builds the tree from the parser's events; numbers keep their token text (see SettingsJson).
class Builder : public overlay::JsonTreeBuilder {
 public:
  // numbers_ holds views into `text`, so those bytes must outlive the builder.
  Builder(SettingsJson &root, std::string_view text)
      : JsonTreeBuilder(root, MAX_DEPTH), numbers_(number_tokens(text)) {}

  bool number_integer(SettingsJson::number_integer_t v) { return integer(v); }
  bool number_unsigned(SettingsJson::number_unsigned_t v) { return integer(v); }
  // Also receives integers too large for 64 bits, which the parser reports as floating point, so
  // their digits are kept too.
  bool number_float(SettingsJson::number_float_t, const std::string &text) {
    // The token is not needed here, but it must be used up: each number event takes exactly one,
    // or the numbers after it would get their neighbour's text.
    next_number();
    return put(verbatim(text)) != nullptr;
  }

 private:
  std::string_view next_number() { return next_ < numbers_.size() ? numbers_[next_++] : std::string_view(); }
  // An integer stays a number unless its text would not come back from the value ("-0").
  template <class T>
  bool integer(T v) {
    std::string_view text = next_number();
    // For "-0" the value is 0 and to_string gives "0", so the texts differ and the token is stored
    // instead.
    if (!text.empty() && text != std::to_string(v)) return put(verbatim(text)) != nullptr;
    return put(v) != nullptr;
  }

  std::vector<std::string_view> numbers_;
  std::size_t next_ = 0;
};

void write_string(std::string &out, const std::string &s) {
  // dump does the quoting and escaping; the replace handler puts U+FFFD for invalid UTF-8, where
  // the default handler would throw.
  out += SettingsJson(s).dump(-1, ' ', false, SettingsJson::error_handler_t::replace);
}

// Recurses once per nesting level; the depth limit in parse_settings bounds this for a parsed
// tree.
void write_value(std::string &out, const SettingsJson &v, int depth) {
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<std::size_t>(d) * 4, ' ');
  };
  // An object's members or an array's elements, one to a line and one step deeper than the brackets;
  // an empty one is written "{}" or "[]".
  auto write_block = [&](char open, char close, auto write_each) {
    if (v.empty()) {
      out += open;
      out += close;
      return;
    }
    out += open;
    bool first = true;
    // The callback must run before each element: it writes the comma owed to the previous one,
    // then the line break and indent. For [1,2] at depth 0 that gives "[", 1 and 2 each on a line
    // indented by 4, and "]" at column 0.
    write_each([&] {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
    });
    newline(depth);
    out += close;
  };
  switch (v.type()) {
    case SettingsJson::value_t::object:
      write_block('{', '}', [&](auto next_line) {
        for (const auto &[k, member] : v.items()) {
          next_line();
          write_string(out, k);
          out += ": ";
          write_value(out, member, depth + 1);
        }
      });
      return;
    case SettingsJson::value_t::array:
      write_block('[', ']', [&](auto next_line) {
        for (const auto &element : v) {
          next_line();
          write_value(out, element, depth + 1);
        }
      });
      return;
    // Number text goes out raw; dump would write a binary value as an object listing its bytes.
    case SettingsJson::value_t::binary: {
      const auto &text = v.get_binary();
      out.append(text.begin(), text.end());
      return;
    }
    default:
      out += v.dump(-1, ' ', false, SettingsJson::error_handler_t::replace);
      return;
  }
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool names_file(std::string_view path, std::string_view file_name) {
  if (path.size() < file_name.size()) return false;
  std::size_t start = path.size() - file_name.size();
  // The match must begin at a path component: for "C:/p/ab.dll" and "b.dll", start is 6 and the
  // character before it is 'a', so the names differ.
  if (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') return false;
  for (std::size_t i = 0; i < file_name.size(); ++i) {
    if (lower(path[start + i]) != lower(file_name[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<SettingsDocument> parse_settings(std::string_view bytes, std::string *error) {
  SettingsDocument doc;
  if (bytes.substr(0, BOM.size()) == BOM) {
    doc.bom = true;
    bytes.remove_prefix(BOM.size());
  }
  // The builder and the parser must get the same bytes, as tokens and number events are matched by
  // position alone.
  Builder builder(doc.root, bytes);
  bool ok = false;
  // Malformed text comes back as false from sax_parse; an exception ends in the same nullopt, and
  // the half-built tree is dropped with doc.
  try {
    ok = SettingsJson::sax_parse(bytes.begin(), bytes.end(), &builder);
  } catch (const std::exception &e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (!ok) {
    if (error) *error = builder.error().empty() ? "not JSON" : builder.error();
    return std::nullopt;
  }
  if (!doc.root.is_object()) {
    if (error) *error = "not a JSON object";
    return std::nullopt;
  }
  return doc;
}

std::string write_settings(const SettingsDocument &doc) {
  std::string out;
  if (doc.bom) out += BOM;
  write_value(out, doc.root, 0);
  out += '\n';
  return out;
}

EntryLookup find_entry(const SettingsJson &root, const std::string &key) {
  EntryLookup result;
  if (!root.is_object()) return result;
  auto plugins = root.find("plugins");
  if (plugins == root.end()) {
    result.state = EntryState::missing;
    return result;
  }
  if (!plugins->is_object()) return result;
  auto entry = plugins->find(key);
  if (entry == plugins->end()) {
    result.state = EntryState::missing;
    return result;
  }
  // A copy, so the result stays valid when the tree changes or goes away.
  result.entry = *entry;
  bool enabled = false;
  if (entry->is_object()) {
    auto flag = entry->find("enabled");
    // The type is checked first because get<bool> throws on anything else; 1 or "true" therefore
    // counts as disabled.
    enabled = flag != entry->end() && flag->is_boolean() && flag->get<bool>();
  }
  result.state = enabled ? EntryState::enabled : EntryState::disabled;
  return result;
}

std::optional<std::string> entry_path_for_file(const SettingsJson &root, std::string_view file_name) {
  if (!root.is_object()) return std::nullopt;
  auto plugins = root.find("plugins");
  if (plugins == root.end() || !plugins->is_object()) return std::nullopt;
  for (const auto &[key, entry] : plugins->items()) {
    // An entry of an unexpected shape is passed over, so it does not hide a match further on.
    if (!entry.is_object()) continue;
    auto path = entry.find("path");
    if (path == entry.end() || !path->is_string()) continue;
    const auto &text = path->get_ref<const std::string &>();
    if (names_file(text, file_name)) return text;
  }
  return std::nullopt;
}

bool add_entry(SettingsJson &root, const std::string &key, const std::string &path, std::string *error) {
  auto fail = [&](const char *why) {
    if (error) *error = why;
    return false;
  };
  if (!root.is_object()) return fail("the settings are not a JSON object");
  SettingsJson &plugins = root["plugins"];
  // operator[] inserts null for an absent member, so this covers both a missing "plugins" and one
  // that is null. Both failures below concern values that were already there, so a failed call
  // leaves the tree unchanged.
  if (plugins.is_null()) plugins = SettingsJson::object();
  if (!plugins.is_object()) return fail("\"plugins\" is not an object");
  // ordered_json keeps members in a vector, where an insertion can move the siblings. This
  // reference is therefore taken after "plugins" is in place, and nothing more may be added to
  // root or plugins while it is used.
  SettingsJson &entry = plugins[key];
  if (entry.is_null()) entry = SettingsJson::object();
  if (!entry.is_object()) return fail("the plugin's entry is not an object");
  entry["enabled"] = true;
  if (!entry.contains("keyboard_monitoring_allowed")) entry["keyboard_monitoring_allowed"] = false;
  entry["path"] = path;
  if (!entry.contains("positional_data_enabled")) entry["positional_data_enabled"] = false;
  return true;
}

std::string plugin_key(std::string_view forward_slash_path) {
  // The hash covers the exact bytes, so a path that differs only in case or slashes gets another
  // key.
  return sha1_hex(forward_slash_path);
}

}  // namespace veskar::deploy
