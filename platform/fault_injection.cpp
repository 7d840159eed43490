#include "fault_injection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform.h"

namespace platform::fault {

namespace {

struct Plan {
  long at = 0;
  std::string what;
  bool trace = false;
  bool no_cut = false;
  long count = 0;
  std::unordered_map<std::intptr_t, std::string> names;
};

Plan& TheFaultPlan() {
  static Plan plan = [] {
    Plan p;
    if (const char* at = std::getenv("KESTRIX_FAULT_AT")) p.at = std::atol(at);
    if (const char* what = std::getenv("KESTRIX_FAULT")) p.what = what;
    p.trace = std::getenv("KESTRIX_FAULT_TRACE") != nullptr;
    p.no_cut = std::getenv("KESTRIX_FAULT_NOCUT") != nullptr;
    return p;
  }();
  return plan;
}

// What the plan does to the operation it counts now.
Before FaultAt(const char* kind, std::string_view target, std::string_view* error) {
  Plan& plan = TheFaultPlan();
  ++plan.count;
  if (plan.trace) {
    std::fprintf(stderr, "%ld %s %.*s\n", plan.count, kind, static_cast<int>(target.size()),
                 target.data());
  }
  if (plan.count != plan.at) return Before::kGoOn;
  if (plan.what == "SHORT") {
    return std::strcmp(kind, "write") == 0 ? Before::kShortWrite : Before::kGoOn;
  }
  // The console shows what it is given; only a file can lose it unseen.
  if (plan.what == "LOST") {
    return std::strcmp(kind, "write") == 0 && target != "console" ? Before::kLostWrite
                                                                  : Before::kGoOn;
  }
  if (plan.what == "NOCUT") {
    return std::strcmp(kind, "cut") == 0 ? Before::kNoCut : Before::kGoOn;
  }
  if (plan.what == "EIO" || plan.what == "ENOSPC" || plan.what == "EACCES" ||
      plan.what == "EROFS") {
    *error = plan.what;
    return Before::kFail;
  }
  return Before::kGoOn;
}

}  // namespace

// The N-th operation gets the fault; with KESTRIX_FAULT_NOCUT every other cut is taken and
// not made, as by a file system that never cuts.
Before BeforeOperation(const char* kind, std::string_view target, std::string_view* error) {
  const Before before = FaultAt(kind, target, error);
  if (before == Before::kGoOn && TheFaultPlan().no_cut && std::strcmp(kind, "cut") == 0) {
    return Before::kNoCut;
  }
  return before;
}

namespace {

void Mark(const std::string& name) {
  if (std::FILE* mark = std::fopen(name.c_str(), "w")) std::fclose(mark);
}

}  // namespace

// Holds the run still after an operation, for as long as the file KESTRIX_FAULT_PAUSE
// names is there: a test makes the file, waits for the run to get here, does what is to
// happen meanwhile and removes it. Plain C files, so that the pause is no operation.
// A break that comes meanwhile is marked too: Wine hands it to the program in a thread of
// its own, so the test cannot tell otherwise when the program has it.
void PauseWhileFileIsThere() {
  const char* name = std::getenv("KESTRIX_FAULT_PAUSE");
  if (name == nullptr) return;
  Mark(std::string(name) + ".reached");
  bool break_marked = false;
  for (;;) {
    if (!break_marked && BreakAfterFileOperation()) {
      Mark(std::string(name) + ".break");
      break_marked = true;
    }
    std::FILE* still = std::fopen(name, "r");
    if (still == nullptr) break;
    std::fclose(still);
    Nap();
  }
}

After AfterOperation() {
  const Plan& plan = TheFaultPlan();
  if (plan.count != plan.at) return After::kGoOn;
  if (plan.what == "PAUSE") PauseWhileFileIsThere();
  if (plan.what == "SIGINT") return After::kBreak;
  if (plan.what == "SIGKILL") return After::kKill;
  if (plan.what == "CTRLBREAK") return After::kCtrlBreak;
  return After::kGoOn;
}

void NameHandle(std::intptr_t handle, std::string_view name) {
  TheFaultPlan().names[handle] = name;
}

std::string_view HandleName(std::intptr_t handle) {
  const auto& names = TheFaultPlan().names;
  const auto found = names.find(handle);
  return found == names.end() ? std::string_view("?") : std::string_view(found->second);
}

}  // namespace platform::fault
