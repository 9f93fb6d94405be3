// One visitor out of several lambdas, for std::visit over the variants the core passes around
// (commands, hub answers). Header only, no state.
#pragma once

namespace veskar::overlay {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace veskar::overlay
