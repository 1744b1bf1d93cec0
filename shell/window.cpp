// Start-up: program-wide state, the toolkit, the main window's widget tree
// and its menus, colours, and Quit.
#include "shell/window.h"

#include <cstdlib>
#include <string_view>

#include <Xm/ArrowB.h>
#include <Xm/CascadeB.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/MainW.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/SelectioB.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <Xbae/Caption.h>
#include <Xbae/Matrix.h>

// Start-up is the one place that knows every folder: it hooks their
// callbacks to the widgets.
#include "browse/callbacks.h"
#include "commands/callbacks.h"
#include "grid/callbacks.h"
#include "shell/callbacks.h"
#include "shell/combo.h"
#include "shell/state.h"
#include "shell/status.h"
#include "shell/widgets.h"
#include "transfer/callbacks.h"

// The fallback lines, from shell/mainW.ad (also the installed app-defaults).
static String fallbackResources[] = {
#include "shell/fallback_resources.inc"
    nullptr,
};

// Hands out the same array that startKestrix gives the toolkit, so both see identical lines. The
// array has static storage and ends with a null pointer: walk it until null, and do not free it.
const char *const *fallbackResourceLines()
{
    return fallbackResources;
}

// Kestrix's own settings, read from the resource database like any other.
struct SettingsResources {
    // The three String members only point at text held elsewhere and may be null; startKestrix
    // puts "" in place of a null when it fills settings.
    String logFile;
    int connectTimeout;
    int queryTimeout;
    Boolean connectAtStart;
    String startDatabase;
    String startTable;
};

// Each row ties a resource name and class to a member of SettingsResources by offset and size, so
// the type, the size and the offset must change together with the member. XtRImmediate means the
// default is the value itself, packed into the pointer (5 seconds, not an address); the String
// rows give a pointer to their text. A new setting needs a member, a row here, a copy in
// startKestrix and a line in usageText.
static XtResource settingsResources[] = {
    {const_cast<String>("logFile"), const_cast<String>("LogFile"), XtRString, sizeof(String),
     XtOffsetOf(SettingsResources, logFile), XtRString, const_cast<char *>("/kestrix-0.4/kestrix.log")},
    {const_cast<String>("connectTimeout"), const_cast<String>("ConnectTimeout"), XtRInt, sizeof(int),
     XtOffsetOf(SettingsResources, connectTimeout), XtRImmediate, reinterpret_cast<XtPointer>(5)},
    {const_cast<String>("queryTimeout"), const_cast<String>("QueryTimeout"), XtRInt, sizeof(int),
     XtOffsetOf(SettingsResources, queryTimeout), XtRImmediate, reinterpret_cast<XtPointer>(120)},
    {const_cast<String>("connectAtStart"), const_cast<String>("ConnectAtStart"), XtRBoolean, sizeof(Boolean),
     XtOffsetOf(SettingsResources, connectAtStart), XtRImmediate, reinterpret_cast<XtPointer>(False)},
    {const_cast<String>("startDatabase"), const_cast<String>("StartDatabase"), XtRString, sizeof(String),
     XtOffsetOf(SettingsResources, startDatabase), XtRString, const_cast<char *>("")},
    {const_cast<String>("startTable"), const_cast<String>("StartTable"), XtRString, sizeof(String),
     XtOffsetOf(SettingsResources, startTable), XtRString, const_cast<char *>("")},
};

// The defaults in this text (the log path, 5, 120, false by omission) are typed by hand and not
// taken from settingsResources, so a changed default has to be changed in both places. The result
// is one string literal that the caller must not free.
const char *usageText()
{
    return "usage: kestrix [toolkit options]\n"
           "A Motif client for mSQL servers. It takes the X toolkit's options, among them:\n"
           "  -display DISPLAY        the X display to open\n"
           "  -geometry WxH+X+Y       the main window's size and place\n"
           "  -xrm 'RESOURCE: VALUE'  one X resource, for instance:\n"
           "      -xrm '*logFile: /tmp/kestrix.log'    the debug log (default /kestrix-0.4/kestrix.log)\n"
           "      -xrm '*connectTimeout: 5'            seconds for the connect and login (0: no limit)\n"
           "      -xrm '*queryTimeout: 120'            seconds for each packet of a reply (0: no limit)\n"
           "      -xrm '*connectAtStart: true'         connect to the local server at start-up\n"
           "      -xrm '*startDatabase: demo'          ...and choose this database\n"
           "      -xrm '*startTable: parts'            ...and show this table\n"
           "Environment: MSQL_TCP_PORT (the server's port, default 1112), MSQL_CONNECT_TIMEOUT,\n"
           "MSQL_TIMEOUT, REDEZAV_DEBUG. The server: kestrix-server --help. See kestrix(1).\n";
}

// Width and height are judged separately, so one may shrink while the other stays. On an 800x480
// screen the width stays 750 and the height becomes 0.85 * 480 = 408.
WindowSize mainWindowSize(int screenWidth, int screenHeight)
{
    WindowSize size{750, 550};
    // The cast drops the fraction: a screen 549 high gives 466.65, so 466, while one 550 high
    // keeps the full 550.
    if (screenHeight <= 549)
        size.height = static_cast<int>(0.85 * screenHeight);
    if (screenWidth <= 749)
        size.width = static_cast<int>(0.85 * screenWidth);
    return size;
}

// Asks the server for a shared, read-only cell in the colormap w uses, so the pixel is right only
// for widgets with that colormap. The pixel comes from closest, the colour the display can really
// show; exact, the colour as the name database defines it, is not used. A failed request gives a
// status text and pixel 0.
Pixel allocColor(Widget w, const char *name)
{
    Colormap colormap;
    XtVaGetValues(w, XmNcolormap, &colormap, nullptr);
    XColor closest, exact;
    if (!XAllocNamedColor(XtDisplay(w), colormap, name, &closest, &exact)) {
        showStatus("Can't allocate color");
        return 0;
    }
    return closest.pixel;
}

// Undoes one allocColor. The cell belongs to a colormap, so w must still exist and use the
// colormap the pixel was allocated from. The final 0 is the plane mask: only this one pixel is
// released.
void freeColor(Widget w, Pixel pixel)
{
    Colormap colormap;
    XtVaGetValues(w, XmNcolormap, &colormap, nullptr);
    XFreeColors(XtDisplay(w), colormap, &pixel, 1, 0);
}

// Gives back the four colours startKestrix allocated and ends the process without asking anything
// and without returning. The Quit entry of the File menu is wired to quitAskedCB, not to this
// callback.
KESTRIX_CB(quitCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    // backgroundPixel is left out on purpose of the list below: it was read from the main window's
    // resources, not allocated, so it is not this code's to free.
    freeColor(mainW, blackPixel);
    freeColor(mainW, greenPixel);
    freeColor(mainW, greyPixel);
    freeColor(mainW, redPixel);
    std::exit(0);
}

// One entry of a pull-down menu: a push button, or a separator when name
// is "sep". A null handler leaves the entry without an action.
struct MenuEntry {
    const char *name;
    XtCallbackProc handler;
    // Reaches the handler as its client data, the number itself carried in the pointer. It lets
    // entries share one handler: matrixMenuCB gets a MatrixCode, viewLogCB gets 1 or 2.
    long clientData;
    // From here on the members have defaults, so a short row such as {"sep", nullptr, 0} is
    // complete. 0 means no mnemonic.
    char mnemonic = 0;
    const char *accelerator = nullptr;      // a translation, "Ctrl<Key>s"
    // Must be set whenever accelerator is set, because addEntries turns it into a label without
    // testing it.
    const char *acceleratorText = nullptr;  // as the menu shows it, "Ctrl+S"
};

// Makes an empty pane and the button on the bar that opens it, and returns the pane for addEntries
// to fill. The pane stays unmanaged; the cascade button pops it up through XmNsubMenuId.
static Widget addPulldown(Widget bar, const char *paneName, const char *cascadeName, char mnemonic)
{
    Widget pane = XmCreatePulldownMenu(bar, const_cast<char *>(paneName), nullptr, 0);
    // The argument list is variadic, so the compiler cannot convert the mnemonic: without the cast
    // a char would travel as an int where the toolkit reads a KeySym, which is wider on 64-bit
    // systems. A Latin letter's code is also its KeySym.
    XtVaCreateManagedWidget(cascadeName, xmCascadeButtonWidgetClass, bar, XmNsubMenuId, pane, XmNmnemonic,
                            static_cast<KeySym>(mnemonic), nullptr);
    return pane;
}

// Adds the entries below whatever the pane already holds, in array order, so several calls on one
// pane build the menu from top to bottom. buildFileEditControlMenus relies on this to put Quit
// last.
static void addEntries(Widget pane, const MenuEntry *entries, int count)
{
    for (int i = 0; i < count; i++) {
        const MenuEntry &e = entries[i];
        // Tested before anything else, since a separator takes no mnemonic, accelerator or
        // callback; the other members of such a row are ignored.
        if (std::string_view(e.name) == "sep") {
            XtVaCreateManagedWidget("sep", xmSeparatorWidgetClass, pane, nullptr);
            continue;
        }
        Widget button = XtVaCreateManagedWidget(e.name, xmPushButtonWidgetClass, pane, nullptr);
        if (e.mnemonic)
            XtVaSetValues(button, XmNmnemonic, static_cast<KeySym>(e.mnemonic), nullptr);
        if (e.accelerator) {
            // The button copies the label when it is set, so this string is still ours and is
            // freed right after.
            XmString text = XmStringCreateLocalized(const_cast<char *>(e.acceleratorText));
            XtVaSetValues(button, XmNaccelerator, e.accelerator, XmNacceleratorText, text, nullptr);
            XmStringFree(text);
        }
        // A null handler must not be registered, as the toolkit would call it on activation. The
        // number needs no storage of its own and nothing has to be freed later.
        if (e.handler)
            XtAddCallback(button, XmNactivateCallback, e.handler, reinterpret_cast<XtPointer>(e.clientData));
    }
}

// Takes the length from the array's type, so adding a row to a menu table needs no count to be
// kept in step. Inside, the array is passed as a pointer with N and so reaches the plain version
// above.
template <int N> static void addEntries(Widget pane, const MenuEntry (&entries)[N])
{
    addEntries(pane, entries, N);
}

// Builds the first three menus of the bar. The bar shows its buttons in the order they are
// created, so this runs before buildMatrixMenu and buildTransactionDebugMenus.
static void buildFileEditControlMenus(Widget bar)
{
    Widget file = XmCreatePulldownMenu(bar, const_cast<char *>("pane"), nullptr, 0);
    XmString fileLabel = XmStringCreateLocalized(const_cast<char *>("File"));
    // The File button does not go through addPulldown because its label is passed in code, and a
    // value passed in code wins over one from a resource file. The other menus' labels can still
    // be set there.
    XtVaCreateManagedWidget("File", xmCascadeButtonWidgetClass, bar, XmNsubMenuId, file, XmNlabelString, fileLabel,
                            XmNmnemonic, static_cast<KeySym>('F'), nullptr);
    XmStringFree(fileLabel);
    static const MenuEntry fileEntries[] = {
        {"OpenDBF", openDbfCB, 0, 'O', "Ctrl<Key>o", "Ctrl+O"},
        {"sep", nullptr, 0},
        {"AppendSql", appendSqlCB, 0, 'A'},
        {"Save", saveCB, 0, 'S', "Ctrl<Key>s", "Ctrl+S"},
        {"Save_to_Bkp", save_bkpCB, 0, 'B'},
    };
    addEntries(file, fileEntries);
    // The parent is the File pane, not the bar, which makes this a submenu opening from an entry.
    // MenuEntry has no way to describe a submenu, so the File menu is filled in three steps: its
    // first entries, this cascade, then Quit from an array of its own.
    Widget saveAs = XmCreatePulldownMenu(file, const_cast<char *>("save_as"), nullptr, 0);
    XtVaCreateManagedWidget("Save As", xmCascadeButtonWidgetClass, file, XmNsubMenuId, saveAs, XmNmnemonic,
                            static_cast<KeySym>('v'), nullptr);
    static const MenuEntry saveAsEntries[] = {{"SQL Table", saveAsTableCB, 0, 'S'},
                                              {"Dbase", saveAsDbaseCB, 0, 'D'},
                                              {"LaTeX", saveAsLatexCB, 0, 'L'}};
    addEntries(saveAs, saveAsEntries);
    static const MenuEntry quitEntry[] = {{"Quit", quitAskedCB, 0, 'Q', "Ctrl<Key>q", "Ctrl+Q"}};
    addEntries(file, quitEntry);

    // "Cut" first, as it always stood; the rest after it.
    static const MenuEntry editEntries[] = {
        {"Cut", cutCB, 0, 't', "Ctrl<Key>x", "Ctrl+X"},
        {"Copy", copyCB, 0, 'C', "Ctrl<Key>c", "Ctrl+C"},
        {"Paste", pasteCB, 0, 'P', "Ctrl<Key>v", "Ctrl+V"},
        {"sep", nullptr, 0},
        {"Undo", undoCB, 0, 'U', "Ctrl<Key>z", "Ctrl+Z"},
        {"Redo", redoCB, 0, 'R', "Ctrl<Key>y", "Ctrl+Y"},
        {"sep", nullptr, 0},
        {"Find", findCB, 0, 'F', "Ctrl<Key>f", "Ctrl+F"},
        {"Find Next", findNextCB, 0, 'N', "<Key>F3", "F3"},
    };
    addEntries(addPulldown(bar, "pane2", "Edit", 'E'), editEntries);

    static const MenuEntry controlEntries[] = {{"Local Server", localServerCB, 0, 'L'},
                                               {"Remote Server", remoteServerCB, 0, 'R'}};
    addEntries(addPulldown(bar, "pane3", "Control", 'C'), controlEntries);
}

// Turns a code into the type of MenuEntry's clientData, which keeps the casts out of the table
// below.
static constexpr long matrix(MatrixCode code)
{
    return static_cast<long>(code);
}

// Every action here goes to matrixMenuCB, which tells the entries apart only by the code in
// clientData, so a new entry needs a code that the handler knows. Mnemonics must differ within the
// pane: "Delete a Column" uses o because D and C are taken by "Delete a Row" and "Add a Column".
static void buildMatrixMenu(Widget bar)
{
    static const MenuEntry entries[] = {
        {"Add a Row", matrixMenuCB, matrix(MatrixCode::addRow), 'A'},
        {"Add Rows", matrixMenuCB, matrix(MatrixCode::addRows), 's'},
        {"Add a Column", matrixMenuCB, matrix(MatrixCode::addColumn), 'C'},
        {"Add a tail-Column", matrixMenuCB, matrix(MatrixCode::addTailColumn), 't'},
        {"sep", nullptr, 0},
        {"Relabel Rows", matrixMenuCB, matrix(MatrixCode::relabelRows), 'R'},
        {"Upcase Column Labels", matrixMenuCB, matrix(MatrixCode::upcaseLabels), 'U'},
        {"Lowercase Column Labels", matrixMenuCB, matrix(MatrixCode::lowercaseLabels), 'L'},
        {"Set Column Width", matrixMenuCB, matrix(MatrixCode::setColumnWidth), 'W'},
        {"Set Column Data", matrixMenuCB, matrix(MatrixCode::setColumnData), 'e'},
        {"Set Column Name", matrixMenuCB, matrix(MatrixCode::setColumnName), 'N'},
        {"sep", nullptr, 0},
        {"Delete a Row", matrixMenuCB, matrix(MatrixCode::deleteRow), 'D'},
        {"Delete a Column", matrixMenuCB, matrix(MatrixCode::deleteColumn), 'o'},
    };
    addEntries(addPulldown(bar, "pane4", "Matrix", 'M'), entries);
}

// Both menus use viewLogCB and differ only in the number passed: 2 from View Transaction, 1 from
// ViewLog. Swapping the numbers would swap what the two entries ask for.
static void buildTransactionDebugMenus(Widget bar)
{
    static const MenuEntry transactionEntries[] = {
        {"Commit Transaction", commitTransactionCB, 0, 'C'},
        {"Transaction ON", transactionOnCB, 0, 'O'},
        {"Transaction OFF", transactionOffCB, 0, 'F'},
        {"sep", nullptr, 0},
        {"View Transaction", viewLogCB, 2, 'V'},
    };
    addEntries(addPulldown(bar, "pane5", "Transaction", 'T'), transactionEntries);
    static const MenuEntry debugEntries[] = {
        {"Debug Kestrix ON", debugOnCB, 0, 'O'},
        {"Debug Kestrix OFF", debugOffCB, 0, 'F'},
        {"Debug Field Data", debugFieldDataCB, 0, 'i'},
        {"Debug Command List", debugCommandListCB, 0, 'm'},
        {"sep", nullptr, 0},
        {"ViewLog", viewLogCB, 1, 'V'},
    };
    addEntries(addPulldown(bar, "pane6", "Debug", 'D'), debugEntries);
}

// A caption "w" with its label, holding one child made by the caller.
static Widget createCaption(Widget parent, const char *label, bool commandLine)
{
    XmString text = XmStringCreateLocalized(const_cast<char *>(label));
    Widget caption;
    if (commandLine)
        caption = XtVaCreateManagedWidget("w", xbaeCaptionWidgetClass, parent, XmNheight, 30, XmNlabelOffset, 5,
                                          XmNlabelString, text, nullptr);
    else
        caption = XtVaCreateManagedWidget("w", xbaeCaptionWidgetClass, parent, XmNlabelOffset, 5, XmNlabelString, text,
                                          nullptr);
    XmStringFree(text);
    return caption;
}

// The horizontal box that lines up captions inside a frame. XmPACK_COLUMN gives its children equal
// cells, and XmNadjustLast False keeps the last one from being stretched to the edge.
static Widget createRowColumn(Widget frame)
{
    return XtVaCreateManagedWidget("rc", xmRowColumnWidgetClass, frame, XmNchildType, XmFRAME_WORKAREA_CHILD,
                                   XmNadjustLast, False, XmNradioAlwaysOne, True, XmNradioBehavior, True,
                                   XmNorientation, XmHORIZONTAL, XmNpacking, XmPACK_COLUMN, nullptr);
}

// An event handler is used because a text field has no callback for a click. Only the first button
// counts, and the last argument is left untouched, so the field's own handling of the same event
// goes on.
static void statusClickedEH(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (event->type == ButtonRelease && event->xbutton.button == Button1)
        showStatusHistory();
}

// Lays out the window by attachments: the combo boxes at the top left, the status line to their
// right, the command line and its arrow beneath, and the grid in what remains. A widget can only
// be attached to one that exists, so the order of creation matters. It needs mainW and sets
// dbaseCombo, tableCombo, statusField, tf, CommandHistory and tableMW, so code using those must
// run later.
static void buildForm()
{
    Widget fm = XtVaCreateManagedWidget("fm", xmFormWidgetClass, mainW, nullptr);

    Widget frame1 = XtVaCreateManagedWidget("frame", xmFrameWidgetClass, fm, XmNtopAttachment, XmATTACH_FORM,
                                            XmNtopOffset, 4, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 4,
                                            nullptr);
    Widget rc1 = createRowColumn(frame1);
    dbaseCombo = comboCreate(createCaption(rc1, "DBASE :", false), "Dbase");
    XtManageChild(dbaseCombo);
    XtAddCallback(dbaseCombo, XmNselectionCallback, dbSelectedCB, nullptr);
    tableCombo = comboCreate(createCaption(rc1, "TABLE :", false), "Table");
    XtManageChild(tableCombo);
    XtAddCallback(tableCombo, XmNselectionCallback, tableSelectedCB, nullptr);

    // Starts where frame1 ends and reaches the form's right edge, so the status line takes up the
    // extra width when the window grows.
    Widget frame2 = XtVaCreateManagedWidget("frame", xmFrameWidgetClass, fm, XmNtopAttachment, XmATTACH_FORM,
                                            XmNtopOffset, 4, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, frame1,
                                            XmNrightAttachment, XmATTACH_FORM, nullptr);
    statusField = XtVaCreateManagedWidget("w", xmTextFieldWidgetClass, frame2, XmNeditable, False, XmNcolumns, 40,
                                          nullptr);
    // A click on the status line shows the last texts whole.
    XtAddEventHandler(statusField, ButtonReleaseMask, False, statusClickedEH, nullptr);

    // Hangs from frame2, not from frame1, so the command row's height in the window follows the
    // status line's frame.
    Widget frame3 = XtVaCreateManagedWidget("frame", xmFrameWidgetClass, fm, XmNtopAttachment, XmATTACH_WIDGET,
                                            XmNtopWidget, frame2, XmNtopOffset, 4, XmNleftAttachment, XmATTACH_FORM,
                                            XmNleftOffset, 4, nullptr);
    Widget rc2 = createRowColumn(frame3);
    tf = XtVaCreateManagedWidget("tf", xmTextFieldWidgetClass, createCaption(rc2, "Command :", true), XmNcolumns, 80,
                                 nullptr);
    XtAddCallback(tf, XmNactivateCallback, commandEnteredCB, nullptr);

    Widget arrow = XtVaCreateManagedWidget("CommandSel", xmArrowButtonWidgetClass, fm, XmNtopAttachment,
                                           XmATTACH_WIDGET, XmNtopWidget, frame2, XmNtopOffset, 4, XmNleftAttachment,
                                           XmATTACH_WIDGET, XmNleftWidget, frame3, XmNarrowDirection, XmARROW_DOWN,
                                           XmNheight, 38, XmNwidth, 24, XmNborderWidth, 3, nullptr);
    // Created here but not managed, so nothing appears yet. It has to exist before the arrow's
    // callback is added, because the dialog itself is that callback's client data.
    CommandHistory = XmCreateSelectionDialog(mainW, const_cast<char *>("CommandHistory"), nullptr, 0);
    XtAddCallback(CommandHistory, XmNokCallback, historyChosenCB, nullptr);
    XtAddCallback(arrow, XmNactivateCallback, showHistoryCB, CommandHistory);

    // Attached on all four sides: the grid's frame is the one that takes up a change in the
    // window's height.
    Widget frame4 = XtVaCreateManagedWidget("frame", xmFrameWidgetClass, fm, XmNtopAttachment, XmATTACH_WIDGET,
                                            XmNtopWidget, frame3, XmNtopOffset, 4, XmNleftAttachment, XmATTACH_FORM,
                                            XmNleftOffset, 4, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 4,
                                            XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 4, nullptr);
    tableMW = XtVaCreateManagedWidget("tableMW", xbaeMatrixWidgetClass, frame4, nullptr);
    XtAddCallback(tableMW, XmNenterCellCallback, enterCellCB, nullptr);
    XtAddCallback(tableMW, XmNleaveCellCallback, leaveCellCB, nullptr);
    XtAddCallback(tableMW, XmNlabelActivateCallback, labelActivateCB, nullptr);
    XtAddCallback(tableMW, XmNdrawCellCallback, drawCellCB, nullptr);
    XtAddCallback(tableMW, XmNwriteCellCallback, writeCellCB, nullptr);
    installGridKeys(tableMW);
}

// Xbae still takes the fallback resources' "grid_shadow_in" (sunken cell
// shadows) but warns at every grid it makes that the value is deprecated.
// That one warning is dropped; every other goes to the toolkit's handler.
static XtErrorMsgHandler toolkitWarningHandler;

// Both the type and the class must match, so a "deprecatedType" warning from another widget class
// is passed on, and so is any different warning from the matrix.
static void warningFilter(String name, String type, String klass, String defaultText, String *params,
                          Cardinal *numParams)
{
    if (std::string_view(type) == "deprecatedType" && std::string_view(klass) == "XbaeMatrix")
        return;
    toolkitWarningHandler(name, type, klass, defaultText, params, numParams);
}

// Sets the shared state to "nothing connected, nothing listed" before any widget exists, so a
// callback never meets an unset list head.
static void initState()
{
    // A descriptor is never negative, so -1 cannot be mistaken for an open socket. currentDb uses
    // -1 in the same way, since 0 would be the first place in dbNames.
    serverSocket = -1;
    dbNames.clear();
    dbCount = 0;
    currentDb = -1;
    tableNames.clear();

    // The list starts with a head that stands for no field, marked by index -1, so the head
    // pointer is never null; the cursor starts on it.
    flistHead = new FlistEntry;
    flistHead->index = -1;
    flistCursor = flistHead;
    tableCount = 0;
    fldsCount = 0;
    commandCount = 0;

    commandList = new CommandEntry;
    transList = new CommandEntry;
    // Only this head is given -1 as its length; the head of commandList keeps whatever
    // CommandEntry starts with.
    transList->length = -1;
}

// Runs start-up in a fixed order: state, toolkit, settings, widgets, colours, the remaining menus,
// then the windows on screen. The toolkit removes the options it knows from argc and argv, so
// afterwards the caller finds only the rest there. It returns without handling events; the caller
// runs the loop with *app.
Widget startKestrix(int *argc, char **argv, XtAppContext *app)
{
    initState();

    Widget top = XtVaAppInitialize(app, "mainW", nullptr, 0, argc, argv, fallbackResources, nullptr);
    // Must come before buildForm, which creates the matrix whose warning is to be dropped.
    XtErrorMsgHandler previous = XtAppSetWarningMsgHandler(*app, warningFilter);
    // On a second start in one process the handler handed back can be warningFilter itself.
    // Storing it would make the filter call itself without end, so the toolkit's handler from the
    // first start is kept.
    if (previous != warningFilter)
        toolkitWarningHandler = previous;

    // Read only now because the values come from the resource database, which the toolkit fills
    // from the resource files and -xrm options while it starts.
    SettingsResources read{};
    XtGetApplicationResources(top, &read, settingsResources, XtNumber(settingsResources), nullptr, 0);
    settings.logFile = read.logFile ? read.logFile : "";
    settings.connectTimeout = read.connectTimeout;
    settings.queryTimeout = read.queryTimeout;
    settings.connectAtStart = read.connectAtStart;
    settings.startDatabase = read.startDatabase ? read.startDatabase : "";
    settings.startTable = read.startTable ? read.startTable : "";

    Screen *screen = XtScreen(top);
    WindowSize size = mainWindowSize(WidthOfScreen(screen), HeightOfScreen(screen));
    mainW = XtVaCreateManagedWidget("mainW", xmMainWindowWidgetClass, top, XmNcommandWindowLocation,
                                    XmCOMMAND_BELOW_WORKSPACE, XmNwidth, size.width, XmNheight, size.height, nullptr);

    // The convenience function returns the bar unmanaged; without the next call it would not be
    // shown.
    Widget bar = XmCreateMenuBar(mainW, const_cast<char *>("menuBar"), nullptr, 0);
    XtManageChild(bar);
    buildFileEditControlMenus(bar);
    buildForm();

    // Read back rather than chosen, so it is the colour in force after resource files and options
    // have had their say.
    XtVaGetValues(mainW, XmNbackground, &backgroundPixel, nullptr);
    // Comes after buildForm because allocColor reports a failure through showStatus, and the
    // status line has to exist by then.
    redPixel = allocColor(mainW, "red");
    greenPixel = allocColor(mainW, "green");
    greyPixel = allocColor(mainW, "grey");
    blackPixel = allocColor(mainW, "black");

    buildMatrixMenu(bar);
    // Replaces a colour failure that may be on the status line; that text can still be read in the
    // status history.
    showStatus("Click Connect Now!");
    buildTransactionDebugMenus(bar);
    installRedoKey(top);

    // Done last, so the windows are created once for the finished tree and not laid out again for
    // each menu or field added.
    XtRealizeWidget(top);
    return top;
}
