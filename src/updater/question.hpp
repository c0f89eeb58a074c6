// A question with OK and Cancel, asked by a worker that waits for the answer: the installation's
// confirmation and the tray check's offer to download.
#pragma once

#include <string>

#include "framework/app.hpp"

namespace updater {

enum class Answer { ok, cancel, closed, stopped };

// Shows the question (an information dialog without a parent) and waits on the calling thread:
// `closed` when the dialog ended without an answer or could not be shown, `stopped` when the
// application stopped first.
Answer ask_ok_cancel(const framework::App& app, std::string title, std::string text);

}  // namespace updater
