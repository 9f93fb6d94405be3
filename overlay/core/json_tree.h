// Builds an ordered JSON tree from the parser's events (nlohmann's SAX interface) in time linear in the
// text's size, with a limit on nesting: the overlay's own settings file and Mumble's are both read this
// way. An ordered object finds a member by walking its members, so filling one member by member costs
// the square of its size (seconds for a file with tens of thousands of keys); each open object keeps an
// index of its keys instead. A key given twice keeps its first place and its last value, as the plain
// parser does. Containers nested deeper than the limit end the parse ("nested too deeply").
//
// A reader that turns numbers into values of its own derives from this and declares its own
// number_integer/number_unsigned/number_float (the parser calls the derived type's), storing through
// put(). One parse at a time, on one thread.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace veskar::overlay {

class JsonTreeBuilder {
 public:
  using Json = nlohmann::ordered_json;

  JsonTreeBuilder(Json &root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(Json::number_float_t v, const std::string &) { return put(v) != nullptr; }
  bool string(std::string &v) { return put(std::move(v)) != nullptr; }
  bool binary(Json::binary_t &) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(std::string &k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) {
    error_ = e.what();
    return false;
  }

  // Why the parse stopped; empty when it did not.
  const std::string &error() const { return error_; }

 protected:
  // Places v where the text has it and returns where it now lives. Pointers into the tree stay valid: a
  // container only grows after its last child has been closed.
  Json *put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Open &top = stack_.back();
    if (!top.value->is_object()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    Json::object_t::Container &members = top.value->get_ref<Json::object_t &>();
    const auto [at, added] = top.index.try_emplace(key_, members.size());
    if (!added) {
      members[at->second].second = std::move(v);
      return &members[at->second].second;
    }
    members.emplace_back(key_, std::move(v));
    return &members.back().second;
  }

 private:
  struct Open {
    Json *value;
    std::unordered_map<std::string, std::size_t> index;  // objects only: key -> member position
  };

  bool open(Json v) {
    if (stack_.size() >= max_depth_) {
      error_ = "nested too deeply";
      return false;
    }
    Json *slot = put(std::move(v));
    stack_.push_back({slot, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json &root_;
  std::size_t max_depth_;
  std::vector<Open> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace veskar::overlay
