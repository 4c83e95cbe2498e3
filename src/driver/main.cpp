#include <exception>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "driver/job_start.h"
#include "driver/run.h"
#include "errorlog/errors.h"
#include "platform/instance.h"
#include "platform/ui.h"
#include "readers/db_input.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  // The job line is read: from here on whoever lists the processes sees
  // asterisks where the certificate password stood (ps, /proc/<pid>/cmdline
  // show this memory); the run works with its own copy above.
  for (const auto& p : driver::password_places(words)) argv[p.word + 1][p.at] = '*';
  readers::set_access_code_page();
  errorlog::ERRORSYS();
  errorlog::set_current_alias(&dbf::alias);
  platform::ui::init_from_env();
  try {
    const int code = driver::MAIN(words);
    dbf::close_all();
    platform::instance::finished();
    return code;
  } catch (...) {
    errorlog::fatal_exception(std::current_exception());
  }
}
