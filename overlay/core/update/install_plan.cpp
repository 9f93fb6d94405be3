/*
 * Turns a hand-over request into the installer's argument list, and that list into one Windows
 * command line. plan_install() refuses requests that cannot be passed on and puts the install
 * folder last; command_line() relies on that order, since it leaves the folder unquoted.
 */
#include "core/update/install_plan.h"

#include "core/platform.h"

namespace veskar::overlay::update {

std::optional<InstallPlan> plan_install(const HandoverRequest &request, std::string &error) {
  const std::string dir = path_utf8(request.install_dir);
  if (request.install_dir.empty() || !request.install_dir.is_absolute()) {
    error = "install folder '" + dir + "' is not an absolute path";
    return std::nullopt;
  }
  // The folder goes out unquoted, so a quote or line break in it could not be escaped.
  if (dir.find('"') != std::string::npos || dir.find('\n') != std::string::npos ||
      dir.find('\r') != std::string::npos) {
    error = "install folder '" + dir + "' holds a character the installer cannot take";
    return std::nullopt;
  }
  if (request.installer.empty() || request.program_pid == 0) {
    error = "no installer or no program to wait for";
    return std::nullopt;
  }
  InstallPlan plan;
  plan.installer = request.installer;
  plan.args = {"/S", "/WAITPID=" + std::to_string(request.program_pid)};
  // A launcher id of 0 counts as no launcher.
  if (request.launcher_pid && *request.launcher_pid != 0)
    plan.args.push_back("/WAITLAUNCHER=" + std::to_string(*request.launcher_pid));
  if (request.restart) plan.args.push_back("/RESTART");
  plan.args.push_back("/D=" + dir);
  return plan;
}

namespace {

// The rules CommandLineToArgvW and the C runtime read back: backslashes are literal unless they precede
// a quote, where they are doubled.
void append_quoted(std::string &out, const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
    out += arg;
    return;
  }
  out += '"';
  // Backslashes are held back until the next character shows whether their run stands before a
  // quote.
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three: two for the backslash itself and one to escape
    // the quote.
    if (c == '"')
      out.append(2 * backslashes + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
}

}  // namespace

std::string command_line(const InstallPlan &plan) {
  std::string out;
  append_quoted(out, path_utf8(plan.installer));
  for (const auto &arg : plan.args) {
    out += ' ';
    if (arg.starts_with("/D="))
      out += arg;
    else
      append_quoted(out, arg);
  }
  return out;
}

}  // namespace veskar::overlay::update
