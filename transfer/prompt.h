// The one-line name prompt of "Save As" and "AppendSql": a new non-modal
// dialog "Prompt" per activation; its OK (and Apply) acts by the kind it
// was made with, so several prompts open at once act independently.
#pragma once

#include <string>
#include <string_view>

#include <X11/Intrinsic.h>

#include "transfer/callbacks.h"

// What a prompt's entered text is for; the numbers of the table kinds are
// saveTable's modes. A new kind needs a value here, a case in
// promptedValue and a menu callback that shows its prompt.
enum PromptKind {
    promptSaveTable = 1,    // "Enter Table Name": saveTable(text, saveReplace)
    promptAppendTable = 2,  // "Enter Appended Table Name": saveTable(text, saveAppend)
    promptDbaseFile = 3,    // "Enter Dbase File Name": saveGridAsDbase(text)
    promptLatexFile = 4,    // "Enter LaTeX File Name": saveGridAsLatex(text)
};

// Creates and shows a prompt dialog named "Prompt" below parent with label
// above its empty entry.
void showPrompt(Widget parent, const char *label, int kind);
// What OK does with the entered text (as typed) for kind.
void promptedValue(int kind, const std::string &text);
// The text with the blanks around it taken off.
std::string trimmedText(std::string_view text);
