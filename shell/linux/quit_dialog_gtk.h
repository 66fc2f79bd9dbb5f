// The question before quitting during a call, as a GTK dialog.
#pragma once

#include <functional>

namespace kiv::shell {

// Asks "Stop and save" or "Keep recording"; `answer` gets true for "Stop and save". Returns at once;
// a second ask while one is open only raises the open one.
void ask_stop_or_keep_recording(std::function<void(bool stop_and_save)> answer);

}  // namespace kiv::shell
