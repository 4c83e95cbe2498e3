// The general code table (tabg) the pickers look codes up in: made anew with
// the given rows and its four orders, open as "tabg" in work area 3.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "dbf/dbf.h"

namespace zorvtest {

struct CodeRow {
  const char* tabla;
  const char* codigoa;
  double codigon;
  const char* descrip;
};

// `by_description` is the key of the order by description (the tests differ
// on whether it trims the text). Call under ASSERT_NO_FATAL_FAILURE.
inline void make_code_table(const std::string& name, std::initializer_list<CodeRow> rows,
                            const char* by_description) {
  dbf::Table::create(name, {{"TABLA", 'C', 3, 0},
                            {"CODIGOA", 'C', 5, 0},
                            {"CODIGON", 'N', 5, 0},
                            {"DESCRIP", 'C', 30, 0}});
  dbf::select(3);
  ASSERT_TRUE(dbf::use(name, "tabg", false));
  dbf::Table* t = dbf::current();
  for (const CodeRow& r : rows) {
    ASSERT_TRUE(t->append_blank());
    t->put("TABLA", r.tabla);
    t->put("CODIGOA", r.codigoa);
    t->put_number("CODIGON", r.codigon);
    t->put("DESCRIP", r.descrip);
  }
  ASSERT_TRUE(t->index_on("tabg_coa", "TABLA+CODIGOA"));
  ASSERT_TRUE(t->index_on("tabg_con", "TABLA+STR(CODIGON,5)"));
  ASSERT_TRUE(t->index_on("tabg_alf", std::string("TABLA+") + by_description));
  ASSERT_TRUE(t->index_on("tabg_calf", "TABLA+CODIGOA"));
}

}  // namespace zorvtest
