#include "core/update/release_key.h"

#include "core/update/release_key_hex.h"

namespace veskar::overlay::update {

PublicKey built_in_release_key() {
  PublicKey key{};
  // The build checked the file's form; a failure here leaves a key that verifies nothing.
  if (!from_hex(VESKAR_RELEASE_KEY_HEX, key.data(), key.size())) key.fill(0);
  return key;
}

}  // namespace veskar::overlay::update
