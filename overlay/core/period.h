// The stretches of time the talk-time statistics are told for: today, the last seven days, all that is
// kept. One type for the statistics and the card that shows them. Plain values.
#pragma once

namespace veskar::overlay {

enum class Period { today, week, all };

}  // namespace veskar::overlay
