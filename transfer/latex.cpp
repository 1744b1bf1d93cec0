#include "transfer/latex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Reckoned in em at \small in Latin Modern: the space between two
// columns and the text width of an A4 page with the margins below.
constexpr double columnSeparation = 1.4;
constexpr double portraitWidth = 53;
constexpr double landscapeWidth = 83;
// A text column wider than this wraps, in a paragraph column this wide.
constexpr double widestColumn = 30;
constexpr double wrappedWidth = 28;
// The widest character is about 1em: a word this long always fits.
constexpr int wordBreak = 26;

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}
bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char *escapeOf(char c)
{
    switch (c) {
    case '#': return "\\#";
    case '$': return "\\$";
    case '%': return "\\%";
    case '&': return "\\&";
    case '_': return "\\_";
    case '{': return "\\{";
    case '}': return "\\}";
    case '~': return "\\textasciitilde{}";
    case '^': return "\\textasciicircum{}";
    case '\\': return "\\textbackslash{}";
    case '<': return "\\textless{}";
    case '>': return "\\textgreater{}";
    case '|': return "\\textbar{}";
    case '"': return "\\textquotedbl{}";
    case '\'': return "\\textquotesingle{}";
    case '`': return "\\textasciigrave{}";
    // Ligatures of T1 fonts ("--", ",,") and the optional argument of a
    // row end ("\\[") would change what prints.
    case '-': return "-{}";
    case ',': return ",{}";
    case '[': return "{[}";
    case ']': return "{]}";
    default: return nullptr;
    }
}

}  // namespace

std::string latexText(std::string_view text, int breakEvery)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    int run = 0;  // characters since the last place a line may break
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (isSpace(c)) {
            // One blank between two words stays a plain space; every other
            // blank is kept by a control space, which TeX never drops.
            bool between = i > 0 && i + 1 < text.size() && !isSpace(static_cast<unsigned char>(text[i - 1])) &&
                           !isSpace(static_cast<unsigned char>(text[i + 1]));
            out += between ? " " : "\\ ";
            run = 0;
            continue;
        }
        if (breakEvery > 0 && run >= breakEvery) {
            out += "\\allowbreak{}";
            run = 0;
        }
        ++run;
        if (isControl(c)) {
            char code[48];
            snprintf(code, sizeof code, "{\\ttfamily\\textless{}%02X\\textgreater{}}", c);
            out += code;
        } else if (const char *escaped = escapeOf(static_cast<char>(c))) {
            out += escaped;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == 0xB2 || c == 0xB3 || c == 0xB9) {
            char mark[48];
            snprintf(mark, sizeof mark, "\\asitself{%04X}{\xC2%c}", c, static_cast<char>(c));
            out += mark;
        } else {
            // ISO-8859-1 is the first block of Unicode: the same character
            // in UTF-8, which LaTeX sets in text mode.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

double latexWidth(std::string_view text)
{
    double width = 0;
    for (unsigned char c : text) {
        if (c == 'W' || c == 'M')
            width += 1.0;
        else if (c == 'm' || c == 'w')
            width += 0.8;
        else if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE))
            width += 0.75;
        else if (c == ' ' || strchr("iljtfr.,;:!'|", c))
            width += 0.3;
        else
            width += 0.5;
    }
    return width;
}

LatexLayout planLatex(const std::vector<OutColumn> &columns, const std::vector<double> &widest)
{
    LatexLayout layout;
    double total = 0;
    for (size_t j = 0; j < columns.size(); j++) {
        bool numeric = columns[j].type == 'N' || columns[j].type == 'R';
        double natural = j < widest.size() ? widest[j] : 0;
        LatexColumnLayout column;
        column.spec = numeric ? "r" : "l";
        column.width = natural + columnSeparation;
        layout.columns.push_back(column);
        total += column.width;
    }
    if (total > portraitWidth) {
        layout.landscape = true;
        for (LatexColumnLayout &column : layout.columns) {
            if (column.width - columnSeparation <= widestColumn)
                continue;
            char spec[80];
            snprintf(spec, sizeof spec, ">{%s\\arraybackslash}p{%gem}",
                     column.spec == "r" ? "\\raggedleft" : "\\raggedright", wrappedWidth);
            column.spec = spec;
            column.width = wrappedWidth + columnSeparation;
        }
    }
    double page = layout.landscape ? landscapeWidth : portraitWidth;
    int first = 0;
    double used = 0;
    for (int j = 0; j < static_cast<int>(layout.columns.size()); j++) {
        double width = layout.columns[j].width;
        if (j > first && used + width > page) {
            layout.groups.emplace_back(first, j);
            first = j;
            used = 0;
        }
        used += width;
    }
    if (!layout.columns.empty())
        layout.groups.emplace_back(first, static_cast<int>(layout.columns.size()));
    return layout;
}

namespace {

// Characters after which a wrapped column may break inside a word.
int breakEveryFor(const LatexColumnLayout &column)
{
    return column.spec.size() > 1 ? wordBreak : 0;
}

void writeGroup(ReplacingFile &file, const LatexLayout &layout, int first, int end,
                const std::vector<OutColumn> &columns, int rows, const CellReader &cell)
{
    std::string spec;
    for (int j = first; j < end; j++)
        spec += layout.columns[j].spec;
    replaceWrite(file, "\\begin{longtable}{" + spec + "}\n\\hline\n");
    std::string header;
    for (int j = first; j < end; j++) {
        header += j == first ? "" : " & ";
        header += "\\textbf{" + latexText(columns[j].name) + "}";
    }
    replaceWrite(file, header + " \\\\\n\\hline\n\\endhead\n\\hline\n\\endfoot\n");
    std::string line;
    for (int r = 0; r < rows && !file.error; r++) {
        line = "{}";  // so that a first cell's "[" or "*" is never read as part of the row end
        for (int j = first; j < end; j++) {
            if (j > first)
                line += " & ";
            line += latexText(cell(r, j), breakEveryFor(layout.columns[j]));
        }
        line += " \\\\\n";
        replaceWrite(file, line);
    }
    replaceWrite(file, "\\end{longtable}\n");
}

}  // namespace

WriteOutcome writeLatex(std::string_view typedName, std::string_view title, const std::vector<OutColumn> &columns,
                        int rows, const CellReader &cell)
{
    WriteOutcome outcome;
    outcome.path = outputPath(typedName, ".tex");
    if (outcome.path.empty())
        return notWritten(outcome, "");
    if (columns.empty())
        return notWritten(outcome, "the table has no columns");
    rows = std::max(rows, 0);
    std::vector<double> widest(columns.size());
    for (size_t j = 0; j < columns.size(); j++) {
        widest[j] = latexWidth(columns[j].name) * 1.1;  // set in bold
        for (int r = 0; r < rows; r++)
            widest[j] = std::max(widest[j], latexWidth(cell(r, static_cast<int>(j))));
    }
    LatexLayout layout = planLatex(columns, widest);

    ReplacingFile file;
    std::string error = beginReplace(outcome.path, file);
    if (!error.empty())
        return notWritten(outcome, error);
    replaceWrite(file, "\\documentclass[a4paper]{article}\n"
                       "\\usepackage[utf8]{inputenc}\n"
                       "\\usepackage[T1]{fontenc}\n"
                       "\\usepackage{lmodern}\n"
                       "\\usepackage{textcomp}\n");
    replaceWrite(file, layout.landscape ? "\\usepackage[a4paper,landscape,margin=1.5cm]{geometry}\n"
                                        : "\\usepackage[a4paper,margin=2cm]{geometry}\n");
    replaceWrite(file, "\\usepackage{array}\n"
                       "\\usepackage{longtable}\n"
                       // Text copied out of the PDF is the text put in.
                       "\\ifdefined\\pdfgentounicode\\input{glyphtounicode}\\pdfgentounicode=1\\fi\n"
                       // The superscript digits are small digits in Latin
                       // Modern: the PDF is told which characters they are.
                       "\\newcommand\\asitself[2]{#2}\n"
                       "\\ifdefined\\pdfliteral\\renewcommand\\asitself[2]{%\n"
                       "  \\pdfliteral page{/Span<</ActualText<FEFF#1>>>BDC}#2\\pdfliteral page{EMC}}\\fi\n"
                       "\\begin{document}\n"
                       "\\small\n");
    if (!title.empty())
        replaceWrite(file, "\\section*{" + latexText(title) + "}\n");
    for (size_t g = 0; g < layout.groups.size(); g++) {
        auto [first, end] = layout.groups[g];
        if (layout.groups.size() > 1)
            replaceWrite(file, "\\noindent Columns " + std::to_string(first + 1) + " to " + std::to_string(end) +
                                   " of " + std::to_string(columns.size()) + "\n");
        writeGroup(file, layout, first, end, columns, rows, cell);
    }
    replaceWrite(file, "\\end{document}\n");
    return finishWriting(file, outcome, rows, "row");
}
