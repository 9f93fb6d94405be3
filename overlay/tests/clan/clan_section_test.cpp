// What the settings window's "Clan" section offers in each state of the link.
#include <gtest/gtest.h>

#include "ui/core/clan_section.h"

namespace veskar::overlay::ui {
namespace {

TEST(ClanLinkSection, OffersWhatEachStateAllows) {
  using Link = ClanStatus::Link;
  struct Case {
    const char *name;
    ClanStatus status;
    ClanSectionView want;
  };
  // ClanStatus and ClanSectionView are filled by position here, so a field added or moved in
  // either struct shifts the values after it, and the compiler stays silent where the types still
  // fit.
  ClanStatus linking{Link::linking,
                     false,
                     "https://hub",
                     "",
                     "",
                     "BCDF-GHJK",
                     "https://hub/link",
                     "https://hub/link?code=BCDF-GHJK",
                     "Open https://hub/link and enter the code BCDF-GHJK.",
                     ""};
  // The moment between asking for a code and getting one: link stays at linking, and only the
  // empty code and addresses tell it from the case that shows the code.
  ClanStatus asking = linking;
  asking.user_code = asking.verification_uri = asking.verification_uri_complete = "";
  asking.message = "Asking the hub for a code...";
  // While the token loads the status has no message, yet the view must say "Linked as alice
  // (Wolves)", built from the member and clan names. After an unlink by the hub the flags equal
  // those of a PC never linked, but the hub's address is kept.
  const std::vector<Case> cases = {
      {"never linked", {}, {"", true, "", "", "", true, false, false, false}},
      {"asking for a code",
       asking,
       {"https://hub", false, "", "", asking.message, false, false, true, false}},
      {"showing the code",
       linking,
       {"https://hub", false, "BCDF-GHJK", "https://hub/link?code=BCDF-GHJK", linking.message, false, true,
        true, false}},
      {"linked and greeted",
       {Link::linked, true, "https://hub", "alice", "Wolves", "", "", "", "Linked as alice (Wolves)", ""},
       {"https://hub", false, "", "", "Linked as alice (Wolves)", false, false, false, true}},
      {"linked, its token still loading",
       {Link::linked, false, "https://hub", "alice", "Wolves", "", "", "", "", ""},
       {"https://hub", false, "", "", "Linked as alice (Wolves)", false, false, false, true}},
      {"unlinked by the hub",
       {Link::unlinked, false, "https://hub", "", "", "", "", "", "This PC is no longer linked to Wolves",
        "This PC is no longer linked to Wolves"},
       {"https://hub", true, "", "", "This PC is no longer linked to Wolves", true, false, false, false}},
  };
  for (const Case &c : cases) EXPECT_EQ(clan_section_view(c.status), c.want) << c.name;
}

}  // namespace
}  // namespace veskar::overlay::ui
