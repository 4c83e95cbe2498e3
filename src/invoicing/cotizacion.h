// Currency quote (FEParamGetCotizacion) and server check (FEDummy) of the
// invoice service.
#pragma once

#include <optional>
#include <string>

#include "comun/job_context.h"

namespace invoicing {

// The authority's official quote of a currency. Each text is the first reply
// element of that name, "" when the reply has none.
struct CurrencyQuote {
  std::string MonId;     // 1 currency code
  std::string MonCotiz;  // 2 quote, as the service writes it
  std::string FchCotiz;  // 3 date of the quote, YYYYMMDD as the service writes it
};

// Quote of `mon_id` (sent as given). Empty after every failure, once the
// failure has been reported (boxes and error-file lines).
std::optional<CurrencyQuote> CONSULTARCOTIZ(comun::JobContext& job, const std::string& cuit,
                                            comun::ServerMode mode, bool debug,
                                            const std::string& mon_id);

// State of the service's three servers. It comes in three shapes:
//   answered:      ok, and the three states upper-cased ("" for a state the
//                  reply left out);
//   indeterminate: !ok, a reply came but named no server; the three states
//                  are "ERROR";
//   not asked:     !ok, no request was posted or the reply reported an error;
//                  the three states are empty.
// Callers read the states only when ok.
struct ServerStatus {
  enum class Shape { Answered, Indeterminate, NotAsked };
  Shape shape = Shape::NotAsked;
  bool ok = false;         // 1
  std::string AppServer;   // 2 application server
  std::string DbServer;    // 3 database server
  std::string AuthServer;  // 4 authentication server
};

// FEDummy. Its indeterminate box shows in silent mode too and it writes no
// error-file line of its own.
ServerStatus TESTSERVERS(comun::JobContext& job, const std::string& cuit, comun::ServerMode mode,
                         bool debug);

}  // namespace invoicing
