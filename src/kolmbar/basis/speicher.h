#pragma once

namespace kolmbar {

// How the process keeps its memory; called once at the start, before the first large operation.
void speicher_einrichten();

}  // namespace kolmbar
