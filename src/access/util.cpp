#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "access/internal.h"
#include "comun/borra.h"
#include "platform/files.h"
#include "platform/text.h"

namespace taxaccess::detail {

std::string errortxt(int code) { return comun::ERRORTXT(code); }

std::string break_tags(std::string text) {
  return platform::replace_all(std::move(text), "><", ">\r\n<");
}

bool private_file_name(std::string_view name) {
  auto ends = [&](std::string_view tail) {
    return name.size() > tail.size() && name.substr(name.size() - tail.size()) == tail;
  };
  auto starts = [&](std::string_view head) { return name.substr(0, head.size()) == head; };
  if (name == "pedido_ticket.xml" || name == "firmado.tmp" || name == "tempcrt.pem" ||
      name == "vtocertif.txt")
    return true;
  if ((starts("zorvtak4_") || starts("zorva5_")) && (ends("_prod.tkt") || ends("_test.tkt")))
    return true;
  for (std::string_view tail : {"_prod.crt", "_test.crt", "_prod.key", "_test.key"})
    if (ends(tail)) return true;
  return false;
}

}  // namespace taxaccess::detail

namespace taxaccess {

void remove_leftovers(const std::string& folder) {
  platform::remove_leftovers(folder, detail::private_file_name);
}

}  // namespace taxaccess

namespace taxaccess::detail {

bool write_private(const std::string& path, const std::string& bytes) {
  return platform::write_whole(path, bytes, platform::NewFile::Mode::Private);
}

bool read_file(const std::string& path, std::string& out) { return platform::read_file(path, out); }

void remove_file(const std::string& path) { platform::remove_file(path); }

}  // namespace taxaccess::detail
