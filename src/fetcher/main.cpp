#include "fetcher/process_run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  fetcher::run_process(platform::system_platform(argc, argv));
}
