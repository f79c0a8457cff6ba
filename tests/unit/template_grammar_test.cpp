// The template grammar's placeholder table (paths/template_grammar.h)
// against the launcher's expansion: every row's name is known to it, in any
// letter case, and gives a value of the row's kind. The tokenizer's tokens
// and the table's rows alone: tests/host/template_grammar_test.cpp.
#include "paths/path_template.h"
#include "paths/template_grammar.h"
#include "launcher/build_settings.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Every row, written as the table has it and in lower case, expanded
// alone: known to the expansion, and a value of its kind.
TEST(TemplateGrammar, EveryRowExpands)
{
    SetEnvironmentVariableW(L"QUARLE_ONEFILE_PARENT", NULL);
    SetEnvironmentVariableW(L"QUARLE_ONEFILE_START", NULL);
    wchar_t argument[] = L"C:\\app\\tool.exe";
    wchar_t *argument_vector[2] = {argument, nullptr};
    wchar_t **saved_wargv = __wargv;
    __wargv = argument_vector;
    for (const placeholder_row &row : placeholder_rows) {
        std::wstring upper(row.name, row.name + strlen(row.name)), lower;
        for (wchar_t unit : upper) {
            lower += unit >= L'A' && unit <= L'Z' ? (wchar_t)(unit - L'A' + L'a') : unit;
        }
        for (const std::wstring &name : {upper, lower}) {
            wchar_t output[4096];
            std::wstring path_template = L"{" + name + L"}";
            ASSERT_TRUE(expand_path_template(output, path_template.c_str(), 4096)) << testing::PrintToString(name);
            std::wstring value = output;
            EXPECT_GE(value.size(), row.fewest) << testing::PrintToString(name);
            switch (row.kind) {
            case PLACEHOLDER_KIND_NUMBER:
                EXPECT_EQ(value.find_first_not_of(L"0123456789"), std::wstring::npos) << testing::PrintToString(value);
                break;
            case PLACEHOLDER_KIND_FOLDER:
                EXPECT_TRUE(is_plain_absolute_path((value + L"\\").c_str())) << testing::PrintToString(value);
                break;
            case PLACEHOLDER_KIND_TEXT: {
                const wchar_t *texts[3] = {build_company_name, build_product_name, build_version_text};
                EXPECT_EQ(value, texts[row.text]) << testing::PrintToString(name);
                break;
            }
            case PLACEHOLDER_KIND_PROGRAM:
                EXPECT_EQ(std::wstring(argument).find(value), 0u) << testing::PrintToString(value);
                break;
            }
        }
    }
    wchar_t output[16];
    EXPECT_FALSE(expand_path_template(output, L"{NO_SUCH}", 16));
    __wargv = saved_wargv;
    SetEnvironmentVariableW(L"QUARLE_ONEFILE_START", NULL);
}

}  // namespace
