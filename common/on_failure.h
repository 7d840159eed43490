// Undoing a half-done step when an exception leaves the scope, and only then.
#pragma once

#include <exception>
#include <utility>

namespace kestrix {

// Runs `undo` when the scope it guards is left by an exception. What it undoes reports no
// failure of its own: the failure that brought it there is the one shown.
template <typename Undo>
class OnFailure {
 public:
  explicit OnFailure(Undo undo) : undo_(std::move(undo)) {}
  OnFailure(const OnFailure&) = delete;
  OnFailure& operator=(const OnFailure&) = delete;
  ~OnFailure() {
    if (std::uncaught_exceptions() > unwinding_) undo_();
  }

 private:
  Undo undo_;
  int unwinding_ = std::uncaught_exceptions();  // those already under way when made
};

}  // namespace kestrix
