// Listener slots for the events a Wayland client takes no action on. libwayland calls the slot of every
// event the bound version sends, so none may be left empty; `ignore_event` converts to any slot's type,
// which spares spelling out each event's arguments only to drop them. Header only; no state.
#pragma once

#include <wayland-client.h>

namespace veskar::overlay::ui {

inline constexpr auto ignore_event = [](auto...) {};

// A pointer listener for a client that follows the pointer and its buttons and does not scroll: the four
// events given, and every axis event (and the frame that groups them) ignored.
constexpr wl_pointer_listener pointer_listener_without_axes(decltype(wl_pointer_listener::enter) enter,
                                                            decltype(wl_pointer_listener::leave) leave,
                                                            decltype(wl_pointer_listener::motion) motion,
                                                            decltype(wl_pointer_listener::button) button) {
  return {enter,        leave,        motion,       button,       ignore_event,
          ignore_event, ignore_event, ignore_event, ignore_event, ignore_event};
}

}  // namespace veskar::overlay::ui
