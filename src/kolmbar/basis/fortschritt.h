#pragma once

#include <functional>

namespace kolmbar {

// Called by long operations after each unit of work with the units done and the total; returning
// false cancels the operation, which then keeps nothing of its run.
using Fortschritt = std::function<bool(long long erledigt, long long gesamt)>;

}  // namespace kolmbar
