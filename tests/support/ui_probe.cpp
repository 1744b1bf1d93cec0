// gtest before the X headers, whose macros (None, Bool) it would trip on.
#include <gtest/gtest.h>

#include "tests/support/ui_probe.h"

#include <Xbae/Matrix.h>
#include <Xm/TextF.h>

#include "grid/cells.h"
#include "shell/state.h"
#include "shell/widgets.h"
#include "tests/support/ui_fixture.h"

// Reads the cell twice, from the widget and from gridCellText. A mismatch is reported with
// ADD_FAILURE, which marks the test failed but lets it run on, so the caller still gets the drawn
// text and can make its own comparison.
std::string cell(int row, int column)
{
    // Xbae asks the draw-cell callback, as for drawing the cell.
    String text = XbaeMatrixGetCell(tableMW, row, column);
    // A std::string cannot be built from a null pointer, so the NULL is replaced first.
    std::string shown = text ? text : "";
    // What the saves and the cell reactions read must be what is drawn.
    std::string read = gridCellText(row, column);
    if (read != shown)
        ADD_FAILURE() << "cell (" << row << ", " << column << ") is drawn as \"" << shown << "\" but reads \"" << read
                      << "\"";
    return shown;
}

std::vector<std::string> gridRow(int row)
{
    std::vector<std::string> out;
    for (int c = 0; c < XbaeMatrixNumColumns(tableMW); c++)
        out.push_back(cell(row, c));
    return out;
}

std::vector<std::vector<std::string>> gridRows()
{
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < XbaeMatrixNumRows(tableMW); r++)
        rows.push_back(gridRow(r));
    return rows;
}

std::vector<std::string> gridLabels(const char *resource, int count)
{
    String *texts = nullptr;
    // The array carries no length of its own, so count must not exceed the labels the widget
    // holds. A null array gives an empty result.
    XtVaGetValues(tableMW, resource, &texts, nullptr);
    std::vector<std::string> out;
    for (int i = 0; texts && i < count; i++)
        out.push_back(texts[i] ? texts[i] : "");
    return out;
}

std::vector<std::string> columnLabels()
{
    return gridLabels(XmNcolumnLabels, XbaeMatrixNumColumns(tableMW));
}

std::vector<std::string> rowLabels()
{
    return gridLabels(XmNrowLabels, XbaeMatrixNumRows(tableMW));
}

std::vector<int> columnWidths()
{
    // The toolkit fills in a pointer to its own shorts, so this must not become an int pointer;
    // the values widen one by one below.
    short *widths = nullptr;
    XtVaGetValues(tableMW, XmNcolumnWidths, &widths, nullptr);
    std::vector<int> out;
    for (int i = 0; widths && i < XbaeMatrixNumColumns(tableMW); i++)
        out.push_back(widths[i]);
    return out;
}

FixedCells fixedCells()
{
    // XtVaGetValues writes each value at the size of its resource, so these are Dimension and not
    // int. The return widens them.
    Dimension rows = 0, columns = 0, trailingRows = 0, trailingColumns = 0;
    XtVaGetValues(tableMW, XmNfixedRows, &rows, XmNfixedColumns, &columns, XmNtrailingFixedRows, &trailingRows,
                  XmNtrailingFixedColumns, &trailingColumns, nullptr);
    return {rows, columns, trailingRows, trailingColumns};
}

std::ostream &operator<<(std::ostream &out, const FixedCells &f)
{
    return out << "{" << f.rows << "," << f.columns << "," << f.trailingRows << "," << f.trailingColumns << "}";
}

std::string fromXmString(XmString s)
{
    // XmStringUnparse allocates the text, so it is copied before XtFree releases it.
    char *text = static_cast<char *>(
        XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = text ? text : "";
    XtFree(text);
    return out;
}

std::vector<std::string> xmStringItems(Widget w, const char *itemsResource, const char *countResource)
{
    XmStringTable items = nullptr;
    int count = 0;
    // The two resources must belong together, since the loop trusts count as the length of items.
    // A count of 0 leaves items untouched, even when it is null.
    XtVaGetValues(w, itemsResource, &items, countResource, &count, nullptr);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++)
        out.push_back(fromXmString(items[i]));
    return out;
}

std::vector<std::string> comboItems(Widget combo)
{
    return xmStringItems(combo, XmNitems, XmNitemCount);
}

int positionOf(const std::vector<std::string> &names, const std::string &name)
{
    // The first match wins: in {"a", "b"} the name "b" has index 1 and gives 2. Combo positions
    // start at 1 as well, so the result can go straight to uiPickComboItem.
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name)
            return static_cast<int>(i) + 1;
    return 0;
}

std::vector<std::pair<std::string, int>> commandEntries()
{
    std::vector<std::pair<std::string, int>> out;
    // The list is a ring with commandList as its sentinel: the walk ends on coming back to it, and
    // an empty ring gives nothing.
    for (CommandEntry *e = commandList->newer; e != commandList; e = e->newer)
        out.emplace_back(e->text, e->length);
    return out;
}

std::vector<std::string> commandTexts()
{
    std::vector<std::string> out;
    for (const auto &entry : commandEntries())
        out.push_back(entry.first);
    return out;
}

std::vector<std::string> &uiStatuses()
{
    // Built on first use and handed out by reference, so that a test can clear the texts between
    // two steps.
    static std::vector<std::string> statuses;
    return statuses;
}

static void recordStatusCB(Widget, XtPointer, XtPointer)
{
    char *text = XmTextFieldGetString(statusField);
    uiStatuses().push_back(text ? text : "");
    XtFree(text);
}

void uiRecordStatuses()
{
    // Needs the UI started, as statusField must exist. Xt does not drop duplicates: a second call
    // would add the callback again and record each text twice.
    XtAddCallback(statusField, XmNvalueChangedCallback, recordStatusCB, nullptr);
    uiStatuses().clear();
}

std::vector<std::string> &uiWarnings()
{
    static std::vector<std::string> warnings;
    return warnings;
}

static void recordWarningMsg(String name, String type, String klass, String defaultText, String *, Cardinal *)
{
    if (std::string(type) == "deprecatedType")
        return;
    // The parameters are not filled in, so a %s in defaultText stays as it is.
    uiWarnings().push_back(std::string(klass) + "/" + name + ": " + defaultText);
}

static void recordWarning(String text)
{
    uiWarnings().push_back(text ? text : "");
}

void uiRecordWarnings(bool messages)
{
    // This replaces Xt's own message handler, which would format the message and pass it on to the
    // plain handler set below.
    if (messages)
        XtAppSetWarningMsgHandler(uiApp(), recordWarningMsg);
    XtAppSetWarningHandler(uiApp(), recordWarning);
    uiWarnings().clear();
}
