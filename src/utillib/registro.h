// One-call registry wrappers. Linux has no registry: the keys live in an INI
// file of our own (ZORVTAK_REGISTRY_FILE), one section per key named
// "ROOT\key\path", one line per value. Each call opens the file, does one
// thing and closes it, so the caller never holds anything open.
#pragma once

#include <optional>
#include <string>

#include "comun/lib_apli.h"

namespace utillib {

// The predefined roots.
enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// "HKEY_CURRENT_USER" and so on.
const char* reg_root_name(RegRoot root);

bool ISREGISTRYKEY(RegRoot root, const std::string& key);
bool CREATEREGISTRYKEY(RegRoot root, const std::string& key);
// Kind "C" text, "N" number, "D" date, "L" logical (any other counts as "C").
// The empty value of the kind when the value cannot be read; nothing at all
// when the key cannot be opened.
std::optional<comun::Value> GETREGISTRYVALUE(RegRoot root, const std::string& key,
                                             const std::string& name = "",
                                             const std::string& kind = "C");
// Logical as ".T."/".F.", date in the display format, number as its text,
// text as is, a list of numbers 0..255 as raw bytes.
bool SETREGISTRYVALUE(RegRoot root, const std::string& key, const std::string& name,
                      const comun::Value& value);
bool DELETEREGISTRYVAR(RegRoot root, const std::string& key, const std::string& name = "");
// Like the system's own key deletion, a subkey that still has subkeys is
// not deleted.
bool DELETEREGISTRYKEY(RegRoot root, const std::string& key, const std::string& subkey);

}  // namespace utillib
