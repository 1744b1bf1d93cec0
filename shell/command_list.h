// The command list: every statement sent on the user's behalf, oldest to
// newest, never shortened.
#pragma once

#include <string>

#include "shell/state.h"

// A new entry holding text, not yet linked in.
CommandEntry *newCommandEntry(const std::string &text);
// Links entry in as the newest of head's list; counts nothing.
void cmListLink(CommandEntry *head, CommandEntry *entry);
// Links entry in as the newest and raises commandCount.
void cmListInsert(CommandEntry *head, CommandEntry *entry);
// Steps commandCount times towards older entries, tracing each in debug mode.
void cmListWalk(CommandEntry *head);
