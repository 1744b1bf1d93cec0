// Typing into a grid cell through the grid's own editor, as a user does.
#pragma once

#include <gtest/gtest.h>

#include <Xbae/Matrix.h>
#include <Xm/Text.h>

#include "shell/state.h"
#include "shell/widgets.h"
#include "tests/support/ui_fixture.h"

// Opens the editor on the cell and puts text into it; the edit stays open
// until the cursor leaves the cell or the edit is committed.
inline void typeIntoCell(int row, int column, const char *text)
{
    XbaeMatrixEditCell(tableMW, row, column);
    uiPump();
    Widget editor = XtNameToWidget(tableMW, "textField");
    ASSERT_NE(editor, nullptr);
    XmTextSetString(editor, const_cast<char *>(text));
    uiPump();
}

// Inserts text into the open editor of a cell as keystrokes do (the
// editor's own insert action, which keeps to its maximum length, as typing
// and pasting do; setting the text would pass over it).
inline void typeKeysIntoCell(int row, int column, const char *text)
{
    XbaeMatrixEditCell(tableMW, row, column);
    uiPump();
    Widget editor = XtNameToWidget(tableMW, "textField");
    ASSERT_NE(editor, nullptr);
    XmTextSetString(editor, const_cast<char *>(""));
    XKeyEvent key{};
    key.type = KeyPress;
    key.display = XtDisplay(editor);
    key.window = XtWindow(editor);
    String params[] = {const_cast<String>(text)};
    XtCallActionProc(editor, "insert-string", reinterpret_cast<XEvent *>(&key), params, 1);
    uiPump();
}
