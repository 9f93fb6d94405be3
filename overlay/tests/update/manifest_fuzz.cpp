// Any bytes as an update source's manifest, and as a source URL: a manifest that parses names only a
// plain installer file and writes back to the same signed text; a URL that parses has a host and a
// target starting with '/'.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/update/manifest.h"
#include "core/update/transport.h"

using namespace veskar::overlay::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  std::string error;
  if (const auto m = parse_manifest(bytes, error)) {
    if (!valid_installer_name(m->installer) || m->installer.find('/') != std::string::npos ||
        m->installer.find('\\') != std::string::npos || m->size == 0 || m->size > MAX_INSTALLER_BYTES)
      std::abort();
    const auto again = parse_manifest(manifest_json(*m), error);
    if (!again || signed_text(*again) != signed_text(*m) || again->signature != m->signature) std::abort();
  }
  if (const auto url = parse_url(bytes)) {
    if (url->host.empty() || url->target.empty() || url->target.front() != '/' || url->port == 0)
      std::abort();
    for (const char c : url->target)
      if (static_cast<unsigned char>(c) <= 0x20) std::abort();
  }
  return 0;
}
