// The command list: every statement sent on the user's behalf, oldest to
// newest, never shortened.
#pragma once

#include "shell/state.h"

// Links entry in as the newest and raises commandCount.
void cmListInsert(CommandEntry *head, CommandEntry *entry);
// Steps commandCount times towards older entries, tracing each in debug mode.
void cmListWalk(CommandEntry *head);
