// The state of one run: filled by the driver before the dispatch, read by
// every subsystem. Field names are the program's own names.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "comun/invoice_rows.h"

namespace platform::odbc {
class Connection;
}

namespace comun {

// The data of one voucher: eight lists of rows whose elements are texts,
// read through the views of invoice_rows.h.
struct InvoiceRecordSet {
  std::vector<Row> ACABENT;   // InvoiceHeader, 17 elements
  std::vector<Row> ACABIVA;   // VatLine, 3
  std::vector<Row> ACABOTI;   // OtherTaxLine, 5
  std::vector<Row> ACABOPC;   // OptionalDataLine, 2
  std::vector<Row> ACABMUL;   // BuyerLine, 3
  std::vector<Row> AASOCENT;  // AssociatedVoucherLine, 5
  std::vector<Row> APERASOC;  // AssociatedPeriod, 2
  std::vector<Row> AACTIVI;   // ActivityLine, 1

  InvoiceHeader header() const { return InvoiceHeader::first_of(ACABENT); }
};

struct ServiceEndpoints {
  std::string CWSNEGURL;
  std::string CWSAAURL;
  std::string CSERVICIOWEB;
  std::string CIDUNICO;
  std::string CDESTINATIONDN;
};

struct AccessCredentials {
  std::string CTOKEN;
  std::string CSIGN;
};

inline constexpr const char* kVersion = "ZORVTAK4 2.63  20240405";

// Where an authorization's voucher comes from (parameter 7: "D", "Q", "A",
// anything else CSV files).
enum class InputKind { Csv, Dbf, Mysql, Access };

// The caller's own files, as opposed to a database.
inline bool is_file_input(InputKind k) { return k == InputKind::Csv || k == InputKind::Dbf; }

// The authority's servers a run talks to: parameter 1 "1" production ("P"),
// anything else homologation ("H").
enum class ServerMode { Production, Homologation };

// What ticket and PEM file names carry to keep the two modes apart.
inline const char* mode_suffix(ServerMode m) { return m == ServerMode::Production ? "_prod" : "_test"; }

struct JobContext {
  std::string CVERSION = kVersion;
  bool LDEBUG = false;
  std::string CPTOVTADEFAULT;
  ServerMode CTIPOSERVIDOR = ServerMode::Homologation;
  double NMODO = 0;
  std::string CCUITPROPIO;
  double NCUITEMISOR = 0;
  std::string CCERTIFICADO;
  std::string CCERTIFICADOPASSWORD;
  bool LSILENCIOSO = false;
  std::string CPATHIN;
  std::string CPATHOUT;
  InputKind CTIPOCONEX = InputKind::Csv;

  // The 18 parameters after their defaults, parameter 7 upper-cased.
  std::array<std::string, 18> APARAM;
  const std::string& param(int n) const { return APARAM.at(static_cast<std::size_t>(n - 1)); }

  bool LGUARDOTICKET = true;
  bool LGUARDOLOG = true;
  bool LGUARDOLOGPED = true;
  bool LXMLDIFERENCIADO = true;
  bool LQRDIFERENCIADO = true;
  std::string CFORMATOQR = "JPG";

  // Operation flags (parameter 7 trimmed equals exactly ...).
  bool LCONSULTADOLAR = false;     // "$"
  bool LTESTSERVERS = false;       // "T"
  bool LTESTURL = false;           // "X"
  bool LGENERARIVADIGITAL = false; // "LI"
  bool LVERDATOSCERTI = false;     // "V"
  bool LCONSULTACOMP = false;      // "C"
  bool LTRAERULTIMONRO = false;    // "L"
  bool LCONSULTACOTIZ = false;     // "E"
  bool LTRAERDATOSCUIT = false;    // "I"
  bool LRECUPEROTABLAS = false;    // "R"

  // File names.
  std::string CFILECABECERA, CFILEIVA, CFILEOTROSIMP, CFILEASOC, CFILEPERASOC, CFILEOPCI,
      CFILEMULT, CFILEACTI, CFILEDATABASE;
  std::string CFILESALIDA, CFILESALIDAIMP, CFILEINI, CFILEERROR, CFILELOG;
  std::string CFILEIVADIG, CFILECDXIVADIG;
  std::string CFILERECH, CFILEXMLENVIADO, CFILEXMLRECIBIDO, CFILEXMLREQUEST,
      CFILEXMLREQUESTFIRMADO, CFILEXMLRESPONSE;

  InvoiceRecordSet records;

  // Authorization values.
  std::string CCAE, CNROCOMP, CVTOCAE;
  std::string CSTRINGCODBARAFIP;
  std::string CRAZONSOC;

  ServiceEndpoints endpoints;

  // The database connection the database reader opened; the result step of
  // an authorization writes back over it.
  std::shared_ptr<platform::odbc::Connection> db;
};

}  // namespace comun
