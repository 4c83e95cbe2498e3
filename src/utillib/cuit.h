// The check digit of a CUIT (the tax authority's eleven-digit taxpayer
// number), with an optional look-up in a local table of known taxpayers.
#pragma once

#include <string>
#include <vector>

#include "comun/lib_apli.h"

namespace utillib {

// The application's settings that decide the look-up: the table
// "cuit.dbf" (with "cuit.cdx", tag "cuit", keyed by the CUIT as a number)
// lies in the folder `filecuit`, and is looked at only when the list of
// parameter names `anomparam` holds "FILECUIT" (compared upper-cased).
struct CuitTableSettings {
  std::vector<std::string> anomparam;
  std::string filecuit;
};

// Result codes of VALICUIT.
inline constexpr int kCuitValid = 0;
inline constexpr int kCuitBadDigit = 1;
inline constexpr int kCuitNoTable = 2;
inline constexpr int kCuitNotFound = 3;

// Tests the check digit of `cuit`: with kind "C" a text "NN-NNNNNNNN-N",
// with any other kind a number of up to eleven digits (a text is read for
// its numeric value). A character that is not a digit counts as 0. With
// `lookup`, and the settings naming the table, the CUIT must also be in it
// (sought in the tag "cuit" of cuit.cdx, whatever field it keys; without
// that tag, the records' field CUIT is read one by one):
// 2 when the table does not exist or cannot be opened, 3 when not found. A
// wrong check digit gives 1 whatever the look-up found. A number below 0 or
// above 99 999 999 999 is no CUIT: 1, without a look-up.
int VALICUIT(const comun::Value& cuit, bool lookup, const std::string& kind, const CuitTableSettings& settings);
// The same with the settings taken from the application's public variables
// ANOMPARAM (a list of texts, or one text) and FILECUIT (a text).
int VALICUIT(const comun::Value& cuit, bool lookup = false, const std::string& kind = "C");
// The look-up settings held in those public variables.
CuitTableSettings cuit_settings_from_publics();

}  // namespace utillib
