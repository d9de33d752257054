// How the program says "this failed, here is why": a Failure, thrown, whose message is a
// whole Korean sentence for the user and whose kind says whose fault it is. Anything else
// thrown is a fault of the program or the system, worded by failure_text.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace dabori {

class Failure : public std::runtime_error {
 public:
  enum class Kind {
    failed,       // what was asked could not be done
    bad_request,  // the request holds a value that cannot be used
    forbidden,    // the request is refused on principle
    not_found,    // what the request names does not exist
    declined,     // the request was sound and answered, and the answer is no (a live
                  // stream, a job without subtitle text): the page shows why
    busy,         // other work that may run only once is under way: ask again when it ends
  };

  explicit Failure(const std::string& message, Kind kind = Kind::failed) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// The text of a caught failure as the user sees it: a Failure's message as it stands;
// anything else its kind in Korean, a colon, its description.
std::string failure_text(const std::exception& e);

}  // namespace dabori
