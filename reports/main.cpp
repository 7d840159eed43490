/*
 * Runs RunReports between starting and restoring the console, and exits with the status it
 * returns.
 */
#include <string>
#include <vector>

#include "driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::InstallBreakHandler();
  platform::StartConsole();
  const int status = kestrix::RunReports(std::vector<std::string>(argv + 1, argv + argc));
  platform::RestoreConsole();
  return status;
}
