// Descriptions of the general code table `tabg`, which the application opens
// under its alias with the orders tabg_coa (table code + text code) and
// tabg_con (table code + numeric code in five columns).
#pragma once

#include <string>

namespace dbf {
class Table;
}

namespace comun {

// The code's DESCRIP, trimmed and followed by thirty blanks, or the code
// followed by " INEXISTENTE"; cut to `width` (shorter results stay short).
// The current work area and tabg's controlling order are left as they were.
// Without tabg open under its alias, or without the order, a fatal error.
std::string DES_TABG(const std::string& tableCode, const std::string& code, int width = 30);
// A numeric code is looked for, and shown, right-aligned in five columns.
std::string DES_TABG(const std::string& tableCode, double code, int width = 30);

// The table open under alias "tabg"; a fatal error when there is none.
dbf::Table* tabg_table();
// Makes `tag` tabg's controlling order; a fatal error when it has no such order.
void tabg_use_order(dbf::Table* t, const char* tag);

}  // namespace comun
