// Query of one authorized voucher (FECompConsultar).
#pragma once

#include <string>
#include <vector>

#include "comun/job_context.h"

namespace invoicing {

// The voucher's header values. Every text is the first reply element of that
// name (trimmed, "" when the reply has none), except PtoVta.
struct VoucherQueryHeader {
  std::string Concepto;         //  1
  std::string DocTipo;          //  2
  std::string DocNro;           //  3
  std::string CbteDesde;        //  4
  std::string CbteHasta;        //  5
  std::string CbteFch;          //  6
  std::string ImpTotal;         //  7
  std::string ImpTotConc;       //  8
  std::string ImpNeto;          //  9
  std::string ImpOpEx;          // 10
  std::string ImpTrib;          // 11
  std::string ImpIVA;           // 12
  std::string FchServDesde;     // 13
  std::string FchServHasta;     // 14
  std::string FchVtoPago;       // 15
  std::string MonId;            // 16
  std::string MonCotiz;         // 17
  std::string Resultado;        // 18
  std::string CodAutorizacion;  // 19 the CAE
  std::string EmisionTipo;      // 20
  std::string FchVto;           // 21 the CAE due date
  std::string FchProceso;       // 22
  std::string PtoVta;           // 23 the point of sale as the caller passed it
  std::string CbteTipo;         // 24
};

// The voucher's detail lines, in the reply's order. Fields are the element
// texts as read (not trimmed), joined by "," without quoting.
struct VoucherQueryDetails {
  std::vector<std::string> vat;         // 1 per AlicIva: "Id,BaseImp,Importe"
  std::vector<std::string> other_tax;   // 2 per Tributo: "Id,Desc,BaseImp,Alic,Importe"
  std::vector<std::string> associated;  // 3 per CbteAsoc: "Tipo,PtoVta,Nro"
  std::string PtoVta;                   // 4 the voucher's point of sale as the reply gives it
};

struct VoucherQueryResult {
  VoucherQueryHeader header;
  VoucherQueryDetails details;
};

// What a query of one number comes to.
struct VoucherQueryAnswer {
  enum class Shape {
    Found,     // `result` holds the voucher
    NoData,    // the service says it holds no such voucher (its error 602)
    Failed,    // no answer about the voucher: an empty reply, any other error
               // the reply reports, or a reply without the voucher (a fault, a
               // cut reply, a failed send)
    NotAsked,  // nothing was posted: no access ticket, or the debug request copy failed
  };
  Shape shape = Shape::NotAsked;
  VoucherQueryResult result;  // only for Found
};

// Voucher `cbte_nro` of type `cbte_tipo` at point of sale `pto_vta` (both
// sent trimmed). Every failure has been reported before the answer comes
// back; a range query stops at NotAsked and goes on after NoData and Failed.
VoucherQueryAnswer RECUPEROCAERANGO(comun::JobContext& job, const std::string& cuit,
                                    comun::ServerMode mode, bool debug,
                                    const std::string& cbte_tipo, const std::string& pto_vta,
                                    long long cbte_nro);

// The detail lines of a FECompConsultar reply (as the transport returned
// it), read from its first ResultGet. Missing parts give empty lists/texts.
// Removes the scratch file valores1.txt of the current folder.
VoucherQueryDetails DETALLENODOS(const std::string& reply_text);

}  // namespace invoicing
