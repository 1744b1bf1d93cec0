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

void comboSelectPos(Widget combo, int position)
{
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(combo, XmNitems, &items, XmNitemCount, &count, nullptr);
    if (position < 1 || position > count)
        return;
    XmComboBoxSelectItem(combo, items[position - 1]);
}

void comboDeleteAllItems(Widget combo)
{
    XmString empty = XmStringCreateLocalized(const_cast<char *>(""));
    XtVaSetValues(combo, XmNitems, nullptr, XmNitemCount, 0, XmNselectedItem, empty, nullptr);
    XmStringFree(empty);
    XmListDeselectAllItems(listOf(combo));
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
