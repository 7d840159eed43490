/*
 * Runs the log adder between console start and restore, then returns its status.
 */
#include "driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::InstallBreakHandler();
  platform::StartConsole();
  const int status = kestrix::RunLogAdder(platform::CommandTail(argc, argv));
  platform::RestoreConsole();
  return status;
}
