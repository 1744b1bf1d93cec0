// Display-free rules of the Matrix menu and the column choice dialog.
#include "grid/matrix_rules.h"

#include <algorithm>
#include <cctype>

int rowLabelWidth(int rows)
{
    int width = 1;
    for (int limit = 10; width < 5 && rows >= limit; limit *= 10)
        width++;
    return width;
}

std::vector<std::string> rowLabelTexts(int rows)
{
    std::vector<std::string> labels;
    labels.reserve(rows > 0 ? rows : 0);
    for (int i = 0; i < rows; i++)
        labels.push_back(std::to_string(i + 1));
    return labels;
}

FieldType typeForPosition(int position, FieldType current)
{
    switch (position) {
    case 1: return FieldType::character;
    case 2: return FieldType::integer;
    case 3: return FieldType::real;
    default: return current;
    }
}

short lengthForPosition(int position)
{
    static const short lengths[] = {3, 5, 6, 8, 12, 20};
    if (position < 1 || position > 6)
        return 2;
    return lengths[position - 1];
}

int typeLetter(FieldType type)
{
    switch (type) {
    case FieldType::integer: return 'N';
    case FieldType::real: return 'R';
    default: return 'C';
    }
}

std::string upcaseLabel(const std::string &label)
{
    std::string out = label;
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string lowercaseLabel(const std::string &label)
{
    std::string out = label;
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool namesPosition(int index, int count)
{
    return index >= 0 && index < count;
}

bool canDeleteOne(int count, int fixed, int trailingFixed)
{
    return count - 1 >= fixed + trailingFixed;
}

int addColumnPosition(int selected, MatrixCode mode, int columns)
{
    int p = selected < 0 ? 0 : selected;
    if (mode == MatrixCode::addTailColumn)
        p++;
    if (p > columns)
        p = columns < 0 ? 0 : columns;
    return p;
}

RowInsertPlan planRowInsert(int selectedRow, int rows, int copies)
{
    int row = selectedRow < 0 ? 0 : selectedRow;
    if (row < rows)
        return {row, true, row + copies};
    // Nothing to copy there: empty rows at the end, selection unchanged.
    return {rows < 0 ? 0 : rows, false, row};
}

std::vector<short> widthChoices(int current, size_t widest)
{
    current = std::clamp(current, 1, 32767);
    int top = static_cast<int>(std::min<size_t>(widest, 32767));
    std::vector<short> choices{static_cast<short>(current)};
    for (int p = 1; p <= 6; p++) {
        short length = lengthForPosition(p);
        if (length > current && length < top)
            choices.push_back(length);
    }
    if (top > current)
        choices.push_back(static_cast<short>(top));
    return choices;
}

short drawnWidth(size_t labelLength, int fieldLength, size_t widestValue)
{
    size_t width = std::max<size_t>({labelLength, widestValue, 1, static_cast<size_t>(std::max(fieldLength, 0))});
    return static_cast<short>(std::min<size_t>(width, maxDrawnWidth));
}
