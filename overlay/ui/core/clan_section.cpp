#include "ui/core/clan_section.h"

#include "core/i18n/tr.h"

namespace veskar::overlay::ui {

ClanSectionView clan_section_view(const ClanStatus &s) {
  ClanSectionView v;
  v.address = s.hub_address;
  // The address is typed, and linking offered, only while the PC is not linked nor linking.
  v.address_editable = v.offer_link = s.link == ClanStatus::Link::unlinked;
  switch (s.link) {
    case ClanStatus::Link::unlinked:
      // The notice of a link the hub ended stays until the player links again.
      v.status = !s.notice.empty() ? s.notice : s.message;
      break;
    case ClanStatus::Link::linking:
      v.offer_cancel = true;
      v.code = s.user_code;
      v.page = !s.verification_uri_complete.empty() ? s.verification_uri_complete : s.verification_uri;
      v.offer_open = !v.page.empty();
      v.status = s.message;
      break;
    case ClanStatus::Link::linked:
      v.offer_unlink = true;
      // "Linked as ..." once the hub has said who we are; until then, or while it is away, what is going on.
      v.status = s.message;
      if (v.status.empty() && !s.member.empty())
        v.status = i18n::tr("clan.linked_as", {{"member", s.member}, {"clan", s.clan}});
      break;
  }
  return v;
}

}  // namespace veskar::overlay::ui
