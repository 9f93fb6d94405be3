#include "ui/core/clan_form.h"

#include <string_view>
#include <utility>

#include "core/i18n/tr.h"

namespace veskar::overlay::ui {

float clan_section_height() {
  // Heading, the address's label and field, the code, a line of buttons, a status of two lines.
  return DrawnForm::HEADING_H + DrawnForm::NOTE_LINE + DrawnForm::NOTE_PAD + DrawnForm::ROW +
         DrawnForm::HEADING_H + DrawnForm::BUTTON_H + 6 + 2 * DrawnForm::NOTE_LINE + DrawnForm::NOTE_PAD;
}

void add_clan_section(DrawnForm &form, int column) {
  form.add_heading(i18n::tr("clan.heading"), column);
  form.add_note(i18n::tr("clan.address"), column);
  // Across the column without a label of its own: an address is longer than a setting's value.
  form.add_text(CLAN_ADDRESS_KEY, "", "", 256, column);
  form.add_keyed_heading(CLAN_CODE_KEY, "", column);  // the code to confirm, large, while linking
  form.add_column_button(CLAN_LINK_BUTTON, i18n::tr("clan.link"), column);
  form.add_column_button(CLAN_UNLINK_BUTTON, i18n::tr("clan.unlink"), column);
  form.add_column_button(CLAN_OPEN_BUTTON, i18n::tr("clan.open"), column);
  form.add_column_button(CLAN_CANCEL_BUTTON, i18n::tr("clan.cancel"), column);
  form.add_keyed_note(CLAN_STATUS_KEY, "", column);
}

void show_clan_section(DrawnForm &form, const ClanSectionView &view) {
  if (const DrawnForm::Control *a = form.control(CLAN_ADDRESS_KEY);
      a && a->entry.text() != view.address && (!view.address_editable || a->entry.text().empty()))
    form.set_value(CLAN_ADDRESS_KEY, view.address);
  form.set_read_only(CLAN_ADDRESS_KEY, !view.address_editable);
  form.set_label(CLAN_CODE_KEY, view.code);
  form.set_hidden(CLAN_CODE_KEY, view.code.empty());
  form.set_label(CLAN_STATUS_KEY, view.status);
  // The buttons that come first, then those that go: a focused button that goes hands the focus on to
  // the section's next one (Link this PC to Cancel, Open the page to Unlink), not past the section.
  const std::pair<const char *, bool> offered[] = {{CLAN_LINK_BUTTON, view.offer_link},
                                                   {CLAN_UNLINK_BUTTON, view.offer_unlink},
                                                   {CLAN_OPEN_BUTTON, view.offer_open},
                                                   {CLAN_CANCEL_BUTTON, view.offer_cancel}};
  for (const bool shown : {true, false})
    for (const auto &[key, offer] : offered)
      if (offer == shown) form.set_hidden(key, !offer);
}

ClanSectionView clan_section_unavailable() {
  ClanSectionView v;
  v.offer_link = false;
  v.address_editable = false;
  v.status = i18n::tr("clan.no_service");
  return v;
}

bool is_clan_button(const std::string &key) {
  for (const char *b : {CLAN_LINK_BUTTON, CLAN_OPEN_BUTTON, CLAN_CANCEL_BUTTON, CLAN_UNLINK_BUTTON})
    if (key == b) return true;
  return false;
}

}  // namespace veskar::overlay::ui
