// The application's parameter table `param` (param.dbf, optional param.cdx
// with the tag "item"): named, typed settings read, written and published
// as public variables, plus the table editors of the parameter and the
// voucher-number tables.
//
// Fields: ITEM (name), TIPO ("N" number, "C" text, "D" date, "X" text as
// stored), VALOR (value as text), PUBLICO ("S..." = published by
// CARGAPARAM), DESCRIP.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "comun/lib_apli.h"

namespace utillib {

// The table engine's default folder (xBase SET DEFAULT): tables named
// without a folder are opened there. "" = the current folder.
void set_default_folder(const std::string& folder);
const std::string& default_folder();
// `name` with the default folder in front when it holds no folder.
std::string in_default_folder(const std::string& name);

// The parameter's value converted by its type, or `def` when there is none.
// Afterwards the default folder is DE88 and the caller's work area is
// selected again.
comun::Value TRAEPARAM(const std::string& item, const comun::Value& def = comun::Value(),
                       bool use_index = true, bool upper_text = true, bool current_folder = false);

// Changes (result "M") or appends (result "A") a parameter; "E" when
// nothing was written. An unset type (nullopt) is "C".
std::string GRABAPARAM(const std::string& item, const std::optional<std::string>& type,
                       const std::string& value, const std::string& is_public = "N",
                       const std::string& descrip = "", bool use_index = true);

// Publishes every parameter marked public as a public variable
// (public_vars.h); false when the table cannot be opened.
bool CARGAPARAM();

// Table editors of `param` and `tab_comp`.
void MANE_PARAM();
void MANE_NUMER();

// The generic table editor (browse, add, change, delete, search, print)
// run by MANE_PARAM / MANE_NUMER on an open alias: the one installed here
// when there is one, else the desktop's table editor when the ui layer
// shows desktop windows. Without either the editors open and close their
// table without editing. table_editor_available() tells whether one is
// installed here.
using TableEditor = std::function<void(const std::string& alias, const std::string& title)>;
void set_table_editor(TableEditor editor);
bool table_editor_available();

}  // namespace utillib
