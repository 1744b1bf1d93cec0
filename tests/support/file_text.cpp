/*
 * Copies the file's bytes, untranslated, through a string stream into one string.
 */
#include "tests/support/file_text.h"

#include <fstream>
#include <sstream>

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
