// The modules "codes" (QR, libqrencode) and "barcodes" (the other
// symbologies, libzint) behind platform::codes: one source built twice, so
// a QR image loads neither libzint nor the libpng it brings. zint.h gives
// both the error numbers.
#if defined(ZORV_CODES_QR)
#include <qrencode.h>
#endif
#include <zint.h>

#include <cerrno>

#include "platform/codes.h"

namespace {

using platform::codes::QrMode;
using platform::codes::Symbol;

class Encoder final : public platform::codes::Encoder {
 public:
  Symbol qr(const std::string& text, QrMode mode) const override {
    Symbol s;
    s.text = text;
#if !defined(ZORV_CODES_QR)
    (void)mode;
    s.error = ZINT_ERROR_MEMORY;
    return s;
#else
    const QRencodeMode m = mode == QrMode::Numeric        ? QR_MODE_NUM
                           : mode == QrMode::Alphanumeric ? QR_MODE_AN
                                                          : QR_MODE_8;
    QRinput* input = QRinput_new2(0, QR_ECLEVEL_L);
    if (!input) {
      s.error = ZINT_ERROR_MEMORY;
      return s;
    }
    QRcode* code = nullptr;
    errno = 0;
    if (QRinput_append(input, m, static_cast<int>(text.size()),
                       reinterpret_cast<const unsigned char*>(text.data())) == 0) {
      errno = 0;
      code = QRcode_encodeInput(input);
    }
    const int err = errno;
    QRinput_free(input);
    if (!code) {
      s.error = err == ERANGE ? ZINT_ERROR_TOO_LONG : err == ENOMEM ? ZINT_ERROR_MEMORY : ZINT_ERROR_INVALID_DATA;
      return s;
    }
    const int n = code->width;
    s.rows.assign(static_cast<std::size_t>(n), std::string(static_cast<std::size_t>(n), '\0'));
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) s.rows[y][x] = static_cast<char>(code->data[y * n + x] & 1);
    QRcode_free(code);
    return s;
#endif
  }

  Symbol zint(int symbology, int option_2, const std::string& text) const override {
    Symbol s;
    s.text = text;
#if !defined(ZORV_CODES_ZINT)
    (void)symbology;
    (void)option_2;
    s.error = ZINT_ERROR_MEMORY;
    return s;
#else
    zint_symbol* sym = ZBarcode_Create();
    if (!sym) {
      s.error = ZINT_ERROR_MEMORY;
      return s;
    }
    sym->symbology = symbology;
    if (option_2) sym->option_2 = option_2;
    const int ret = ZBarcode_Encode(sym, reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size()));
    if (ret >= ZINT_ERROR) {
      s.error = ret;
      ZBarcode_Delete(sym);
      return s;
    }
    s.warning = ret;
    if (sym->text[0] != '\0') s.text = reinterpret_cast<const char*>(sym->text);
    s.rows.assign(static_cast<std::size_t>(sym->rows), std::string(static_cast<std::size_t>(sym->width), '\0'));
    for (int y = 0; y < sym->rows; ++y)
      for (int x = 0; x < sym->width; ++x)
        s.rows[y][x] = static_cast<char>((sym->encoded_data[y][x >> 3] >> (x & 7)) & 1);
    ZBarcode_Delete(sym);
    return s;
#endif
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const platform::codes::Encoder* zorv_code_encoder() {
  static const Encoder encoder;
  return &encoder;
}
