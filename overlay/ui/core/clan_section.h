// What the settings window's "Clan" section shows for the link's status: the hub's address (editable
// only while unlinked), the code and the page to open while linking, the one status line, and which
// buttons are offered. Portable and pure; each platform's window draws it with its own controls.
#pragma once

#include <string>

#include "core/clan_seam.h"

namespace veskar::overlay::ui {

struct ClanSectionView {
  std::string address;  // the hub's address as the field shows it
  bool address_editable = true;
  std::string code;        // "ABCD-EFGH" while the player confirms it on the hub's page
  std::string page;        // the page to open then (verification_uri_complete)
  std::string status;      // one line: what is going on, "Linked as <member> (<clan>)", or the notice
  bool offer_link = true;  // "Link this PC"
  bool offer_open = false;
  bool offer_cancel = false;
  bool offer_unlink = false;
  bool operator==(const ClanSectionView &) const = default;
};

ClanSectionView clan_section_view(const ClanStatus &status);

}  // namespace veskar::overlay::ui
