#include <cstdio>

#include "comun/job_context.h"
#include "errorlog/errors.h"
#include "platform/ui.h"

int main(int argc, char** argv) {
  errorlog::ERRORSYS();
  platform::ui::init_from_env();
  std::printf("%s\n", comun::kVersion);
  return 0;
}
