/*
 * Quotes the arguments one by one into a growing line and gives up as soon as that line outgrows
 * its capacity.
 */
#include "command_line.h"

namespace veskar::launcher {

void append_quoted_argument(Text &out, TextView argument) {
  if (argument.empty()) {
    out.append(VESKAR_T("\"\""));
    return;
  }
  if (argument.find_first_of(VESKAR_T(" \t\n\v\"")) == TextView::npos) {
    out.append(argument);
    return;
  }
  out.push_back('"');
  std::size_t backslashes = 0;
  for (Char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Two backslashes before a quote become five: four stand for the pair, the fifth escapes the
      // quote.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out.push_back(c);
    backslashes = 0;
  }
  // Before the closing quote every backslash must be doubled, or the last one would escape it.
  out.append(2 * backslashes, '\\');
  out.push_back('"');
}

std::optional<Text> build_command_line(const std::vector<Text> &arguments, std::size_t capacity) {
  Text line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line.push_back(' ');
    append_quoted_argument(line, arguments[i]);
    // The 1 is the terminator: with a capacity of 10, nine characters fit and ten do not.
    if (line.size() + 1 > capacity) return std::nullopt;
  }
  return line;
}

}  // namespace veskar::launcher
