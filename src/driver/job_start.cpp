#include "driver/job_start.h"

#include "platform/files.h"
#include "platform/text.h"

namespace driver {

using platform::trim;
using platform::upper;

const std::array<const char*, kParams> kParamLabels = {
    "MODO",
    "CUIT EMISOR",
    "CERTIFICADO",
    "MODO SILENCIOSO",
    "PATH ENTRADA",
    "PATH SALIDA",
    "OPERACION",
    "CONSULTA TIPO COMPROBANTE",
    "CONSULTA P.V. COMPROBANTE",
    "CONSULTA NRO. DESDE",
    "CONSULTA NRO. HASTA",
    "GUARDA TICKET",
    "PASSWORD CERTIF.",
    "GUARDA LOG AUTORIZACIONES",
    "GUARDA LOG PEDIDOS",
    "GUARDA XML DIFERENCIADOS",
    "FORMATO CODIGO QR",
    "GUARDA QR DIFERENCIADO",
};

namespace {

// A character of the words that MAIN keeps, with the word and the place in
// it that it comes from.
struct Kept {
  char c;
  std::size_t word, at;
};

// Words that begin with "//" dropped, the first seven of the rest, blanks
// left out (trimming the joined text first changes nothing then).
std::vector<Kept> kept_characters(const std::vector<std::string>& words) {
  std::vector<Kept> out;
  int taken = 0;
  for (std::size_t w = 0; w < words.size() && taken < 7; ++w) {
    if (platform::starts_with(words[w], "//")) continue;
    for (std::size_t i = 0; i < words[w].size(); ++i)
      if (words[w][i] != ' ') out.push_back({words[w][i], w, i});
    ++taken;
  }
  return out;
}

}  // namespace

std::string joined_command_line(const std::vector<std::string>& words) {
  std::string out;
  for (const Kept& k : kept_characters(words)) out += k.c;
  return out;
}

std::vector<WordPlace> password_places(const std::vector<std::string>& words) {
  constexpr int kPasswordField = 12;  // parameter 13, counted from 0
  std::vector<WordPlace> out;
  int field = 0;
  for (const Kept& k : kept_characters(words)) {
    if (k.c == ',') {
      if (++field > kPasswordField) break;
    } else if (field == kPasswordField) {
      out.push_back({k.word, k.at});
    }
  }
  return out;
}

RawParams split_params(const std::string& joined) {
  RawParams raw;
  if (joined.empty()) return raw;
  auto fields = platform::split(joined, ',');
  for (std::size_t i = 0; i < fields.size() && i < raw.size(); ++i) raw[i] = fields[i];
  return raw;
}

std::array<std::string, kParams> apply_defaults(const RawParams& raw) {
  static const std::array<const char*, kParams> defaults = {
      "0", "", "", "N", "", "", "", "", "", "", "", "", "", "S", "S", "S", "JPG", "S"};
  std::array<std::string, kParams> p;
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = raw[i] ? *raw[i] : defaults[i];
  return p;
}

bool yes(const std::string& value) { return platform::is_part_of(trim(value), "Ss"); }

std::string with_separator(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

std::string issuer_cuit(const std::string& param2) {
  const std::string p = trim(param2);
  auto slash = p.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  auto dot = base.find_last_of('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  if (base.size() == 11 && platform::val(base) > 11111111111.0) return base;

  // The folder keeps its case: only the name is lower-cased.
  std::string content;
  // A folder of that name opens but cannot be read.
  if (!platform::read_file(folder + platform::lower(base + kCuitExtension), content)) return "";
  std::size_t i = 0;
  while (i < content.size() && (content[i] == ' ' || content[i] == '\r' || content[i] == '\n')) ++i;
  return content.substr(i, 11);
}

void name_files(comun::JobContext& ctx) {
  const std::string& in = ctx.CPATHIN;
  const std::string& out = ctx.CPATHOUT;
  if (comun::is_file_input(ctx.CTIPOCONEX)) {
    const std::string ext = ctx.CTIPOCONEX == comun::InputKind::Csv ? ".csv" : ".dbf";
    ctx.CFILECABECERA = in + "zorvcabe" + ext;
    ctx.CFILEIVA = in + "zorviva" + ext;
    ctx.CFILEOTROSIMP = in + "zorvotim" + ext;
    ctx.CFILEASOC = in + "zorvasoc" + ext;
    ctx.CFILEPERASOC = in + "zorvpaso" + ext;
    ctx.CFILEOPCI = in + "zorvopci" + ext;
    ctx.CFILEMULT = in + "zorvmult" + ext;
    ctx.CFILEACTI = in + "zorvacti" + ext;
  }
  const std::string oext = ctx.CTIPOCONEX == comun::InputKind::Dbf ? ".dbf" : ".csv";
  ctx.CFILESALIDA = out + "zorvcae" + oext;
  ctx.CFILESALIDAIMP = out + "zorvcuitimp" + oext;
  ctx.CFILEINI = in + "zorvtak.ini";
  ctx.CFILEERROR = out + "zorverro.txt";
  ctx.CFILELOG = out + "zorvcae";
  ctx.CFILEIVADIG = out + "zorvivadig.dbf";
  ctx.CFILECDXIVADIG = out + "zorvivadig.cdx";
  ctx.CFILERECH = out + "zorvrech.csv";
  ctx.CFILEXMLENVIADO = out + "pedido.xml";
  ctx.CFILEXMLRECIBIDO = out + "respuesta.xml";
  ctx.CFILEXMLREQUEST = out + "xmlrequest.xml";
  ctx.CFILEXMLREQUESTFIRMADO = out + "xmlrequestfirmado.xml";
  ctx.CFILEXMLRESPONSE = out + "xmlresponse.xml";
}

void fill_context(comun::JobContext& ctx, const std::array<std::string, kParams>& params,
                  const std::string& log_switch) {
  ctx.APARAM = params;
  auto p = [&](int n) -> const std::string& { return ctx.APARAM[static_cast<std::size_t>(n - 1)]; };

  ctx.NMODO = platform::val(p(1));
  ctx.CCUITPROPIO = issuer_cuit(p(2));
  ctx.NCUITEMISOR = platform::val(ctx.CCUITPROPIO);
  ctx.APARAM[6] = upper(ctx.APARAM[6]);
  ctx.CCERTIFICADO = trim(p(3));
  ctx.LSILENCIOSO = yes(p(4)) || trim(p(4)) == "*";
  ctx.CPATHIN = trim(p(5));
  ctx.CPATHOUT = trim(p(6));

  const std::string op = trim(p(7));
  ctx.LCONSULTADOLAR = op == "$";
  ctx.LTESTSERVERS = op == "T";
  ctx.LTESTURL = op == "X";
  ctx.LGENERARIVADIGITAL = op == "LI";
  ctx.LVERDATOSCERTI = op == "V";
  ctx.LCONSULTACOMP = op == "C";
  ctx.LTRAERULTIMONRO = op == "L";
  ctx.LCONSULTACOTIZ = op == "E";
  ctx.LTRAERDATOSCUIT = op == "I";
  ctx.LRECUPEROTABLAS = op == "R";

  using comun::InputKind;
  ctx.CTIPOSERVIDOR = ctx.NMODO == 1 ? comun::ServerMode::Production : comun::ServerMode::Homologation;
  ctx.CTIPOCONEX = op == "D"   ? InputKind::Dbf
                   : op == "Q" ? InputKind::Mysql
                   : op == "A" ? InputKind::Access
                               : InputKind::Csv;
  ctx.LGUARDOTICKET = true;
  ctx.CCERTIFICADOPASSWORD = trim(p(13));
  if (!log_switch.empty()) {
    ctx.LGUARDOLOG = ctx.LGUARDOLOGPED = log_switch == "SI";
  } else {
    ctx.LGUARDOLOG = yes(p(14));
    ctx.LGUARDOLOGPED = yes(p(15));
  }
  ctx.LXMLDIFERENCIADO = yes(p(16));
  ctx.LQRDIFERENCIADO = yes(p(18));
  ctx.CFORMATOQR = trim(p(17));
  // Every non-empty folder gets its separator, a lone "." too, so results
  // never become hidden files in the current folder.
  ctx.CPATHIN = with_separator(ctx.CPATHIN);
  ctx.CPATHOUT = with_separator(ctx.CPATHOUT);

  ctx.endpoints = {};
  ctx.CCAE.clear();
  ctx.CNROCOMP.clear();
  ctx.CVTOCAE.clear();
  ctx.CSTRINGCODBARAFIP.clear();
  ctx.CRAZONSOC.clear();
  ctx.records = {};

  name_files(ctx);
  if (!comun::is_file_input(ctx.CTIPOCONEX)) ctx.CFILEDATABASE = ctx.CPATHIN + trim(p(8));
}

std::string debug_list(const std::array<std::string, kParams>& params) {
  std::string text;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) text += "\r\n";
    // The certificate password is never shown: one asterisk per character.
    const std::string value = i == 12 ? std::string(params[i].size(), '*') : params[i];
    text += platform::padr(kParamLabels[i], 25) + ": " + value;
  }
  return text;
}

}  // namespace driver
