// The combo box layer over Motif 2.3's XmComboBox. Motif counts the
// positions of its selectedPosition resource and of the callback's
// item_position from 0, and reports 0 also when nothing is selected;
// the list child counts from 1 and says when nothing is selected, so the
// layer reads positions from there and turns callback positions into 1-based ones.
#include "shell/combo.h"

#include <Xm/ComboBox.h>
#include <Xm/List.h>

static Widget listOf(Widget combo)
{
    Widget list = nullptr;
    XtVaGetValues(combo, XmNlist, &list, nullptr);
    return list;
}

Widget comboCreate(Widget parent, const char *name)
{
    return XmCreateDropDownList(parent, const_cast<char *>(name), nullptr, 0);
}

void comboAddItem(Widget combo, const char *text)
{
    XmString item = XmStringCreateLocalized(const_cast<char *>(text));
    XmComboBoxAddItem(combo, item, 0, False);
    XmStringFree(item);
}

// No item chosen: the list without a selection, the box showing nothing.
static void selectNone(Widget combo, bool dropItems)
{
    XmString empty = XmStringCreateLocalized(const_cast<char *>(""));
    if (dropItems)
        XtVaSetValues(combo, XmNitems, nullptr, XmNitemCount, 0, XmNselectedItem, empty, nullptr);
    else
        XtVaSetValues(combo, XmNselectedItem, empty, nullptr);
    XmStringFree(empty);
    XmListDeselectAllItems(listOf(combo));
}

void comboSelectPos(Widget combo, int position)
{
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(combo, XmNitems, &items, XmNitemCount, &count, nullptr);
    if (position == 0) {
        selectNone(combo, false);
        return;
    }
    if (position < 1 || position > count)
        return;
    XmComboBoxSelectItem(combo, items[position - 1]);
}

void comboDeleteAllItems(Widget combo)
{
    selectNone(combo, true);
}

int comboSelectedPos(Widget combo)
{
    int *positions = nullptr;
    int count = 0;
    int position = 0;
    if (XmListGetSelectedPos(listOf(combo), &positions, &count) && count > 0)
        position = positions[0];
    XtFree(reinterpret_cast<char *>(positions));
    return position;
}

int comboItemCount(Widget combo)
{
    int count = 0;
    XtVaGetValues(combo, XmNitemCount, &count, nullptr);
    return count;
}

int comboCallbackPos(XtPointer callData)
{
    auto *data = static_cast<XmComboBoxCallbackStruct *>(callData);
    return data ? data->item_position + 1 : 0;
}
