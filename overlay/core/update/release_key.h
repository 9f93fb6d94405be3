// The public release key built into the application (from the key file the build names). The updater
// takes its trusted key as a parameter; this is what the program passes.
#pragma once

#include "core/update/manifest.h"

namespace veskar::overlay::update {

PublicKey built_in_release_key();

}  // namespace veskar::overlay::update
