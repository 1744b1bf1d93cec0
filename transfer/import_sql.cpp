#include "transfer/import_sql.h"

#include <algorithm>
#include <set>

#include "grid/update_sql.h"
#include "transfer/sql_text.h"

std::string importTableName(std::string_view path)
{
    size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t start = base.find_first_not_of('.');
    if (start == std::string_view::npos)
        return std::string();
    base.remove_prefix(start);
    return std::string(base.substr(0, base.find('.')));
}

std::string importProblem(std::string_view table, const std::vector<DbfDescriptor> &fields)
{
    std::string problem = nameProblem(table, "table");
    if (!problem.empty())
        return problem;
    if (fields.empty())
        return "No fields in the file";
    std::set<std::string> seen;
    for (const DbfDescriptor &f : fields) {
        problem = nameProblem(f.name, "field");
        if (!problem.empty())
            return problem;
        if (!seen.insert(lowered(f.name)).second)
            return "Field name \"" + f.name + "\" stands twice";
    }
    return std::string();
}

ImportColumn importColumn(const DbfDescriptor &field)
{
    return {field.name, field.type, field.length, field.decimals};
}

bool isCharImport(int type)
{
    return type != 'N' && type != 'F';
}

std::string importColumnDefinition(const ImportColumn &column)
{
    std::string definition = " ";
    definition += column.name;
    if (column.type == 'F' || (column.type == 'N' && (column.decimals > 0 || column.length > widestIntField)))
        return definition + " real";
    if (column.type == 'N')
        return definition + " int";
    // A char column is never narrower than its field's text, nor than one
    // byte, which the server needs.
    int length = std::max(column.length, 1);
    if (column.type == 'D')
        length = std::max(length, 8);
    return definition + " char(" + std::to_string(length) + ")";
}

std::string importDropStatement(std::string_view table)
{
    return dropTableStatement(table);
}

std::string importCreateStatement(std::string_view table, const std::vector<ImportColumn> &columns)
{
    std::vector<std::string> definitions;
    for (const ImportColumn &column : columns)
        definitions.push_back(importColumnDefinition(column));
    return createTableStatement(table, definitions);
}

namespace {

std::string_view trimmed(std::string_view text, std::string_view strip)
{
    size_t begin = text.find_first_not_of(strip);
    if (begin == std::string_view::npos)
        return std::string_view();
    size_t end = text.find_last_not_of(strip);
    return text.substr(begin, end - begin + 1);
}

void appendCharValue(std::string &out, int type, std::string_view bytes)
{
    std::string_view text = bytes.substr(0, bytes.find('\0'));
    std::string_view bare = trimmed(text, " ");
    if (bare.empty() || bare == "(null)") {
        out += "'!n'";
        return;
    }
    if (type == 'C')   // leading blanks belong to a character text
        text = text.substr(0, text.find_last_not_of(' ') + 1);
    else
        text = bare;
    appendQuotedValue(out, text);
}

}  // namespace

bool appendImportValue(std::string &out, int type, std::string_view bytes)
{
    if (isCharImport(type)) {
        appendCharValue(out, type, bytes);
        return true;
    }
    std::string_view text = trimmed(bytes, std::string_view(" \0", 2));
    if (text.empty() || text.find_first_not_of('*') == std::string_view::npos) {
        out += '0';
        return true;
    }
    out += text;
    return isNumberText(text);
}

bool buildImportInsert(std::string &out, std::string_view table, const std::vector<ImportColumn> &columns,
                       const std::vector<std::string_view> &values)
{
    out = "insert into ";
    out += table;
    out += " values (";
    bool numbersOk = true;
    for (size_t i = 0; i < columns.size(); i++) {
        if (i > 0)
            out += ',';
        std::string_view value = i < values.size() ? values[i] : std::string_view();
        numbersOk = appendImportValue(out, columns[i].type, value) && numbersOk;
    }
    out += ')';
    return numbersOk;
}
