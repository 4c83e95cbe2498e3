#include "driver/displays.h"

#include "platform/text.h"
#include "platform/ui.h"

namespace driver {

std::string build_stamp() { return std::string("COMPILACION ") + kBuildDate + "-" + kBuildTime; }

std::string display_title(const std::string& cversion) {
  return "VERSION " + cversion + "  " + build_stamp();
}

namespace {
struct Change {
  const char* version;
  const char* date;  // "" for the oldest entries
  const char* text;
};

// Newest first.
constexpr Change kHistory[] = {
    {"2.63", "05/04/2024", "PRUEBA DE CONECTIVIDAD CONTRA LOS SERVIDORES DE PRODUCCION Y LIBRO IVA DIGITAL POR RANGO DE FECHAS"},
    {"2.62", "11/12/2023", "CONSULTA DE COTIZACION DE MONEDAS Y DE CANTIDAD MAXIMA DE REGISTROS POR PEDIDO"},
    {"2.60", "02/06/2023", "CODIGO QR EN FORMATOS PNG, BMP, JPG, GIF Y TIF, CON NOMBRE DIFERENCIADO POR COMPROBANTE"},
    {"2.50", "15/03/2022", "LECTURA DE COMPROBANTES DESDE BASES DE DATOS MYSQL Y ACCESS"},
    {"2.40", "01/09/2021", "CONSULTA DE DATOS DE CONTRIBUYENTES EN EL PADRON"},
    {"2.00", "", "LECTURA DE COMPROBANTES DESDE TABLAS DBF"},
    {"1.00", "", "VERSION INICIAL: AUTORIZACION DE COMPROBANTES DESDE ARCHIVOS CSV"},
};

constexpr std::size_t kWidth = 100;  // a description wraps past this column
}  // namespace

std::string version_history() {
  std::string out;
  for (const auto& c : kHistory) {
    std::string head = platform::padr(c.version, 8) + (c.date[0] ? std::string(c.date) + " " : "");
    std::string text = platform::upper(c.text);
    std::string line = head;
    // Long descriptions go on in following lines indented by 34 blanks.
    std::size_t room = kWidth - head.size();
    while (text.size() > room) {
      auto cut = text.rfind(' ', room);
      if (cut == std::string::npos || cut == 0) cut = room;
      line += text.substr(0, cut);
      out += line + "\r\n";
      text = platform::ltrim(text.substr(cut));
      line = std::string(34, ' ');
      room = kWidth - 34;
    }
    out += line + text + "\r\n";
  }
  if (out.size() >= 2) out.resize(out.size() - 2);
  return out;
}

void show_help(const std::string& cversion) {
  const char* const lines[] = {
      "",
      "SINTAXIS DE USO:",
      "zorvtak [modo uso],[cuit emisor],[archivo certificado],[modo silencioso],",
      "[path archivos de entrada],[path archivos de salida],[test dummy/consulta],[tipo comprobante,punto de venta,número]",
      "",
      "Modo de uso: 0=prueba  1=producción  DEFAULT=0",
      "Path archivos de entrada: DEFAULT=carpeta corriente",
      "Path archivos de salida: DEFAULT=carpeta corriente",
      "Test Dummy: T=test  N=no  C=consulta  R=recupero tablas  DEFAULT=N",
      "",
  };
  std::string text;
  for (const char* l : lines) text += platform::W(l) + "\r\n";
  text += "VERSION " + cversion + "\r\n" + build_stamp();
  platform::ui::msg(text, display_title(cversion));
}

void show_version(const std::string& cversion) {
  platform::ui::msg("\r\nVERSION " + cversion + "\r\n" + build_stamp(), display_title(cversion));
  VERHISVER(version_history());
}

// A read-only, scrollable window; the run waits until it is closed.
void VERHISVER(const std::string& text) { platform::ui::text_window(text, ""); }

}  // namespace driver
