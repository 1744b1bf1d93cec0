// The question asked before anything is replaced or thrown away: a
// non-modal question dialog named "Question" with a confirm button
// (Replace, Discard ...) and Cancel. The action runs only on the confirm
// button; Cancel, Help and closing the window run nothing.
#pragma once

#include <functional>
#include <string>

#include <X11/Intrinsic.h>

// Asks text below parent (mainW when null) with title as the window's
// title and confirmLabel on the OK button; onConfirm runs once, after the
// dialog is gone, only when that button is pressed. Returns the dialog.
Widget askQuestion(Widget parent, const char *title, const std::string &text, const char *confirmLabel,
                   std::function<void()> onConfirm);

// The question dialog asked last and still open, null when none is: for
// the tests, which answer it through its own callbacks.
Widget openQuestion();
// Its message text ("" when none is open).
std::string openQuestionText();
// Presses its confirm button (true) or Cancel (false), as a user would;
// false when no question is open.
bool answerQuestion(bool confirm);
