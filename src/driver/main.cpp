#include <exception>
#include <string>
#include <vector>

#include "driver/run.h"
#include "errorlog/errors.h"
#include "platform/ui.h"

int main(int argc, char** argv) {
  errorlog::ERRORSYS();
  platform::ui::init_from_env();
  std::vector<std::string> words(argv + 1, argv + argc);
  try {
    return driver::MAIN(words);
  } catch (...) {
    errorlog::fatal_exception(std::current_exception());
  }
}
