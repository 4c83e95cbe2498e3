// The modules "image" (PNG through libpng) and "imagejpeg" (JPEG through
// libjpeg), one source built twice so that a JPEG QR image does not load
// libpng and zlib, nor a PNG one libjpeg; with the
// settings libgd used for them (8-bit RGB PNG at zlib's default level;
// baseline JPEG at the library's default quality 75, 96 dots per inch), but
// without libgd's long chain of libraries, which every authorization (it
// saves a QR image) would otherwise load.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#if defined(ZORV_IMAGE_JPEG)
#include <jpeglib.h>
#else
#include <png.h>
#endif

#include <csetjmp>
#include <cstdlib>

#include "platform/image_codec.h"

namespace {

using platform::ImageFormat;

#if !defined(ZORV_IMAGE_JPEG)
void png_append(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void png_flush_nothing(png_structp) {}

std::optional<std::string> encode_png(int w, int h, const unsigned char* rgb) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, png_append, png_flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb + static_cast<std::size_t>(y) * w * 3));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}
#else
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}

std::optional<std::string> encode_jpeg(int w, int h, const unsigned char* rgb) {
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(mem);
    return std::nullopt;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  c.density_unit = 1;
  c.X_density = 96;
  c.Y_density = 96;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(c.next_scanline) * w * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(mem), size);
  std::free(mem);
  return out;
}
#endif

class Codec final : public platform::ImageCodec {
 public:
  std::optional<std::string> encode(ImageFormat format, int width, int height,
                                    const unsigned char* rgb) const override {
#if defined(ZORV_IMAGE_JPEG)
    if (format == ImageFormat::Jpeg) return encode_jpeg(width, height, rgb);
#else
    if (format == ImageFormat::Png) return encode_png(width, height, rgb);
#endif
    return std::nullopt;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const platform::ImageCodec* zorv_image_codec() {
  static const Codec codec;
  return &codec;
}
