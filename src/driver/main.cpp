#include <exception>
#include <string>
#include <vector>

#include "driver/run.h"
#include "errorlog/errors.h"
#include "dbf/dbf.h"
#include "platform/ui.h"

int main(int argc, char** argv) {
  errorlog::ERRORSYS();
  errorlog::set_current_alias(&dbf::alias);
  platform::ui::init_from_env();
  std::vector<std::string> words(argv + 1, argv + argc);
  try {
    const int code = driver::MAIN(words);
    dbf::close_all();
    return code;
  } catch (...) {
    errorlog::fatal_exception(std::current_exception());
  }
}
